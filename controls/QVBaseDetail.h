// What the control set's sources share. Only they include it.
#pragma once

#include "QVVirtual.h"

class QKeyEvent;

namespace qv_detail {

// Lays out the parent's aligned children again (any parent: a control of the set, or a plain widget).
void realignParent(QWidget* w);
// The key code of a key event: its own, or the code of a key processed by the input method for other
// keys that give text.
uint16_t keyCodeOf(const QKeyEvent* e);
// The character of a key press, 0 for keys without one (Delete among them).
QChar keyCharOf(const QKeyEvent* e);

} // namespace qv_detail
