#include "Unit1.h"

#include "ChatHandOver.h"
#include "GridRows.h"
#include "IniFiles.h"
#include "MemoryTable.h"
#include "Presence.h"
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
#include <QNetworkDatagram>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTableView>
#include <QUdpSocket>
#include <QVBoxLayout>

#include <algorithm>

Thostinfo hostinfo;
TForm1* Form1 = nullptr;

namespace {

const char* const kSection = "talvik";
const QString kBalloonTitle = QStringLiteral("消息提醒");
constexpr int kBalloonMs = 1000;

void defineFriendFields(TMemoryTable& t) {
    t.AddField("IPstr", ftString, 40);
    t.AddField("cname", ftString, 40);
    t.AddField("count", ftInteger);
    t.AddField("status", ftInteger);
    t.AddField("mid", ftString, 40);
}

void defineChatListFields(TMemoryTable& t) {
    t.AddField("IPstr", ftString, 40);
    t.AddField("cname", ftString, 40);
    t.AddField("status", ftString, 20);
    t.AddField("mid", ftString, 40);
}

// The loaded definitions are the friend table's own five (names without case, types, string sizes).
bool sameFriendFields(const TFieldDefs& got, const TFieldDefs& want) {
    if (got.Count() != want.Count())
        return false;
    for (int i = 0; i < want.Count(); ++i) {
        int j = got.IndexOf(want[i].Name());
        if (j < 0 || got[j].DataType() != want[i].DataType())
            return false;
        if (want[i].DataType() == ftString && got[j].Size() != want[i].Size())
            return false;
    }
    return true;
}

// Every window and box; a box's own event loop ends as it hides.
void hideAllWindows() {
    for (QWidget* w : QApplication::topLevelWidgets())
        w->hide();
}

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

// Background work (datagrams, what the chat service hands over) moves the friend table's cursor;
// this puts it back on the row that was current, the user's, so the grid's selection survives it.
// The grid is told once, at the end.
class TForm1::KeepFriendCursor {
  public:
    explicit KeepFriendCursor(TMemoryTable& table) : table_(table) {
        if (table_.Active() && table_.State() == dsBrowse && table_.RecNo() > 0)
            mid_ = table_.FieldByName("mid")->AsString();
        table_.DisableControls();
    }
    ~KeepFriendCursor() {
        try {
            if (mid_ && table_.Active() && table_.State() == dsBrowse &&
                table_.FieldByName("mid")->AsString() != *mid_)
                table_.Locate("mid", *mid_);
        } catch (...) {
        }
        table_.EnableControls();
    }
    KeepFriendCursor(const KeepFriendCursor&) = delete;
    KeepFriendCursor& operator=(const KeepFriendCursor&) = delete;

  private:
    TMemoryTable& table_;
    std::optional<std::string> mid_;
};

TForm1::TForm1(QWidget* parent, Hooks h) : QWidget(parent), hooks(std::move(h)), sv_(Services()) {
    Form1 = this;
    buildWindow();
    FormCreate();
}

TForm1::~TForm1() {
    // FormDestroy: the remote-call server off, then the UDP server.
    if (hooks.serverDeactivate) {
        try {
            hooks.serverDeactivate();
        } catch (...) {
        }
    }
    IdUDPServer1->close();
    for (Tfmessage* w : chatwindows)
        w->disconnect(this);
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

    kbmuser = std::make_unique<TMemoryTable>("kbmuser");
    defineFriendFields(*kbmuser);
    vt_chatlist = std::make_unique<TMemoryTable>("vt_chatlist");
    defineChatListFields(*vt_chatlist);
    vt_chatlist->Open();

    DBGridEh1 = new QTableView(this);
    friendModel = new TableModel(kbmuser.get(), {{QStringLiteral("在线好友"), "cname", 120},
                                                 {QStringLiteral("IP地址"), "Ipstr", 120},
                                                 {QStringLiteral("未读消息"), "count", 60}});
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

    IdUDPServer1 = new QUdpSocket(this);
    IdUDPClient1 = new QUdpSocket(this);

    // Every slot runs through guard(): no exception leaves a Qt slot, it is shown in a box.
    auto guard = [this](void (TForm1::*fn)()) {
        return [this, fn] {
            try {
                (this->*fn)();
            } catch (const std::exception& e) {
                message(QString::fromUtf8(e.what()));
            }
        };
    };
    connect(btn_savename, &QPushButton::clicked, this, guard(&TForm1::btn_savenameClick));
    connect(btn_refresh, &QPushButton::clicked, this, guard(&TForm1::btn_refreshClick));
    connect(btn_file, &QPushButton::clicked, this, guard(&TForm1::MenufileClick));
    connect(btn_log, &QPushButton::clicked, this, guard(&TForm1::btn_logClick));
    connect(btn_close, &QPushButton::clicked, this, guard(&TForm1::btn_closeClick));
    // The grid menu acts on the row it was opened on, wherever the cursor went meanwhile.
    connect(Menuchat, &QAction::triggered, this, [this, guard] {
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
                if (r == QSystemTrayIcon::Trigger)
                    guard (&TForm1::TrayIcon_chatClick)();
            });
    connect(DBGridEh1, &QWidget::customContextMenuRequested, this, [this](const QPoint& p) {
        const QModelIndex at = DBGridEh1->indexAt(p);
        menuFriend_ = friendMidAt(at.isValid() ? at.row() : DBGridEh1->currentIndex().row());
        friendmenu->popup(DBGridEh1->viewport()->mapToGlobal(p));
    });
    connect(IdUDPServer1, &QUdpSocket::readyRead, this, guard(&TForm1::readDatagrams));

    setFixedSize(340, 480);
    if (QScreen* s = QGuiApplication::primaryScreen())
        move(s->availableGeometry().center() - rect().center());
}

void TForm1::FormCreate() {
    chatwindows.clear();
    hostinfo.ip = sv_.net ? sv_.net->LocalAddress() : "127.0.0.1";
    hostinfo.mid = GetMachineId(hostinfo.ip);
    myip->setText(QStringLiteral("我的IP地址:") + q(hostinfo.ip));
    TIniFile ini((sv_.programFolder + "myname.ini").toStdString());
    hostinfo.nickname = ini.ReadString(kSection, "myname", hostinfo.ip);
    loadFriendList();
    startUdp();
    activateServer();
    // Shown whether or not a tray exists yet: Qt puts the icon there when one comes.
    TrayIcon_chat->show();
}

QString TForm1::friendListFile() const {
    return sv_.programFolder + "friendlist.txt";
}

void TForm1::loadFriendList() {
    const QString path = friendListFile();
    if (!QFile::exists(path))
        return; // opened by the first activation
    kbmuser->Open();
    try {
        TMemoryTable scratch("scratch");
        scratch.LoadFromFile(path.toStdString(), true, true);
        if (sameFriendFields(scratch.FieldDefs(), kbmuser->FieldDefs())) {
            scratch.Open();
            const char* names[] = {"IPstr", "cname", "count", "status", "mid"};
            for (scratch.First(); !scratch.Eof(); scratch.Next()) {
                kbmuser->Append();
                for (const char* n : names)
                    kbmuser->FieldByName(n)->SetData(scratch.FieldByName(n)->GetData());
                kbmuser->Post();
            }
        } else {
            friendFileFailed_ = true;
        }
    } catch (const std::exception&) {
        friendFileFailed_ = true;
    }
    if (friendFileFailed_)
        kbmuser->Clear();
    SetAllOffline();
    kbmuser->First();
}

void TForm1::startUdp() {
    // Each endpoint that cannot be bound is reported; the others still start.
    if (!IdUDPServer1->bind(sv_.ports.bindAddress, sv_.ports.presencePort,
                            QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint))
        message(QStringLiteral("Could not bind UDP port %1: %2")
                    .arg(sv_.ports.presencePort)
                    .arg(IdUDPServer1->errorString()));
    if (!IdUDPClient1->bind(QHostAddress(QHostAddress::AnyIPv4), 0))
        message(QStringLiteral("Could not bind UDP socket: %1").arg(IdUDPClient1->errorString()));
}

void TForm1::activateServer() {
    if (!hooks.serverActivate)
        return;
    try {
        hooks.serverActivate();
    } catch (const std::exception& e) {
        message(QString::fromUtf8(e.what()));
    }
}

bool TForm1::event(QEvent* e) {
    if (e->type() == QEvent::WindowDeactivate && activating_) {
        boxFromActivation_ = true; // a box of the activation steps took the focus
    } else if (e->type() == QEvent::WindowActivate && !activating_) {
        if (boxFromActivation_)
            boxFromActivation_ = false; // the focus came back from that box: not a new activation
        else {
            try {
                FormActivate();
            } catch (const std::exception& ex) {
                message(QString::fromUtf8(ex.what()));
            }
        }
    }
    return QWidget::event(e);
}

bool TForm1::eventFilter(QObject* watched, QEvent* e) {
    if (watched == DBGridEh1->viewport() && e->type() == QEvent::MouseButtonDblClick) {
        try {
            // On a row: that row, whatever moved the cursor since the first click.
            const QModelIndex at = DBGridEh1->indexAt(static_cast<QMouseEvent*>(e)->position().toPoint());
            if (!at.isValid() || chooseFriend(friendMidAt(at.row())))
                DBGridEh1DblClick();
        } catch (const std::exception& ex) {
            message(QString::fromUtf8(ex.what()));
        }
        return true;
    }
    return QWidget::eventFilter(watched, e);
}

void TForm1::FormActivate() {
    activating_ = true;
    ScopeExit guard{[this] { activating_ = false; }};
    activateServer();
    edt_myname->setText(q(hostinfo.nickname));
    kbmuser->Open();
    if (kbmuser->Active())
        kbmuser->First();
    if (!hostinfo.nickname.empty()) {
        if (!Broadcast("on"))
            message(QStringLiteral("找不到有效的网络连接!"));
    } else {
        message(QStringLiteral("请先设置自己呢称"));
    }
}

void TForm1::closeEvent(QCloseEvent* e) {
    e->ignore();
    hide();
}

void TForm1::hideEvent(QHideEvent* e) {
    boxFromActivation_ = false;
    QWidget::hideEvent(e);
}

void TForm1::message(const QString& text) {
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
    std::string trimmed = Trim(typed);
    if (trimmed.empty()) {
        message(QStringLiteral("呢称不能空"));
        return;
    }
    hostinfo.nickname = typed;
    ini.WriteString(kSection, "myname", trimmed);
    if (!Broadcast("on"))
        message(QStringLiteral("找不到有效的网络连接!"));
}

void TForm1::btn_closeClick() {
    hide();
}

void TForm1::MenuhideClick() {
    close();
}

void TForm1::MenushowClick() {
    ShowInFront(this);
}

void TForm1::TrayIcon_chatClick() {
    MenushowClick();
}

void TForm1::btn_aboutClick() {
    if (hooks.showAbout)
        hooks.showAbout();
    else
        ShowAbout();
}

void TForm1::MenuhelpClick() {
    if (hooks.showHelp)
        hooks.showHelp();
    else
        ShowHelp(true);
}

void TForm1::MenusetClick() {
    if (hooks.showSettings)
        hooks.showSettings();
    else
        ShowSettings();
}

void TForm1::btn_logClick() {
    if (hooks.showChatLog)
        hooks.showChatLog();
    else
        ShowChatLog();
}

void TForm1::MenufileClick() {
    const QString folder = sv_.programFolder + "receivedfiles/";
    QDir().mkpath(folder);
    if (sv_.launcher && sv_.launcher->StartDetached(QStringLiteral("peony"), {folder}))
        return;
    if (sv_.ui)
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

void TForm1::exitSequence(bool ask) {
    if (exiting_)
        return;
    exiting_ = true;
    Broadcast("off");
    try {
        const QString path = friendListFile();
        // A file that was not taken at start is kept aside rather than replaced.
        if (friendFileFailed_ && QFile::exists(path)) {
            QFile::remove(path + ".bak");
            QFile::rename(path, path + ".bak");
        }
        kbmuser->Open();
        kbmuser->SaveToFile(path.toStdString(), true, true);
    } catch (const std::exception& e) {
        message(QString::fromUtf8(e.what()));
    }
    bool save;
    if (hooks.autoSaveChatLog)
        save = hooks.autoSaveChatLog();
    else
        save = AutoSaveChatLog();
    if (!save && ask)
        save = sv_.ui && sv_.ui->Question(this, QStringLiteral("提示"), QStringLiteral("是否保存会话记录?"),
                                          QStringLiteral("保存"), QStringLiteral("放弃"), false);
    if (save) {
        for (Tfmessage* w : std::vector<Tfmessage*>(chatwindows)) {
            try {
                w->SaveChatLog();
            } catch (const std::exception& e) {
                message(QString::fromUtf8(e.what()));
            }
        }
    }
    // The windows are not asked to close (the main window would refuse and hide): they are hidden,
    // and the event loops are left, a box's loop included.
    hideAllWindows();
    if (hooks.terminate)
        hooks.terminate();
    else
        QCoreApplication::exit(0);
}

bool TForm1::Broadcast(const std::string& kind) {
    QByteArray bytes =
        QByteArray::fromStdString(BuildPresenceDatagram(kind, hostinfo.nickname, hostinfo.ip, hostinfo.mid));
    return IdUDPClient1->writeDatagram(bytes, sv_.ports.broadcast, sv_.ports.presencePort) == bytes.size();
}

// A bounded number per turn of the event loop, and none after one that made an answer call, so the
// windows, the tray and a termination stay responsive during a flood; the rest come next turn.
void TForm1::readDatagrams() {
    for (int handled = 0; handled < kDatagramsPerTurn && IdUDPServer1->hasPendingDatagrams(); ++handled) {
        QNetworkDatagram d = IdUDPServer1->receiveDatagram(65536);
        if (!d.isValid())
            continue;
        answerCalled_ = false;
        IdUDPServer1UDPRead(d.data(), d.senderAddress());
        if (answerCalled_)
            break;
    }
    if (IdUDPServer1->hasPendingDatagrams() && !readScheduled_) {
        readScheduled_ = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                readScheduled_ = false;
                try {
                    readDatagrams();
                } catch (const std::exception& e) {
                    message(QString::fromUtf8(e.what()));
                }
            },
            Qt::QueuedConnection);
    }
}

void TForm1::IdUDPServer1UDPRead(const QByteArray& bytes, const QHostAddress& from) {
    bool v4 = false;
    quint32 a = from.toIPv4Address(&v4);
    const std::string source = v4 ? QHostAddress(a).toString().toStdString() : std::string();
    auto d = ParsePresenceDatagram(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())),
                                   source, hostinfo.ip);
    if (!d)
        return;
    if (d->kind == "on" && !friendRowFits(d->ip, d->mid))
        return; // past the friend table's limits: no call, no balloon
    KeepFriendCursor keep(*kbmuser);
    if (d->kind == "on") {
        const auto now = TAnswerBackoff::Clock::now();
        if (hooks.getAnswer && answerBackoff_.MayCall(d->ip, now)) {
            answerCalled_ = true;
            answerBackoff_.Started(d->ip);
            bool answered = false;
            try {
                hooks.getAnswer(d->ip);
                answered = true;
            } catch (...) {
            }
            answerBackoff_.Finished(d->ip, answered, TAnswerBackoff::Clock::now());
        }
        SetFriendOnline(d->ip, d->nickname, d->mid);
        balloon(d->nickname + "已经上线了");
    } else {
        SetFriendOffline(d->mid, d->nickname, d->ip);
        balloon(d->nickname + "已经下线了");
    }
}

void TForm1::SetFriendOnline(const std::string& ip, const std::string& nickname, const std::string& mid) {
    if (Trim(ip).empty() || ip == hostinfo.ip)
        return;
    if (!IsDottedIPv4(ip) || mid.empty() || mid.size() > kFriendFieldBytes || !friendRowFits(ip, mid))
        return;
    const std::string nick(UTF8Prefix(nickname, kFriendFieldBytes));
    kbmuser->Open();
    kbmuser->First();
    if (kbmuser->Locate("mid", mid)) {
        kbmuser->Edit();
    } else {
        kbmuser->Append();
        kbmuser->FieldByName("mid")->SetAsString(mid);
    }
    kbmuser->FieldByName("cname")->SetAsString(nick);
    kbmuser->FieldByName("status")->SetAsInteger(1);
    kbmuser->FieldByName("IPstr")->SetAsString(ip);
    kbmuser->Post();

    vt_chatlist->First();
    if (vt_chatlist->Locate("mid", mid)) {
        vt_chatlist->Edit();
        vt_chatlist->FieldByName("status")->SetAsString("1");
        vt_chatlist->FieldByName("cname")->SetAsString(nick);
        vt_chatlist->FieldByName("IPstr")->SetAsString(ip);
        vt_chatlist->Post();
        if (Tfmessage* w = FindOrCreateChatWindow(mid))
            w->SetOnline();
    }
}

void TForm1::SetFriendOffline(const std::string& mid, const std::string& nickname, const std::string& ip) {
    if (mid == hostinfo.mid)
        return;
    if (kbmuser->Active() && kbmuser->Locate("mid;IPstr", std::vector<Variant>{mid, ip})) {
        kbmuser->Edit();
        kbmuser->FieldByName("status")->SetAsInteger(0);
        kbmuser->Post();
    }
    if (vt_chatlist->Locate("mid;IPstr", std::vector<Variant>{mid, ip})) {
        vt_chatlist->Edit();
        vt_chatlist->FieldByName("status")->SetAsString("0");
        vt_chatlist->Post();
    }
    balloon(nickname + "已经下线!");
}

void TForm1::SetAllOffline() {
    if (kbmuser->Active()) {
        for (kbmuser->First(); !kbmuser->Eof(); kbmuser->Next()) {
            kbmuser->Edit();
            kbmuser->FieldByName("status")->SetAsInteger(0);
            kbmuser->Post();
        }
    }
    for (vt_chatlist->First(); !vt_chatlist->Eof(); vt_chatlist->Next()) {
        vt_chatlist->Edit();
        vt_chatlist->FieldByName("status")->SetAsString("0");
        vt_chatlist->Post();
    }
}

Tfmessage* TForm1::FindOrCreateChatWindow(const std::string& mid) {
    for (Tfmessage* w : chatwindows)
        if (w->mid == mid)
            return w;
    if (!kbmuser->Active())
        return nullptr;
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
    // A window destroyed without closing never stays in the list.
    connect(w, &QObject::destroyed, this, [this, w] {
        chatwindows.erase(std::remove(chatwindows.begin(), chatwindows.end(), w), chatwindows.end());
    });
    AddChatListRow(mid, w->IPstr, w->cname);
    return w;
}

void TForm1::CloseConversation(const std::string& mid) {
    auto it =
        std::find_if(chatwindows.begin(), chatwindows.end(), [&](Tfmessage* w) { return w->mid == mid; });
    if (it != chatwindows.end()) {
        (*it)->disconnect(this);
        chatwindows.erase(it);
    }
    DeleteChatListRow(mid);
}

void TForm1::AddChatListRow(const std::string& mid, const std::string& ip, const std::string& nickname) {
    vt_chatlist->Append();
    vt_chatlist->FieldByName("mid")->SetAsString(mid);
    vt_chatlist->FieldByName("cname")->SetAsString(nickname);
    vt_chatlist->FieldByName("IPstr")->SetAsString(ip);
    vt_chatlist->Post();
}

void TForm1::DeleteChatListRow(const std::string& mid) {
    vt_chatlist->First();
    if (vt_chatlist->Locate("mid", mid))
        vt_chatlist->Delete();
}

void TForm1::btn_refreshClick() {
    bool clear = sv_.ui && sv_.ui->Question(this, QStringLiteral("提示"), QStringLiteral("是否清空好友名单?"),
                                            {}, {}, true);
    kbmuser->Open();
    if (clear) {
        kbmuser->Clear();
    } else {
        for (kbmuser->First(); !kbmuser->Eof(); kbmuser->Next()) {
            kbmuser->Edit();
            kbmuser->FieldByName("status")->SetAsInteger(0);
            kbmuser->Post();
        }
    }
    if (!Broadcast("on"))
        message(QStringLiteral("找不到有效的网络连接!"));
}

std::optional<std::string> TForm1::openCurrentFriend() {
    if (!kbmuser->Active() || kbmuser->RecordCount() == 0) {
        message(QStringLiteral("没有在线好友"));
        return std::nullopt;
    }
    kbmuser->Edit();
    kbmuser->FieldByName("count")->SetAsInteger(0);
    kbmuser->Post();
    return kbmuser->FieldByName("mid")->AsString();
}

void TForm1::DBGridEh1DblClick() {
    auto mid = openCurrentFriend();
    if (!mid)
        return;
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
        w->ShowAlone();
        showMinimized();
    }
}

void TForm1::MenudelClick() {
    if (kbmuser->Active() && kbmuser->RecordCount() > 0)
        kbmuser->Delete();
}

bool TForm1::friendRowFits(const std::string& ip, const std::string& mid) {
    if (!kbmuser->Active())
        return true;
    const TField* ipField = kbmuser->FieldByName("IPstr");
    const TField* midField = kbmuser->FieldByName("mid");
    auto text = [](std::string_view record, const TField* f) {
        std::string_view s = RecordCell(record, f->FieldNo() - 1).value_or(std::string_view());
        return s.size() == 1 && s[0] == '\0' ? std::string_view() : s;
    };
    // Read from the store itself: the cursor stays where it is.
    std::vector<std::pair<std::string_view, std::string_view>> rows;
    rows.reserve(kbmuser->Data().Records.size());
    for (std::string_view record : kbmuser->Data().Records)
        rows.emplace_back(text(record, ipField), text(record, midField));
    return FriendRowFits(rows, ip, mid);
}

bool TForm1::friendAt(const std::string& mid, const std::string& ip) {
    const Variant listed =
        kbmuser->Active() ? kbmuser->Lookup("mid", Variant(mid), "IPstr") : Variant::Null();
    if (!listed.IsNull())
        return VarToStr(listed) == ip;
    // No row (deleted): an open conversation still takes what comes from its own address.
    return std::any_of(chatwindows.begin(), chatwindows.end(),
                       [&](Tfmessage* w) { return w->mid == mid && w->IPstr == ip; });
}

std::optional<std::string> TForm1::friendMidAt(int row) const {
    const QVariant mid = friendModel->value(row, "mid");
    if (!mid.isValid())
        return std::nullopt;
    return mid.toString().toStdString();
}

bool TForm1::chooseFriend(const std::optional<std::string>& mid) {
    if (!mid)
        return true; // no row was chosen: the current one, as ever
    if (!kbmuser->Active())
        return false;
    kbmuser->CheckBrowseMode();
    if (kbmuser->RecNo() > 0 && kbmuser->FieldByName("mid")->AsString() == *mid)
        return true;
    return kbmuser->Locate("mid", *mid);
}

// ---- What the chat service received ----------------------------------------------------

// The friend row of mid: one more unread message.
void TForm1::raiseUnread(const std::string& mid) {
    if (!kbmuser->Active())
        return;
    kbmuser->First();
    if (!kbmuser->Locate("mid", mid))
        return;
    kbmuser->Edit();
    TField* count = kbmuser->FieldByName("count");
    count->SetAsInteger(count->AsInteger() + 1);
    kbmuser->Post();
}

// A text or picture counts for a friend only when it comes from that friend's address: anyone can
// name a machine id, which every "on" datagram shows.
void TForm1::HandleQueuedMessage(const TMsgData& rec) {
    try {
        KeepFriendCursor keep(*kbmuser);
        if (!friendAt(rec.cmid, rec.cip))
            return;
        Tfmessage* w = FindOrCreateChatWindow(rec.cmid);
        if (!w)
            return;
        w->ShowPeerMessage(rec.msg);
        if (w->showstate != "SHOW") {
            balloon(rec.cname + "向你发来信息!");
            raiseUnread(rec.cmid);
        }
    } catch (const std::exception& e) {
        message(QString::fromStdString(e.what()));
    }
}

void TForm1::HandleQueuedPicture(const TMsgpic& rec) {
    try {
        KeepFriendCursor keep(*kbmuser);
        if (!friendAt(rec.cmid, rec.cip))
            return;
        Tfmessage* w = FindOrCreateChatWindow(rec.cmid);
        if (!w)
            return;
        w->AddTextParagraph(rec.cname + ">");
        if (rec.format == "jpeg" || rec.format == "png")
            w->InsertPicture(rec.picture, rec.bytes,
                             rec.format == "jpeg" ? TKMemoImageFormat::JPEG : TKMemoImageFormat::PNG);
        else
            w->InsertPicture(rec.picture);
        if (w->showstate != "SHOW") {
            raiseUnread(rec.cmid);
            balloon(rec.cname + "向你发来图片!");
        }
    } catch (const std::exception& e) {
        message(QString::fromStdString(e.what()));
    }
}

void TForm1::HandleQueuedAnswer(const TMsgData& rec) {
    try {
        KeepFriendCursor keep(*kbmuser);
        SetFriendOnline(rec.cip, rec.cname, rec.cmid);
    } catch (const std::exception& e) {
        message(QString::fromStdString(e.what()));
    }
}
