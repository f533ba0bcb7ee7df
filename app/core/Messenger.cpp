#include "Messenger.h"

#include "AnswerCalls.h"
#include "ChatHandOver.h"
#include "ChatRules.h"
#include "Conversation.h"
#include "ConversationBound.h"
#include "ExitFailures.h"
#include "MemoryTable.h"
#include "PresenceSocket.h"
#include "ROchat_Impl.h"
#include "SafeOpen.h"
#include "ScopeExit.h"
#include "TableModel.h"
#include "Unicode.h"
#include "serverm.h"
#include "uROIndyHTTPServer.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QPointer>
#include <QUdpSocket>

#include <algorithm>
#include <unistd.h>

namespace {

const QString kBalloonTitle = QStringLiteral("消息提醒");
constexpr int kBalloonMs = 1000;

QString q(const std::string& s) {
    return QString::fromStdString(s);
}

} // namespace

// The chat service's side of the run: the HTTP server with its binary message, and the hand-over of
// what its calls received to the core on the GUI thread.
struct TMessenger::Server {
    explicit Server(TMessenger& core)
        : handOver({
              .message =
                  [c = QPointer(&core)](const TMsgData& d) {
                      if (c)
                          c->HandleQueuedMessage(d);
                  },
              .answer =
                  [c = QPointer(&core)](const TMsgData& d) {
                      if (c)
                          c->HandleQueuedAnswer(d);
                  },
              .picture =
                  [c = QPointer(&core)](const TMsgpic& p) {
                      if (c)
                          c->HandleQueuedPicture(p);
                  },
          }),
          ROMessage1(context(core, handOver)) {
        const QString folder = core.Services().world.programFolder;
        ROMessage1.UseCompression = false;
        ROServer.Dispatchers().Add().SetMessage(&ROMessage1);
        // Large bodies, on the file system of receivedfiles/: a file received there becomes the stored one.
        ROServer.TempFolder = QFile::encodeName(QDir(folder).absolutePath()).toStdString();
        ROServer.Friends = core.store.FriendAddresses();
    }
    static std::shared_ptr<const TROchatContext> context(TMessenger& core, IChatHandOver& handOver) {
        auto c = std::make_shared<TROchatContext>();
        c->programFolder = core.Services().world.programFolder;
        c->handOver = &handOver;
        c->conversations = core.bound_;
        c->pictures = core.decodeBudget_;
        c->friends = core.store.FriendAddresses();
        c->shown = core.store.ShownPeers();
        return c;
    }

    TQueuedHandOver handOver;
    TChatMessage ROMessage1;
    TROIndyHTTPServer ROServer;
};

TMessenger::TMessenger(AppServices services)
    : services_(std::move(services)), settings_(services_.world.programFolder),
      bound_(std::make_shared<TConversationBound>(
          services_.config.conversationBytes, services_.config.allConversationsBytes,
          services_.config.allConversationsBytes / TConversationBound::kSourceShares, store.FriendAddresses(),
          services_.config.allConversationsBytes / kStrangersConversationsDivisor)),
      decodeBudget_(std::make_shared<TPictureDecodeBudget>(
          services_.config.decodingPictureBytes,
          services_.config.decodingPictureBytes / TPictureDecodeBudget::kSourceShares,
          store.FriendAddresses(), services_.config.decodingPictureBytes / kStrangersDecodeDivisor)) {
    kbmuser = &store.Friends();
    vt_chatlist = &store.Conversations();
    friendRows_ = std::make_unique<TableModel>(kbmuser, std::vector<TableModel::Column>{
                                                            {QStringLiteral("在线好友"), "cname", 120},
                                                            {QStringLiteral("IP地址"), "Ipstr", 120},
                                                            // none unread: 0, in a new row as in an opened one
                                                            {QStringLiteral("未读消息"), "count", 60, 0},
                                                        });
    conversationRows_ = std::make_unique<TableModel>(
        vt_chatlist, std::vector<TableModel::Column>{{QStringLiteral("cname"), "cname", 224},
                                                     {QStringLiteral("IPstr"), "IPstr", 0}});
    presence = new TPresenceSocket(this);
    presence->ownAddress = [this] { return hostinfo.ip; };
    presence->friends = store.FriendAddresses();
    IdUDPServer1 = presence->server();
    IdUDPClient1 = presence->client();
    connect(presence, &TPresenceSocket::received, this,
            [this](const PresenceDatagram& d) { Guarded(Ui(), nullptr, [&] { presenceReceived(d); })(); });
    const uint16_t peerPort = services_.config.ports.peerPort;
    dataserverm_ = std::make_unique<TDataserverm>(peerPort, services_.world.ui.get());
    // Each answer call through a client module of its own, on a worker, with the identity of the
    // moment it was asked for.
    answers_ =
        std::make_unique<TAnswerCalls>([this, peerPort](const std::string& peerIp) -> TAnswerCalls::Call {
            return [me = hostinfo, peerPort, peerIp](int stopFd) {
                TDataserverm client(peerPort);
                client.SetCancelFd(stopFd);
                client.SetConnectTimeout(TAnswerCalls::kConnectTimeoutMs);
                return client.get_answer(me.nickname, me.ip, me.mid, peerIp);
            };
        });
    answers_->ended = [this](const std::string& ip, bool made, bool answered) {
        Guarded(Ui(), nullptr, [&] { answerEnded(ip, made, answered); })();
    };
    server_ = std::make_unique<Server>(*this);
    exitFailures_ = TakeExitFailures(services_.world.programFolder);

    // FormCreate's steps
    NetEnv* net = services_.world.net.get();
    hostinfo.ip = net ? net->LocalAddress() : "127.0.0.1";
    hostinfo.mid = net ? GetMachineId(hostinfo.ip, *net) : hostinfo.ip;
    hostinfo.nickname = settings_.ReadNickname(hostinfo.ip);
    store.Load(friendListFile());
    keepFriendListRoom();
    startUdp();
    activateServer();
}

TMessenger::~TMessenger() {
    // FormDestroy: the remote-call server off, then the UDP server.
    try {
        StopServer();
    } catch (const std::exception& e) {
        qCInfo(lcNet) << "server not stopped:" << e.what();
    }
    presence->Close(); // the reader first, then the sockets
}

QString TMessenger::friendListFile() const {
    return services_.world.programFolder + "friendlist.txt";
}

// Room for the friend list at exit, kept in its file's own blocks: on a disk another program has
// filled, the list can still be written in place of its old copy.
void TMessenger::keepFriendListRoom() {
    const std::string path = QFile::encodeName(friendListFile()).toStdString();
    std::string why;
    if (SomethingAt(path) && !KeepRoom(path, kFriendListRoomBytes, &why))
        qCInfo(lcApp).noquote() << "no room kept for the friend list in" << friendListFile() << ":"
                                << QString::fromStdString(why);
}

// The friend list written beside its old copy and put in its place; when no new file can be made (a
// full disk), written in place of the old copy, into the room kept for it.
void TMessenger::saveFriendList() {
    try {
        store.Save(friendListFile());
    } catch (const EStreamError& e) {
        TMemoryStream bytes;
        kbmuser->SaveToStream(bytes, true, true);
        std::string why;
        if (!WriteInPlace(
                QFile::encodeName(friendListFile()).toStdString(),
                std::string_view(reinterpret_cast<const char*>(bytes.Memory()), size_t(bytes.Size())), &why))
            throw Exception(std::string(e.what()) + "; not written in place of the old copy either: " + why);
        qCWarning(lcApp).noquote() << "the friend list was written in place of its old copy:" << e.what();
    }
}

void TMessenger::message(const QString& text) {
    Ui().Message(nullptr, text);
}

void TMessenger::balloon(const std::string& text) {
    Ui().Balloon(kBalloonTitle, q(text), kBalloonMs);
}

// ---- The server -------------------------------------------------------------------------

void TMessenger::StartServer() {
    if (server_->ROServer.GetActive())
        return;
    server_->ROServer.SetPort(services_.config.ports.httpPort);
    server_->ROServer.SetActive(true);
}

void TMessenger::StopServer() {
    server_->ROServer.SetActive(false);
}

bool TMessenger::ServerActive() const {
    return server_->ROServer.GetActive();
}

int TMessenger::ServerPort() const {
    return server_->ROServer.GetPort();
}

void TMessenger::startUdp() {
    // Each endpoint that cannot be bound is reported; the others still start.
    for (const QString& failed : presence->Bind(services_.config.ports))
        message(failed);
}

void TMessenger::activateServer() {
    try {
        StartServer();
    } catch (const std::exception& e) {
        message(QStringLiteral("无法在 TCP 端口 %1 上接收消息和文件: ").arg(services_.config.ports.httpPort) +
                QString::fromUtf8(e.what()));
    }
}

// ---- What the main window asks ------------------------------------------------------------

void TMessenger::Activated() {
    activateServer();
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

void TMessenger::SaveNickname(const std::string& typed) {
    const std::string trimmed = Trim(typed);
    if (trimmed.empty()) {
        message(QStringLiteral("呢称不能空"));
        return;
    }
    hostinfo.nickname = std::string(UTF8Prefix(typed, kFriendFieldBytes));
    settings_.WriteNickname(trimmed);
    if (!Broadcast("on"))
        message(QStringLiteral("找不到有效的网络连接!"));
}

void TMessenger::Refresh() {
    const TAnswer clear =
        Ui().Question(nullptr, QStringLiteral("提示"), QStringLiteral("是否清空好友名单?"), {}, {}, true);
    if (clear == TAnswer::Cancel)
        return; // neither: nothing happens
    kbmuser->Open();
    if (clear == TAnswer::Yes)
        store.Clear();
    else
        store.SetAllOffline(false);
    if (!Broadcast("on"))
        message(QStringLiteral("找不到有效的网络连接!"));
}

bool TMessenger::ChooseFriend(const std::string& mid) {
    return store.Choose(mid);
}

std::optional<std::string> TMessenger::OpenCurrentFriend() {
    auto mid = store.OpenCurrent();
    if (!mid)
        message(QStringLiteral("没有在线好友"));
    return mid;
}

void TMessenger::DeleteCurrentFriend() {
    store.DeleteCurrent();
}

QString TMessenger::OpenReceivedFiles() {
    const QString folder = services_.world.programFolder + kReceivedFilesFolder;
    std::string why;
    if (const int dir = OpenFolderBelow(
            QFile::encodeName(services_.world.programFolder).toStdString(),
            {QFile::encodeName(QString(kReceivedFilesFolder).chopped(1)).toStdString()}, true, &why);
        dir >= 0)
        ::close(dir);
    else
        qCWarning(lcApp).noquote() << "cannot make or open" << folder << ":" << QString::fromStdString(why);
    if (services_.world.launcher &&
        services_.world.launcher->StartDetached(QStringLiteral("peony"), {folder}))
        return {};
    return folder;
}

void TMessenger::OpenReceivedFile(const QString& path, QWidget* parent) {
    if (services_.world.launcher && services_.world.launcher->OpenFile(path))
        return;
    qCWarning(lcApp).noquote() << "no program opened" << path;
    Ui().Message(parent, QStringLiteral("无法打开文件 \"%1\"").arg(QFileInfo(path).fileName()));
}

void TMessenger::ShowExitFailures() {
    if (exitFailures_.isEmpty())
        return;
    const QString failed = std::exchange(exitFailures_, QString());
    message(QStringLiteral("上次退出时未能保存:\n") + failed);
}

// ---- The exit -----------------------------------------------------------------------------

void TMessenger::Exit() {
    exitSequence(true);
}

void TMessenger::ExitWithoutQuestion() {
    if (exiting_) {
        // The exit waits for its question: hiding the windows withdraws it, which is "放弃", and
        // the exit goes on.
        questionWithdrawn_ = true;
        emit leaving();
        return;
    }
    exitSequence(false);
}

// Asked exits show a failure in a box; the others must end without waiting on one.
void TMessenger::exitStep(bool ask, const QString& what, const std::function<void()>& step) {
    if (ask) {
        Guarded(Ui(), nullptr, step)();
        return;
    }
    try {
        step();
    } catch (const std::exception& e) {
        ReportExitFailure(services_.world.programFolder, what, QString::fromUtf8(e.what()));
    } catch (...) {
        ReportExitFailure(services_.world.programFolder, what, QStringLiteral("unknown failure"));
    }
}

void TMessenger::exitSequence(bool ask) {
    if (exiting_)
        return;
    exiting_ = true;
    // The question first: an exit the user cancels (Escape, the box's close button) has told no
    // peer and saved nothing, and the program goes on.
    bool save = settings_.SaveChatLog();
    if (!save && ask) {
        questionWithdrawn_ = false;
        const TAnswer a = askSaveChatLogs(nullptr);
        if (a == TAnswer::Cancel && !questionWithdrawn_) {
            exiting_ = false;
            return;
        }
        save = a == TAnswer::Yes;
    }
    // An exit by a signal or the end of the session has a bounded time: the friend list goes
    // first, then the chat logs, smallest first, while time is left; each is whole or not at all.
    // Time is up by the steady clock or by the run's clock, whichever says so first.
    const int64_t saveMs = services_.config.signalExitSaveMs;
    const QDeadlineTimer deadline(saveMs);
    const QDateTime until = services_.world.Now().addMSecs(saveMs);
    std::function<bool()> inTime;
    if (!ask)
        inTime = [&] { return !deadline.hasExpired() && services_.world.Now() < until; };
    Broadcast("off");
    exitStep(ask, "friendlist.txt", [this] { saveFriendList(); });
    if (save) {
        std::vector<TConversation*> open;
        for (const auto& c : conversations_)
            open.push_back(c.get());
        if (!ask)
            std::stable_sort(open.begin(), open.end(), [](const TConversation* a, const TConversation* b) {
                return a->Contents().HeldBytes() < b->Contents().HeldBytes();
            });
        QStringList unsaved;
        for (TConversation* c : open) {
            const QString what = QStringLiteral("会话记录 ") + q(c->cname());
            bool saved = true;
            exitStep(ask, what, [&] { saved = c->SaveChatLog(inTime); });
            if (!saved)
                unsaved << what;
        }
        for (const QString& what : unsaved)
            ReportExitFailure(services_.world.programFolder, what,
                              QStringLiteral("not saved: the exit's %1 ms were over").arg(saveMs));
    }
    // The windows are not asked to close (the main window would refuse and hide): they are hidden,
    // and the event loops are left, a box's loop included.
    emit leaving();
    emit ended();
}

TAnswer TMessenger::askSaveChatLogs(QWidget* parent) {
    return Ui().Question(parent, QStringLiteral("提示"), QStringLiteral("是否保存会话记录?"),
                         QStringLiteral("保存"), QStringLiteral("放弃"), false);
}

// ---- Presence -----------------------------------------------------------------------------

bool TMessenger::Broadcast(const std::string& kind) {
    return presence->Broadcast(services_.config.ports, kind, hostinfo.nickname, hostinfo.ip, hostinfo.mid);
}

void TMessenger::IdUDPServer1UDPRead(const QByteArray& bytes, const QHostAddress& from) {
    if (auto d = TPresenceSocket::Parse(bytes, from, hostinfo.ip))
        presenceReceived(*d);
}

void TMessenger::presenceReceived(const PresenceDatagram& d) {
    if (d.kind == "on" && !store.RowFits(d.ip, d.mid))
        return; // past the friend table's limits: no call, no balloon
    TFriendStore::KeepCursor keep(store);
    if (d.kind == "on") {
        // A datagram alone changes no row (its source may be forged): what it says waits for the
        // answer call to its address. A friend's address is called first; a row's address (or the
        // one a row had) once a back-off is over, since its friend may be back meanwhile.
        const bool isFriend = store.IsFriendAddress(d.ip);
        answers_->Announced(d.ip, isFriend, isFriend || store.IsRowAddress(d.ip));
        if (answers_->Calling(d.ip) &&
            !awaiting_.Add(d.ip, d.mid, d.nickname, store.IsOnlineAt(d.mid, d.ip)))
            qCInfo(lcApp).noquote() << "announcement of" << q(d.mid) << "from" << q(d.ip)
                                    << "dropped: too many wait for their answer calls";
        return;
    }
    // Only news is told: one going offline shows a balloon.
    const bool wasOnline = store.IsOnlineAt(d.mid, d.ip);
    SetFriendOffline(d.mid, d.nickname, d.ip);
    if (wasOnline)
        balloon(store.NicknameOf(d.mid).value_or(d.nickname) + "已经下线了");
}

// What was announced from ip becomes rows once ip answered, and is told when news ("已经上线了" only
// for a friend that was offline or unknown).
void TMessenger::answerEnded(const std::string& ip, bool made, bool answered) {
    const std::vector<TAwaitingAnswers::Announcement> heard = awaiting_.Take(ip);
    if (exiting_)
        return;
    TFriendStore::KeepCursor keep(store);
    if (!answered) {
        if (made)
            store.AddressFailed(ip); // its rows no longer count as friends until it answers again
        if (!heard.empty())
            qCInfo(lcApp).noquote() << heard.size() << "announcements from" << q(ip)
                                    << "not listed: its answer call" << (made ? "failed" : "was not made");
        return;
    }
    store.AddressAnswered(ip);
    for (const TAwaitingAnswers::Announcement& a : heard) {
        if (!store.RowFits(ip, a.mid))
            continue;
        // News when it was heard: a getanswer of that friend meanwhile put it online without a word.
        const bool wasOnline = a.foundOnline && store.IsOnlineAt(a.mid, ip);
        if (SetFriendOnline(ip, a.nickname, a.mid) && !wasOnline)
            balloon(store.NicknameOf(a.mid).value_or(a.nickname) + "已经上线了");
    }
}

bool TMessenger::SetFriendOnline(const std::string& ip, const std::string& nickname, const std::string& mid) {
    const std::string nick = ShownNickname(nickname);
    const auto old = store.AddressOf(mid);
    if (old && *old != ip && IsDottedIPv4(*old) && IsDottedIPv4(ip) && ip != hostinfo.ip &&
        store.RowFits(ip, mid)) {
        if (store.HomeOf(mid) == ip) {
            // Back at the address it had before it moved: the row is the friend's there again, at
            // once. Should the host it had moved to still answer, two hosts claim it.
            const std::string other = *old;
            putFriendOnline(ip, nick, mid);
            answers_->Probe(other, this, [this, mid, ip, other](bool answered) {
                if (answered)
                    Guarded(Ui(), nullptr, [&] { tellTwoHosts(mid, ip, other); })();
            });
            return true;
        }
        const TAddressClaims::Verdict verdict = addressClaims_.Claimed({mid, *old, ip, nick});
        if (verdict == TAddressClaims::Verdict::Call || verdict == TAddressClaims::Verdict::CallFirst) {
            // Whether the old address still answers is learnt off the GUI thread, later, from a call
            // that was made; an "off" from there only puts that call first.
            const std::string from = *old;
            if (!answers_->Probe(
                    from, this,
                    [this, from](bool ok) {
                        Guarded(Ui(), nullptr, [&] { oldAddressAnswered(from, ok); })();
                    },
                    verdict == TAddressClaims::Verdict::CallFirst))
                addressClaims_.Answered(from, true); // not asked: nothing changes
        }
        return false;
    } else if (old) {
        addressClaims_.Seen(mid, ip);
    }
    putFriendOnline(ip, nick, mid);
    return true;
}

// The answer call made to a friend's old address has ended: the claims on it move when it failed;
// when it answered, two hosts claim that friend.
void TMessenger::oldAddressAnswered(const std::string& oldIp, bool answered) {
    std::vector<TAddressClaims::Claim> refused;
    const std::vector<TAddressClaims::Claim> moving = addressClaims_.Answered(oldIp, answered, &refused);
    if (exiting_)
        return;
    TFriendStore::KeepCursor keep(store);
    for (const TAddressClaims::Claim& c : refused)
        if (store.AddressOf(c.mid) == c.oldIp)
            tellTwoHosts(c.mid, c.oldIp, c.newIp);
    for (const TAddressClaims::Claim& c : moving) {
        if (store.AddressOf(c.mid) != c.oldIp || !store.RowFits(c.newIp, c.mid))
            continue;
        putFriendOnline(c.newIp, c.nickname, c.mid);
        balloon(c.nickname + "已经上线了");
    }
}

void TMessenger::tellTwoHosts(const std::string& mid, const std::string& kept, const std::string& other) {
    if (exiting_ || !addressClaims_.FirstToldOfTwo(mid, kept, other))
        return;
    const std::string nick = store.NicknameOf(mid).value_or(mid);
    qCInfo(lcApp).noquote() << "two hosts answer for" << q(mid) << "(" << q(nick) << "): its row stays at"
                            << q(kept) << "and" << q(other) << "is not listed";
    balloon("两台主机都自称是" + nick + ": " + kept + " 和 " + other);
}

void TMessenger::putFriendOnline(const std::string& ip, const std::string& nick, const std::string& mid) {
    if (!store.SetOnline(ip, nick, mid, hostinfo.ip))
        return;
    if (TConversation* c = FindOrCreateConversation(mid)) {
        c->SetOnline();
        c->SetPeer(ip, store.NicknameOf(mid).value_or(nick)); // the row's nickname, kept whole
    }
}

void TMessenger::SetFriendOffline(const std::string& mid, const std::string& nickname,
                                  const std::string& ip) {
    if (mid == hostinfo.mid)
        return;
    if (store.AddressOf(mid) == ip)
        addressClaims_.SaidOff(mid, ip);
    awaiting_.Forget(ip, mid); // the later word counts
    store.SetOffline(mid, ip);
}

void TMessenger::SetAllOffline() {
    store.SetAllOffline();
}

// ---- Conversations ----------------------------------------------------------------------

TConversation* TMessenger::Conversation(const std::string& mid) const {
    for (const auto& c : conversations_)
        if (c->mid() == mid)
            return c.get();
    return nullptr;
}

TConversation* TMessenger::FindOrCreateConversation(const std::string& mid) {
    if (TConversation* c = Conversation(mid))
        return c;
    if (!kbmuser->Active())
        return nullptr;
    kbmuser->First();
    if (!kbmuser->Locate("mid", mid))
        return nullptr;
    conversations_.push_back(std::make_unique<TConversation>(
        *this, mid, kbmuser->FieldByName("IPstr")->AsString(), kbmuser->FieldByName("cname")->AsString()));
    TConversation* made = conversations_.back().get();
    store.AddConversation(mid, made->IPstr(), made->cname());
    emit conversationMade(made);
    return made;
}

TConversation* TMessenger::OpenConversation(const std::string& mid) {
    TConversation* c = FindOrCreateConversation(mid);
    if (!c)
        return nullptr; // no friend of that machine id
    // The friend row of that machine id says whether the peer is online.
    if (store.IsOnline(mid))
        c->SetOnline();
    else
        c->SetOffline();
    return c;
}

bool TMessenger::CloseConversation(const std::string& mid, QWidget* parent) {
    QPointer<TConversation> c = Conversation(mid);
    if (!c) {
        store.DeleteConversation(mid);
        return true;
    }
    // The exit has asked and saved already.
    if (!exiting_) {
        bool save = settings_.SaveChatLog();
        if (!save) {
            const TAnswer a = askSaveChatLogs(parent);
            if (!c)
                return true; // closed meanwhile
            if (a == TAnswer::Cancel)
                return false; // neither answer: the conversation goes on
            save = a == TAnswer::Yes;
        }
        if (save) {
            bool saved = false;
            Guarded(Ui(), parent, [&] {
                c->SaveChatLog();
                saved = true;
            })();
            if (!c)
                return true;
            if (!saved)
                return false; // told in a box: nothing is lost, the conversation stays
        }
    }
    c->SetOnScreen(false);
    auto it = std::find_if(conversations_.begin(), conversations_.end(),
                           [&](const auto& open) { return open.get() == c; });
    std::unique_ptr<TConversation> gone = std::move(*it);
    conversations_.erase(it);
    store.DeleteConversation(mid);
    emit conversationClosed(mid);
    gone.release()->deleteLater(); // its window, going too, may show it until then
    return true;
}

void TMessenger::SetOnScreen(const std::string& mid, bool on) {
    if (TConversation* c = Conversation(mid))
        c->SetOnScreen(on);
}

void TMessenger::Seen(const std::string& mid) {
    Guarded(Ui(), nullptr, [&] {
        TFriendStore::KeepCursor keep(store);
        store.ClearUnread(mid);
    })();
}

// ---- What the chat service received -----------------------------------------------------

bool TMessenger::friendAt(const std::string& mid, const std::string& ip) {
    // No row (deleted): an open conversation still takes what comes from its own address.
    return store.Shows(mid, ip);
}

// What a caller sends goes to the conversation of the friend it names, and only when it comes from
// that friend's address: anyone can name a machine id, which every "on" datagram shows. While the
// conversation is not on screen (its window never shown, hidden, minimised, covered, or its
// conversation list closed), it counts as unread and a balloon tells it.
void TMessenger::route(const std::string& mid, const std::string& ip, const std::string& notice,
                       const std::function<void(TConversation&)>& show) {
    Guarded(Ui(), nullptr, [&] {
        TFriendStore::KeepCursor keep(store);
        TConversation* c = friendAt(mid, ip) ? FindOrCreateConversation(mid) : nullptr;
        if (!c) {
            qCInfo(lcApp).noquote() << "what" << q(ip) << "sent naming" << q(mid)
                                    << "is not shown: no friend of that machine id is at that address";
            return;
        }
        show(*c);
        if (c->showstate() != TShowState::OnScreen) {
            store.RaiseUnread(mid);
            balloon(notice);
        }
    })();
}

void TMessenger::HandleQueuedMessage(const TMsgData& rec) {
    route(rec.cmid, rec.cip, ShownNickname(rec.cname) + "向你发来信息!",
          [&](TConversation& c) { c.ShowPeerMessage(rec.msg); });
}

void TMessenger::HandleQueuedPicture(const TMsgpic& rec) {
    const std::string nick = ShownNickname(rec.cname);
    route(rec.cmid, rec.cip, nick + "向你发来图片!", [&](TConversation& c) {
        c.AddTextParagraph(nick + ">");
        if (rec.format == "jpeg" || rec.format == "png")
            c.InsertPicture(rec.picture, rec.bytes,
                            rec.format == "jpeg" ? TKMemoImageFormat::JPEG : TKMemoImageFormat::PNG);
        else
            c.InsertPicture(rec.picture);
    });
}

void TMessenger::HandleQueuedAnswer(const TMsgData& rec) {
    Guarded(Ui(), nullptr, [&] {
        TFriendStore::KeepCursor keep(store);
        answers_->Heard(rec.cip); // whatever a call to it did earlier, it is there now
        SetFriendOnline(rec.cip, rec.cname, rec.cmid);
    })();
}
