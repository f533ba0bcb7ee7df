// How the messenger's windows come to the user: back from minimised, in front and active; and
// boxes wide enough for their caption.
#pragma once

class QMessageBox;
class QWidget;

// Shows the window in its normal state (leaving minimised), raises and activates it.
void ShowInFront(QWidget* w);
// Minimises the window; ShowInFront brings it back in its normal state, also after the desktop did.
void Minimise(QWidget* w);

// Makes the box at least as wide as its caption needs in a window manager's title bar.
void FitCaption(QMessageBox& box);
