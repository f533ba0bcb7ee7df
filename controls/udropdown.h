// The pick list of a combo-style composite edit: an edit box over a list of the combo's items. Typing
// selects the first item that contains the text (ASCII case ignored) and the combo's text follows the
// selection; Up and Down move through the list with wrap-around; Enter, Escape or a double click close
// it.
#pragma once

#include "QVBase.h"

#include <QDialog>

class QLineEdit;
class QListWidget;

class Tfdropdown : public QDialog {
    Q_OBJECT
  public:
    explicit Tfdropdown(TQVGeneralEdit* owner);

    QLineEdit* Edit1;
    QListWidget* ListBox1;

    // The frame colour around the edit box and the list.
    void SetColor(TColor c);

    void FormActivate();
    void FormKeyPress(QChar& key);
    void Edit1Enter();
    void Edit1Change();
    void Edit1KeyDown(uint16_t& key);
    void ListBox1Click();
    void ListBox1DblClick();
    void ListBox1KeyDown(uint16_t& key);

  protected:
    bool event(QEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

  private:
    void selectItem(int index);
    QPointer<TQVGeneralEdit> owner_;
    bool selecting_ = false;   // the list's selection is set by code
    bool writingEdit_ = false; // the edit box shows the chosen item: no new search
};

// ASCII letters lowered, every other character as it is.
QString AsciiLowerCase(const QString& s);
