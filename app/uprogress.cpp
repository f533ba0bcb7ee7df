/*
 * A small always-on-top progress dialog, centred on the primary screen. SetProgress fits 64-bit
 * byte counts into the bar's int range and repaints it at once.
 */
#include "uprogress.h"

#include <QGuiApplication>
#include <QProgressBar>
#include <QScreen>
#include <QVBoxLayout>

#include <climits>

namespace {
constexpr int kWidth = 320;
constexpr int kHeight = 60;
} // namespace

Tfprogress::Tfprogress(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint) {
    setWindowTitle(QStringLiteral("正在传输..."));
    auto* layout = new QVBoxLayout(this);
    ProgressBar1 = new QProgressBar(this);
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);
    layout->addWidget(ProgressBar1);
    resize(kWidth, kHeight);
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        move(area.center() - QPoint(kWidth / 2, kHeight / 2));
    }
}

void Tfprogress::SetProgress(int64_t transferred, int64_t total) {
    // The bar holds ints; larger totals are scaled down alike.
    int shift = 0;
    // Halve until the total fits an int. For example, 5,000,000,000 needs a shift of 2 and gives a
    // range of 0..1,250,000,000. The transferred count is capped at the total, so the bar never
    // passes its maximum.
    while ((total >> shift) > INT_MAX)
        ++shift;
    ProgressBar1->setRange(0, int(total >> shift));
    ProgressBar1->setValue(int(std::min(transferred, total) >> shift));
    ProgressBar1->repaint();
}
