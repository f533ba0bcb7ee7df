// The capture preview "截图": send the capture to the peer, save it to a file, or close.
#pragma once

#include "ScreenShotForm.h"

#include <QByteArray>
#include <QDialog>

#include <functional>
#include <string>

class PictureBox;
class QPushButton;
class QScrollArea;

class Tfimage : public QDialog {
    Q_OBJECT
  public:
    explicit Tfimage(QWidget* parent = nullptr);

    QScrollArea* ScrollBox1;
    PictureBox* Image1;
    QPushButton* btn_send;
    QPushButton* btn_save;
    QPushButton* btn_close;

    std::string cname;  // the peer's nickname
    std::string IPstr;  // the peer's address; empty hides the send button
    std::string result; // "y" once the picture reached the peer, else empty

    // Sends the picture's bytes to a peer; "" on success (default: the client module with the own identity).
    std::function<std::string(const std::string& peerIp, const QByteArray& bytes)> SendImage;

    // The picture in its own format (JPEG for a capture).
    void SetPicture(const QByteArray& bytes);

    void FormShow();
    void btn_sendClick();
    void btn_saveClick();
    void btn_closeClick();

  protected:
    void showEvent(QShowEvent* e) override;

  private:
    QByteArray bytes_;
};

// The chat window's capture tool after it hid its windows: the capture window, then, unless nothing
// was selected, the preview for the peer. The JPEG bytes that reached the peer; empty otherwise.
QByteArray CaptureForPeer(QWidget* parent, const std::string& cname, const std::string& IPstr,
                          const ScreenSource& source = CaptureScreen);
