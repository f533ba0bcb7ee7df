#include "umessage.h"

#include "KMemoView.h"
#include "QVCommon.h"
#include "ScopeExit.h"
#include "ScreenShotForm.h"
#include "Unicode.h"
#include "UserInterface.h"
#include "WindowFront.h"
#include "ushotimage.h"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QFocusFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

constexpr int kInputHeight = 222;
// The input is never lower than a few lines.
constexpr int kMinInputHeight = 60;
constexpr int kPanelHeight = 64;
// The menu button: $F1E0CF, the panel's colour as the class library writes it; 43 x 22 at the top,
// its left edge 96 pixels from the panel's right edge.
constexpr TColor kPanelColor = 15851727;
constexpr int kMenuButtonRight = 96, kMenuButtonTop = 9, kMenuButtonWidth = 43, kMenuButtonHeight = 22;
// How long the screen is left to repaint after the windows are hidden for a capture (a timer: the
// program goes on meanwhile).
constexpr int kCaptureDelayMs = 400;

QString q(const std::string& s) {
    return QString::fromStdString(s);
}

} // namespace

Tfmessage::Tfmessage(TConversation& c, UserInterface& ui, ScreenSource screen, QWidget* parent)
    : QWidget(parent), conversation(c), ui_(ui), screen_(std::move(screen)) {
    if (!parent)
        setWindowFlags(Qt::Window); // on its own: an ordinary window, moved and closed by its title bar
    buildWindow();
    // The creator's fields of the window, from the conversation's peer, and again whenever the
    // friend's row names it anew.
    showPeer();
    connect(&conversation, &TConversation::peerChanged, this, &Tfmessage::showPeer);
    setSendingEnabled(conversation.peerstatus() != TPeerStatus::Offline);
}

Tfmessage::~Tfmessage() {
    if (capturing_)
        emit captureEnded(); // the windows that stepped aside come back
}

void Tfmessage::showPeer() {
    lb_cname->setText(q(conversation.cname()));
    lb_ipstr->setText(q(conversation.IPstr()));
    setWindowTitle(QStringLiteral("与") + q(conversation.cname()) + "(" + q(conversation.IPstr()) +
                   QStringLiteral(")的会话"));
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
    // Reached with Tab too: Space, Enter or Down opens its menu, and a frame shows the focus.
    // (The part that takes its focus is its inner button, its focus proxy.)
    for (QWidget* part : QVDropDownButton1->findChildren<QWidget*>())
        part->setFocusPolicy(Qt::NoFocus);
    menuKeys_ = QVDropDownButton1->focusProxy() ? QVDropDownButton1->focusProxy() : QVDropDownButton1;
    QVDropDownButton1->setFocusPolicy(Qt::TabFocus);
    menuKeys_->setFocusPolicy(Qt::TabFocus);
    menuKeys_->installEventFilter(this);
    menuFocus_ = new QFocusFrame(Panel1);
    menuFocus_->setWidget(QVDropDownButton1);
    menuFocus_->hide();

    auto* info = new QVBoxLayout(Panel1);
    info->addWidget(lb_cname);
    info->addWidget(lb_ipstr);

    KMemo1 = new TKMemo(this, &conversation.Contents());
    KMemo1->setTabChangesFocus(true);
    KMemo1->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    KMemo1->setFocusPolicy(Qt::StrongFocus);

    TB_msg = new QToolBar(this);
    TB_bq = TB_msg->addAction(style()->standardIcon(QStyle::SP_DialogYesButton), {});
    TB_bq->setToolTip(QStringLiteral("表情"));
    TB_bq->setVisible(false);
    tb_shot = TB_msg->addAction(style()->standardIcon(QStyle::SP_DesktopIcon), {});
    tb_shot->setToolTip(QStringLiteral("截屏"));
    tb_sendfile = TB_msg->addAction(style()->standardIcon(QStyle::SP_FileIcon), {});
    tb_sendfile->setToolTip(QStringLiteral("发送文件"));
    // The tools are reached with Tab as well.
    for (QAction* a : {tb_shot, tb_sendfile})
        if (QWidget* b = TB_msg->widgetForAction(a))
            b->setFocusPolicy(Qt::TabFocus);

    mo_msg = new QPlainTextEdit(this);
    mo_msg->setFixedHeight(kInputHeight);
    mo_msg->setTabChangesFocus(true);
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
    buttons_ = new QHBoxLayout;
    buttons_->setContentsMargins(6, 6, 6, 6);
    buttons_->addStretch(1);
    for (QPushButton* b : {btn_close, Button2, btn_sendmsg})
        buttons_->addWidget(b);
    top->addLayout(buttons_);

    // Tab goes round from the top: the menu button, the conversation, the tools, the input and
    // the buttons under it.
    QWidget* order[] = {QVDropDownButton1,
                        KMemo1,
                        TB_msg->widgetForAction(tb_shot),
                        TB_msg->widgetForAction(tb_sendfile),
                        mo_msg,
                        btn_sendmsg,
                        Button2};
    for (size_t i = 0; i + 1 < std::size(order); ++i)
        if (order[i] && order[i + 1])
            setTabOrder(order[i], order[i + 1]);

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
    btn_sendmsg->setEnabled(on);
    mo_msg->setEnabled(on);
    tb_sendfile->setEnabled(on);
    tb_shot->setEnabled(on);
    update();
}

void Tfmessage::ShowAlone() {
    if (parentWidget()) {
        setParent(nullptr, Qt::Window);
        resize(kWidth, kHeight);
        if (QScreen* s = QGuiApplication::primaryScreen())
            move(s->availableGeometry().center() - rect().center());
    }
    ShowInFront(this);
    setFocus();
}

// ---- On screen --------------------------------------------------------------------------

bool Tfmessage::OnScreen() const {
    return conversation.showstate() == TShowState::OnScreen;
}

// On its own the window says whether the user sees it; placed in the conversation list, the list
// says it.
void Tfmessage::followScreen() {
    if (isWindow())
        conversation.SetOnScreen(isVisible() && !(windowState() & Qt::WindowMinimized));
}

void Tfmessage::showEvent(QShowEvent* e) {
    // FormShow; a chat that comes up has the focus in its input.
    KMemo1->CaretToEnd();
    QWidget::showEvent(e);
    if (!e->spontaneous())
        mo_msg->setFocus();
    followScreen();
}

// The focus given to the window is its input's.
void Tfmessage::focusInEvent(QFocusEvent* e) {
    QWidget::focusInEvent(e);
    mo_msg->setFocus(e->reason());
}

void Tfmessage::hideEvent(QHideEvent* e) {
    QWidget::hideEvent(e);
    followScreen();
}

void Tfmessage::changeEvent(QEvent* e) {
    QWidget::changeEvent(e);
    if (e->type() == QEvent::WindowStateChange)
        followScreen();
}

void Tfmessage::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    fitInput();
}

// The conversation keeps at least the input's height: the input takes half of what the panel,
// the tools and the buttons leave, at most its stored height.
void Tfmessage::fitInput() {
    const int rest =
        height() - Panel1->height() - TB_msg->sizeHint().height() - buttons_->sizeHint().height();
    mo_msg->setFixedHeight(std::clamp(rest / 2, kMinInputHeight, kInputHeight));
}

bool Tfmessage::event(QEvent* e) {
    switch (e->type()) {
    case QEvent::WindowActivate:
        FormActivate();
        break;
    default:
        break;
    }
    return QWidget::event(e);
}

void Tfmessage::FormActivate() {
    lb_cname->setText(q(conversation.cname()));
    lb_ipstr->setText(q(conversation.IPstr()));
}

bool Tfmessage::eventFilter(QObject* watched, QEvent* e) {
    if (watched == mo_msg && e->type() == QEvent::KeyPress) {
        bool handled = false;
        const auto* key = static_cast<QKeyEvent*>(e);
        Guarded(ui_, this, [&] { handled = mo_msgKeyPress(key->key(), key->modifiers()); })();
        return handled;
    }
    if (watched == Panel1 && e->type() == QEvent::Resize)
        QVDropDownButton1->move(Panel1->width() - kMenuButtonRight, kMenuButtonTop);
    if (watched == menuKeys_) {
        if (e->type() == QEvent::FocusIn || e->type() == QEvent::FocusOut)
            menuFocus_->setVisible(e->type() == QEvent::FocusIn);
        if (e->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(e)->key();
            if (key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter ||
                key == Qt::Key_Down) {
                QVDropDownButton1->ButtonClick();
                return true;
            }
        }
    }
    return QWidget::eventFilter(watched, e);
}

// ---- Sending ----------------------------------------------------------------------------

void Tfmessage::btn_sendmsgClick() {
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
    case TSendOutcome::Cancelled:
    case TSendOutcome::Nothing:
        break;
    }
}

bool Tfmessage::mo_msgKeyPress(int key, Qt::KeyboardModifiers modifiers) {
    if (key != Qt::Key_Return && key != Qt::Key_Enter)
        return false;
    if (modifiers & Qt::ShiftModifier)
        return false; // Shift+Enter: a line break in the text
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
    std::string bare;
    switch (conversation.SendFile(fileName, bare)) {
    case TSendOutcome::Failed:
        message(QStringLiteral("文件发送失败!"));
        break;
    case TSendOutcome::Sent:
        // The peer is told at once, not once the user has read the box.
        conversation.FileSent(bare);
        message(QStringLiteral("文件发送成功!"));
        break;
    case TSendOutcome::Cancelled:
        message(QStringLiteral("文件发送已取消"));
        break;
    default:
        break;
    }
}

// The windows on the screen step aside, and the capture comes once the screen has had the time to
// show what they covered; the program goes on meanwhile.
void Tfmessage::tb_shotClick() {
    if (capturing_)
        return;
    capturing_ = true;
    emit captureStarting();
    QTimer::singleShot(kCaptureDelayMs, this, [this] { Guarded(ui_, this, [this] { capture(); })(); });
}

// The capture window, then, unless nothing was selected, the preview for the peer; what reached the
// peer goes into the conversation. The windows come back whatever it gave.
void Tfmessage::capture() {
    ScopeExit back{[this] {
        capturing_ = false;
        emit captureEnded();
    }};
    const QByteArray jpeg = TakeScreenShot(this, screen_ ? screen_ : ScreenSource(CaptureScreen));
    if (jpeg.isEmpty())
        return;
    QPointer<TConversation> c(&conversation);
    Tfimage preview(
        ui_,
        [c](const std::string&, const QByteArray& bytes) {
            return c ? c->SendPicture(bytes) : TSendOutcome::Failed;
        },
        this);
    preview.cname = conversation.cname();
    preview.IPstr = conversation.IPstr();
    preview.SetPicture(jpeg);
    preview.exec();
    if (c && preview.result == TPreviewResult::Sent)
        c->AddOwnCapture(jpeg);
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

// 结束会话, 关闭 and the window's close all end the conversation by the core's one rule; the window
// only asks it.
void Tfmessage::Button2Click() {
    conversation.Close(this);
}

void Tfmessage::btn_closeClick() {
    close();
}

void Tfmessage::closeEvent(QCloseEvent* e) {
    // FormClose: the conversation ends unless the user keeps it; the window goes with it.
    if (conversation.Close(this))
        e->accept();
    else
        e->ignore();
}
