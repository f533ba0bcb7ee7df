#include "QVCommon.h"

TQVButton::TQVButton(QWidget* parent) : TQVVirtualButton(parent) {
    Appearance()->Border().Normal().SetColor(clSilver);
    Appearance()->Border().Normal().SetWidth(1);
}

TQVEdit::TQVEdit(QWidget* parent) : TQVGeneralEdit(parent) {
    SetStyle(geEdit);
    resize(75, 23);
}

TQVMemo::TQVMemo(QWidget* parent) : TQVGeneralEdit(parent) {
    SetStyle(geMemo);
}

TQVCombo::TQVCombo(QWidget* parent) : TQVGeneralEdit(parent) {
    SetStyle(geCombo);
    resize(75, 23);
}

TQVCheckBox::TQVCheckBox(QWidget* parent) : TQVGeneralEdit(parent) {
    SetStyle(geChechBox);
    resize(75, 23);
}
