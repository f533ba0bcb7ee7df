/*
 * Gives the concrete controls their construction settings: a silver one-pixel normal border for
 * buttons and panels, and a style plus a default size for each edit, where the style brings its
 * inner editor. It also holds a helper that restyles a drop-down button into a flat menu button.
 */
#include "QVCommon.h"

TQVButton::TQVButton(QWidget* parent) : TQVVirtualButton(parent) {
    Appearance()->Border().Normal().SetColor(clSilver);
    Appearance()->Border().Normal().SetWidth(1);
}

void SetFlatMenuButtonLook(TQVDropDownButton& b, TColor panelColor) {
    TQVAppearanceEx* a = b.Appearance();
    TQVBorderItem& normal = a->Border().Normal();
    normal.SetColor(clSilver);
    // Both border items have width 0. With hot track off and the normal item hidden,
    // AdjustClientRect adds no inset, and DrawBorder draws no line at width 0.
    normal.SetWidth(0);
    normal.SetOption(TQVBorderOptions::All());
    normal.SetVisible(false);
    TQVBorderItem& hover = a->Border().Hover();
    hover.SetColor(clBlack);
    hover.SetWidth(0);
    hover.SetOption(TQVBorderOptions::All());
    hover.SetVisible(true);
    a->Border().SetHotTrack(false);
    a->Color().SetNormal(panelColor);
    a->Color().SetHover(clDefault);
    a->Color().SetHotTrack(false);
    a->Font().SetHotTrack(false);
    for (TQVIconItem* i : {&a->Icon().Normal(), &a->Icon().Hover()}) {
        i->SetColor(clBlack);
        i->SetWidth(1);
    }
    a->Icon().SetHotTrack(false);
    b.SetImageStyle(isLeft);
    b.SetSpacing(1);
    b.SetShowCaption(false);
    b.setMinimumSize(22, 22);
}

TQVEdit::TQVEdit(QWidget* parent) : TQVGeneralEdit(parent) {
    SetStyle(geEdit);
    resize(75, 23);
}

// Without a resize, the memo keeps TQVControl's 170 x 50.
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

TQVPanel::TQVPanel(QWidget* parent) : TQVControl(parent) {
    Appearance()->Border().Normal().SetColor(clSilver);
    Appearance()->Border().Normal().SetWidth(1);
}
