/*
 * Runs answer calls on worker threads while everything callers see stays on the GUI thread.
 * Announced and Probe go through queue, which builds the call with makeCall_, puts a Job in
 * friends_ or others_ under m_, and starts a worker when needed. work takes due jobs, friends_
 * first, runs them without the lock and posts the result to receiver_. There finished updates the
 * back-off, runs the waiters in pending_ and tells ended. pending_ gets its entry in queue and
 * loses it only in finished, so Announced and Probe never start a second call to a busy address.
 */
#include "AnswerCalls.h"

#include "AppLog.h"

#include <algorithm>

TAnswerCalls::TAnswerCalls(MakeCall makeCall) : makeCall_(std::move(makeCall)) {}

// The queues are emptied under the lock before the signal, so no worker takes a new call. stop_
// ends the calls under way, and notify_all wakes idle workers to see stopping_.
TAnswerCalls::~TAnswerCalls() {
    {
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

bool TAnswerCalls::Announced(const std::string& ip, bool listed, bool afterBackoff) {
    if (pending_.count(ip))
        return false;
    const auto now = Clock::now();
    auto due = now;
    if (!backoff_.MayCall(ip, now)) {
        const auto retry = backoff_.RetryAt(ip);
        if (!afterBackoff || !retry)
            return false;
        // For example, with a retry due in five seconds the job is queued now with that due time,
        // and a worker waits until then.
        due = *retry; // made once the back-off is over
    }
    // A friend's address whose last made call failed goes to the Other lane, so a friend's host
    // that is away cannot hold the friends' workers.
    const Lane lane = listed && !unanswered_.count(ip) ? Lane::Friend : Lane::Other;
    return queue(ip, lane, false, due);
}

void TAnswerCalls::Heard(const std::string& ip) {
    unanswered_.erase(ip);
    const auto now = Clock::now();
    // With no call pending only the back-off is reset; otherwise jobs put off by the back-off
    // become due now and are marked started, as queue does for calls due at once.
    if (!pending_.count(ip)) {
        backoff_.Finished(ip, true, now);
        return;
    }
    // A call put off by the back-off is made now.
    bool advanced = false;
    {
        std::lock_guard l(m_);
        for (std::deque<Job>* q : {&friends_, &others_})
            for (Job& j : *q)
                if (j.ip == ip && j.due > now) {
                    j.due = now;
                    advanced = true;
                }
    }
    if (!advanced)
        return;
    backoff_.Started(ip);
    wake_.notify_all();
}

bool TAnswerCalls::Probe(const std::string& ip, QObject* context, Done done, bool first) {
    const auto now = Clock::now();
    // Within the back-off of a failed call (a call waiting for its end included), that failure is
    // the answer.
    if (const auto retry = backoff_.RetryAt(ip); retry && *retry > now) {
        // Even this verdict arrives through receiver_, so done always runs after Probe has
        // returned, and only if context still lives.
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
        // Only others_ is searched; a job already in friends_ or running needs no move. The moved
        // job keeps its due time.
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
    } else if (!queue(ip, Lane::Friend, first, now)) {
        return false;
    }
    // The waiter is added only after a call is known to exist, so a false return never leaves done
    // stored.
    pending_[ip].push_back({context, std::move(done)});
    return true;
}

bool TAnswerCalls::dropOldestOther() {
    if (others_.empty())
        return false;
    const std::string ip = others_.front().ip;
    others_.pop_front();
    // finished is posted rather than called: this runs under m_, and finished may call queue,
    // which locks m_ again.
    QMetaObject::invokeMethod(
        &receiver_, [this, ip] { finished(ip, false, false, {}); }, Qt::QueuedConnection);
    return true;
}

void TAnswerCalls::dropExpired(Clock::time_point now) {
    for (auto it = others_.begin(); it != others_.end();) {
        // The wait is measured from due, so a call put off by the back-off starts counting only
        // once it may be made.
        if (now - it->due <= kMaxOtherWait) {
            ++it;
            continue;
        }
        QMetaObject::invokeMethod(
            &receiver_, [this, ip = it->ip] { finished(ip, false, false, {}); }, Qt::QueuedConnection);
        it = others_.erase(it);
    }
}

bool TAnswerCalls::queue(const std::string& ip, Lane lane, bool first, Clock::time_point due, bool bounded) {
    // makeCall_ runs on the GUI thread before the lock is taken; an empty Call queues nothing.
    Call call = makeCall_ ? makeCall_(ip) : Call();
    if (!call)
        return false;
    const auto now = Clock::now();
    {
        std::lock_guard l(m_);
        if (stopping_)
            return false;
        dropExpired(now);
        // Full: a friend's call takes the place of the oldest other call; another waits no place.
        if (bounded && friends_.size() + others_.size() >= kMaxQueuedAnswers &&
            (lane == Lane::Other || !dropOldestOther()))
            return false;
        Job job{ip, std::move(call), due};
        if (lane == Lane::Other)
            others_.push_back(std::move(job));
        else if (first)
            friends_.push_front(std::move(job));
        else
            friends_.push_back(std::move(job));
        // A new worker when the calls that may be taken now outnumber the workers that wait (a
        // woken worker counts as waiting until it has taken its call), and one for calls due later;
        // they stay until the end, waiting without cost.
        auto dueNow = [now](const std::deque<Job>& q) {
            return size_t(std::count_if(q.begin(), q.end(), [now](const Job& j) { return j.due <= now; }));
        };
        // min keeps the subtraction from wrapping. When othersRunning_ reaches kMaxOtherWorkers,
        // otherRoom is 0 and due other calls no longer ask for a new worker.
        const size_t otherRoom = kMaxOtherWorkers - std::min(othersRunning_, kMaxOtherWorkers);
        const size_t takeable = dueNow(friends_) + std::min(dueNow(others_), otherRoom);
        if ((takeable > idle_ || workers_.empty()) && workers_.size() < kMaxAnswerWorkers)
            workers_.emplace_back([this] { work(); });
    }
    wake_.notify_all();
    if (due <= now)
        backoff_.Started(ip); // a call put off keeps the failure that put it off
    // An empty waiter list marks ip as busy for Calling, Pending and the checks in Announced and
    // Probe, even when nobody waits.
    pending_[ip];
    return true;
}

bool TAnswerCalls::take(Clock::time_point now, Job& job, bool& other) {
    auto takeFrom = [&](std::deque<Job>& q) {
        // The first due job in queue order is taken; jobs not yet due are skipped, so a put-off
        // call holds back none behind it.
        auto it = std::find_if(q.begin(), q.end(), [now](const Job& j) { return j.due <= now; });
        if (it == q.end())
            return false;
        job = std::move(*it);
        q.erase(it);
        return true;
    };
    if (takeFrom(friends_)) {
        other = false;
        return true;
    }
    if (othersRunning_ < kMaxOtherWorkers && takeFrom(others_)) {
        other = true;
        return true;
    }
    return false;
}

TAnswerCalls::Clock::time_point TAnswerCalls::nextDue(Clock::time_point now) const {
    // max means nothing is scheduled, and the worker then waits without a deadline until notified.
    auto next = Clock::time_point::max();
    for (const std::deque<Job>* q : {&friends_, &others_})
        for (const Job& j : *q)
            if (j.due > now)
                next = std::min(next, j.due);
    return next;
}

void TAnswerCalls::work() {
    std::unique_lock l(m_);
    for (;;) {
        Job job;
        bool other = false;
        // idle_ counts a worker from entering the wait loop until it takes a job, which matches
        // the estimate queue uses to start workers.
        ++idle_;
        for (;;) {
            if (stopping_)
                return;
            const auto now = Clock::now();
            dropExpired(now);
            if (take(now, job, other))
                break;
            const auto next = nextDue(now);
            if (next == Clock::time_point::max())
                wake_.wait(l);
            else
                wake_.wait_until(l, next);
        }
        --idle_;
        if (other)
            ++othersRunning_;
        // The lock is released for the call so the GUI thread can keep queueing; stop_ can still
        // end the call.
        l.unlock();
        std::string result;
        try {
            result = job.call(stop_.Fd());
        } catch (const std::exception& e) {
            result = e.what();
        } catch (...) {
            result = "an exception that is no std::exception";
        }
        // An empty result means the peer answered; an exception's text counts as the failure.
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
    // Each failure gets a rising stamp; only when over the bound is the smallest stamp found by a
    // linear scan and dropped.
    unanswered_[ip] = ++unansweredCount_;
    if (unanswered_.size() <= kMaxUnansweredAddresses)
        return;
    auto oldest = std::min_element(unanswered_.begin(), unanswered_.end(),
                                   [](const auto& a, const auto& b) { return a.second < b.second; });
    unanswered_.erase(oldest);
}

void TAnswerCalls::finished(const std::string& ip, bool made, bool answered, const std::string& result) {
    auto it = pending_.find(ip);
    if (!made) {
        // Logs the first drop and then every kMaxQueuedAnswers-th: drops 1, 65, 129 and so on,
        // with the bound at 64.
        if (++dropped_ % kMaxQueuedAnswers == 1)
            qCInfo(lcNet) << "answer call to" << ip.c_str()
                          << "dropped unmade: it waited behind friends' calls;" << dropped_ << "so far";
        // A call dropped unmade is no answer: what waits for one has it made, ahead of the others.
        const bool waited = it != pending_.end() && std::any_of(it->second.begin(), it->second.end(),
                                                                [](const Waiter& w) { return w.context; });
        // The job is queued again unbounded, on the Friend lane and in front, so the pending_
        // entry and its waiters stay. If queue fails, the call ends unmade below.
        if (waited && queue(ip, Lane::Friend, true, Clock::now(), false))
            return;
        backoff_.Finished(ip, true, Clock::now()); // not made: no back-off
    } else {
        backoff_.Finished(ip, answered, Clock::now());
        if (answered) {
            unanswered_.erase(ip);
        } else {
            noteUnanswered(ip);
            qCInfo(lcNet) << "answer call to" << ip.c_str() << "failed:" << result.c_str();
        }
    }
    if (it != pending_.end()) {
        // The waiters are moved out and the entry erased before any done runs, so a done that
        // probes ip again starts a fresh entry.
        std::vector<Waiter> waiters = std::move(it->second);
        pending_.erase(it);
        if (made)
            for (Waiter& w : waiters)
                if (w.context && w.done)
                    w.done(answered);
    }
    if (ended)
        ended(ip, made, answered);
}
