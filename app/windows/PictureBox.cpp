/*
 * Paints a QImage either at its natural size from the top left, or scaled to the widget's size,
 * centred with its proportions kept when proportional. SavePictureFile writes an image and reports
 * failure through the given user interface.
 */
#include "PictureBox.h"

#include "UserInterface.h"

#include <QPaintEvent>
#include <QPainter>

PictureBox::PictureBox(QWidget* parent) : QWidget(parent) {}

void PictureBox::setPicture(const QImage& picture) {
    picture_ = picture;
    update();
}

void PictureBox::setStretch(bool stretch, bool proportional) {
    stretch_ = stretch;
    proportional_ = proportional;
    update();
}

void PictureBox::paintEvent(QPaintEvent* e) {
    if (picture_.isNull())
        return;
    QPainter p(this);
    p.setClipRect(e->rect());
    if (!stretch_) {
        p.drawImage(QPoint(0, 0), picture_);
        return;
    }
    QRect target = rect();
    if (proportional_) {
        // For example, an 800x600 picture in a 400x400 widget is drawn 400x300 at (0, 50).
        QSize s = picture_.size().scaled(size(), Qt::KeepAspectRatio);
        target = QRect(QPoint((width() - s.width()) / 2, (height() - s.height()) / 2), s);
    }
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(target, picture_);
}

bool SavePictureFile(UserInterface& ui, QWidget* parent, const QImage& picture, const QString& name) {
    // A null picture counts as a failure and also shows the box.
    if (!picture.isNull() && picture.save(name))
        return true;
    ui.Message(parent, QStringLiteral("图片保存失败!"));
    return false;
}
