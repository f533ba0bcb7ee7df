// The probe timer, which calls its tick every interval (at least 100 ms) on its own thread, and
// what probing on that thread shares with the owner.
#pragma once

#include "NetLog.h"
#include "uROTransportChannel.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

class TROProbeTimer {
  public:
    TROProbeTimer(std::function<void()> aTick, uint32_t anInterval) : tick_(std::move(aTick)) {
        SetInterval(anInterval);
        thread_ = std::thread([this] { run(); });
    }
    ~TROProbeTimer() {
        {
            std::lock_guard l(m_);
            stop_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }
    void SetInterval(uint32_t anInterval) {
        {
            std::lock_guard l(m_);
            interval_ = std::max<uint32_t>(anInterval, 100);
        }
        cv_.notify_all();
    }

  private:
    void run() {
        std::unique_lock l(m_);
        for (;;) {
            auto due = std::chrono::steady_clock::now() + std::chrono::milliseconds(interval_);
            uint32_t armed = interval_;
            cv_.wait_until(l, due, [&] { return stop_ || interval_ != armed; });
            if (stop_)
                return;
            if (interval_ != armed)
                continue; // start over with the new interval
            l.unlock();
            try {
                tick_();
            } catch (...) { // the next tick probes again
                NetLog("remote call: probing the servers failed: " + CurrentExceptionText());
            }
            l.lock();
        }
    }

    std::function<void()> tick_;
    std::thread thread_;
    std::mutex m_;
    std::condition_variable cv_;
    uint32_t interval_ = 100;
    bool stop_ = false;
};

// What the owner's thread and the timer's thread exchange for unsynchronized probing.
struct TROTransportChannel::ProbeShare {
    std::mutex m;
    TROServerLocatorCollection copy;              // what the next round probes
    std::vector<const TROServerLocator*> origins; // the owner's item of each copy
    struct Result {
        const TROServerLocator* origin;
        std::string uri; // told apart from a later item at the same address
        bool enabled;
    };
    std::vector<Result> results; // not yet taken by the owner
};
