// The main window: the own address and nickname, the friend grid, the buttons, the tray icon and
// its menus. It shows the messenger core's friend table and asks the core; what it opens of the
// other windows it asks for through its signals.
#pragma once

#include <QWidget>

#include <optional>
#include <string>

class QAction;
class QIcon;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QSystemTrayIcon;
class QTableView;
class TMessenger;
class TMemoryTable;
class TableModel;

// The program's icon: the tray's and every window's.
QIcon ProgramIcon();

class TForm1 : public QWidget {
    Q_OBJECT
  public:
    // The window's part of the start-up (FormCreate): its components, the own address, the tray icon.
    explicit TForm1(TMessenger& core, QWidget* parent = nullptr);
    ~TForm1() override;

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
    TableModel* friendModel; // the core's friends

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

  signals:
    // The activation's steps are over (FormActivate).
    void activated();
    // The conversation with the friend of mid, in the conversation list (a double click on the grid).
    void chatRequested(const std::string& mid);
    // The same on its own, the main window minimised (the grid menu's 会话).
    void chatAloneRequested(const std::string& mid);
    void aboutRequested();
    void helpRequested();
    void settingsRequested();
    void chatLogRequested();

  protected:
    bool event(QEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void hideEvent(QHideEvent* e) override;

  private:
    void buildWindow();
    void hideOrMinimise();
    // The grid's current row put on the current friend's (-1: none).
    void showCurrentFriend(int row);
    // The friend row the user chose (by machine id) made current; false when it is gone.
    bool chooseFriend(const std::optional<std::string>& mid);
    std::optional<std::string> friendMidAt(int row) const;

    TMessenger& core_;
    bool activating_ = false;        // the activation steps are running
    bool showingCurrent_ = false;    // the grid is being put on the current friend
    bool boxFromActivation_ = false; // their box was shown; the activation its closing causes is not new
    std::optional<std::string> menuFriend_; // the row the grid menu was opened on
};
