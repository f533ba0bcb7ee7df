/*
 * Shows a screen capture in a scrollable preview, and lets the user send its encoded bytes to a
 * peer, save the image to a file, or close. CaptureForPeer drives the flow. It takes the capture,
 * fills a modal Tfimage with the peer and the bytes, and runs it. It hands the bytes back only
 * when a send set result to "y". FormShow runs at each showing by the program: it clears result
 * and hides the send button when no peer address is set.
 */
#include "ushotimage.h"

#include "AppServices.h"
#include "Hostinfo.h"
#include "serverm.h"
#include "upic.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QVBoxLayout>

namespace {
constexpr int kWidth = 506;
constexpr int kHeight = 336;

std::string sendThroughClientModule(const std::string& peerIp, const QByteArray& bytes) {
    // Without the server module the send reports "error". Otherwise the module's own answer is
    // passed on, and btn_sendClick reads an empty answer as success.
    if (!Dataserverm)
        return "error";
    TROBinaryMemoryStream stream(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
    return Dataserverm->send_image(peerIp, &stream, hostinfo.nickname, hostinfo.ip, hostinfo.mid);
}

void message(QWidget* parent, const QString& text) {
    if (Services().ui)
        Services().ui->Message(parent, text);
}
} // namespace

// SendImage is a plain std::function, so a different sender can replace the module one before the
// send button is pressed.
Tfimage::Tfimage(QWidget* parent) : QDialog(parent), SendImage(sendThroughClientModule) {
    setWindowTitle(QStringLiteral("截图"));
    ScrollBox1 = new QScrollArea(this);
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
    connect(btn_send, &QPushButton::clicked, this, Guarded(this, [this] { btn_sendClick(); }));
    connect(btn_save, &QPushButton::clicked, this, Guarded(this, [this] { btn_saveClick(); }));
    connect(btn_close, &QPushButton::clicked, this, Guarded(this, [this] { btn_closeClick(); }));
    resize(kWidth, kHeight);
}

void Tfimage::SetPicture(const QByteArray& bytes) {
    // The encoded bytes are kept, so sending passes on the capture as taken rather than a
    // re-encoding of the decoded image.
    bytes_ = bytes;
    Image1->setPicture(QImage::fromData(bytes));
}

void Tfimage::showEvent(QShowEvent* e) {
    if (!e->spontaneous())
        FormShow();
    QDialog::showEvent(e);
}

void Tfimage::FormShow() {
    result.clear();
    btn_send->setVisible(!IPstr.empty());
}

// Only a picture that reached the peer counts as sent; a failure says so and leaves result empty.
void Tfimage::btn_sendClick() {
    std::string outcome;
    try {
        outcome = SendImage ? SendImage(IPstr, bytes_) : "error";
    } catch (const std::exception& e) {
        outcome = e.what();
        // An exception with an empty message still counts as a failure, never as success.
        if (outcome.empty())
            outcome = "error";
    }
    if (outcome.empty())
        result = "y";
    else if (!(Dataserverm && Dataserverm->Interrupted())) // no box when the program is leaving
        message(this, QStringLiteral("图片发送失败!"));
    // Every outcome closes the preview, which ends exec in CaptureForPeer.
    close();
}

void Tfimage::btn_saveClick() {
    const QString name =
        Services().ui ? Services().ui->SaveFile(this, QString(), QString(), "jpg") : QString();
    if (!name.isEmpty())
        SavePictureFile(this, Image1->picture(), name);
    close();
}

void Tfimage::btn_closeClick() {
    close();
}

QByteArray CaptureForPeer(QWidget* parent, const std::string& cname, const std::string& IPstr,
                          const ScreenSource& source) {
    const QByteArray jpeg = TakeScreenShot(parent, source);
    if (jpeg.isEmpty())
        return {}; // nothing selected: no preview, nothing sent
    // The preview lives on the stack; exec blocks until a button or the title bar closes it.
    Tfimage preview(parent);
    preview.cname = cname;
    preview.IPstr = IPstr;
    preview.SetPicture(jpeg);
    preview.exec();
    // Saving or closing returns empty bytes; only a successful send returns the JPEG.
    return preview.result == "y" ? jpeg : QByteArray();
}
