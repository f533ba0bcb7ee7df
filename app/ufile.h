// The About window.
#pragma once

#include <QDialog>
#include <QPointer>

class QLabel;
class QPushButton;

class Tfabout : public QDialog {
    Q_OBJECT
  public:
    explicit Tfabout(QWidget* parent = nullptr);
    ~Tfabout() override;

    // The window it shows over (the main window, connected at start-up); the screen without one.
    QPointer<QWidget> over;

    QLabel* lb_name;
    QLabel* lb_text;
    QPushButton* btn_close;

    void btn_closeClick();

  protected:
    void showEvent(QShowEvent* e) override;
};

// The About window of the run, made at start-up.
extern Tfabout* fabout;

// Shows the About window of the run modally, unless it is already visible.
void ShowAbout();
