// The chat window of one conversation: the conversation shown as rich text with pictures, the input
// box, and the tools that send texts, files and screen captures. It shows the core's conversation and
// asks it; what it opens of the other windows it asks for through its signals.
#pragma once

#include "AppServices.h"
#include "Conversation.h"

#include <QImage>
#include <QPoint>
#include <QPointer>
#include <QWidget>

#include <string>

class QAction;
class QFocusFrame;
class QFrame;
class QHBoxLayout;
class QLabel;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QToolBar;
class TKMemo;
class TQVDropDownButton;
class UserInterface;

class Tfmessage : public QWidget {
    Q_OBJECT
  public:
    // The stored form's size.
    static constexpr int kWidth = 1092, kHeight = 645;

    // Made hidden for the conversation, with its peer's name, address and caption; it lives no longer
    // than the conversation. screen: what its captures take (none: the screen under the pointer).
    Tfmessage(TConversation& conversation, UserInterface& ui, ScreenSource screen = {},
              QWidget* parent = nullptr);
    ~Tfmessage() override;

    // What it shows: the peer, the state (showstate(), peerstatus()) and the lines.
    TConversation& conversation;

    // Components
    QFrame* Panel1; // the information panel
    QLabel* lb_cname;
    QLabel* lb_ipstr;
    TQVDropDownButton* QVDropDownButton1;
    QMenu* PopupMenu1;
    QAction *Menuhelp, *Menuabout, *Menuset, *Menubox, *Menulog, *Menuclose;
    TKMemo* KMemo1;
    QToolBar* TB_msg;
    QAction *TB_bq, *tb_shot, *tb_sendfile;
    QPlainTextEdit* mo_msg;
    QPushButton* btn_sendmsg;
    QPushButton* Button2;
    QPushButton* btn_close;

    // Operations of the other parts, on the conversation
    void ShowPeerMessage(const std::string& text) { conversation.ShowPeerMessage(text); }
    void InsertPicture(const QImage& picture, std::string bytes = {},
                       TKMemoImageFormat format = TKMemoImageFormat::JPEG) {
        conversation.InsertPicture(picture, std::move(bytes), format);
    }
    void AddTextParagraph(const std::string& text) { conversation.AddTextParagraph(text); }
    void SaveChatLog() { conversation.SaveChatLog(); }
    void SetOnline() { conversation.SetOnline(); }
    void SetOffline() { conversation.SetOffline(); }
    // Shows the window on its own, out of the conversation list when it was placed there, with the
    // input's focus.
    void ShowAlone();
    // Whether its conversation counts as seen by the user now (showstate()): on its own, while the
    // window is shown and not minimised; in the conversation list, as the list says.
    bool OnScreen() const;

    // Event handlers
    void FormActivate();
    void btn_sendmsgClick();
    // Enter sends and is swallowed; Shift+Enter is left to the input (a line break). True when the
    // key was handled.
    bool mo_msgKeyPress(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
    void tb_sendfileClick();
    void tb_shotClick();
    void KMemo1BlockDblClick(const QImage& picture);
    void MenuhelpClick();
    void MenuaboutClick();
    void MenusetClick();
    void MenuboxClick();
    void MenulogClick();
    void Button2Click();
    void btn_closeClick();

  signals:
    // A screen capture: the windows on the screen are to step aside, then, once the capture and its
    // preview are over (what reached the peer is in the conversation), to come back.
    void captureStarting();
    void captureEnded();
    // The picture viewer for a picture of the conversation.
    void pictureRequested(const QImage& picture);
    void helpRequested();
    void aboutRequested();
    void settingsRequested();
    void inboxRequested();
    void chatLogRequested();

  protected:
    void showEvent(QShowEvent* e) override;
    void hideEvent(QHideEvent* e) override;
    void changeEvent(QEvent* e) override;
    void focusInEvent(QFocusEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    bool event(QEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

  private:
    void buildWindow();
    void message(const QString& text);
    void setSendingEnabled(bool on);
    void fitInput();
    void followScreen();
    void showPeer();
    void capture();

    UserInterface& ui_;
    ScreenSource screen_;
    bool capturing_ = false; // from captureStarting to captureEnded
    QHBoxLayout* buttons_ = nullptr;
    QFocusFrame* menuFocus_ = nullptr;
    QWidget* menuKeys_ = nullptr; // the part of the menu button that takes the focus and its keys
};
