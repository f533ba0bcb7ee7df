// The About window.
#pragma once

#include <QDialog>

class QLabel;
class QPushButton;

class Tfabout : public QDialog {
    Q_OBJECT
  public:
    explicit Tfabout(QWidget* parent = nullptr);
    ~Tfabout() override;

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
