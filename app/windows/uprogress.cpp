/*
 * A stay-on-top dialog shows a file transfer's progress, centred on the primary screen's free
 * area. SetTransfer sets the label and the cancel callback, showing each only when it has
 * something. SetProgress fits 64-bit counts into the bar's int range and paints at once. The 取消
 * button, Escape and the title bar's close all go through cancelClick, which runs the callback at
 * most once per SetTransfer.
 */
#include "uprogress.h"

#include "OffGuiCall.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include <climits>

namespace {
constexpr int kWidth = 360;
constexpr int kHeight = 110;
} // namespace

Tfprogress::Tfprogress(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint) {
    setWindowTitle(QStringLiteral("正在传输..."));
    setProperty(kAnswersDuringCall, true);
    auto* layout = new QVBoxLayout(this);
    lb_file = new QLabel(this);
    lb_file->setWordWrap(true);
    lb_file->hide();
    layout->addWidget(lb_file);
    ProgressBar1 = new QProgressBar(this);
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);
    layout->addWidget(ProgressBar1);
    btn_cancel = new QPushButton(QStringLiteral("取消"), this);
    btn_cancel->hide();
    layout->addWidget(btn_cancel, 0, Qt::AlignRight);
    connect(btn_cancel, &QPushButton::clicked, this, &Tfprogress::cancelClick);
    resize(kWidth, kHeight);
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        move(area.center() - QPoint(kWidth / 2, kHeight / 2));
    }
}

void Tfprogress::SetTransfer(const QString& text, std::function<void()> cancel) {
    lb_file->setText(text);
    lb_file->setVisible(!text.isEmpty());
    cancel_ = std::move(cancel);
    btn_cancel->setVisible(bool(cancel_));
    // Re-enabled here so that a new transfer can be cancelled again after an earlier cancel.
    btn_cancel->setEnabled(true);
    btn_cancel->setDefault(true);
}

void Tfprogress::SetProgress(int64_t transferred, int64_t total) {
    // The bar holds ints; larger totals are scaled down alike.
    int shift = 0;
    // Example: a total of 5,000,000,000 is above INT_MAX, and so is 2,500,000,000 after one shift,
    // so shift ends at 2 and the range is 0..1,250,000,000.
    while ((total >> shift) > INT_MAX)
        ++shift;
    ProgressBar1->setRange(0, int(total >> shift));
    // Clamping to total keeps the bar from passing its maximum.
    ProgressBar1->setValue(int(std::min(transferred, total) >> shift));
    ProgressBar1->repaint();
}

void Tfprogress::cancelClick() {
    // Without a callback, or once it has run, further clicks do nothing.
    if (!cancel_ || !btn_cancel->isEnabled())
        return;
    btn_cancel->setEnabled(false); // once: the call ends at its next wait
    cancel_();
}

// The window stays until its call has ended; Escape and a close ask for 取消.
void Tfprogress::reject() {
    cancelClick();
}

void Tfprogress::closeEvent(QCloseEvent* e) {
    // A spontaneous close comes from the window system; it is refused so the window stays until
    // the call ends. A close() from code is accepted.
    if (e->spontaneous()) {
        e->ignore();
        cancelClick();
        return;
    }
    e->accept(); // the call has ended
}
