// The screen capture window: a picture of the whole screen shown darkened over the monitor; the
// user drags out a rectangle, and that part of the undarkened picture becomes a JPEG image.
#pragma once

#include "AppServices.h"

#include <QByteArray>
#include <QDialog>
#include <QImage>
#include <QPoint>
#include <QRect>

#include <functional>

class QLabel;
class QPushButton;
class QTimer;

// The screen under the mouse pointer (the primary one when there is none).
ScreenPicture CaptureScreen();

// A copy of src with delta added to the red, green and blue byte of every pixel, clipped to 0..255;
// the fourth byte stays as in src. Other formats than 32 bits per pixel are converted first.
QImage AdjustBrightness(const QImage& src, int delta);

// A selection counts only when end lies right of and below start.
bool HasArea(QPoint start, QPoint end);

// The pixels of an image (device pixel ratio dpr) that a selection from start to end in window
// coordinates covers, cut at the image's edges; empty when the selection has no area.
QRect SelectionRect(QPoint start, QPoint end, QSize imageSize, qreal dpr = 1);

// The picture as JPEG: quality 75, baseline, colour.
QByteArray EncodeJpeg(const QImage& picture);

class TfrmScreenShot : public QDialog {
    Q_OBJECT
  public:
    explicit TfrmScreenShot(QWidget* parent = nullptr, const ScreenSource& source = CaptureScreen);

    QPushButton* BClose;
    QLabel* LDirections;
    QTimer* Timer1;

    QImage screen;
    bool selecting = false;
    bool finished = false;
    QPoint startpt;
    QPoint endpt;
    QImage selbmp;
    QImage darkbmp;
    QByteArray jpeg; // the selection as JPEG; empty when nothing was selected

    void FormShow();
    void Timer1Timer();
    void FormMouseDown(QPoint pos);
    void FormMouseMove(QPoint pos);
    void FormMouseUp(QPoint pos);
    void CropSelection();

  protected:
    void showEvent(QShowEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

  private:
    QRect monitor_;
};

// Shows the capture window modally; the JPEG bytes of the selection, empty when nothing was selected.
QByteArray TakeScreenShot(QWidget* parent = nullptr, const ScreenSource& source = CaptureScreen);
