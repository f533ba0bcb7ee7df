/*
 * A capture preview dialog keeps the capture's encoded bytes and shows the picture decoded from
 * them in a resizable scroll area. Each showing from code clears result and hides send when IPstr
 * is empty. Send hands IPstr and the original bytes to SendImage. Only a Sent outcome sets result;
 * other outcomes and exceptions leave it None, and every one except Interrupted brings a message
 * box. Every button ends by closing the dialog.
 */
#include "ushotimage.h"

#include "AppLog.h"
#include "PictureBox.h"
#include "UserInterface.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QVBoxLayout>

namespace {
constexpr int kWidth = 506;
constexpr int kHeight = 336;

} // namespace

Tfimage::Tfimage(UserInterface& ui, Sender sendImage, QWidget* parent)
    : QDialog(parent), SendImage(std::move(sendImage)), ui_(ui) {
    setWindowTitle(QStringLiteral("截图"));
    ScrollBox1 = new QScrollArea(this);
    // Resizable, so the picture box follows the viewport's size and the whole capture fits the
    // window.
    ScrollBox1->setWidgetResizable(true);
    Image1 = new PictureBox;
    Image1->setStretch(true, true);
    ScrollBox1->setWidget(Image1);
    btn_send = new QPushButton(QStringLiteral("发送图片"), this);
    btn_save = new QPushButton(QStringLiteral("保存图片"), this);
    btn_close = new QPushButton(QStringLiteral("关闭"), this);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(btn_send);
    buttons->addWidget(btn_save);
    buttons->addWidget(btn_close);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(ScrollBox1, 1);
    layout->addLayout(buttons);
    connect(btn_send, &QPushButton::clicked, this, Guarded(ui_, this, [this] { btn_sendClick(); }));
    connect(btn_save, &QPushButton::clicked, this, Guarded(ui_, this, [this] { btn_saveClick(); }));
    connect(btn_close, &QPushButton::clicked, this, Guarded(ui_, this, [this] { btn_closeClick(); }));
    resize(kWidth, kHeight);
}

void Tfimage::SetPicture(const QByteArray& bytes) {
    // Kept so that the send passes on these exact bytes rather than the decoded picture.
    bytes_ = bytes;
    // Bytes that do not decode give a null image.
    Image1->setPicture(QImage::fromData(bytes));
}

void Tfimage::showEvent(QShowEvent* e) {
    if (!e->spontaneous())
        FormShow();
    QDialog::showEvent(e);
}

void Tfimage::FormShow() {
    // Cleared so that a result from an earlier showing does not carry over.
    result = TPreviewResult::None;
    btn_send->setVisible(!IPstr.empty());
}

// Only a picture that reached the peer counts as sent; a failure says so and leaves result empty.
void Tfimage::btn_sendClick() {
    // Starting at Failed makes a missing SendImage count as a failure.
    TSendOutcome outcome = TSendOutcome::Failed;
    try {
        if (SendImage)
            outcome = SendImage(IPstr, bytes_);
    } catch (const std::exception& e) {
        qCWarning(lcApp).noquote() << "capture not sent to" << QString::fromStdString(IPstr) + ":"
                                   << e.what();
        // A thrown exception is treated like a failed send, so the user still gets the failure
        // box.
        outcome = TSendOutcome::Failed;
    } catch (...) {
        qCWarning(lcApp).noquote() << "capture not sent to" << QString::fromStdString(IPstr) + ":"
                                   << "an exception that is no std::exception";
        outcome = TSendOutcome::Failed;
    }
    if (outcome == TSendOutcome::Sent)
        result = TPreviewResult::Sent;
    else if (outcome != TSendOutcome::Interrupted) // no box when the program is leaving
        ui_.Message(this, QStringLiteral("图片发送失败!"));
    close();
}

void Tfimage::btn_saveClick() {
    // No title or filter is given, only the suffix; the decoded picture is written, not the
    // original bytes.
    const QString name = ui_.SaveFile(this, QString(), QString(), "jpg");
    if (!name.isEmpty())
        SavePictureFile(ui_, this, Image1->picture(), name);
    // Closes even when the save dialog was cancelled.
    close();
}

void Tfimage::btn_closeClick() {
    close();
}
