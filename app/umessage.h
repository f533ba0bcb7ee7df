// The chat window of one peer. For now a small stand-in: it carries the peer's identity, the labels and
// the online state the main window drives, and tells the main window when it closes.
#pragma once

#include <QWidget>

#include <string>

class QLabel;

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

    void SetOnline();
    void SetOffline();
    void SaveChatLog();
    void ShowPeerMessage(const std::string& text);

protected:
    void showEvent(QShowEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
};
