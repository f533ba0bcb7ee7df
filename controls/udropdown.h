// The pick list of a combo-style composite edit: an edit box over a list of the combo's items. Typing
// selects the first item that contains the text (ASCII case ignored) and the combo's text follows the
// selection; Up and Down move through the list with wrap-around; Enter, Escape or a double click close
// it.
#pragma once

#include "QVVirtual.h"

#include <QDialog>

class QLineEdit;
class QListWidget;

// What both pick forms share: a frameless stay-on-top window of an edit box over a list, 1 pixel clear
// of each other and of the frame, that takes the keyboard when it shows and sees every key first.
class TQVPickForm : public QDialog {
    Q_OBJECT
  public:
    TQVPickForm(QWidget* owner, const char* name);

    QLineEdit* Edit1;

    // The frame colour around the edit box and the list.
    void SetColor(TColor c);

    virtual void FormShow() {}
    void FormActivate();
    virtual void FormKeyPress(QChar& key) = 0;
    void Edit1Enter();
    virtual void Edit1KeyDown(uint16_t& key) = 0;
    // The key-down handler of the list.
    virtual void ListKeyDown(uint16_t& key) = 0;

  protected:
    // Places the list below the edit box.
    void SetList(QWidget* list);
    bool event(QEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

  private:
    QWidget* list_ = nullptr;
};

class Tfdropdown : public TQVPickForm {
    Q_OBJECT
  public:
    explicit Tfdropdown(TQVGeneralEdit* owner);

    QListWidget* ListBox1;

    void FormKeyPress(QChar& key) override;
    void Edit1Change();
    void Edit1KeyDown(uint16_t& key) override;
    void ListBox1Click();
    void ListBox1DblClick();
    void ListBox1KeyDown(uint16_t& key);
    void ListKeyDown(uint16_t& key) override { ListBox1KeyDown(key); }

  private:
    void selectItem(int index);
    QPointer<TQVGeneralEdit> owner_;
    bool selecting_ = false;   // the list's selection is set by code
    bool writingEdit_ = false; // the edit box shows the chosen item: no new search
};

// ASCII letters lowered, every other character as it is.
QString AsciiLowerCase(const QString& s);
