/*
 * Builds the chat window of one conversation: an information panel with a drop-down menu, the memo
 * showing the conversation's contents, a toolbar, the input box and the buttons. Every button,
 * action and double click is wrapped by Guarded with the UI services before its handler runs.
 * Sending texts and files goes through the conversation, and its outcome is reported in a message
 * box. The menu items and the screen capture only emit signals for other windows to act on. The
 * conversation's signals drive the caret and whether sending is enabled. The window writes back
 * showstate, ended and the cleared contents into the conversation.
 */
#include "umessage.h"

#include "KMemoView.h"
#include "QVCommon.h"
#include "ScopeExit.h"
#include "Unicode.h"
#include "UserInterface.h"
#include "WindowFront.h"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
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

namespace {

// Fixed heights: the input box and the information panel keep them, and the memo takes the space
// that is left.
constexpr int kInputHeight = 222;
constexpr int kPanelHeight = 64;
// The menu button: $F1E0CF, the panel's colour as the class library writes it; 43 x 22 at the top,
// its left edge 96 pixels from the panel's right edge.
constexpr TColor kPanelColor = 15851727;
// The button's x is measured from the panel's right edge. At kWidth 1092 it starts at 1092 − 96 =
// 996, and the panel resize filter keeps that distance when the width changes.
constexpr int kMenuButtonRight = 96, kMenuButtonTop = 9, kMenuButtonWidth = 43, kMenuButtonHeight = 22;
// How long the screen is left to repaint after the windows are hidden for a capture.
constexpr int kCaptureDelayMs = 400;

// fromStdString reads the bytes as UTF-8.
QString q(const std::string& s) {
    return QString::fromStdString(s);
}

} // namespace

Tfmessage::Tfmessage(TConversation& c, UserInterface& ui, QWidget* parent)
    : QWidget(parent), conversation(c), ui_(ui) {
    // Without a parent it is a borderless window of its own; with one, for example the
    // conversation list's panel, it stays a child widget.
    if (!parent)
        setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    buildWindow();
    // The creator's fields of the window, from the conversation's peer.
    lb_cname->setText(q(conversation.cname));
    lb_ipstr->setText(q(conversation.IPstr));
    setWindowTitle(QStringLiteral("与") + q(conversation.cname) + "(" + q(conversation.IPstr) +
                   QStringLiteral(")的会话"));
    // Every peerstatus other than "off" leaves sending enabled.
    setSendingEnabled(conversation.peerstatus != "off");
}

Tfmessage::~Tfmessage() = default;

void Tfmessage::buildWindow() {
    Panel1 = new QFrame(this);
    Panel1->setAutoFillBackground(true);
    QPalette pal = Panel1->palette();
    pal.setColor(QPalette::Window, QColor::fromRgb(0xCF, 0xE0, 0xF1));
    Panel1->setPalette(pal);
    Panel1->installEventFilter(this);
    Panel1->setFixedHeight(kPanelHeight);
    lb_cname = new QLabel(Panel1);
    // The family is asked for by name; when it is not installed, Qt substitutes another font.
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

    // The memo is given the conversation's own contents, not a copy made here.
    KMemo1 = new TKMemo(this, &conversation.Contents());

    TB_msg = new QToolBar(this);
    TB_bq = TB_msg->addAction(style()->standardIcon(QStyle::SP_DialogYesButton), {});
    TB_bq->setToolTip(QStringLiteral("表情"));
    // The emoticon action exists but is hidden.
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
    // Hidden; the Close menu item reaches the same handler.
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

    // Binds a signal to a member handler run through Guarded with ui_ and this, so each handler
    // gets the same wrapping.
    auto on = [this](auto* sender, auto signal, void (Tfmessage::*fn)()) {
        connect(sender, signal, this, Guarded(ui_, this, [this, fn] { (this->*fn)(); }));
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
    // The inner Guarded call is made at once with the double-clicked picture.
    connect(KMemo1, &TKMemo::ImageBlockDblClick, this,
            [this](const QImage& picture) { Guarded(ui_, this, [&] { KMemo1BlockDblClick(picture); })(); });
    // Pictures that arrive are fitted to the memo's width as it is.
    connect(KMemo1, &TKMemo::ContentWidthChanged, this,
            [this](int width) { conversation.SetPictureWidth(width); });
    connect(&conversation, &TConversation::scrolledToEnd, this, [this] { KMemo1->CaretToEnd(); });
    connect(&conversation, &TConversation::sendingChanged, this, &Tfmessage::setSendingEnabled);

    // Laid out at its stored size at once, so pictures that arrive before the first showing are
    // fitted to a known width.
    resize(kWidth, kHeight);
    // The layout is activated now so that the memo has its real width before the window is first
    // shown; otherwise ContentWidth would be measured on an unlaid widget.
    if (layout())
        layout()->activate();
    conversation.SetPictureWidth(KMemo1->ContentWidth());
    if (QScreen* s = QGuiApplication::primaryScreen())
        move(s->availableGeometry().center() - rect().center());
}

void Tfmessage::message(const QString& text) {
    ui_.Message(this, text);
}

// ---- State ------------------------------------------------------------------------------

void Tfmessage::setSendingEnabled(bool on) {
    // The four controls that send follow one flag, driven by the conversation's sendingChanged and
    // by the peer status at construction.
    btn_sendmsg->setEnabled(on);
    mo_msg->setEnabled(on);
    tb_sendfile->setEnabled(on);
    tb_shot->setEnabled(on);
    update();
}

void Tfmessage::ShowAlone() {
    if (parentWidget()) {
        // Making it a top-level again drops the panel's geometry, so the stored size and a centred
        // position are set anew.
        setParent(nullptr, Qt::Window | Qt::FramelessWindowHint);
        resize(kWidth, kHeight);
        if (QScreen* s = QGuiApplication::primaryScreen())
            move(s->availableGeometry().center() - rect().center());
    }
    ShowInFront(this);
}

void Tfmessage::showEvent(QShowEvent* e) {
    // FormShow
    conversation.showstate = "SHOW";
    KMemo1->CaretToEnd();
    QWidget::showEvent(e);
}

bool Tfmessage::event(QEvent* e) {
    // Each activation reloads the labels from the conversation, so a changed name or address shows
    // without rebuilding the window.
    if (e->type() == QEvent::WindowActivate)
        FormActivate();
    return QWidget::event(e);
}

void Tfmessage::FormActivate() {
    lb_cname->setText(q(conversation.cname));
    lb_ipstr->setText(q(conversation.IPstr));
}

bool Tfmessage::eventFilter(QObject* watched, QEvent* e) {
    if (watched == mo_msg && e->type() == QEvent::KeyPress) {
        bool handled = false;
        // Returning true swallows the key: Enter sends and adds no line break, while other keys
        // reach the editor.
        Guarded(ui_, this, [&] { handled = mo_msgKeyPress(static_cast<QKeyEvent*>(e)->key()); })();
        return handled;
    }
    if (watched == Panel1 && e->type() == QEvent::Resize)
        QVDropDownButton1->move(Panel1->width() - kMenuButtonRight, kMenuButtonTop);
    // The borderless window on its own moves with its information panel.
    if (watched == Panel1 && isWindow()) {
        if (e->type() == QEvent::MouseButtonPress) {
            // The offset of the cursor from the frame's top left. For example, a press at
            // (500,300) with the frame at (400,250) gives (100,50); a move to (520,310) puts the
            // frame at (420,260).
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
    // On Offline only the send button is disabled; on Failed the typed text is kept, and it is
    // cleared only when the text was sent.
    switch (conversation.SendText(mo_msg->toPlainText().toStdString())) {
    case TSendOutcome::Offline:
        message(QStringLiteral("对方已下线"));
        btn_sendmsg->setEnabled(false);
        break;
    case TSendOutcome::Failed:
        message(QStringLiteral("消息发送失败!"));
        break;
    case TSendOutcome::Sent:
        mo_msg->clear();
        break;
    case TSendOutcome::Interrupted: // the program is leaving: no box
    case TSendOutcome::Nothing:
        break;
    }
}

// Return is the main keyboard's key and Enter the keypad's; both send.
bool Tfmessage::mo_msgKeyPress(int key) {
    if (key != Qt::Key_Return && key != Qt::Key_Enter)
        return false;
    btn_sendmsgClick();
    return true;
}

void Tfmessage::tb_sendfileClick() {
    const QString fileName = ui_.OpenFile(this, {});
    // Whatever happens below: the cursor back and the window in its normal state.
    ScopeExit restore{[this] {
        unsetCursor();
        if (isWindow())
            showNormal();
    }};
    setCursor(Qt::WaitCursor);
    // Filled by SendFile and handed on to FileSent once the file has been sent.
    std::string bare;
    switch (conversation.SendFile(fileName, bare)) {
    case TSendOutcome::Failed:
        message(QStringLiteral("文件发送失败!"));
        break;
    case TSendOutcome::Sent:
        message(QStringLiteral("文件发送成功!"));
        conversation.FileSent(bare);
        break;
    // Offline, Interrupted and Nothing show no box.
    default:
        break;
    }
}

void Tfmessage::tb_shotClick() {
    // The signals are emitted in order. processEvents lets the other windows hide, the sleep
    // blocks the GUI thread while the screen repaints, and with direct connections the capture is
    // done before captureEnded brings the windows back.
    emit captureStarting();
    QCoreApplication::processEvents();
    QThread::msleep(kCaptureDelayMs);
    emit captureRequested();
    emit captureEnded();
}

void Tfmessage::KMemo1BlockDblClick(const QImage& picture) {
    emit pictureRequested(picture);
}

// ---- Menu -------------------------------------------------------------------------------

void Tfmessage::MenuhelpClick() {
    emit helpRequested();
}

void Tfmessage::MenuaboutClick() {
    emit aboutRequested();
}

void Tfmessage::MenusetClick() {
    emit settingsRequested();
}

void Tfmessage::MenulogClick() {
    emit chatLogRequested();
}

void Tfmessage::MenuboxClick() {
    emit inboxRequested();
}

// ---- The end of the conversation and closing --------------------------------------------

void Tfmessage::Button2Click() {
    // The question is asked only when the conversation does not save without asking.
    bool save = conversation.SavesWithoutAsking();
    if (!save)
        save = ui_.Question(this, QStringLiteral("提示"), QStringLiteral("是否保存会话记录?"),
                            QStringLiteral("保存"), QStringLiteral("放弃"), false);
    if (save)
        conversation.SaveChatLog(); // a failure stops here: the conversation and the window stay
    // The conversation is marked ended and its contents emptied before the window closes.
    conversation.ended = 1;
    conversation.Contents().Clear();
    // close() goes through closeEvent, which emits closed with the conversation's mid.
    close();
}

void Tfmessage::btn_closeClick() {
    close();
}

void Tfmessage::closeEvent(QCloseEvent* e) {
    // FormClose: the conversation ends (the core saves its log when it should); the window goes with it.
    emit closed(conversation.mid);
    // Accepting the event lets the close go ahead.
    e->accept();
}
