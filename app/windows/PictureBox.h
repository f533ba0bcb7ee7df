// A picture on a widget, and a picture saved to a file as the user chose.
#pragma once

#include <QImage>
#include <QWidget>

class UserInterface;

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

// Saves the picture under name, the format taken from its extension; false (and a box) on failure.
bool SavePictureFile(UserInterface& ui, QWidget* parent, const QImage& picture, const QString& name);
