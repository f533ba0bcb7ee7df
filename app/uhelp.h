// The help window: a fixed text.
#pragma once

#include <QDialog>
#include <QStringList>

class QPlainTextEdit;

// The help text, line by line; its first line is empty.
QStringList HelpLines();

class Tfhelp : public QDialog {
    Q_OBJECT
  public:
    explicit Tfhelp(QWidget* parent = nullptr);
    ~Tfhelp() override;

    QPlainTextEdit* Memo1;
};

// The help window of the run, made at start-up.
extern Tfhelp* fhelp;

// Shows the help window of the run: modally, or without waiting (the chat window's menu).
void ShowHelp(bool modal);
