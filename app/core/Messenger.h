// The messenger core: the state and rules of one run of the program, without a window. It holds the
// own identity and the settings, the friend and conversation tables with the open conversations, the
// presence sockets, the address claims, the answer calls, the client module and the chat service's
// server; it routes what peers send (which counts for which friend, the unread counts, what is
// notified), keeps the conversations within their bounds and runs the exit sequence. It tells the
// windows what happened through signals and is asked through plain calls; its boxes, questions and
// balloons go through the user interface of its services.
#pragma once

#include "AddressClaims.h"
#include "AppServices.h"
#include "FriendStore.h"
#include "Hostinfo.h"
#include "Presence.h"
#include "Settings.h"

#include <QObject>

#include <memory>
#include <optional>
#include <string>
#include <vector>

class QByteArray;
class QHostAddress;
class QUdpSocket;
class TAnswerCalls;
class TConversation;
class TConversationBound;
class TDataserverm;
class TMemoryTable;
class TPictureDecodeBudget;
class TPresenceSocket;
class TableModel;
class QWidget;
struct TMsgData;
struct TMsgpic;

class TMessenger : public QObject {
    Q_OBJECT
  public:
    // The start-up steps of the run but the windows': the identity, the settings, the friend list,
    // the presence sockets bound and the server made active (a failed bind is told in a box each,
    // and the start-up goes on).
    explicit TMessenger(AppServices services);
    // The server off, then the presence sockets; calls still under way ended.
    ~TMessenger() override;
    TMessenger(const TMessenger&) = delete;
    TMessenger& operator=(const TMessenger&) = delete;

    const AppServices& Services() const { return services_; }
    UserInterface& Ui() const { return *services_.world.ui; }

    Thostinfo hostinfo; // the nickname changes only through SaveNickname; the rest is fixed for the run
    const Thostinfo& Identity() const { return hostinfo; }
    TSettings& Settings() { return settings_; }
    TFriendStore store;        // the two tables below and their rules
    TMemoryTable* kbmuser;     // friends
    TMemoryTable* vt_chatlist; // open conversations
    TPresenceSocket* presence; // owns the two sockets below
    QUdpSocket* IdUDPServer1;
    QUdpSocket* IdUDPClient1;
    TDataserverm& Dataserverm() { return *dataserverm_; }
    TAnswerCalls& AnswerCalls() { return *answers_; }
    TConversationBound& Bound() { return *bound_; }
    const std::shared_ptr<TConversationBound>& SharedBound() const { return bound_; }
    TPictureDecodeBudget& DecodeBudget() { return *decodeBudget_; }
    const std::shared_ptr<TPictureDecodeBudget>& SharedDecodeBudget() const { return decodeBudget_; }
    QString friendListFile() const;

    // The remote-call server. Start raises when the port cannot be bound.
    void StartServer();
    void StopServer();
    bool ServerActive() const;
    int ServerPort() const;

    // ---- Asked by the main window ----
    // The activation's steps: the server made active, the friend table opened at its first row, "on"
    // broadcast ("找不到有效的网络连接!" when it could not be), or "请先设置自己呢称" without a nickname.
    void Activated();
    // The nickname as typed: "呢称不能空" when it is blank, else in use as typed, kept trimmed and
    // announced.
    void SaveNickname(const std::string& typed);
    // Asks "是否清空好友名单?": yes empties the friend table, no puts every friend offline; then "on".
    void Refresh();
    // The friends and the open conversations as the grids show them (read only). The friends'
    // model also tells the current friend, which ChooseFriend moves.
    TableModel& FriendRows() { return *friendRows_; }
    TableModel& ConversationRows() { return *conversationRows_; }
    // The friend row of mid made the current friend; false when there is none.
    bool ChooseFriend(const std::string& mid);
    // The current friend with its unread count cleared; none and "没有在线好友" for an empty table.
    std::optional<std::string> OpenCurrentFriend();
    // The current friend's row deleted, without asking; its conversation stays.
    void DeleteCurrentFriend();
    // The received-files folder, made when missing, opened in the file manager (peony). Empty when
    // that started; else the folder, for the caller's own dialog.
    QString OpenReceivedFiles();
    // A file the user picked there, opened in the desktop's program for it; a box over parent when
    // none could be started.
    void OpenReceivedFile(const QString& path, QWidget* parent = nullptr);
    // What the last exit could not save, in a box, once.
    void ShowExitFailures();

    // ---- The exit ----
    // The question "是否保存会话记录?" unless automatic saving is on (neither answer: no exit), then
    // "off", the friend list saved, the chat logs saved when the setting says so or the user says
    // "保存", every window hidden (leaving), the run ended (ended). A failure is shown in a box and
    // the exit goes on.
    void Exit();
    // The exit of SIGTERM, SIGINT and the end of the desktop session: no question, no box, and no
    // longer than the run's signalExitSaveMs: the friend list saved first, then the chat logs (only
    // when automatic saving is on), smallest first, each whole or not at all; what fails or is left
    // unsaved is logged and noted for the next start. During the exit's own question, that question
    // is withdrawn (its answer is "放弃") and the exit goes on.
    void ExitWithoutQuestion();

    // ---- Presence ----
    // The own announcement of kind ("on"/"off"); false when it could not be sent.
    bool Broadcast(const std::string& kind);
    // One received datagram and the address it came from.
    void IdUDPServer1UDPRead(const QByteArray& bytes, const QHostAddress& from);
    // The friend of mid at ip, an address that answered (its answer call reached the run, or the
    // run's answer call to it succeeded). Nothing happens when the row would pass the friend table's
    // limits (FriendRowFits). A row named from a new address moves only once a call made to its old
    // address has failed: false while that is not known (the row unchanged), which the answer call to
    // the old address decides later. Named from the address it had before it moved, the row goes
    // back there at once. When both addresses answer, the user is told once.
    bool SetFriendOnline(const std::string& ip, const std::string& nickname, const std::string& mid);
    // An "off" from ip: only a row of that machine id whose address is ip goes offline; a claim on
    // that row from another address then calls ip first (the "off" may be forged: it moves nothing).
    void SetFriendOffline(const std::string& mid, const std::string& nickname, const std::string& ip);
    void SetAllOffline();

    // ---- Conversations ----
    // The open conversation of mid, made for a friend row of that machine id (conversationMade);
    // none when there is neither.
    TConversation* FindOrCreateConversation(const std::string& mid);
    TConversation* Conversation(const std::string& mid) const;
    // As a conversation is opened from the friend grid: online or offline as the friend row says.
    TConversation* OpenConversation(const std::string& mid);
    // The one rule for every way the user closes a conversation (结束会话, the menu's 关闭, its
    // window's close, the window of the grid menu's 会话): its chat log saved when automatic saving
    // is on, else the question "是否保存会话记录?" (保存 saves, 放弃 does not); neither answer
    // (Escape, the question's close button), or a save that failed (told in a box), keeps it open.
    // Then it leaves the open conversations and the conversation table (conversationClosed).
    // parent: the window the question and boxes show over. False when it stays open.
    bool CloseConversation(const std::string& mid, QWidget* parent = nullptr);
    // Whether the user sees mid's conversation now (its window or its conversation list shows it).
    void SetOnScreen(const std::string& mid, bool on);
    // The user sees mid's conversation: its friend's unread count goes.
    void Seen(const std::string& mid);
    const std::vector<std::unique_ptr<TConversation>>& Conversations() const { return conversations_; }

    // ---- What the chat service received, handed over to the GUI thread (ChatHandOver.h) ----
    void HandleQueuedMessage(const TMsgData& rec);
    void HandleQueuedAnswer(const TMsgData& rec);
    void HandleQueuedPicture(const TMsgpic& rec);

  signals:
    // A conversation was opened; its window is to be made.
    void conversationMade(TConversation* conversation);
    // A conversation was closed; vt_chatlist no longer holds it.
    void conversationClosed(const std::string& mid);
    // Every window is to be hidden: the exit is under way (a box's own loop ends with its window).
    void leaving();
    // The exit is over: the event loop is to end.
    void ended();

  private:
    void startUdp();
    void activateServer();
    void keepFriendListRoom();
    void saveFriendList();
    void exitSequence(bool ask);
    // "是否保存会话记录?", asked by the exit and by a conversation that closes.
    TAnswer askSaveChatLogs(QWidget* parent);
    void exitStep(bool ask, const QString& what, const std::function<void()>& step);
    void message(const QString& text);
    void balloon(const std::string& text);
    void presenceReceived(const PresenceDatagram& d);
    // The answer call to ip has ended (made: answered or failed; or dropped unmade).
    void answerEnded(const std::string& ip, bool made, bool answered);
    void oldAddressAnswered(const std::string& oldIp, bool answered);
    // The hosts at kept (where mid's row is) and other both answer for mid: told once.
    void tellTwoHosts(const std::string& mid, const std::string& kept, const std::string& other);
    void putFriendOnline(const std::string& ip, const std::string& nick, const std::string& mid);
    // Whether the friend of mid is at ip (its row, or an open conversation without a row): where
    // its texts and pictures must come from (TFriendStore::Shows, as the chat service asks it).
    bool friendAt(const std::string& mid, const std::string& ip);
    // What the caller at ip sent naming mid: shown (show) in that friend's conversation, counted and
    // told (notice) while the conversation is not on screen (showstate()); nothing when it counts for
    // nobody.
    void route(const std::string& mid, const std::string& ip, const std::string& notice,
               const std::function<void(TConversation&)>& show);

    AppServices services_;
    TSettings settings_;
    std::shared_ptr<TConversationBound> bound_;
    std::shared_ptr<TPictureDecodeBudget> decodeBudget_;
    std::vector<std::unique_ptr<TConversation>> conversations_;
    std::unique_ptr<TableModel> friendRows_;       // over kbmuser
    std::unique_ptr<TableModel> conversationRows_; // over vt_chatlist
    std::unique_ptr<TDataserverm> dataserverm_;
    std::unique_ptr<TAnswerCalls> answers_;
    TAddressClaims addressClaims_;
    TAwaitingAnswers awaiting_; // what announcements said, until their address answers
    QString exitFailures_; // what the last exit could not save, until shown
    bool exiting_ = false;
    bool questionWithdrawn_ = false; // a signal's exit came while the exit's question was open
    struct Server;
    std::unique_ptr<Server> server_; // last made, first gone: no call reaches a half-ended run
};
