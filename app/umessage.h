// The chat window of one peer: the conversation as rich text with pictures, the input box, sending
// texts, files and screen captures through the client module, what the peer sends, and the chat log.
#pragma once

#include "AppServices.h"
#include "KMemo.h"

#include <QByteArray>
#include <QImage>
#include <QPoint>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

class QAction;
class QFrame;
class QLabel;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QToolBar;
class TKMemo;
class TQVDropDownButton;

// The machine id of the own address ip: from the output of `ifconfig` (through the run's services);
// ip itself when `ifconfig` fails or shows no address after ip.
std::string GetMachineId(const std::string& ip);

// A peer's nickname as one folder or file name component: "/", "\", NUL and other control characters
// become "_", and so do "", "." and ".."; at most 200 bytes, cut on a UTF-8 boundary.
std::string ChatLogComponent(std::string_view nickname);
// The chat log's file in folder (ending in "/") for a conversation saved at time: nickname + "_" +
// "yyyy-mm-dd-hh-nn-ss" + ".rtf", with "_1", "_2"... before ".rtf" when that file exists.
QString ChatLogFileName(const QString& folder, const std::string& nickname, const QDateTime& time);

// The chat window's links of the run's services (AppServices::messageLinks).
TfmessageLinks& MessageLinks();

class Tfmessage : public QWidget {
    Q_OBJECT
  public:
    // The stored form's size.
    static constexpr int kWidth = 1092, kHeight = 645;

    explicit Tfmessage(QWidget* parent = nullptr);
    ~Tfmessage() override;

    std::string showstate; // "" new, "SHOW" once shown, "HIDE" once closed
    int ended = 0;         // 1 after the end button
    std::string IPstr;
    std::string mid;
    std::string cname;
    std::string peerstatus; // "on" or "off"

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

    // Operations of the other windows
    void ShowPeerMessage(const std::string& text);
    // A picture line, scaled down to the memo's width. bytes: the picture as it came (JPEG or PNG).
    void InsertPicture(const QImage& picture, std::string bytes = {},
                       TKMemoImageFormat format = TKMemoImageFormat::JPEG);
    // A new paragraph holding the text in the memo's default style.
    void AddTextParagraph(const std::string& text);
    // Writes the whole conversation to a new chat log file; raises Exception when that fails.
    void SaveChatLog();
    void SetOnline();
    void SetOffline();
    // Shows the window on its own, out of the conversation list when it was placed there.
    void ShowAlone();

    // Event handlers
    void FormActivate();
    void btn_sendmsgClick();
    // Enter sends and is swallowed; true when the key was handled.
    bool mo_msgKeyPress(int key);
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
    // The window closed (FormClose): its conversation ends.
    void closed(const std::string& mid);
    // A screen capture begins (the other windows step aside) and ends.
    void captureStarting();
    void captureEnded();

  protected:
    void showEvent(QShowEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    bool event(QEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

  private:
    void buildWindow();
    void message(const QString& text);
    std::string now() const;
    bool interruptedByExit() const;
    void setSendingEnabled(bool on);

    QPoint dragFrom_; // where a drag of the borderless window by its panel began
};
