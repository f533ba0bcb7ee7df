// The progress window shown while a file is being sent.
#pragma once

#include <QDialog>

class QProgressBar;

class Tfprogress : public QDialog {
    Q_OBJECT
  public:
    explicit Tfprogress(QWidget* parent = nullptr);

    QProgressBar* ProgressBar1;

    // Range 0..total, value transferred; repainted at once (the event loop is not running).
    void SetProgress(int64_t transferred, int64_t total);
};
