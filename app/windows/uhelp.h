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

    QPlainTextEdit* Memo1;
};

// Shows the help window: modally, or without waiting (the chat window's menu).
void ShowHelp(Tfhelp& window, bool modal);
