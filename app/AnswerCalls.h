// The answer calls of the presence handshake, off the GUI thread: a small bounded set of worker
// threads makes them, at most one at a time per address, with the back-off of TAnswerBackoff and a
// bounded queue. Their outcome comes back to the GUI thread as a queued event.
#pragma once

#include "OffGuiCall.h"
#include "Presence.h"

#include <QObject>
#include <QPointer>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class TAnswerCalls {
  public:
    // Worker threads at most, and calls waiting for one at most.
    static constexpr size_t kMaxAnswerWorkers = 4;
    static constexpr size_t kMaxQueuedAnswers = 64;

    // One call, run on a worker: "" when the peer answered, else the failure. It is ended at its
    // next wait once stopFd becomes readable (THTTPClient::CancelFd).
    using Call = std::function<std::string(int stopFd)>;
    // Prepares the call to an address, on the GUI thread (it takes there what it needs of the GUI
    // thread's state, such as the own identity).
    using MakeCall = std::function<Call(const std::string& peerIp)>;
    // What a caller learns: whether the address answered. Runs on the GUI thread.
    using Done = std::function<void(bool answered)>;

    explicit TAnswerCalls(MakeCall makeCall);
    // Calls not yet made are dropped, those under way ended; the workers are joined.
    ~TAnswerCalls();
    TAnswerCalls(const TAnswerCalls&) = delete;
    TAnswerCalls& operator=(const TAnswerCalls&) = delete;

    // The answer call after an "on" from ip, queued; false when none is made: a call to ip is under
    // way or waiting, one failed less than the back-off ago, or the queue is full. A failure is
    // logged; the result is not used otherwise.
    bool Announced(const std::string& ip);

    // Whether ip answers the call: done(answered) runs later on the GUI thread, unless context is gone
    // by then. A call to ip already waiting or under way is shared rather than repeated; within the
    // back-off of a failure the answer is false without a call. False (and done is never run) when
    // the queue is full.
    bool Probe(const std::string& ip, QObject* context, Done done);

    // Calls waiting or under way (GUI thread).
    size_t Pending() const { return pending_.size(); }

  private:
    struct Waiter {
        QPointer<QObject> context;
        Done done;
    };
    struct Job {
        std::string ip;
        Call call;
    };
    // Queues a call to ip unless one is pending; false when the queue is full.
    bool queue(const std::string& ip);
    void work();
    void finished(const std::string& ip, bool answered, const std::string& result);

    MakeCall makeCall_;
    QObject receiver_; // on the GUI thread: the workers' results arrive here
    TCallStop stop_;
    // GUI thread only:
    TAnswerBackoff backoff_;
    std::map<std::string, std::vector<Waiter>> pending_; // ip -> who waits for its call's end
    // Shared with the workers:
    std::mutex m_;
    std::condition_variable wake_;
    std::deque<Job> queue_;
    std::vector<std::thread> workers_;
    size_t idle_ = 0;
    bool stopping_ = false;
};
