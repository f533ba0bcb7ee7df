// The picture viewer opened by a double click on a picture: zoom in, zoom out and save.
#pragma once

#include <QDialog>
#include <QImage>

class QPushButton;
class QScrollArea;

// Shows a picture, either unscaled from its top left corner (cut at the edges) or stretched to the
// widget's size, optionally keeping its proportions centred. Only the visible part is drawn, so a
// large zoom costs no more than the window's size.
class PictureBox : public QWidget {
    Q_OBJECT
  public:
    explicit PictureBox(QWidget* parent = nullptr);
    void setPicture(const QImage& picture);
    const QImage& picture() const { return picture_; }
    void setStretch(bool stretch, bool proportional = false);
    bool stretch() const { return stretch_; }

  protected:
    void paintEvent(QPaintEvent* e) override;

  private:
    QImage picture_;
    bool stretch_ = false;
    bool proportional_ = false;
};

// The largest side a zoomed picture is shown with.
inline constexpr int kMaxZoomSide = 16384;

// The shown size of a picture at a zoom factor: each side round(side × scale), halves to even,
// within 1..kMaxZoomSide.
QSize ZoomedSize(QSize picture, double scale);

class Tfpic : public QDialog {
    Q_OBJECT
  public:
    explicit Tfpic(QWidget* parent = nullptr);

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
};

// A viewer of the picture, shown modally and freed afterwards.
void ShowPicture(QWidget* parent, const QImage& picture);

// Saves the picture under name, the format taken from its extension; false (and a box) on failure.
bool SavePictureFile(QWidget* parent, const QImage& picture, const QString& name);
