// Calls its tick every interval (at least 100 ms) on its own thread.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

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
            } catch (...) {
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
