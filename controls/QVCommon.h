// The controls that windows place: buttons, the drop-down menu button and the composite edits.
#pragma once

#include "QVBase.h"

// A captioned button with a silver one-pixel border.
class TQVButton : public TQVVirtualButton {
    Q_OBJECT
  public:
    explicit TQVButton(QWidget* parent = nullptr);
};

// A button with a drop-down arrow that pops DropDownMenu at its bottom-left corner.
//
// The chat window's menu button is one with these settings (set them before the final geometry, or
// call ReAlign() afterwards, so that the children take the border-free inset):
//
//     auto* b = new TQVDropDownButton(panel);
//     TQVAppearanceEx* a = b->Appearance();
//     TQVBorderItem& normal = a->Border().Normal();
//     normal.SetColor(clSilver), normal.SetWidth(0), normal.SetOption(TQVBorderOptions::All());
//     normal.SetVisible(false);
//     TQVBorderItem& hover = a->Border().Hover();
//     hover.SetColor(clBlack), hover.SetWidth(0), hover.SetOption(TQVBorderOptions::All());
//     hover.SetVisible(true);
//     a->Border().SetHotTrack(false);
//     a->Color().SetNormal(15851727), a->Color().SetHover(clDefault), a->Color().SetHotTrack(false);
//     a->Font().SetHotTrack(false);
//     for (TQVIconItem* i : {&a->Icon().Normal(), &a->Icon().Hover()})
//         i->SetColor(clBlack), i->SetWidth(1);
//     a->Icon().SetHotTrack(false);
//     b->SetImageStyle(isLeft), b->SetSpacing(1), b->SetShowCaption(false);
//     b->setMinimumSize(22, 22);
//     b->setGeometry(996, 9, 43, 22); // anchored to the top and right of the panel
//     b->SetDropDownMenu(PopupMenu1);
//
// It shows a flat area of the panel's colour and, at its right, a 22-pixel arrow part with a black
// triangle, the same in every mouse state.
class TQVDropDownButton : public TQVVirtualDropDownButton {
    Q_OBJECT
  public:
    explicit TQVDropDownButton(QWidget* parent = nullptr) : TQVVirtualDropDownButton(parent) {}
};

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
