#include "umessage.h"

#include "AppServices.h"
#include "ConversationBound.h"
#include "FileMapping.h"
#include "Hostinfo.h"
#include "KMemoView.h"
#include "Limits.h"
#include "MemoryTable.h"
#include "Presence.h"
#include "QVCommon.h"
#include "ScopeExit.h"
#include "Unicode.h"
#include "WindowFront.h"
#include "serverm.h"
#include "ufile.h"
#include "uhelp.h"
#include "upic.h"
#include "uset.h"
#include "ushotimage.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QThread>
#include <QToolBar>
#include <QVBoxLayout>

#include <cmath>

namespace {

// Line styles of the conversation: colours as 0xRRGGBB, sizes in points.
constexpr uint32_t kOwnHeaderColor = 0x0000FF;
constexpr uint32_t kPeerHeaderColor = 0x008000;
constexpr uint32_t kTextColor = 0x000000;
constexpr double kHeaderSize = 10;
constexpr double kTextSize = 11;
constexpr int kInputHeight = 222;
constexpr int kPanelHeight = 64;
// The menu button: $F1E0CF, the panel's colour as the class library writes it; 43 x 22 at the top,
// its left edge 96 pixels from the panel's right edge.
constexpr TColor kPanelColor = 15851727;
constexpr int kMenuButtonRight = 96, kMenuButtonTop = 9, kMenuButtonWidth = 43, kMenuButtonHeight = 22;
constexpr size_t kMaxComponentBytes = 200;
// How long the screen is left to repaint after the windows are hidden for a capture.
constexpr int kCaptureDelayMs = 400;

QString q(const std::string& s) {
    return QString::fromStdString(s);
}

} // namespace

std::string GetMachineId(const std::string& ip) {
    auto out = Services().net ? Services().net->IfconfigOutput() : std::nullopt;
    return out ? MachineIdFromIfconfig(ip, *out) : ip;
}

std::string ChatLogComponent(std::string_view nickname) {
    std::string out(UTF8Prefix(nickname, kMaxComponentBytes));
    for (char& c : out)
        if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = '_';
    if (out.empty() || out == "." || out == "..")
        out = "_";
    return out;
}

QString ChatLogFileName(const QString& folder, const std::string& nickname, const QDateTime& time) {
    const QString base = folder + q(ChatLogComponent(nickname)) + "_" + time.toString("yyyy-MM-dd-HH-mm-ss");
    QString name = base + ".rtf";
    for (int n = 1; QFileInfo::exists(name); ++n)
        name = base + "_" + QString::number(n) + ".rtf";
    return name;
}

TfmessageLinks::TfmessageLinks()
    : capture([](Tfmessage& w) { return CaptureForPeer(&w, w.cname, w.IPstr); }),
      showPicture([](Tfmessage& w, const QImage& picture) { ShowPicture(&w, picture); }) {}

TfmessageLinks& MessageLinks() {
    return Services().messageLinks;
}

Tfmessage::Tfmessage(QWidget* parent) : QWidget(parent) {
    if (!parent)
        setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Corvane"));
    buildWindow();
    // FormCreate
    KMemo1->Clear();
    ended = 0;
}

Tfmessage::~Tfmessage() {
    ConversationBound().SetHeld(mid, this, 0);
}

void Tfmessage::buildWindow() {
    Panel1 = new QFrame(this);
    Panel1->setAutoFillBackground(true);
    QPalette pal = Panel1->palette();
    pal.setColor(QPalette::Window, QColor::fromRgb(0xCF, 0xE0, 0xF1));
    Panel1->setPalette(pal);
    Panel1->installEventFilter(this);
    Panel1->setFixedHeight(kPanelHeight);
    lb_cname = new QLabel(Panel1);
    QFont nameFont(QStringLiteral("宋体"));
    nameFont.setBold(true);
    nameFont.setPixelSize(24);
    lb_cname->setFont(nameFont);
    lb_ipstr = new QLabel(Panel1);

    PopupMenu1 = new QMenu(this);
    Menuhelp = PopupMenu1->addAction(QStringLiteral("帮助"));
    Menuabout = PopupMenu1->addAction(QStringLiteral("关于"));
    Menuset = PopupMenu1->addAction(QStringLiteral("设置"));
    Menubox = PopupMenu1->addAction(QStringLiteral("收件箱"));
    Menulog = PopupMenu1->addAction(QStringLiteral("会话记录"));
    Menuclose = PopupMenu1->addAction(QStringLiteral("关闭"));
    // The stored settings: a flat area of the panel's colour with a black arrow at its right,
    // anchored to the panel's top right corner.
    QVDropDownButton1 = new TQVDropDownButton(Panel1);
    SetFlatMenuButtonLook(*QVDropDownButton1, kPanelColor);
    QVDropDownButton1->setGeometry(kWidth - kMenuButtonRight, kMenuButtonTop, kMenuButtonWidth,
                                   kMenuButtonHeight);
    QVDropDownButton1->SetDropDownMenu(PopupMenu1);

    auto* info = new QVBoxLayout(Panel1);
    info->addWidget(lb_cname);
    info->addWidget(lb_ipstr);

    KMemo1 = new TKMemo(this);

    TB_msg = new QToolBar(this);
    TB_bq = TB_msg->addAction(style()->standardIcon(QStyle::SP_DialogYesButton), {});
    TB_bq->setToolTip(QStringLiteral("表情"));
    TB_bq->setVisible(false);
    tb_shot = TB_msg->addAction(style()->standardIcon(QStyle::SP_DesktopIcon), {});
    tb_shot->setToolTip(QStringLiteral("截屏"));
    tb_sendfile = TB_msg->addAction(style()->standardIcon(QStyle::SP_FileIcon), {});
    tb_sendfile->setToolTip(QStringLiteral("发送文件"));

    mo_msg = new QPlainTextEdit(this);
    mo_msg->setFixedHeight(kInputHeight);
    mo_msg->installEventFilter(this);

    btn_sendmsg = new QPushButton(QStringLiteral("发送消息"), this);
    Button2 = new QPushButton(QStringLiteral("结束会话"), this);
    btn_close = new QPushButton(QStringLiteral("关闭"), this);
    btn_close->setVisible(false);

    auto* top = new QVBoxLayout(this);
    top->setContentsMargins(0, 0, 0, 0);
    top->setSpacing(0);
    top->addWidget(Panel1);
    top->addWidget(KMemo1, 1);
    top->addWidget(TB_msg);
    top->addWidget(mo_msg);
    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(6, 6, 6, 6);
    buttons->addStretch(1);
    for (QPushButton* b : {btn_close, Button2, btn_sendmsg})
        buttons->addWidget(b);
    top->addLayout(buttons);

    auto on = [this](auto* sender, auto signal, void (Tfmessage::*fn)()) {
        connect(sender, signal, this, Guarded(this, [this, fn] { (this->*fn)(); }));
    };
    on(btn_sendmsg, &QPushButton::clicked, &Tfmessage::btn_sendmsgClick);
    on(Button2, &QPushButton::clicked, &Tfmessage::Button2Click);
    on(btn_close, &QPushButton::clicked, &Tfmessage::btn_closeClick);
    on(tb_shot, &QAction::triggered, &Tfmessage::tb_shotClick);
    on(tb_sendfile, &QAction::triggered, &Tfmessage::tb_sendfileClick);
    on(Menuhelp, &QAction::triggered, &Tfmessage::MenuhelpClick);
    on(Menuabout, &QAction::triggered, &Tfmessage::MenuaboutClick);
    on(Menuset, &QAction::triggered, &Tfmessage::MenusetClick);
    on(Menubox, &QAction::triggered, &Tfmessage::MenuboxClick);
    on(Menulog, &QAction::triggered, &Tfmessage::MenulogClick);
    on(Menuclose, &QAction::triggered, &Tfmessage::btn_closeClick);
    connect(KMemo1, &TKMemo::ImageBlockDblClick, this,
            [this](const QImage& picture) { Guarded(this, [&] { KMemo1BlockDblClick(picture); })(); });
    // What the conversation holds bounds what its peer may still send.
    connect(KMemo1, &TKMemo::HeldBytesChanged, this,
            [this](qint64 bytes) { ConversationBound().SetHeld(mid, this, bytes); });

    // Laid out at its stored size at once, so pictures that arrive before the first showing are
    // fitted to a known width.
    resize(kWidth, kHeight);
    if (layout())
        layout()->activate();
    if (QScreen* s = QGuiApplication::primaryScreen())
        move(s->availableGeometry().center() - rect().center());
}

void Tfmessage::message(const QString& text) {
    if (Services().ui)
        Services().ui->Message(this, text);
}

// The program left its event loop during the last call: no box for its failure.
bool Tfmessage::interruptedByExit() const {
    return Dataserverm && Dataserverm->Interrupted();
}

std::string Tfmessage::now() const {
    const QDateTime t = Services().clock ? Services().clock() : QDateTime::currentDateTime();
    return t.toString("yyyy-MM-dd HH:mm:ss").toStdString();
}

// ---- Lines of the conversation ----------------------------------------------------------

void Tfmessage::ShowPeerMessage(const std::string& text) {
    KMemo1->AddParagraph();
    KMemo1->AddText(cname + " " + now(), kPeerHeaderColor, kHeaderSize);
    KMemo1->AddParagraph();
    KMemo1->AddText("  " + text, kTextColor, kTextSize);
    KMemo1->CaretToEnd();
}

void Tfmessage::AddTextParagraph(const std::string& text) {
    KMemo1->AddParagraph();
    KMemo1->AddText(text);
}

void Tfmessage::InsertPicture(const QImage& picture, std::string bytes, TKMemoImageFormat format) {
    if (picture.isNull() || picture.width() <= 0)
        return; // nothing to show, and no width to scale by
    const int w = std::min(picture.width(), KMemo1->ContentWidth());
    const int h = static_cast<int>(std::nearbyint(double(w) / picture.width() * picture.height()));
    KMemo1->AddParagraph();
    KMemo1->AddImage(picture, w, h, std::move(bytes), format);
    KMemo1->CaretToEnd();
}

// ---- State ------------------------------------------------------------------------------

void Tfmessage::setSendingEnabled(bool on) {
    btn_sendmsg->setEnabled(on);
    mo_msg->setEnabled(on);
    tb_sendfile->setEnabled(on);
    tb_shot->setEnabled(on);
    update();
}

void Tfmessage::SetOnline() {
    peerstatus = "on";
    setSendingEnabled(true);
}

void Tfmessage::SetOffline() {
    peerstatus = "off";
    setSendingEnabled(false);
}

void Tfmessage::ShowAlone() {
    if (parentWidget()) {
        setParent(nullptr, Qt::Window | Qt::FramelessWindowHint);
        resize(kWidth, kHeight);
        if (QScreen* s = QGuiApplication::primaryScreen())
            move(s->availableGeometry().center() - rect().center());
    }
    ShowInFront(this);
}

void Tfmessage::showEvent(QShowEvent* e) {
    // FormShow
    showstate = "SHOW";
    KMemo1->CaretToEnd();
    QWidget::showEvent(e);
}

bool Tfmessage::event(QEvent* e) {
    if (e->type() == QEvent::WindowActivate)
        FormActivate();
    return QWidget::event(e);
}

void Tfmessage::FormActivate() {
    lb_cname->setText(q(cname));
    lb_ipstr->setText(q(IPstr));
}

bool Tfmessage::eventFilter(QObject* watched, QEvent* e) {
    if (watched == mo_msg && e->type() == QEvent::KeyPress) {
        bool handled = false;
        Guarded(this, [&] { handled = mo_msgKeyPress(static_cast<QKeyEvent*>(e)->key()); })();
        return handled;
    }
    if (watched == Panel1 && e->type() == QEvent::Resize)
        QVDropDownButton1->move(Panel1->width() - kMenuButtonRight, kMenuButtonTop);
    // The borderless window on its own moves with its information panel.
    if (watched == Panel1 && isWindow()) {
        if (e->type() == QEvent::MouseButtonPress) {
            dragFrom_ = static_cast<QMouseEvent*>(e)->globalPosition().toPoint() - frameGeometry().topLeft();
        } else if (e->type() == QEvent::MouseMove &&
                   (static_cast<QMouseEvent*>(e)->buttons() & Qt::LeftButton)) {
            move(static_cast<QMouseEvent*>(e)->globalPosition().toPoint() - dragFrom_);
        }
    }
    return QWidget::eventFilter(watched, e);
}

// ---- Sending ----------------------------------------------------------------------------

void Tfmessage::btn_sendmsgClick() {
    if (peerstatus == "off") {
        message(QStringLiteral("对方已下线"));
        btn_sendmsg->setEnabled(false);
        return;
    }
    const std::string typed = mo_msg->toPlainText().toStdString();
    if (Trim(typed).empty())
        return;
    const std::string result =
        Dataserverm ? Dataserverm->send_message(typed, hostinfo.nickname, hostinfo.ip, hostinfo.mid, IPstr)
                    : "error";
    if (!result.empty()) {
        if (!interruptedByExit())
            message(QStringLiteral("消息发送失败!"));
        return;
    }
    KMemo1->AddParagraph();
    KMemo1->AddText(hostinfo.nickname + " " + now(), kOwnHeaderColor, kHeaderSize);
    KMemo1->AddParagraph();
    KMemo1->AddText("  " + typed, kTextColor, kTextSize);
    KMemo1->CaretToEnd();
    mo_msg->clear();
}

bool Tfmessage::mo_msgKeyPress(int key) {
    if (key != Qt::Key_Return && key != Qt::Key_Enter)
        return false;
    btn_sendmsgClick();
    return true;
}

void Tfmessage::tb_sendfileClick() {
    std::unique_ptr<TFileMapping> mapped; // the file's bytes, until the call has ended
    TROBinaryMemoryStream contents;
    const QString fileName = Services().ui ? Services().ui->OpenFile(this, {}) : QString();
    // Whatever happens below: the cursor back and the window in its normal state.
    ScopeExit restore{[this] {
        unsetCursor();
        if (isWindow())
            showNormal();
    }};
    if (Trim(fileName.toStdString()).empty() || IPstr.empty())
        return;
    setCursor(Qt::WaitCursor);
    const QFileInfo file(fileName);
    const std::string bare = file.fileName().toStdString();
    // Too large or unreadable: nothing is sent.
    bool loaded = file.isFile() && file.size() <= kMaxFileBytes;
    if (loaded) {
        try {
            mapped = std::make_unique<TFileMapping>(QFile::encodeName(fileName).toStdString());
            contents.BorrowMemory(mapped->data(), mapped->size());
        } catch (const Exception&) {
            loaded = false;
        }
    }
    const std::string result =
        loaded && Dataserverm && contents.Size() <= kMaxFileBytes
            ? Dataserverm->send_file(&contents, IPstr, bare, hostinfo.nickname, hostinfo.ip, hostinfo.mid)
            : "send file error";
    if (!result.empty()) {
        if (!interruptedByExit())
            message(QStringLiteral("文件发送失败!"));
        return;
    }
    message(QStringLiteral("文件发送成功!"));
    AddTextParagraph(hostinfo.nickname + ">" + "向" + cname + "发送了文件:" + bare);
    Dataserverm->send_message("向你发送了文件:" + bare, hostinfo.nickname, hostinfo.ip, hostinfo.mid, IPstr);
}

void Tfmessage::tb_shotClick() {
    emit captureStarting();
    QCoreApplication::processEvents();
    QThread::msleep(kCaptureDelayMs);
    const QByteArray jpeg = MessageLinks().capture ? MessageLinks().capture(*this) : QByteArray();
    emit captureEnded();
    if (jpeg.isEmpty())
        return; // nothing selected, not sent, or the send failed (the preview said so)
    AddTextParagraph(hostinfo.nickname + ">:");
    InsertPicture(QImage::fromData(jpeg), jpeg.toStdString(), TKMemoImageFormat::JPEG);
}

void Tfmessage::KMemo1BlockDblClick(const QImage& picture) {
    if (MessageLinks().showPicture)
        MessageLinks().showPicture(*this, picture);
}

// ---- Menu -------------------------------------------------------------------------------

void Tfmessage::MenuhelpClick() {
    ShowHelp(false);
}

void Tfmessage::MenuaboutClick() {
    ShowAbout();
}

void Tfmessage::MenusetClick() {
    ShowSettings();
}

void Tfmessage::MenulogClick() {
    if (MessageLinks().showChatLog)
        MessageLinks().showChatLog(*this);
}

void Tfmessage::MenuboxClick() {
    const QString folder = OpenReceivedFiles();
    if (!folder.isEmpty() && Services().ui)
        Services().ui->OpenFile(this, folder);
}

// ---- Chat log and closing ---------------------------------------------------------------

void Tfmessage::SaveChatLog() {
    const QString folder = Services().programFolder + "chatlog/" + q(ChatLogComponent(cname)) + "/";
    if (!QDir().mkpath(folder))
        throw Exception("Cannot create folder \"" + folder.toStdString() + "\"");
    const QDateTime t = Services().clock ? Services().clock() : QDateTime::currentDateTime();
    KMemo1->SaveToFile(ChatLogFileName(folder, cname, t));
}

void Tfmessage::Button2Click() {
    bool save = AutoSaveChatLog();
    if (!save)
        save = Services().ui &&
               Services().ui->Question(this, QStringLiteral("提示"), QStringLiteral("是否保存会话记录?"),
                                       QStringLiteral("保存"), QStringLiteral("放弃"), false);
    if (save)
        SaveChatLog(); // a failure stops here: the conversation and the window stay
    ended = 1;
    KMemo1->Clear();
    close();
}

void Tfmessage::btn_closeClick() {
    close();
}

void Tfmessage::closeEvent(QCloseEvent* e) {
    // FormClose; the automatic save of the destruction is made here, once.
    showstate = "HIDE";
    if (ended != 1 && AutoSaveChatLog())
        Guarded(this, [this] { SaveChatLog(); })();
    emit closed(mid);
    e->accept(); // freed: WA_DeleteOnClose
}
