// The chat window of one peer. For now a small stand-in: it carries the peer's identity, the labels and
// the online state the main window drives, shows what arrives in a plain memo, and tells the main
// window when it closes.
#pragma once

#include <QWidget>

#include <string>

class QImage;
class QLabel;
class QTextEdit;

// The machine id of the own address ip: from the output of `ifconfig` (through the run's services);
// ip itself when `ifconfig` fails or shows no address after ip.
std::string GetMachineId(const std::string& ip);

class Tfmessage : public QWidget {
    Q_OBJECT
  public:
    explicit Tfmessage(QWidget* parent = nullptr);
    ~Tfmessage() override;

    std::string showstate; // "" new, "SHOW" once shown, "HIDE" once closed
    int ended = 0;
    std::string IPstr;
    std::string mid;
    std::string cname;
    std::string peerstatus; // "on" or "off"

    QLabel* lb_cname;
    QLabel* lb_ipstr;
    QTextEdit* memo;
    int pictures = 0; // pictures appended so far

    void SetOnline();
    void SetOffline();
    void SaveChatLog();
    // A header with the peer's nickname and the local time, then the text.
    void ShowPeerMessage(const std::string& text);
    // A new paragraph at the end holding the text.
    void AddTextParagraph(const std::string& text);
    // The picture, scaled down to the memo's width, appended at the end.
    void InsertPicture(const QImage& picture);

  protected:
    void showEvent(QShowEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
};
