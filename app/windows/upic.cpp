/*
 * Builds the picture viewer: a scroll area holding a PictureBox, with zoom-in, zoom-out, save and
 * close buttons in a row below it. LoadPicture shows the picture at its own size. Each zoom
 * multiplies the running scale and resizes the box to the picture's own size times that scale,
 * bounded by ZoomedSize. ShowPicture makes a viewer on the stack, loads the picture and runs it
 * modally, so the dialog is gone once exec returns.
 */
#include "upic.h"

#include "UserInterface.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {
constexpr int kWidth = 753;
constexpr int kHeight = 446;
constexpr QSize kImageSize(388, 284);

int zoomedSide(int side, double scale) {
    // nearbyint under the default rounding mode sends halves to the even neighbour: 3 × 1.5 = 4.5
    // gives 4, while 5 × 1.5 = 7.5 gives 8.
    const double v = std::nearbyint(side * scale); // halves to even
    // The negated test also catches a NaN product, which fails every comparison, so NaN, zero,
    // negatives and anything below one all become 1.
    if (!(v >= 1))
        return 1;
    // The clamp comes before the cast, so a huge product such as 20000 × 2.25 gives 16384 and
    // never overflows int.
    return v > kMaxZoomSide ? kMaxZoomSide : static_cast<int>(v);
}
} // namespace

QSize ZoomedSize(QSize picture, double scale) {
    return {zoomedSide(picture.width(), scale), zoomedSide(picture.height(), scale)};
}

Tfpic::Tfpic(UserInterface& ui, QWidget* parent) : QDialog(parent), ui_(ui) {
    setWindowTitle(QStringLiteral("图片"));
    btn_save = new QPushButton(QStringLiteral("保存"), this);
    btn_close = new QPushButton(QStringLiteral("关闭"), this);
    BitBtn2 = new QPushButton(QStringLiteral("放大"), this);
    BitBtn1 = new QPushButton(QStringLiteral("缩小"), this);
    Panel1 = new QWidget(this);
    ScrollBox1 = new QScrollArea(Panel1);
    // Not resizable, so the scroll area keeps the box at the size set here and adds scroll bars
    // instead of fitting it to the viewport.
    ScrollBox1->setWidgetResizable(false);
    ScrollBox1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Image1 = new PictureBox;
    Image1->resize(kImageSize);
    ScrollBox1->setWidget(Image1);
    auto* panelLayout = new QVBoxLayout(Panel1);
    panelLayout->setContentsMargins(0, 0, 0, 0);
    panelLayout->addWidget(ScrollBox1);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(BitBtn2);
    buttons->addWidget(BitBtn1);
    buttons->addStretch(1);
    buttons->addWidget(btn_save);
    buttons->addWidget(btn_close);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Panel1, 1);
    layout->addLayout(buttons);

    connect(BitBtn2, &QPushButton::clicked, this, Guarded(ui_, this, [this] { BitBtn2Click(); }));
    connect(BitBtn1, &QPushButton::clicked, this, Guarded(ui_, this, [this] { BitBtn1Click(); }));
    connect(btn_save, &QPushButton::clicked, this, Guarded(ui_, this, [this] { btn_saveClick(); }));
    connect(btn_close, &QPushButton::clicked, this, Guarded(ui_, this, [this] { btn_closeClick(); }));
    btn_close->setDefault(true);
    btn_close->setFocus();
    // With close as focus proxy and default button, focusing the dialog lands on close and Enter
    // closes it.
    setFocusProxy(btn_close);
    resize(kWidth, kHeight);
}

// The whole picture from the first showing: at its own size, with scroll bars when it is larger than
// the window.
void Tfpic::LoadPicture(const QImage& picture) {
    Image1->setPicture(picture);
    Image1->resize(ZoomedSize(picture.size(), 1.0));
}

void Tfpic::ZoomBy(double factor) {
    // The scale compounds: two zoom-ins give 1.5 × 1.5 = 2.25, and a zoom-out then gives 1.8. The
    // size is always taken from the picture itself, so rounding does not build up from one zoom to
    // the next.
    scale *= factor;
    Image1->resize(ZoomedSize(Image1->picture().size(), scale));
    Image1->setStretch(true);
}

void Tfpic::BitBtn2Click() {
    ZoomBy(1.5);
    Image1->update();
}

void Tfpic::BitBtn1Click() {
    ZoomBy(0.8);
    Image1->update();
}

void Tfpic::btn_saveClick() {
    const QString name =
        ui_.SaveFile(this, QStringLiteral("保存文件"), QStringLiteral("*.jpeg;*.jpg (*.jpeg *.jpg)"), "jpg");
    // The saved picture is the one held by the box, not the zoomed view; an empty name means the
    // dialog was cancelled.
    if (!name.isEmpty())
        SavePictureFile(ui_, this, Image1->picture(), name);
}

void Tfpic::btn_closeClick() {
    close();
}

void ShowPicture(UserInterface& ui, QWidget* parent, const QImage& picture) {
    Tfpic viewer(ui, parent);
    viewer.LoadPicture(picture);
    viewer.exec();
}
