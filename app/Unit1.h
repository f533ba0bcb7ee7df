// The main window: own identity, friend grid, tray icon and menus, presence over UDP, the friend and
// conversation tables and the list of open chat windows; start-up and the orderly exit.
#pragma once

#include "AddressClaims.h"
#include "AppServices.h"
#include "FriendStore.h"
#include "Hostinfo.h"
#include "Presence.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QAction;
class QHostAddress;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QSystemTrayIcon;
class QTableView;
class QUdpSocket;
class TMemoryTable;
class TPresenceSocket;
class TableModel;
class Tfmessage;
struct TMsgData;
struct TMsgpic;

class TForm1;
extern TForm1* Form1;

// The main window. Constructing it runs the start-up steps (FormCreate); the services of the run
// (Services()) must be set before.
class TForm1 : public QWidget {
    Q_OBJECT
  public:
    // What other parts of the program plug in; each is used only when set.
    struct Hooks {
        std::function<void()> serverActivate;   // makes the remote-call server active; throws on failure
        std::function<void()> serverDeactivate; // switches it off
        // The blocking get_answer call to a peer that announced itself; raises when it failed
        // (which holds back further calls to that address for a while).
        std::function<void(const std::string& peerIp)> getAnswer;
        // Whether peerIp answers that call, asked off the GUI thread: answered(ok) runs on it later
        // while context lives; false (and answered never runs) when the call cannot be queued. Asked
        // before a friend's row moves away from its old address (AddressClaims.h).
        std::function<bool(const std::string& peerIp, QObject* context,
                           std::function<void(bool ok)> answered)>
            probeAnswer;
        std::function<void(const std::string& mid)> openChat; // the conversation list's OpenChat
        std::function<bool()> autoSaveChatLog;                // the settings window's ck_log
        std::function<void()> terminate; // ends the application (default: quit the event loop)
    };

    explicit TForm1(QWidget* parent = nullptr, Hooks hooks = {});
    ~TForm1() override;

    Hooks hooks;

    // Components
    QLabel* myip;
    QLabel* Label4;
    QLineEdit* edt_myname;
    QPushButton* btn_savename;
    QTableView* DBGridEh1;
    QPushButton* btn_refresh;
    QPushButton* btn_file;
    QPushButton* btn_log;
    QPushButton* btn_close;
    QSystemTrayIcon* TrayIcon_chat;
    QMenu* PopupMenu1;
    QAction *Menushow, *Menuhide, *Menufile, *Menuset, *Menuhelp, *Menuabout, *Menuexit;
    QMenu* friendmenu;
    QAction *Menuchat, *Menudel;
    TPresenceSocket* presence; // owns the two sockets below
    QUdpSocket* IdUDPServer1;
    QUdpSocket* IdUDPClient1;
    TFriendStore store;        // the two tables below and their rules
    TMemoryTable* kbmuser;     // friends
    TMemoryTable* vt_chatlist; // open conversations
    TableModel* friendModel;
    std::vector<Tfmessage*> chatwindows;

    // Event handlers
    void FormActivate();
    void btn_savenameClick();
    void btn_closeClick();
    void MenuhideClick();
    void MenushowClick();
    void TrayIcon_chatClick();
    void btn_aboutClick();
    void MenuhelpClick();
    void MenusetClick();
    void btn_logClick();
    void MenufileClick();
    void MenuexitClick();
    void btn_refreshClick();
    void DBGridEh1DblClick();
    void MenuchatClick();
    void MenudelClick();
    // One received datagram and the address it came from.
    void IdUDPServer1UDPRead(const QByteArray& bytes, const QHostAddress& from);

    // Presence and friend tables
    bool Broadcast(const std::string& kind); // false when the datagram could not be sent
    // Nothing happens when the row would pass the friend table's limits (FriendRowFits). A row
    // named from a new address moves only once its old address no longer answers: false while
    // that is not known (the row unchanged).
    bool SetFriendOnline(const std::string& ip, const std::string& nickname, const std::string& mid);
    // An "off" from ip: only a row of that machine id whose address is ip goes offline.
    void SetFriendOffline(const std::string& mid, const std::string& nickname, const std::string& ip);
    void SetAllOffline();
    Tfmessage* FindOrCreateChatWindow(const std::string& mid);
    void CloseConversation(const std::string& mid);

    // What the chat service received, handed over to the GUI thread (ChatHandOver.h).
    void HandleQueuedMessage(const TMsgData& rec);
    void HandleQueuedAnswer(const TMsgData& rec);
    void HandleQueuedPicture(const TMsgpic& rec);

    // The exit of SIGTERM, SIGINT and the end of the desktop session: as the exit command, without
    // its question (chat logs saved only when automatic saving is on).
    void ExitWithoutQuestion();

    QString friendListFile() const;

  signals:
    // A chat window was made and registered (FindOrCreateChatWindow).
    void chatWindowMade(Tfmessage* window);
    // A conversation ended (its window closed); vt_chatlist no longer holds it.
    void conversationClosed();

  protected:
    bool event(QEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void hideEvent(QHideEvent* e) override;

  private:
    void FormCreate();
    void buildWindow();
    void startUdp();
    void activateServer();
    void exitSequence(bool ask);
    void exitStep(bool ask, const QString& what, const std::function<void()>& step);
    // The grid's current friend with its unread count cleared; none (and a box) for an empty table.
    std::optional<std::string> openCurrentFriend();
    void message(const QString& text);
    void balloon(const std::string& text);
    void presenceReceived(const PresenceDatagram& d);
    void oldAddressAnswered(const std::string& oldIp, bool answered);
    void putFriendOnline(const std::string& ip, const std::string& nick, const std::string& mid);
    // Whether the friend of mid is at ip (its row, or an open conversation without a row): where
    // its texts and pictures must come from.
    bool friendAt(const std::string& mid, const std::string& ip);
    // The friend row the user chose (by machine id) made current; false when it is gone.
    bool chooseFriend(const std::optional<std::string>& mid);
    std::optional<std::string> friendMidAt(int row) const;

    AppServices& sv_;
    bool activating_ = false;        // the activation steps are running
    bool boxFromActivation_ = false; // their box was shown; the activation its closing causes is not new
    bool exiting_ = false;
    TAddressClaims addressClaims_;
    std::optional<std::string> menuFriend_; // the row the grid menu was opened on
};
