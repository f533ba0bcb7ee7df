#include "WindowFront.h"

#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QMessageBox>
#include <QWidget>

namespace {
// Room a title bar takes beside its caption: the window's icon, a close button and the frame.
constexpr int kTitleBarRoom = 160;
} // namespace

void ShowInFront(QWidget* w) {
    if (w->windowState() & Qt::WindowMinimized)
        w->setWindowState(w->windowState() & ~Qt::WindowMinimized);
    w->show();
    w->raise();
    w->activateWindow();
}

void FitCaption(QMessageBox& box) {
    // The box sizes itself from its label; a wide enough label keeps the caption readable.
    QFont title = QApplication::font();
    title.setBold(true);
    const int wanted = QFontMetrics(title).horizontalAdvance(box.windowTitle()) + kTitleBarRoom;
    if (auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label")))
        label->setMinimumWidth(std::max(label->minimumWidth(), wanted));
}
