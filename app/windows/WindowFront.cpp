#include "WindowFront.h"

#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QMessageBox>
#include <QWidget>
#include <QWindow>

namespace {
// Room a title bar takes beside its caption: the window's icon, a close button and the frame.
constexpr int kTitleBarRoom = 160;
} // namespace

namespace {
// Set on a window the program minimised: its platform hints may still say so.
const char* const kMinimisedByProgram = "corvaneMinimisedByProgram";
} // namespace

void Minimise(QWidget* w) {
    w->setProperty(kMinimisedByProgram, true);
    // Qt reads the desktop's state of the window as it handles its events: a window the program
    // minimised and the desktop brought back before the program got to them still counts as
    // minimised, and showMinimized() would do nothing. A window on the screen is not minimised.
    if (w->isMinimized() && w->windowHandle() && w->windowHandle()->isExposed())
        w->setWindowState(w->windowState() & ~Qt::WindowMinimized);
    w->showMinimized();
}

void ShowInFront(QWidget* w) {
    if (w->windowState() & Qt::WindowMinimized) {
        w->setWindowState(w->windowState() & ~Qt::WindowMinimized);
    } else if (w->property(kMinimisedByProgram).toBool() && !w->isVisible()) {
        // Mapped again, a window takes the state its platform hints last gave: one that the program
        // minimised and the desktop brought back would come back minimised. The hints made anew.
        w->setWindowState(w->windowState() | Qt::WindowMinimized);
        w->setWindowState(w->windowState() & ~Qt::WindowMinimized);
    }
    w->setProperty(kMinimisedByProgram, {});
    w->show();
    w->raise();
    w->activateWindow();
}

void FitCaption(QMessageBox& box) {
    // The box sizes itself from its label: it grows to a text of one line and wraps a longer one
    // at its own width. Only a caption wider than the text makes the label wider.
    QFont title = QApplication::font();
    title.setBold(true);
    const int wanted = QFontMetrics(title).horizontalAdvance(box.windowTitle()) + kTitleBarRoom;
    auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    if (!label)
        return;
    int text = 0;
    for (const QString& line : box.text().split('\n'))
        text = std::max(text, label->fontMetrics().horizontalAdvance(line));
    if (text < wanted)
        label->setMinimumWidth(wanted);
}
