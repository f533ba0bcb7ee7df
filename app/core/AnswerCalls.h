// The answer calls of the presence handshake, off the GUI thread: a small bounded set of worker
// threads makes them, at most one at a time per address, with the back-off of TAnswerBackoff and a
// bounded queue. Their outcome comes back to the GUI thread as a queued event.
//
// The workers are shared by every host on the segment, so calls to friends go first: a call to a
// friend's address whose last call did not fail (and every probe of a row's address) goes before
// calls to other addresses, which hold at most kStrangerAnswerWorkers of the workers together, wait
// a bounded time and are the first dropped from a full queue. Hosts that never answer, or do not
// exist, delay no friend. Only a call that was made decides a probe: one dropped unmade is made
// again, ahead of the others.
#pragma once

#include "Limits.h"
#include "OffGuiCall.h"
#include "Presence.h"

#include <QObject>
#include <QPointer>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class TAnswerCalls {
  public:
    using Clock = std::chrono::steady_clock;

    // Worker threads at most, and calls waiting for one at most.
    static constexpr size_t kMaxAnswerWorkers = ::kMaxAnswerWorkers;
    static constexpr size_t kMaxQueuedAnswers = 64;
    // Workers that calls to other addresses hold at once: the rest is always there for friends.
    static constexpr size_t kMaxOtherWorkers = kStrangerAnswerWorkers;
    // The longest a call to another address waits for a worker; past it, it is dropped, not made.
    static constexpr std::chrono::milliseconds kMaxOtherWait{2000};
    // Addresses whose last call was made and failed, remembered (the oldest forgotten first).
    static constexpr size_t kMaxUnansweredAddresses = 4096;
    // The connect deadline of an answer call: a host of the segment accepts within milliseconds, and
    // one that does not exist fails within it.
    static constexpr int kConnectTimeoutMs = 1000;

    // One call, run on a worker: "" when the peer answered, else the failure. It is ended at its
    // next wait once stopFd becomes readable (THTTPClient::CancelFd).
    using Call = std::function<std::string(int stopFd)>;
    // Prepares the call to an address, on the GUI thread (it takes there what it needs of the GUI
    // thread's state, such as the own identity).
    using MakeCall = std::function<Call(const std::string& peerIp)>;
    // What a caller learns: whether the address answered. Runs on the GUI thread.
    using Done = std::function<void(bool answered)>;
    // The end of every call to ip, on the GUI thread, after what waited for it has learnt it: made
    // (answered, or failed), or dropped unmade.
    using Ended = std::function<void(const std::string& ip, bool made, bool answered)>;

    explicit TAnswerCalls(MakeCall makeCall);
    // Calls not yet made are dropped, those under way ended; the workers are joined.
    ~TAnswerCalls();
    TAnswerCalls(const TAnswerCalls&) = delete;
    TAnswerCalls& operator=(const TAnswerCalls&) = delete;

    // Told of the end of every call (GUI thread); set before the first call.
    Ended ended;

    // The answer call after an "on" from ip, queued; listed: ip is a friend's address (the call goes
    // first unless ip's last call failed). False when none is queued: a call to ip is under way or
    // waiting, one failed less than the back-off ago (unless afterBackoff: then it is made once the
    // back-off is over), or the queue is full of calls that go before it. A failure is logged.
    bool Announced(const std::string& ip, bool listed = true, bool afterBackoff = false);

    // Whether ip (a friend row's address) answers the call: done(answered) runs later on the GUI
    // thread, unless context is gone by then, once a call to ip has been made. A call to ip already
    // waiting or under way is shared rather than repeated (and goes first from then on); within the
    // back-off of a failure the answer is false without a call. first: ahead of every call waiting.
    // False (and done is never run) when the queue is full.
    bool Probe(const std::string& ip, QObject* context, Done done, bool first = false);

    // The host at ip reached the run with a call of its own: a failure of an earlier call to it is
    // forgotten (no back-off, and it goes first again when it is a friend's).
    void Heard(const std::string& ip);

    // Whether a call to ip is waiting or under way (GUI thread).
    bool Calling(const std::string& ip) const { return pending_.count(ip) != 0; }
    // Calls waiting or under way (GUI thread).
    size_t Pending() const { return pending_.size(); }
    // Calls to other addresses dropped so far, unmade (GUI thread).
    uint64_t Dropped() const { return dropped_; }

  private:
    struct Waiter {
        QPointer<QObject> context;
        Done done;
    };
    struct Job {
        std::string ip;
        Call call;
        Clock::time_point due; // not made before; a call to another address waits from then on
    };
    enum class Lane { Friend, Other };
    // Queues a call to ip; false when the queue is full (bounded) or the calls are ending.
    bool queue(const std::string& ip, Lane lane, bool first, Clock::time_point due, bool bounded = true);
    // The oldest call to another address that waits, dropped; false when there is none. Under m_.
    bool dropOldestOther();
    // The calls to other addresses that waited too long, dropped. Under m_.
    void dropExpired(Clock::time_point now);
    // The next call a worker may make now, taken from the queue; false when none. Under m_.
    bool take(Clock::time_point now, Job& job, bool& other);
    // When a call waiting is due next (max: none). Under m_.
    Clock::time_point nextDue(Clock::time_point now) const;
    void work();
    // On the GUI thread: a call's end (made: answered or failed with result; or dropped unmade).
    void finished(const std::string& ip, bool made, bool answered, const std::string& result);
    void noteUnanswered(const std::string& ip);

    MakeCall makeCall_;
    QObject receiver_; // on the GUI thread: the workers' results arrive here
    TCallStop stop_;
    // GUI thread only:
    TAnswerBackoff backoff_;
    std::map<std::string, std::vector<Waiter>> pending_; // ip -> who waits for its call's end
    std::map<std::string, uint64_t> unanswered_;         // ip -> when (in order) its call last failed
    uint64_t unansweredCount_ = 0;
    uint64_t dropped_ = 0;
    // Shared with the workers:
    std::mutex m_;
    std::condition_variable wake_;
    std::deque<Job> friends_, others_;
    size_t othersRunning_ = 0;
    std::vector<std::thread> workers_;
    size_t idle_ = 0;
    bool stopping_ = false;
};
