// Turns SIGTERM and SIGINT into a Qt signal on the GUI thread (self-pipe), so the program can
// end through its normal exit path.
#pragma once

#include <QObject>

class QSocketNotifier;

class ShutdownSignals : public QObject {
    Q_OBJECT
  public:
    explicit ShutdownSignals(QObject* parent = nullptr);
    ~ShutdownSignals() override;

  signals:
    void requested(int signo);

  private:
    QSocketNotifier* notifier_ = nullptr;
};
