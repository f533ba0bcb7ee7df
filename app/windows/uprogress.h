// The progress window shown while a file is being sent: the file and the peer, the bar, and 取消.
#pragma once

#include <QDialog>

#include <functional>

class QLabel;
class QProgressBar;
class QPushButton;

class Tfprogress : public QDialog {
    Q_OBJECT
  public:
    explicit Tfprogress(QWidget* parent = nullptr);

    QLabel* lb_file;
    QProgressBar* ProgressBar1;
    QPushButton* btn_cancel;

    // What goes where (the file and the peer), and what 取消 does. The window takes the user's
    // input while the call waits; Escape and its close are 取消 too.
    void SetTransfer(const QString& text, std::function<void()> cancel);
    // Range 0..total, value transferred; repainted at once (the event loop is not running).
    void SetProgress(int64_t transferred, int64_t total);

  protected:
    void reject() override;
    void closeEvent(QCloseEvent* e) override;

  private:
    void cancelClick();

    std::function<void()> cancel_;
};
