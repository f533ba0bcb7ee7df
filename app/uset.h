// The settings window: whether chat logs are saved without asking.
#pragma once

#include <QDialog>
#include <QString>

class QCheckBox;
class QPushButton;

// The settings file's section and key of automatic saving.
inline constexpr const char* kSettingsSection = "talvik";
inline constexpr const char* kSaveChatLogKey = "savechatlog";

// Whether chat logs are saved without asking: the one place the exit and the chat windows read it.
// The settings window's check box while that window exists, else the settings file.
bool AutoSaveChatLog();

// The value stored in the settings file of a program folder; on when the file or the value is missing.
bool ReadSaveChatLog(const QString& programFolder);

// Made once at start-up and kept until the program ends; the check box is the setting. It reads the
// settings file when it is made and at every showing, and writes it at every closing.
class Tfset : public QDialog {
    Q_OBJECT
  public:
    explicit Tfset(QWidget* parent = nullptr);
    ~Tfset() override;

    QCheckBox* ck_log;
    QPushButton* btnclose;

    void FormShow();
    void FormClose();
    void btncloseClick();

    void done(int r) override;

  protected:
    void showEvent(QShowEvent* e) override;

  private:
    void readSetting();
    bool open_ = false; // shown and not yet closed
};

// The settings window of the run, made at start-up.
extern Tfset* fset;

// Shows the settings window of the run modally.
void ShowSettings();
