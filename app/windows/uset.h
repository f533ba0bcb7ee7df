// The settings window: whether chat logs are saved without asking.
#pragma once

#include <QDialog>

class QCheckBox;
class QPushButton;
class TSettings;
class UserInterface;

// Made once at start-up and kept until the program ends. Its check box edits the settings object:
// what it shows is the setting in force; it takes the settings file again at every showing and
// writes it at every closing.
class Tfset : public QDialog {
    Q_OBJECT
  public:
    Tfset(TSettings& settings, UserInterface& ui, QWidget* parent = nullptr);

    QCheckBox* ck_log;
    QPushButton* btnclose;

    void FormShow();
    void FormClose();
    void btncloseClick();

    void done(int r) override;

  protected:
    void showEvent(QShowEvent* e) override;

  private:
    TSettings& settings_;
    UserInterface& ui_;
    bool open_ = false; // shown and not yet closed
};

// Shows the settings window modally, or brings it to the front when it is already shown.
void ShowSettings(Tfset& window);
