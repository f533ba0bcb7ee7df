#include "AnswerCalls.h"

#include "AppLog.h"

TAnswerCalls::TAnswerCalls(MakeCall makeCall) : makeCall_(std::move(makeCall)) {}

TAnswerCalls::~TAnswerCalls() {
    {
        std::lock_guard l(m_);
        stopping_ = true;
        queue_.clear();
    }
    stop_.Signal();
    wake_.notify_all();
    for (std::thread& t : workers_)
        t.join();
}

bool TAnswerCalls::Announced(const std::string& ip) {
    if (pending_.count(ip) || !backoff_.MayCall(ip, TAnswerBackoff::Clock::now()))
        return false;
    return queue(ip);
}

bool TAnswerCalls::Probe(const std::string& ip, QObject* context, Done done) {
    if (!pending_.count(ip) && !backoff_.MayCall(ip, TAnswerBackoff::Clock::now())) {
        QMetaObject::invokeMethod(
            &receiver_,
            [context = QPointer<QObject>(context), done = std::move(done)] {
                if (context && done)
                    done(false);
            },
            Qt::QueuedConnection);
        return true;
    }
    if (!pending_.count(ip) && !queue(ip))
        return false;
    pending_[ip].push_back({context, std::move(done)});
    return true;
}

bool TAnswerCalls::queue(const std::string& ip) {
    Call call = makeCall_ ? makeCall_(ip) : Call();
    if (!call)
        return false;
    {
        std::lock_guard l(m_);
        if (stopping_ || queue_.size() >= kMaxQueuedAnswers)
            return false;
        queue_.push_back({ip, std::move(call)});
        // A new worker when the calls waiting outnumber the workers that wait (a woken worker
        // counts as waiting until it has taken its call); they stay until the end, waiting without
        // cost.
        if (queue_.size() > idle_ && workers_.size() < kMaxAnswerWorkers)
            workers_.emplace_back([this] { work(); });
    }
    wake_.notify_one();
    backoff_.Started(ip);
    pending_[ip];
    return true;
}

void TAnswerCalls::work() {
    std::unique_lock l(m_);
    for (;;) {
        ++idle_;
        wake_.wait(l, [this] { return stopping_ || !queue_.empty(); });
        --idle_;
        if (stopping_)
            return;
        Job job = std::move(queue_.front());
        queue_.pop_front();
        l.unlock();
        std::string result;
        try {
            result = job.call(stop_.Fd());
        } catch (const std::exception& e) {
            result = e.what();
        } catch (...) {
            result = "error";
        }
        const bool answered = result.empty();
        QMetaObject::invokeMethod(
            &receiver_, [this, ip = job.ip, answered, result] { finished(ip, answered, result); },
            Qt::QueuedConnection);
        l.lock();
    }
}

void TAnswerCalls::finished(const std::string& ip, bool answered, const std::string& result) {
    backoff_.Finished(ip, answered, TAnswerBackoff::Clock::now());
    if (!answered)
        qCInfo(lcNet) << "answer call to" << ip.c_str() << "failed:" << result.c_str();
    auto it = pending_.find(ip);
    if (it == pending_.end())
        return;
    std::vector<Waiter> waiters = std::move(it->second);
    pending_.erase(it);
    for (Waiter& w : waiters)
        if (w.context && w.done)
            w.done(answered);
}
