// The concrete controls that windows place: buttons, the drop-down menu button, the composite edits,
// the panel, the bars and the page control. Each adds at most its construction settings to an
// abstract class of QVBase.h or QVVirtual.h (definitions in QVCommon.cpp, QVBars.cpp and
// QVPageControl.cpp).
#pragma once

#include "QVVirtual.h"

// A captioned button with a silver one-pixel border.
class TQVButton : public TQVVirtualButton {
    Q_OBJECT
  public:
    explicit TQVButton(QWidget* parent = nullptr);
};

// A button with a drop-down arrow that pops DropDownMenu at its bottom-left corner.
class TQVDropDownButton : public TQVVirtualDropDownButton {
    Q_OBJECT
  public:
    explicit TQVDropDownButton(QWidget* parent = nullptr) : TQVVirtualDropDownButton(parent) {}
};

// The chat window's menu button as it is stored: no border lines, the panel's colour in every mouse
// state, a black one-pixel arrow in the 22-pixel part at the right, no caption or picture, at least
// 22 x 22. Set it before the final geometry (or call ReAlign() afterwards) so that the children take
// the border-free inset.
void SetFlatMenuButtonLook(TQVDropDownButton& b, TColor panelColor);

// A one-line edit (75 x 23).
class TQVEdit : public TQVGeneralEdit {
    Q_OBJECT
  public:
    explicit TQVEdit(QWidget* parent = nullptr);
};

// A multi-line edit (170 x 50).
class TQVMemo : public TQVGeneralEdit {
    Q_OBJECT
  public:
    explicit TQVMemo(QWidget* parent = nullptr);
};

// An edit with a drop-down arrow and a pick list of Items (75 x 23).
class TQVCombo : public TQVGeneralEdit {
    Q_OBJECT
  public:
    explicit TQVCombo(QWidget* parent = nullptr);
};

// A caption with a check-box glyph; a click on either toggles Checked (75 x 23).
class TQVCheckBox : public TQVGeneralEdit {
    Q_OBJECT
  public:
    explicit TQVCheckBox(QWidget* parent = nullptr);
};

// ---- Containers and bars

// A plain container; its children fill the rectangle inside its border.
class TQVPanel : public TQVControl {
    Q_OBJECT
  public:
    explicit TQVPanel(QWidget* parent = nullptr);
};

class TQVShell : public TQVVirtualShell {
    Q_OBJECT
  public:
    using TQVVirtualShell::TQVVirtualShell;
};

class TQVStatusBar : public TQVVirtualStatusBar {
    Q_OBJECT
  public:
    using TQVVirtualStatusBar::TQVVirtualStatusBar;
};

class TQVDevideLabel : public TQVVirtualDevideLabel {
    Q_OBJECT
  public:
    using TQVVirtualDevideLabel::TQVVirtualDevideLabel;
};

class TQVPageControl : public TQVVirtualPageControl {
    Q_OBJECT
  public:
    using TQVVirtualPageControl::TQVVirtualPageControl;
};
