// The capture preview "截图": send the capture to the peer, save it to a file, or close.
#pragma once

#include "Conversation.h"

#include <QByteArray>
#include <QDialog>

#include <functional>
#include <string>

// What became of the preview: its picture reached the peer, or not (closed, saved, or the send failed).
enum class TPreviewResult { None, Sent };

class PictureBox;
class QPushButton;
class QScrollArea;
class UserInterface;

class Tfimage : public QDialog {
    Q_OBJECT
  public:
    // Sends the picture's bytes to the peer at peerIp.
    using Sender = std::function<TSendOutcome(const std::string& peerIp, const QByteArray& bytes)>;

    Tfimage(UserInterface& ui, Sender sendImage, QWidget* parent = nullptr);

    QScrollArea* ScrollBox1;
    PictureBox* Image1;
    QPushButton* btn_send;
    QPushButton* btn_save;
    QPushButton* btn_close;

    std::string cname;  // the peer's nickname
    std::string IPstr;  // the peer's address; empty hides the send button
    TPreviewResult result = TPreviewResult::None;

    Sender SendImage;

    // The picture in its own format (JPEG for a capture).
    void SetPicture(const QByteArray& bytes);

    void FormShow();
    void btn_sendClick();
    void btn_saveClick();
    void btn_closeClick();

  protected:
    void showEvent(QShowEvent* e) override;

  private:
    UserInterface& ui_;
    QByteArray bytes_;
};
