/*
 * Runs the main window. It builds the friend grid over the friend store's table, the tray icon
 * with its menu and the presence socket; it then loads the nickname and friend list and binds the
 * UDP ports. "on" and "off" datagrams, and answers from the chat service, mark friends online or
 * offline in the store. When a known machine id claims a new address, its row moves only as the
 * address claims decide. Chat windows are made per friend row and kept in chatwindows, and
 * received texts and pictures reach them only from the friend's listed address. The exit announces
 * "off", saves the friend list and chat logs, hides every window and ends the event loop.
 */
#include "Unit1.h"

#include "ChatHandOver.h"
#include "ExitFailures.h"
#include "FriendStore.h"
#include "GridRows.h"
#include "IniFiles.h"
#include "MemoryTable.h"
#include "Presence.h"
#include "PresenceSocket.h"
#include "ScopeExit.h"
#include "TableModel.h"
#include "Unicode.h"
#include "WindowFront.h"
#include "uchatlog.h"
#include "ufile.h"
#include "uhelp.h"
#include "umessage.h"
#include "uset.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTableView>
#include <QUdpSocket>
#include <QVBoxLayout>

#include <algorithm>

// The local address, machine id and nickname. FormCreate and the nickname button fill them; every
// broadcast and the presence socket's ownAddress read them.
Thostinfo hostinfo;
// Set by the constructor, and cleared by the destructor only while it still points at that window.
TForm1* Form1 = nullptr;

namespace {

const char* const kSection = "talvik";
const QString kBalloonTitle = QStringLiteral("消息提醒");
constexpr int kBalloonMs = 1000;

// Every window and box; a box's own event loop ends as it hides.
void hideAllWindows() {
    for (QWidget* w : QApplication::topLevelWidgets())
        w->hide();
}

// Drawn at run time as a 32-pixel blue disc with a bold white letter, and also used as the window
// icon.
QIcon trayIcon() {
    QPixmap pm(32, 32);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(QColor(0x2e, 0x7d, 0xd2));
    p.setPen(Qt::NoPen);
    p.drawEllipse(2, 2, 28, 28);
    p.setPen(Qt::white);
    QFont f = p.font();
    f.setBold(true);
    f.setPixelSize(18);
    p.setFont(f);
    p.drawText(pm.rect(), Qt::AlignCenter, QStringLiteral("C"));
    return QIcon(pm);
}

QString q(const std::string& s) {
    return QString::fromStdString(s);
}

} // namespace

// buildWindow runs first because FormCreate writes into the label, the tables and the presence
// socket it makes.
TForm1::TForm1(QWidget* parent, Hooks h) : QWidget(parent), hooks(std::move(h)), sv_(Services()) {
    Form1 = this;
    buildWindow();
    FormCreate();
}

TForm1::~TForm1() {
    // FormDestroy: the remote-call server off, then the UDP server.
    if (hooks.serverDeactivate) {
        // A failing server stop is logged rather than thrown, since no exception may leave a
        // destructor.
        try {
            hooks.serverDeactivate();
        } catch (const std::exception& e) {
            qCInfo(lcNet) << "server not stopped:" << e.what();
        }
    }
    IdUDPServer1->close();
    // Cutting each chat window's connections keeps its later closed and destroyed signals from
    // calling into this destroyed window.
    for (Tfmessage* w : chatwindows)
        w->disconnect(this);
    // The model is made with no Qt parent, so it is deleted here by hand.
    delete friendModel;
    friendModel = nullptr;
    if (Form1 == this)
        Form1 = nullptr;
}

void TForm1::buildWindow() {
    setWindowTitle(QStringLiteral("Corvane"));
    // A dialog-style frame: a title and a close button, no minimise or maximise button.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);

    myip = new QLabel(QStringLiteral("我的IP地址:"), this);
    Label4 = new QLabel(QStringLiteral("我的昵称"), this);
    edt_myname = new QLineEdit(this);
    btn_savename = new QPushButton(QStringLiteral("保存"), this);

    // Both tables belong to the store; the window only borrows them.
    kbmuser = &store.Friends();
    vt_chatlist = &store.Conversations();

    DBGridEh1 = new QTableView(this);
    friendModel = new TableModel(kbmuser, {{QStringLiteral("在线好友"), "cname", 120},
                                           {QStringLiteral("IP地址"), "Ipstr", 120},
                                           {QStringLiteral("未读消息"), "count", 60}});
    // Grey text for a friend whose status is null or 0. A yellow row when count, the unread
    // messages, is above 0 (count 2 gives yellow), and white otherwise. Other roles are left to
    // the view.
    friendModel->rowStyle = [](const TableModel& m, int row, int role) -> QVariant {
        if (role == Qt::ForegroundRole) {
            QVariant st = m.value(row, "status");
            if (!st.isValid() || st.toInt() == 0)
                return QColor(0xD1, 0xD1, 0xD1);
        } else if (role == Qt::BackgroundRole) {
            QVariant c = m.value(row, "count");
            return c.isValid() && c.toInt() > 0 ? QColor(0xFF, 0xFF, 0x00) : QColor(Qt::white);
        }
        return {};
    };
    friendModel->BindView(DBGridEh1);
    DBGridEh1->setItemDelegate(new TRowFrameDelegate(DBGridEh1));
    DBGridEh1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    DBGridEh1->setSelectionBehavior(QAbstractItemView::SelectRows);
    DBGridEh1->setSelectionMode(QAbstractItemView::SingleSelection);
    DBGridEh1->verticalHeader()->hide();
    DBGridEh1->horizontalHeader()->setStretchLastSection(false);
    for (size_t i = 0; i < friendModel->columns().size(); ++i)
        DBGridEh1->setColumnWidth(static_cast<int>(i), friendModel->columns()[i].width);
    DBGridEh1->setContextMenuPolicy(Qt::CustomContextMenu);
    // Double clicks on the grid's viewport go to eventFilter, which picks the row under the
    // pointer.
    DBGridEh1->viewport()->installEventFilter(this);

    btn_refresh = new QPushButton(QStringLiteral("刷新好友"), this);
    btn_refresh->setToolTip(QStringLiteral("清理离线好友"));
    btn_file = new QPushButton(QStringLiteral("收件箱"), this);
    btn_log = new QPushButton(QStringLiteral("会话记录"), this);
    btn_close = new QPushButton(QStringLiteral("隐藏"), this);

    auto* top = new QVBoxLayout(this);
    top->addWidget(myip);
    auto* nameRow = new QHBoxLayout;
    nameRow->addWidget(Label4);
    nameRow->addWidget(edt_myname, 1);
    nameRow->addWidget(btn_savename);
    top->addLayout(nameRow);
    top->addWidget(DBGridEh1, 1);
    auto* buttons = new QHBoxLayout;
    for (QPushButton* b : {btn_refresh, btn_file, btn_log, btn_close})
        buttons->addWidget(b);
    top->addLayout(buttons);

    friendmenu = new QMenu(this);
    Menuchat = friendmenu->addAction(QStringLiteral("会话"));
    Menudel = friendmenu->addAction(QStringLiteral("删除"));
    // These two actions exist but stay hidden, so the menu shows only 会话 and 删除.
    friendmenu->addAction(QStringLiteral("屏蔽"))->setVisible(false);
    friendmenu->addAction(QStringLiteral("刷新状态"))->setVisible(false);

    PopupMenu1 = new QMenu(this);
    Menushow = PopupMenu1->addAction(QStringLiteral("展开"));
    Menuhide = PopupMenu1->addAction(QStringLiteral("隐藏"));
    Menufile = PopupMenu1->addAction(QStringLiteral("收件箱"));
    Menuset = PopupMenu1->addAction(QStringLiteral("设置"));
    Menuhelp = PopupMenu1->addAction(QStringLiteral("帮助"));
    Menuabout = PopupMenu1->addAction(QStringLiteral("关于"));
    Menuexit = PopupMenu1->addAction(QStringLiteral("退出"));
    TrayIcon_chat = new QSystemTrayIcon(trayIcon(), this);
    TrayIcon_chat->setToolTip(QStringLiteral("Corvane"));
    TrayIcon_chat->setContextMenu(PopupMenu1);
    setWindowIcon(TrayIcon_chat->icon());

    presence = new TPresenceSocket(this);
    // Reads hostinfo.ip at each call, so the address that FormCreate sets later is the one used.
    presence->ownAddress = [] { return hostinfo.ip; };
    IdUDPServer1 = presence->server();
    IdUDPClient1 = presence->client();

    // Every slot runs through Guarded: no exception leaves a Qt slot, it is shown in a box.
    auto guard = [this](void (TForm1::*fn)()) { return Guarded(this, [this, fn] { (this->*fn)(); }); };
    connect(btn_savename, &QPushButton::clicked, this, guard(&TForm1::btn_savenameClick));
    connect(btn_refresh, &QPushButton::clicked, this, guard(&TForm1::btn_refreshClick));
    connect(btn_file, &QPushButton::clicked, this, guard(&TForm1::MenufileClick));
    connect(btn_log, &QPushButton::clicked, this, guard(&TForm1::btn_logClick));
    connect(btn_close, &QPushButton::clicked, this, guard(&TForm1::btn_closeClick));
    // The grid menu acts on the row it was opened on, wherever the cursor went meanwhile.
    connect(Menuchat, &QAction::triggered, this, [this, guard] {
        // menuFriend_ was taken when the menu opened. If the store cannot choose that friend,
        // nothing runs.
        if (chooseFriend(menuFriend_))
            guard (&TForm1::MenuchatClick)();
    });
    connect(Menudel, &QAction::triggered, this, [this, guard] {
        if (chooseFriend(menuFriend_))
            guard (&TForm1::MenudelClick)();
    });
    connect(Menushow, &QAction::triggered, this, guard(&TForm1::MenushowClick));
    connect(Menuhide, &QAction::triggered, this, guard(&TForm1::MenuhideClick));
    connect(Menufile, &QAction::triggered, this, guard(&TForm1::MenufileClick));
    connect(Menuset, &QAction::triggered, this, guard(&TForm1::MenusetClick));
    connect(Menuhelp, &QAction::triggered, this, guard(&TForm1::MenuhelpClick));
    connect(Menuabout, &QAction::triggered, this, guard(&TForm1::btn_aboutClick));
    connect(Menuexit, &QAction::triggered, this, guard(&TForm1::MenuexitClick));
    connect(TrayIcon_chat, &QSystemTrayIcon::activated, this,
            [this, guard](QSystemTrayIcon::ActivationReason r) {
                // Only a plain click on the tray icon shows the window; the icon's context menu
                // handles the right click.
                if (r == QSystemTrayIcon::Trigger)
                    guard (&TForm1::TrayIcon_chatClick)();
            });
    connect(DBGridEh1, &QWidget::customContextMenuRequested, this, [this](const QPoint& p) {
        const QModelIndex at = DBGridEh1->indexAt(p);
        // A right click off every row targets the grid's current row. An invalid row gives no
        // friend.
        menuFriend_ = friendMidAt(at.isValid() ? at.row() : DBGridEh1->currentIndex().row());
        friendmenu->popup(DBGridEh1->viewport()->mapToGlobal(p));
    });
    connect(presence, &TPresenceSocket::received, this,
            [this](const PresenceDatagram& d) { Guarded(this, [&] { presenceReceived(d); })(); });

    // Fixed at 340 by 480 and centred on the primary screen's free area when there is a primary
    // screen.
    setFixedSize(340, 480);
    if (QScreen* s = QGuiApplication::primaryScreen())
        move(s->availableGeometry().center() - rect().center());
}

void TForm1::FormCreate() {
    chatwindows.clear();
    // Without a network service the local address is the loopback one. The machine id is derived
    // from whichever address is used.
    hostinfo.ip = sv_.net ? sv_.net->LocalAddress() : "127.0.0.1";
    hostinfo.mid = GetMachineId(hostinfo.ip);
    myip->setText(QStringLiteral("我的IP地址:") + q(hostinfo.ip));
    TIniFile ini((sv_.programFolder + "myname.ini").toStdString());
    // The stored nickname, or the local address when none is stored, cut to kFriendFieldBytes of
    // UTF-8.
    hostinfo.nickname =
        std::string(UTF8Prefix(ini.ReadString(kSection, "myname", hostinfo.ip), kFriendFieldBytes));
    store.Load(friendListFile());
    startUdp();
    // The server hook runs guarded here, and again on each activation through FormActivate.
    activateServer();
    // Shown whether or not a tray exists yet: Qt puts the icon there when one comes.
    TrayIcon_chat->show();
}

QString TForm1::friendListFile() const {
    return sv_.programFolder + "friendlist.txt";
}

void TForm1::startUdp() {
    // Each endpoint that cannot be bound is reported; the others still start.
    for (const QString& failed : presence->Bind(sv_.ports))
        message(failed);
}

void TForm1::activateServer() {
    if (hooks.serverActivate)
        Guarded(this, hooks.serverActivate)();
}

bool TForm1::event(QEvent* e) {
    // While FormActivate runs, a box it opens takes the focus and deactivates this window. The
    // flag makes the activation that follows the box count as a return, so the nickname load and
    // the "on" broadcast do not run twice.
    if (e->type() == QEvent::WindowDeactivate && activating_) {
        boxFromActivation_ = true; // a box of the activation steps took the focus
    } else if (e->type() == QEvent::WindowActivate && !activating_) {
        if (boxFromActivation_)
            boxFromActivation_ = false; // the focus came back from that box: not a new activation
        else
            Guarded(this, [this] { FormActivate(); })();
    }
    return QWidget::event(e);
}

bool TForm1::eventFilter(QObject* watched, QEvent* e) {
    if (watched == DBGridEh1->viewport() && e->type() == QEvent::MouseButtonDblClick) {
        // On a row: that row, whatever moved the cursor since the first click.
        const QModelIndex at = DBGridEh1->indexAt(static_cast<QMouseEvent*>(e)->position().toPoint());
        Guarded(this, [this, at] {
            // A double click off every row works on the table's current row. On a row it goes on
            // only if the store can choose that row's friend.
            if (!at.isValid() || chooseFriend(friendMidAt(at.row())))
                DBGridEh1DblClick();
        })();
        // The event is consumed, so the view does not also act on the double click.
        return true;
    }
    return QWidget::eventFilter(watched, e);
}

void TForm1::FormActivate() {
    activating_ = true;
    // activating_ drops back to false even when a step throws.
    ScopeExit guard{[this] { activating_ = false; }};
    activateServer();
    edt_myname->setText(q(hostinfo.nickname));
    kbmuser->Open();
    // The cursor starts on the first row whenever the table opened.
    if (kbmuser->Active())
        kbmuser->First();
    // Without a nickname nothing is announced, and the user is asked to set one.
    if (!hostinfo.nickname.empty()) {
        if (!Broadcast("on"))
            message(QStringLiteral("找不到有效的网络连接!"));
    } else {
        message(QStringLiteral("请先设置自己呢称"));
    }
}

void TForm1::closeEvent(QCloseEvent* e) {
    // Closing only hides the window, so the program goes on in the tray. The exit sequence is what
    // ends it.
    e->ignore();
    hide();
}

void TForm1::hideEvent(QHideEvent* e) {
    // A hide clears the flag, so the first activation after the next show runs FormActivate in
    // full.
    boxFromActivation_ = false;
    QWidget::hideEvent(e);
}

void TForm1::message(const QString& text) {
    // With no user interface service, messages and balloons are dropped.
    if (sv_.ui)
        sv_.ui->Message(this, text);
}

void TForm1::balloon(const std::string& text) {
    if (sv_.ui)
        sv_.ui->Balloon(TrayIcon_chat, kBalloonTitle, q(text), kBalloonMs);
}

void TForm1::btn_savenameClick() {
    TIniFile ini((sv_.programFolder + "myname.ini").toStdString());
    std::string typed = edt_myname->text().toStdString();
    // The empty check uses the trimmed text. The ini file gets the trimmed text, while the running
    // nickname keeps the typed text cut to kFriendFieldBytes.
    std::string trimmed = Trim(typed);
    if (trimmed.empty()) {
        message(QStringLiteral("呢称不能空"));
        return;
    }
    hostinfo.nickname = std::string(UTF8Prefix(typed, kFriendFieldBytes));
    ini.WriteString(kSection, "myname", trimmed);
    // A saved name is announced at once with "on".
    if (!Broadcast("on"))
        message(QStringLiteral("找不到有效的网络连接!"));
}

void TForm1::btn_closeClick() {
    hide();
}

void TForm1::MenuhideClick() {
    // close() reaches closeEvent, which hides the window instead.
    close();
}

void TForm1::MenushowClick() {
    ShowInFront(this);
}

void TForm1::TrayIcon_chatClick() {
    MenushowClick();
}

void TForm1::btn_aboutClick() {
    ShowAbout();
}

void TForm1::MenuhelpClick() {
    ShowHelp(true);
}

void TForm1::MenusetClick() {
    ShowSettings();
}

void TForm1::btn_logClick() {
    ShowChatLog();
}

void TForm1::MenufileClick() {
    // An empty folder from OpenReceivedFiles means there is nothing to open.
    const QString folder = OpenReceivedFiles();
    if (!folder.isEmpty() && sv_.ui)
        sv_.ui->OpenFiles(this, QStringLiteral("收件箱"), folder);
}

void TForm1::MenuexitClick() {
    exitSequence(true);
}

void TForm1::ExitWithoutQuestion() {
    if (exiting_) {
        // The exit command waits for its question: hiding the box leaves it unanswered, which is
        // "放弃", and the exit goes on.
        hideAllWindows();
        return;
    }
    exitSequence(false);
}

// Asked exits show a failure in a box; the others must end without waiting on one.
void TForm1::exitStep(bool ask, const QString& what, const std::function<void()>& step) {
    if (ask) {
        Guarded(this, step)();
        return;
    }
    try {
        step();
    } catch (const std::exception& e) {
        // On an unasked exit the failure is recorded through ReportExitFailure in the program
        // folder, named by what (for example friendlist.txt).
        ReportExitFailure(sv_.programFolder, what, QString::fromUtf8(e.what()));
    } catch (...) {
        ReportExitFailure(sv_.programFolder, what, QStringLiteral("unknown failure"));
    }
}

void TForm1::exitSequence(bool ask) {
    // A second exit request while one runs returns at once, so the friend list and chat logs are
    // not saved twice.
    if (exiting_)
        return;
    exiting_ = true;
    // Friends learn of the exit first, before any step that could fail or wait.
    Broadcast("off");
    exitStep(ask, "friendlist.txt", [this] { store.Save(friendListFile()); });
    bool save;
    // A hook, when set, decides auto-saving in place of AutoSaveChatLog.
    if (hooks.autoSaveChatLog)
        save = hooks.autoSaveChatLog();
    else
        save = AutoSaveChatLog();
    // Only an asked exit without auto-save asks the user. With no user interface, or on 放弃,
    // nothing is saved.
    if (!save && ask)
        save = sv_.ui && sv_.ui->Question(this, QStringLiteral("提示"), QStringLiteral("是否保存会话记录?"),
                                          QStringLiteral("保存"), QStringLiteral("放弃"), false);
    if (save) {
        // The loop walks a copy, so a window that leaves chatwindows during its save does not
        // disturb it.
        for (Tfmessage* w : std::vector<Tfmessage*>(chatwindows))
            exitStep(ask, QStringLiteral("会话记录 ") + q(w->cname), [w] { w->SaveChatLog(); });
    }
    // The windows are not asked to close (the main window would refuse and hide): they are hidden,
    // and the event loops are left, a box's loop included.
    hideAllWindows();
    // A terminate hook replaces the plain event-loop exit.
    if (hooks.terminate)
        hooks.terminate();
    else
        QCoreApplication::exit(0);
}

bool TForm1::Broadcast(const std::string& kind) {
    return presence->Broadcast(sv_.ports, kind, hostinfo.nickname, hostinfo.ip, hostinfo.mid);
}

void TForm1::IdUDPServer1UDPRead(const QByteArray& bytes, const QHostAddress& from) {
    if (auto d = TPresenceSocket::Parse(bytes, from, hostinfo.ip))
        presenceReceived(*d);
}

void TForm1::presenceReceived(const PresenceDatagram& d) {
    if (d.kind == "on" && !store.RowFits(d.ip, d.mid))
        return; // past the friend table's limits: no call, no balloon
    TFriendStore::KeepCursor keep(store);
    if (d.kind == "on") {
        if (hooks.getAnswer)
            hooks.getAnswer(d.ip); // queued, with the back-off of the answer calls
        // The balloon shows only when the friend was put online.
        if (SetFriendOnline(d.ip, d.nickname, d.mid))
            balloon(d.nickname + "已经上线了");
    } else {
        SetFriendOffline(d.mid, d.nickname, d.ip);
        balloon(d.nickname + "已经下线了");
    }
}

bool TForm1::SetFriendOnline(const std::string& ip, const std::string& nickname, const std::string& mid) {
    // The nickname is cut to kFriendFieldBytes of UTF-8 before it is compared or stored.
    const std::string nick(UTF8Prefix(nickname, kFriendFieldBytes));
    const auto old = store.AddressOf(mid);
    // A known friend claiming a new address goes through the claims only when both addresses are
    // dotted IPv4, the new one is not this host's, and the row would fit. The verdict then decides
    // whether the row moves now, later or not at all.
    if (old && *old != ip && IsDottedIPv4(*old) && IsDottedIPv4(ip) && ip != hostinfo.ip &&
        store.RowFits(ip, mid)) {
        switch (addressClaims_.Claimed({mid, *old, ip, nick})) {
        case TAddressClaims::Verdict::Move:
            // Move: the row moves at once.
            break;
        case TAddressClaims::Verdict::Call: {
            // Call: the old address is asked whether it still answers. With probeAnswer the result
            // comes later through oldAddressAnswered, so nothing moves now.
            const std::string from = *old;
            if (hooks.probeAnswer) {
                if (!hooks.probeAnswer(from, this, [this, from](bool ok) { oldAddressAnswered(from, ok); }))
                    addressClaims_.Answered(from, true); // not asked: nothing changes
                return false;
            }
            // Without the probe, the answer call runs in place. A call that returns means the old
            // address answers, so the friend stays there; a throw, or no hook, lets the row move.
            bool ok = false;
            try {
                if (hooks.getAnswer) {
                    hooks.getAnswer(from);
                    ok = true;
                }
            } catch (const std::exception& e) {
                qCInfo(lcNet) << "answer call to" << from.c_str() << "failed:" << e.what();
            }
            addressClaims_.Answered(from, ok);
            if (ok)
                return false;
            break;
        }
        default:
            // Any other verdict leaves the row as it is.
            return false;
        }
    } else if (old) {
        // An unchanged address, or one outside the claims path, is recorded as seen for that
        // machine id.
        addressClaims_.Seen(mid, ip);
    }
    putFriendOnline(ip, nick, mid);
    return true;
}

// The answer call to a friend's old address has ended: the claims on it move when it failed.
void TForm1::oldAddressAnswered(const std::string& oldIp, bool answered) {
    for (const TAddressClaims::Claim& c : addressClaims_.Answered(oldIp, answered)) {
        // An exit begun during the wait drops the remaining claims.
        if (exiting_)
            return;
        TFriendStore::KeepCursor keep(store);
        // A claim is skipped when the row's address is no longer the old one it was made on, or
        // the new address no longer fits.
        if (store.AddressOf(c.mid) != c.oldIp || !store.RowFits(c.newIp, c.mid))
            continue;
        putFriendOnline(c.newIp, c.nickname, c.mid);
        balloon(c.nickname + "已经上线了");
    }
}

void TForm1::putFriendOnline(const std::string& ip, const std::string& nick, const std::string& mid) {
    // If the store does not take the change, nothing more happens. Otherwise the friend's chat
    // window is found or made and marked online.
    if (!store.SetOnline(ip, nick, mid, hostinfo.ip))
        return;
    if (Tfmessage* w = FindOrCreateChatWindow(mid))
        w->SetOnline();
}

void TForm1::SetFriendOffline(const std::string& mid, const std::string& nickname, const std::string& ip) {
    // Datagrams naming this host's own machine id never mark it offline.
    if (mid == hostinfo.mid)
        return;
    // The claims hear of the "off" only when it comes from the address the store lists.
    if (store.AddressOf(mid) == ip)
        addressClaims_.SaidOff(mid, ip);
    store.SetOffline(mid, ip);
    balloon(nickname + "已经下线!");
}

void TForm1::SetAllOffline() {
    store.SetAllOffline();
}

Tfmessage* TForm1::FindOrCreateChatWindow(const std::string& mid) {
    // An existing window for mid is returned before the table is touched.
    for (Tfmessage* w : chatwindows)
        if (w->mid == mid)
            return w;
    if (!kbmuser->Active())
        return nullptr;
    // Locate moves the table's cursor to the friend's row, and the window takes its address and
    // name from that row. A missing row or a closed table gives no window.
    kbmuser->First();
    if (!kbmuser->Locate("mid", mid))
        return nullptr;
    auto* w = new Tfmessage(nullptr);
    w->mid = mid;
    w->IPstr = kbmuser->FieldByName("IPstr")->AsString();
    w->cname = kbmuser->FieldByName("cname")->AsString();
    w->lb_cname->setText(q(w->cname));
    w->lb_ipstr->setText(q(w->IPstr));
    w->peerstatus = "on";
    w->setWindowTitle(QStringLiteral("与") + q(w->cname) + "(" + q(w->IPstr) + QStringLiteral(")的会话"));
    chatwindows.push_back(w);
    // Closing a window removes it from the list and from the store's conversations before
    // conversationClosed is emitted.
    connect(w, &Tfmessage::closed, this, [this](const std::string& closed) {
        CloseConversation(closed);
        emit conversationClosed();
    });
    // A window destroyed without closing never stays in the list.
    connect(w, &QObject::destroyed, this, [this, w] {
        chatwindows.erase(std::remove(chatwindows.begin(), chatwindows.end(), w), chatwindows.end());
    });
    store.AddConversation(mid, w->IPstr, w->cname);
    // chatWindowMade lets others connect to the new window.
    emit chatWindowMade(w);
    return w;
}

void TForm1::CloseConversation(const std::string& mid) {
    auto it =
        std::find_if(chatwindows.begin(), chatwindows.end(), [&](Tfmessage* w) { return w->mid == mid; });
    if (it != chatwindows.end()) {
        (*it)->disconnect(this);
        chatwindows.erase(it);
    }
    // The store's conversation row is deleted even when no window was found.
    store.DeleteConversation(mid);
}

void TForm1::btn_refreshClick() {
    bool clear = sv_.ui && sv_.ui->Question(this, QStringLiteral("提示"), QStringLiteral("是否清空好友名单?"),
                                            {}, {}, true);
    kbmuser->Open();
    // Yes empties the friend table, and no marks every friend offline. Either way this host then
    // announces "on".
    if (clear)
        kbmuser->Clear();
    else
        store.SetAllOffline(false);
    if (!Broadcast("on"))
        message(QStringLiteral("找不到有效的网络连接!"));
}

std::optional<std::string> TForm1::openCurrentFriend() {
    // The store gives the friend under the cursor, or nothing, which is reported as no friend
    // online.
    auto mid = store.OpenCurrent();
    if (!mid)
        message(QStringLiteral("没有在线好友"));
    return mid;
}

void TForm1::DBGridEh1DblClick() {
    auto mid = openCurrentFriend();
    if (!mid)
        return;
    // An openChat hook takes over when it is set; otherwise the chat window is brought to the
    // front.
    if (hooks.openChat) {
        hooks.openChat(*mid);
    } else if (Tfmessage* w = FindOrCreateChatWindow(*mid)) {
        ShowInFront(w);
    }
}

void TForm1::MenuchatClick() {
    auto mid = openCurrentFriend();
    if (!mid)
        return;
    if (Tfmessage* w = FindOrCreateChatWindow(*mid)) {
        // From the grid menu, the chat shows on its own and the main window is minimised.
        w->ShowAlone();
        showMinimized();
    }
}

void TForm1::MenudelClick() {
    // Deletes the row under the table's cursor, which the menu's chooseFriend set. An empty or
    // closed table is left alone.
    if (kbmuser->Active() && kbmuser->RecordCount() > 0)
        kbmuser->Delete();
}

bool TForm1::friendAt(const std::string& mid, const std::string& ip) {
    // A listed friend is accepted only from the address its row holds. Anything from another
    // address is refused, even with the right machine id.
    if (auto listed = store.AddressOf(mid))
        return *listed == ip;
    // No row (deleted): an open conversation still takes what comes from its own address.
    return std::any_of(chatwindows.begin(), chatwindows.end(),
                       [&](Tfmessage* w) { return w->mid == mid && w->IPstr == ip; });
}

std::optional<std::string> TForm1::friendMidAt(int row) const {
    // A null or out-of-range row gives no friend.
    const QVariant mid = friendModel->value(row, "mid");
    if (!mid.isValid())
        return std::nullopt;
    return mid.toString().toStdString();
}

bool TForm1::chooseFriend(const std::optional<std::string>& mid) {
    return store.Choose(mid);
}

// ---- What the chat service received ----------------------------------------------------

// A text or picture counts for a friend only when it comes from that friend's address: anyone can
// name a machine id, which every "on" datagram shows.
void TForm1::HandleQueuedMessage(const TMsgData& rec) {
    Guarded(this, [&] {
        TFriendStore::KeepCursor keep(store);
        // Texts from any other address are dropped without a word.
        if (!friendAt(rec.cmid, rec.cip))
            return;
        Tfmessage* w = FindOrCreateChatWindow(rec.cmid);
        if (!w)
            return;
        w->ShowPeerMessage(rec.msg);
        // Unless the window is shown, the text also raises a balloon and the friend's unread
        // count.
        if (w->showstate != "SHOW") {
            balloon(rec.cname + "向你发来信息!");
            store.RaiseUnread(rec.cmid);
        }
    })();
}

void TForm1::HandleQueuedPicture(const TMsgpic& rec) {
    Guarded(this, [&] {
        TFriendStore::KeepCursor keep(store);
        if (!friendAt(rec.cmid, rec.cip))
            return;
        Tfmessage* w = FindOrCreateChatWindow(rec.cmid);
        if (!w)
            return;
        w->AddTextParagraph(rec.cname + ">");
        // JPEG and PNG keep their received bytes along with the format. Any other format inserts
        // only the decoded picture.
        if (rec.format == "jpeg" || rec.format == "png")
            w->InsertPicture(rec.picture, rec.bytes,
                             rec.format == "jpeg" ? TKMemoImageFormat::JPEG : TKMemoImageFormat::PNG);
        else
            w->InsertPicture(rec.picture);
        if (w->showstate != "SHOW") {
            store.RaiseUnread(rec.cmid);
            balloon(rec.cname + "向你发来图片!");
        }
    })();
}

void TForm1::HandleQueuedAnswer(const TMsgData& rec) {
    Guarded(this, [&] {
        TFriendStore::KeepCursor keep(store);
        // An answer marks the friend online just as an "on" would, through the same claims path,
        // but without a balloon.
        SetFriendOnline(rec.cip, rec.cname, rec.cmid);
    })();
}
