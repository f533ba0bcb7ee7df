// The picture viewer opened by a double click on a picture: zoom in, zoom out and save.
#pragma once

#include "PictureBox.h"

#include <QDialog>
#include <QImage>

class QPushButton;
class QScrollArea;
class UserInterface;

// The largest side a zoomed picture is shown with.
inline constexpr int kMaxZoomSide = 16384;

// The shown size of a picture at a zoom factor: each side round(side × scale), halves to even,
// within 1..kMaxZoomSide.
QSize ZoomedSize(QSize picture, double scale);

class Tfpic : public QDialog {
    Q_OBJECT
  public:
    explicit Tfpic(UserInterface& ui, QWidget* parent = nullptr);

    QPushButton* btn_save;
    QPushButton* btn_close;
    QPushButton* BitBtn2; // zoom in
    QPushButton* BitBtn1; // zoom out
    QWidget* Panel1;
    QScrollArea* ScrollBox1;
    PictureBox* Image1;
    double scale = 1.0;

    void LoadPicture(const QImage& picture);
    void ZoomBy(double factor);
    void BitBtn2Click();
    void BitBtn1Click();
    void btn_saveClick();
    void btn_closeClick();

  private:
    UserInterface& ui_;
};

// A viewer of the picture, shown modally and freed afterwards.
void ShowPicture(UserInterface& ui, QWidget* parent, const QImage& picture);
