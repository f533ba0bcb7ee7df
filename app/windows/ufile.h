// The About window.
#pragma once

#include <QDialog>
#include <QPointer>

class QLabel;
class QPushButton;

class Tfabout : public QDialog {
    Q_OBJECT
  public:
    // over: the window it shows over (the main window); the screen without one.
    explicit Tfabout(QWidget* over = nullptr, QWidget* parent = nullptr);

    QPointer<QWidget> over;

    QLabel* lb_name;
    QLabel* lb_text;
    QPushButton* btn_close;

    void btn_closeClick();

  protected:
    void showEvent(QShowEvent* e) override;
};

// Shows the About window modally, unless it is already visible.
void ShowAbout(Tfabout& window);
