/*
 * Shows a capture of the screen under the pointer, darkened, in a frameless top-most dialog, and
 * turns a rectangle dragged over it into JPEG bytes cut from the undarkened capture. The mouse
 * handlers forward to FormMouseDown, FormMouseMove and FormMouseUp, which share selecting, startpt
 * and endpt with paintEvent. Release sets finished, forces one repaint that draws a red frame,
 * crops and encodes, then accepts. TakeScreenShot runs the dialog modally and returns jpeg. A
 * single-shot timer, started on a non-spontaneous show, moves the window back onto monitor_ after
 * 100 ms.
 */
#include "ScreenShotForm.h"

#include <QBuffer>
#include <QCursor>
#include <QGuiApplication>
#include <QImageWriter>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include <algorithm>
#include <cmath>

ScreenPicture CaptureScreen() {
    QScreen* s = QGuiApplication::screenAt(QCursor::pos());
    if (!s)
        s = QGuiApplication::primaryScreen();
    if (!s)
        return {};
    QImage image = s->grabWindow(0).toImage();
    // The grab is in device pixels. Tagging it with the screen's ratio makes deviceIndependentSize
    // equal the logical size, which the constructor falls back on and SelectionRect maps against.
    image.setDevicePixelRatio(s->devicePixelRatio());
    return {image, s->geometry()};
}

QImage AdjustBrightness(const QImage& src, int delta) {
    QImage in = src;
    if (in.format() != QImage::Format_RGB32 && in.format() != QImage::Format_ARGB32)
        in = in.convertToFormat(QImage::Format_RGB32);
    // The output keeps the input's format, so an ARGB32 source keeps its alpha. For example, delta
    // -50 turns (30,120,255) into (0,70,205).
    QImage out(in.size(), in.format());
    out.setDevicePixelRatio(in.devicePixelRatio());
    auto clip = [](int v) { return static_cast<uchar>(std::clamp(v, 0, 255)); };
    for (int y = 0; y < in.height(); ++y) {
        const QRgb* from = reinterpret_cast<const QRgb*>(in.constScanLine(y));
        QRgb* to = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < in.width(); ++x) {
            const QRgb p = from[x];
            to[x] = qRgba(clip(qRed(p) + delta), clip(qGreen(p) + delta), clip(qBlue(p) + delta), qAlpha(p));
        }
    }
    return out;
}

bool HasArea(QPoint start, QPoint end) {
    return end.x() > start.x() && end.y() > start.y();
}

QRect SelectionRect(QPoint start, QPoint end, QSize imageSize, qreal dpr) {
    if (!HasArea(start, end))
        return {};
    // Window points are scaled to device pixels and floored. At dpr 1.5, a drag from (10,10) to
    // (21,31) gives (15,15) to (31,46), a 16×31 rect; intersected then cuts off any part beyond
    // the image.
    const QPoint from(int(std::floor(start.x() * dpr)), int(std::floor(start.y() * dpr)));
    const QPoint to(int(std::floor(end.x() * dpr)), int(std::floor(end.y() * dpr)));
    return QRect(from, QSize(to.x() - from.x(), to.y() - from.y()))
        .intersected(QRect(QPoint(0, 0), imageSize));
}

QByteArray EncodeJpeg(const QImage& picture) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(75);
    writer.setProgressiveScanWrite(false);
    // Converting to RGB32 drops any alpha. A failed write returns empty bytes, which callers
    // cannot tell apart from an empty selection.
    if (!writer.write(picture.convertToFormat(QImage::Format_RGB32)))
        return {};
    return bytes;
}

TfrmScreenShot::TfrmScreenShot(QWidget* parent, const ScreenSource& source)
    : QDialog(parent, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
    setWindowTitle(QStringLiteral("frmScreenShot"));
    BClose = new QPushButton(this);
    BClose->hide();
    LDirections = new QLabel(QStringLiteral("按住鼠标拖动选择截屏区域"), this);
    QFont f = LDirections->font();
    f.setBold(true);
    f.setPixelSize(19);
    LDirections->setFont(f);
    LDirections->setStyleSheet(QStringLiteral("color: red; background: transparent;"));
    LDirections->adjustSize();
    LDirections->move(0, 0);
    // Without this, a drag that starts on the label would go to the label instead of the dialog.
    LDirections->setAttribute(Qt::WA_TransparentForMouseEvents);
    Timer1 = new QTimer(this);
    Timer1->setInterval(100);
    Timer1->setSingleShot(true);
    connect(Timer1, &QTimer::timeout, this, &TfrmScreenShot::Timer1Timer);

    // With no source, or an empty capture, screen stays a null image and monitor_ falls back to a
    // 0×0 rect.
    ScreenPicture shot = source ? source() : ScreenPicture{};
    screen = shot.image.format() == QImage::Format_RGB32 || shot.image.isNull()
                 ? shot.image
                 : shot.image.convertToFormat(QImage::Format_RGB32);
    monitor_ = shot.geometry.isValid() ? shot.geometry
                                       : QRect(QPoint(0, 0), screen.deviceIndependentSize().toSize());
    darkbmp = AdjustBrightness(screen, -50);
    setGeometry(monitor_);
    setCursor(Qt::SizeAllCursor);
    // With tracking off, mouseMoveEvent arrives only while a button is held, which is the only
    // time a move counts.
    setMouseTracking(false);
}

void TfrmScreenShot::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    // Spontaneous show events come from the window system, such as on restore; only Qt's own show
    // starts the repositioning timer.
    if (!e->spontaneous())
        FormShow();
}

void TfrmScreenShot::FormShow() {
    Timer1->start();
    setCursor(Qt::SizeAllCursor);
}

// Some window managers place a new window themselves; once it is mapped it is put back over the monitor.
void TfrmScreenShot::Timer1Timer() {
    Timer1->stop();
    setGeometry(monitor_);
    raise();
    activateWindow();
}

void TfrmScreenShot::FormMouseDown(QPoint pos) {
    selecting = true;
    startpt = pos;
}

void TfrmScreenShot::FormMouseMove(QPoint pos) {
    if (!selecting)
        return;
    endpt = pos;
    update();
}

void TfrmScreenShot::FormMouseUp(QPoint pos) {
    if (!selecting)
        return;
    endpt = pos;
    selecting = false;
    finished = true;
    // repaint paints at once, so the red frame is drawn while startpt and endpt still hold the
    // selection. CropSelection clears them, and accept closes the window before a deferred update
    // could run.
    repaint();
    CropSelection();
    accept();
}

void TfrmScreenShot::CropSelection() {
    // A click, or a drag going left or up, leaves jpeg empty and the points as they were.
    if (!HasArea(startpt, endpt))
        return;
    const QRect r = SelectionRect(startpt, endpt, screen.size(), screen.devicePixelRatio());
    if (!r.isEmpty()) {
        selbmp = screen.copy(r);
        // The pixel copy is reset to ratio 1 so its logical size equals its pixel size.
        selbmp.setDevicePixelRatio(1);
        jpeg = EncodeJpeg(selbmp);
    }
    startpt = QPoint();
    endpt = QPoint();
}

void TfrmScreenShot::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.drawImage(QPoint(0, 0), darkbmp);
    // sel is in window coordinates, matching darkbmp, which is drawn at its own ratio and so
    // covers the window logically.
    const QRect sel(startpt, QSize(endpt.x() - startpt.x(), endpt.y() - startpt.y()));
    if (selecting && HasArea(startpt, endpt)) {
        // The dotted frame, drawn by inverting what lies under it.
        p.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
        p.setPen(QPen(Qt::white, 1, Qt::DotLine));
        p.setBrush(Qt::NoBrush);
        // Shrinking by one pixel keeps the 1-pixel frame inside sel's width and height.
        p.drawRect(sel.adjusted(0, 0, -1, -1));
    }
    if (finished) {
        if (HasArea(startpt, endpt)) {
            p.setCompositionMode(QPainter::CompositionMode_SourceOver);
            p.setPen(QPen(Qt::red, 1));
            p.setBrush(Qt::NoBrush);
            p.drawRect(sel.adjusted(0, 0, -1, -1));
        }
        // Cleared so the red frame appears only in the one repaint forced by the mouse release.
        finished = false;
    }
}

void TfrmScreenShot::mousePressEvent(QMouseEvent* e) {
    FormMouseDown(e->position().toPoint());
}

void TfrmScreenShot::mouseMoveEvent(QMouseEvent* e) {
    FormMouseMove(e->position().toPoint());
}

void TfrmScreenShot::mouseReleaseEvent(QMouseEvent* e) {
    FormMouseUp(e->position().toPoint());
}

QByteArray TakeScreenShot(QWidget* parent, const ScreenSource& source) {
    TfrmScreenShot shot(parent, source);
    shot.setWindowState(Qt::WindowFullScreen);
    shot.exec();
    // Read after exec returns, while the dialog still exists on the stack.
    return shot.jpeg;
}
