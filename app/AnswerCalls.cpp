/*
 * Runs answer calls on worker threads fed by two deques, friends' and others', under one mutex.
 * Announced and Probe go through queue, which builds the call with makeCall_, enqueues it and adds
 * a worker when needed. work takes friends' jobs first, and others' only while fewer than
 * kMaxOtherWorkers of them run. Each outcome is posted to receiver_ and handled by finished, which
 * updates the back-off and the unanswered list and runs the waiters kept in pending_. pending_,
 * backoff_ and unanswered_ are used outside the mutex.
 */
#include "AnswerCalls.h"

#include "AppLog.h"

#include <algorithm>

TAnswerCalls::TAnswerCalls(MakeCall makeCall) : makeCall_(std::move(makeCall)) {}

TAnswerCalls::~TAnswerCalls() {
    {
        // Queues are cleared under the lock, so no worker takes another job. stop_ then ends the
        // calls under way at their next wait, and every worker is woken and joined.
        std::lock_guard l(m_);
        stopping_ = true;
        friends_.clear();
        others_.clear();
    }
    stop_.Signal();
    wake_.notify_all();
    for (std::thread& t : workers_)
        t.join();
}

bool TAnswerCalls::Announced(const std::string& ip, bool listed) {
    if (pending_.count(ip) || !backoff_.MayCall(ip, Clock::now()))
        return false;
    // A listed address that failed or was dropped lately still goes in the others' lane.
    const Lane lane = listed && !unanswered_.count(ip) ? Lane::Friend : Lane::Other;
    if (queue(ip, lane, false))
        return true;
    if (lane == Lane::Other)
        noteUnanswered(ip); // no room: it goes on waiting behind friends
    return false;
}

bool TAnswerCalls::Probe(const std::string& ip, QObject* context, Done done, bool first) {
    if (!pending_.count(ip) && !backoff_.MayCall(ip, Clock::now())) {
        // With no call to share and the back-off still running, done(false) is still delivered
        // later, queued like a real outcome, and true is returned.
        QMetaObject::invokeMethod(
            &receiver_,
            [context = QPointer<QObject>(context), done = std::move(done)] {
                if (context && done)
                    done(false);
            },
            Qt::QueuedConnection);
        return true;
    }
    if (pending_.count(ip)) {
        // A call to ip that still waits among the other addresses' goes first from now on.
        std::lock_guard l(m_);
        auto it = std::find_if(others_.begin(), others_.end(), [&](const Job& j) { return j.ip == ip; });
        if (it != others_.end()) {
            Job job = std::move(*it);
            others_.erase(it);
            if (first)
                friends_.push_front(std::move(job));
            else
                friends_.push_back(std::move(job));
            wake_.notify_all();
        }
    } else if (!queue(ip, Lane::Friend, first)) {
        return false;
    }
    // All waiters on ip share the one call, and finished runs each of them.
    pending_[ip].push_back({context, std::move(done)});
    return true;
}

bool TAnswerCalls::dropOldestOther() {
    if (others_.empty())
        return false;
    // The job is posted as not made, so finished releases its back-off and notes the address as
    // unanswered.
    const std::string ip = others_.front().ip;
    others_.pop_front();
    QMetaObject::invokeMethod(
        &receiver_, [this, ip] { finished(ip, false, false, {}); }, Qt::QueuedConnection);
    return true;
}

void TAnswerCalls::dropExpired(Clock::time_point now) {
    // others_ is in queue order, so the expired jobs sit at its front.
    while (!others_.empty() && now - others_.front().queued > kMaxOtherWait)
        dropOldestOther();
}

bool TAnswerCalls::queue(const std::string& ip, Lane lane, bool first) {
    // makeCall_ runs on the calling thread, outside the lock. An empty Call queues nothing.
    Call call = makeCall_ ? makeCall_(ip) : Call();
    if (!call)
        return false;
    {
        std::lock_guard l(m_);
        if (stopping_)
            return false;
        const auto now = Clock::now();
        dropExpired(now);
        // Full: a friend's call takes the place of the oldest other call; another waits no place.
        if (friends_.size() + others_.size() >= kMaxQueuedAnswers &&
            (lane == Lane::Other || !dropOldestOther()))
            return false;
        Job job{ip, std::move(call), now};
        if (lane == Lane::Other)
            others_.push_back(std::move(job));
        else if (first)
            friends_.push_front(std::move(job));
        else
            friends_.push_back(std::move(job));
        // A new worker when the calls that may be taken outnumber the workers that wait (a woken
        // worker counts as waiting until it has taken its call); they stay until the end, waiting
        // without cost.
        const size_t otherRoom = kMaxOtherWorkers - std::min(othersRunning_, kMaxOtherWorkers);
        const size_t takeable = friends_.size() + std::min(others_.size(), otherRoom);
        if (takeable > idle_ && workers_.size() < kMaxAnswerWorkers)
            workers_.emplace_back([this] { work(); });
    }
    wake_.notify_all();
    // Both happen only after the job is queued. pending_[ip] makes an empty waiter list, which
    // marks ip as under way for Announced and Probe.
    backoff_.Started(ip);
    pending_[ip];
    return true;
}

void TAnswerCalls::work() {
    std::unique_lock l(m_);
    for (;;) {
        // idle_ counts the workers inside the wait, which queue compares with the takeable jobs.
        ++idle_;
        wake_.wait(l, [this] {
            return stopping_ || !friends_.empty() || (!others_.empty() && othersRunning_ < kMaxOtherWorkers);
        });
        --idle_;
        if (stopping_)
            return;
        dropExpired(Clock::now());
        const bool other = friends_.empty();
        // The wait may end on a job another worker took first, or dropExpired may have emptied
        // others_; in either case the worker waits again.
        if (other && (others_.empty() || othersRunning_ >= kMaxOtherWorkers))
            continue;
        std::deque<Job>& from = other ? others_ : friends_;
        Job job = std::move(from.front());
        from.pop_front();
        if (other)
            ++othersRunning_;
        // The call runs unlocked, so queue and the other workers go on meanwhile.
        l.unlock();
        std::string result;
        try {
            result = job.call(stop_.Fd());
        } catch (const std::exception& e) {
            result = e.what();
        } catch (...) {
            result = "an exception that is no std::exception";
        }
        // Only an empty result counts as answered. An exception's text counts as a failure.
        const bool answered = result.empty();
        QMetaObject::invokeMethod(
            &receiver_, [this, ip = job.ip, answered, result] { finished(ip, true, answered, result); },
            Qt::QueuedConnection);
        l.lock();
        if (other) {
            --othersRunning_;
            if (!others_.empty())
                wake_.notify_all(); // a worker that waits may take the next other call now
        }
    }
}

void TAnswerCalls::noteUnanswered(const std::string& ip) {
    // Each note gets a rising counter. Past kMaxUnansweredAddresses, a linear search removes the
    // entry with the smallest counter, the least recently noted.
    unanswered_[ip] = ++unansweredCount_;
    if (unanswered_.size() <= kMaxUnansweredAddresses)
        return;
    auto oldest = std::min_element(unanswered_.begin(), unanswered_.end(),
                                   [](const auto& a, const auto& b) { return a.second < b.second; });
    unanswered_.erase(oldest);
}

void TAnswerCalls::finished(const std::string& ip, bool made, bool answered, const std::string& result) {
    if (!made) {
        // Not made: no back-off, but the address goes on waiting behind friends.
        backoff_.Finished(ip, true, Clock::now());
        noteUnanswered(ip);
        // With kMaxQueuedAnswers at 64, the 1st, 65th, 129th and later drops are logged.
        if (++dropped_ % kMaxQueuedAnswers == 1)
            qCInfo(lcNet) << "answer call to" << ip.c_str()
                          << "dropped unmade: it waited behind friends' calls;" << dropped_ << "so far";
    } else {
        backoff_.Finished(ip, answered, Clock::now());
        if (answered) {
            unanswered_.erase(ip);
        } else {
            noteUnanswered(ip);
            qCInfo(lcNet) << "answer call to" << ip.c_str() << "failed:" << result.c_str();
        }
    }
    auto it = pending_.find(ip);
    if (it == pending_.end())
        return;
    // The waiters are moved out and the entry erased before any done runs, so a done that probes
    // ip again starts a fresh call.
    std::vector<Waiter> waiters = std::move(it->second);
    pending_.erase(it);
    for (Waiter& w : waiters)
        if (w.context && w.done)
            w.done(answered);
}
