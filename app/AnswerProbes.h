// Answer calls made off the GUI thread: a few at once, each with a channel of its own; the outcome
// comes back on the thread that owns this object.
#pragma once

#include <QObject>
#include <QThreadPool>

#include <cstdint>
#include <functional>
#include <string>

class TAnswerProbes : public QObject {
  public:
    static constexpr int kMaxRunning = 4;

    explicit TAnswerProbes(uint16_t port, QObject* parent = nullptr);
    // Waits for the calls still running, each within its deadline.
    ~TAnswerProbes() override;

    // get_answer to peerIp as this host (hostinfo, read now); answered(ok) runs later on this
    // object's thread, unless it is gone by then.
    void Call(const std::string& peerIp, std::function<void(bool ok)> answered);

  private:
    uint16_t port_;
    QThreadPool pool_;
};
