// The answer calls on their workers, with calls that wait until the test lets them end: one per
// address, a bounded number at once and in the queue, the back-off, what a probe learns, and the end.
#include "AnswerCalls.h"

#include "Limits.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <semaphore>
#include <set>
#include <thread>

#include <poll.h>

using namespace testsupport;
using namespace std::chrono_literals;

namespace {

// Calls that wait until released (answering "" or "busy") or stopped.
struct HeldCalls {
    TCallStop release;
    std::atomic<bool> answer{true};
    std::atomic<int> running{0}, most{0}, made{0}, stopped{0};
    std::mutex m;
    std::multiset<std::string> ips;

    TAnswerCalls::MakeCall maker() {
        return [this](const std::string& ip) -> TAnswerCalls::Call {
            return [this, ip](int stopFd) -> std::string {
                {
                    std::lock_guard l(m);
                    ips.insert(ip);
                }
                ++made;
                const int now = ++running;
                for (int seen = most; now > seen && !most.compare_exchange_weak(seen, now);)
                    ;
                pollfd p[2] = {{release.Fd(), POLLIN, 0}, {stopFd, POLLIN, 0}};
                ::poll(p, 2, 30000);
                --running;
                if (p[1].revents) {
                    ++stopped;
                    return "Call cancelled.";
                }
                return answer ? "" : "busy";
            };
        };
    }
    size_t callsTo(const std::string& ip) {
        std::lock_guard l(m);
        return ips.count(ip);
    }
};

std::string address(size_t i) {
    return "10.1." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1);
}

} // namespace

TEST(AnswerCalls, OneCallPerAddressABoundedNumberAtOnceAndABoundedQueue) {
    HeldCalls held;
    auto calls = std::make_unique<TAnswerCalls>(held.maker());
    EXPECT_TRUE(calls->Announced("10.0.0.7"));
    EXPECT_FALSE(calls->Announced("10.0.0.7")) << "a call to that address is waiting or under way";
    const size_t room = TAnswerCalls::kMaxAnswerWorkers + TAnswerCalls::kMaxQueuedAnswers;
    ASSERT_TRUE(waitUntil([&] { return held.running == 1; }));
    for (size_t i = 1; i < TAnswerCalls::kMaxAnswerWorkers; ++i)
        EXPECT_TRUE(calls->Announced(address(i))) << i;
    ASSERT_TRUE(waitUntil([&] { return size_t(held.running) == TAnswerCalls::kMaxAnswerWorkers; }));
    for (size_t i = TAnswerCalls::kMaxAnswerWorkers; i < room; ++i)
        EXPECT_TRUE(calls->Announced(address(i))) << i;
    EXPECT_FALSE(calls->Announced(address(room))) << "past the queue: no call";
    EXPECT_EQ(calls->Pending(), room);

    // The peers answer "busy": every call ends, none ran beside more than the workers, and each
    // address is held back for the back-off.
    held.answer = false;
    held.release.Signal();
    ASSERT_TRUE(waitUntil([&] { return calls->Pending() == 0; }, 10s));
    EXPECT_EQ(size_t(held.made), room);
    EXPECT_EQ(size_t(held.most), TAnswerCalls::kMaxAnswerWorkers);
    EXPECT_EQ(held.callsTo("10.0.0.7"), 1u);
    EXPECT_FALSE(calls->Announced("10.0.0.7"));
    EXPECT_TRUE(calls->Announced(address(room))) << "an address never called";

    // The end stops the calls under way at once.
    held.release.Reset();
    ASSERT_TRUE(calls->Announced("10.0.0.8"));
    ASSERT_TRUE(waitUntil([&] { return held.running >= 1; }));
    const auto t0 = std::chrono::steady_clock::now();
    calls.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
    EXPECT_GE(held.stopped, 1);
}

// Calls queued in one go, beside a worker that waits for work, each get a worker of their own up to
// the bound: a burst from one turn of the event loop never waits behind one slow call.
TEST(AnswerCalls, ABurstOfCallsBesideAnIdleWorkerRunsAtOnce) {
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        HeldCalls held;
        TAnswerCalls calls(held.maker());
        held.release.Signal();
        ASSERT_TRUE(calls.Announced("10.0.0.1"));
        ASSERT_TRUE(waitUntil([&] { return calls.Pending() == 0; })); // its worker waits again
        held.release.Reset();
        for (size_t i = 0; i < TAnswerCalls::kMaxAnswerWorkers; ++i)
            ASSERT_TRUE(calls.Announced(address(i)));
        EXPECT_TRUE(waitUntil([&] { return size_t(held.running) == TAnswerCalls::kMaxAnswerWorkers; }, 2s))
            << held.running;
        EXPECT_EQ(size_t(held.most), TAnswerCalls::kMaxAnswerWorkers);
        held.release.Signal();
        ASSERT_TRUE(waitUntil([&] { return calls.Pending() == 0; }));
    }
}

TEST(AnswerCalls, AProbeLearnsOnTheGuiThreadWhetherTheAddressAnswers) {
    HeldCalls held;
    TAnswerCalls calls(held.maker());
    struct Outcome {
        int runs = 0;
        bool answered = false;
        bool onGuiThread = false;
    };
    auto probe = [&](const std::string& ip, QObject* context, Outcome& out) {
        return calls.Probe(ip, context, [&out](bool answered) {
            ++out.runs;
            out.answered = answered;
            out.onGuiThread = QThread::currentThread() == QCoreApplication::instance()->thread();
        });
    };
    QObject owner;
    Outcome first, shared, gone;
    ASSERT_TRUE(calls.Announced("10.0.0.1"));
    ASSERT_TRUE(probe("10.0.0.1", &owner, shared)) << "shares the call of the announcement";
    auto shortLived = std::make_unique<QObject>();
    ASSERT_TRUE(probe("10.0.0.2", &owner, first));
    ASSERT_TRUE(probe("10.0.0.2", shortLived.get(), gone));
    shortLived.reset();
    held.release.Signal();
    ASSERT_TRUE(waitUntil([&] { return first.runs && shared.runs; }));
    waitUntil([] { return false; }, 100ms);
    EXPECT_EQ(held.callsTo("10.0.0.1"), 1u);
    EXPECT_EQ(held.callsTo("10.0.0.2"), 1u);
    for (Outcome* o : {&first, &shared}) {
        EXPECT_EQ(o->runs, 1);
        EXPECT_TRUE(o->answered);
        EXPECT_TRUE(o->onGuiThread);
    }
    EXPECT_EQ(gone.runs, 0) << "its context went first";

    // A failure: the next probe within the back-off learns it without a call.
    held.answer = false;
    Outcome failed, held_back;
    ASSERT_TRUE(probe("10.0.0.3", &owner, failed));
    ASSERT_TRUE(waitUntil([&] { return failed.runs == 1; }));
    EXPECT_FALSE(failed.answered);
    ASSERT_TRUE(probe("10.0.0.3", &owner, held_back));
    ASSERT_TRUE(waitUntil([&] { return held_back.runs == 1; }));
    EXPECT_FALSE(held_back.answered);
    EXPECT_EQ(held.callsTo("10.0.0.3"), 1u);
}

// Calls to other addresses (no friend row, or a last call that failed) never hold the last worker,
// wait a bounded time and are the first to give way in a full queue; a friend's call goes first.
TEST(AnswerCalls, FriendsGoFirstAndOthersWaitABoundedTimeNeverHoldingTheLastWorker) {
    HeldCalls held;
    TAnswerCalls calls(held.maker());
    const size_t others = TAnswerCalls::kMaxQueuedAnswers + TAnswerCalls::kMaxOtherWorkers;
    for (size_t i = 0; i < TAnswerCalls::kMaxOtherWorkers; ++i)
        ASSERT_TRUE(calls.Announced(address(i), false)) << i;
    ASSERT_TRUE(waitUntil([&] { return size_t(held.running) == TAnswerCalls::kMaxOtherWorkers; }));
    for (size_t i = TAnswerCalls::kMaxOtherWorkers; i < others; ++i)
        ASSERT_TRUE(calls.Announced(address(i), false)) << i;
    EXPECT_FALSE(calls.Announced(address(others), false)) << "no room for another";
    waitUntil([] { return false; }, 100ms);
    EXPECT_EQ(size_t(held.running), TAnswerCalls::kMaxOtherWorkers) << "the last worker is left";

    // A friend's call takes the oldest other call's place and the last worker, at once.
    ASSERT_TRUE(calls.Announced("10.0.0.5"));
    EXPECT_TRUE(waitUntil([&] { return held.callsTo("10.0.0.5") == 1; }, 1s));
    QCoreApplication::processEvents(); // the end of the call that gave way
    EXPECT_EQ(calls.Pending(), others);
    EXPECT_EQ(calls.Dropped(), 1u);

    // The others that waited past their bound are dropped, not made, once workers come free.
    waitUntil([] { return false; }, TAnswerCalls::kMaxOtherWait + 200ms);
    held.release.Signal();
    ASSERT_TRUE(waitUntil([&] { return calls.Pending() == 0; }, 10s));
    EXPECT_EQ(size_t(held.made), TAnswerCalls::kMaxOtherWorkers + 1);
    EXPECT_EQ(calls.Dropped(), uint64_t(TAnswerCalls::kMaxQueuedAnswers));

    EXPECT_TRUE(calls.Announced(address(others - 1), true)) << "no back-off for a call not made";
}

// One call at a time comes free: the next worker takes a probe that goes first, then a friend's
// call, then a call to an address with a row whose last call failed.
TEST(AnswerCalls, AFreeWorkerTakesAProbeFirstThenFriendsThenTheOthers) {
    std::counting_semaphore<64> permits(0);
    std::mutex m;
    std::vector<std::string> started;
    std::atomic<bool> failing{false};
    TAnswerCalls calls([&](const std::string& ip) -> TAnswerCalls::Call {
        return [&, ip](int) -> std::string {
            {
                std::lock_guard l(m);
                started.push_back(ip);
            }
            permits.acquire();
            return failing ? "busy" : "";
        };
    });
    auto startedCount = [&] {
        std::lock_guard l(m);
        return started.size();
    };
    failing = true;
    ASSERT_TRUE(calls.Announced("10.0.0.9")); // a friend row's address whose call fails
    permits.release();
    ASSERT_TRUE(waitUntil([&] { return calls.Pending() == 0; }));
    failing = false;
    for (size_t i = 0; i < TAnswerCalls::kMaxAnswerWorkers; ++i)
        ASSERT_TRUE(calls.Announced(address(i)));
    ASSERT_TRUE(waitUntil([&] { return startedCount() == 1 + TAnswerCalls::kMaxAnswerWorkers; }));
    waitUntil([] { return false; }, std::chrono::milliseconds(TAnswerBackoff::kAnswerBackoff) + 100ms);
    ASSERT_TRUE(calls.Announced("10.0.0.9", true));
    ASSERT_TRUE(calls.Announced("10.0.0.6"));
    QObject owner;
    bool answered = false;
    ASSERT_TRUE(calls.Probe(
        "10.0.0.7", &owner, [&](bool ok) { answered = ok; }, true));
    for (size_t n = 2 + TAnswerCalls::kMaxAnswerWorkers; n <= 4 + TAnswerCalls::kMaxAnswerWorkers; ++n) {
        permits.release();
        ASSERT_TRUE(waitUntil([&] { return startedCount() == n; })) << n;
    }
    {
        std::lock_guard l(m);
        EXPECT_EQ(std::vector<std::string>(started.end() - 3, started.end()),
                  (std::vector<std::string>{"10.0.0.7", "10.0.0.6", "10.0.0.9"}));
    }
    permits.release(64);
    ASSERT_TRUE(waitUntil([&] { return calls.Pending() == 0; }));
    EXPECT_TRUE(answered);
}

// Calls to other addresses hold at most half of the workers, however many wait; friends' calls have
// the other half at once, each beside the others'.
TEST(AnswerCalls, StrangersHoldHalfOfTheWorkersAtMostAndFriendsTheRestAtOnce) {
    HeldCalls held;
    TAnswerCalls calls(held.maker());
    for (size_t i = 0; i < 10; ++i)
        ASSERT_TRUE(calls.Announced(address(i), false)) << i;
    ASSERT_TRUE(waitUntil([&] { return size_t(held.running) == kStrangerAnswerWorkers; }));
    waitUntil([] { return false; }, 100ms);
    EXPECT_LE(size_t(held.running), kMaxAnswerWorkers / 2);
    const size_t friends = kMaxAnswerWorkers - kMaxAnswerWorkers / 2;
    for (size_t i = 0; i < friends; ++i)
        ASSERT_TRUE(calls.Announced("10.0.0." + std::to_string(i + 1)));
    EXPECT_TRUE(waitUntil([&] { return size_t(held.running) == kMaxAnswerWorkers; }, 2s)) << held.running;
    for (size_t i = 0; i < friends; ++i)
        EXPECT_EQ(held.callsTo("10.0.0." + std::to_string(i + 1)), 1u) << i;
    waitUntil([] { return false; }, 100ms);
    EXPECT_EQ(size_t(held.most), kMaxAnswerWorkers);
    held.release.Signal();
    ASSERT_TRUE(waitUntil([&] { return calls.Pending() == 0; }, 10s));
}

// A probe that shares a call to another address which is dropped unmade meanwhile (it waited too
// long) learns nothing from that: the call is made after all, ahead of the others, and its answer
// is what the probe learns.
TEST(AnswerCalls, ACallDroppedUnmadeIsNoAnswerToAProbeOfThatAddress) {
    HeldCalls held;
    TAnswerCalls calls(held.maker());
    std::vector<std::pair<std::string, bool>> ended;
    calls.ended = [&](const std::string& ip, bool made, bool) { ended.emplace_back(ip, made); };
    for (size_t i = 0; i < kStrangerAnswerWorkers; ++i)
        ASSERT_TRUE(calls.Announced(address(i), false)) << i;
    ASSERT_TRUE(waitUntil([&] { return size_t(held.running) == kStrangerAnswerWorkers; }));
    ASSERT_TRUE(calls.Announced("10.0.0.5", false));                  // waits behind the others' calls
    std::this_thread::sleep_for(TAnswerCalls::kMaxOtherWait + 200ms); // no event handled meanwhile
    ASSERT_TRUE(calls.Announced(address(100), false)); // finds the call to 10.0.0.5 past its wait
    QObject owner;
    int runs = 0;
    bool answered = false;
    ASSERT_TRUE(calls.Probe("10.0.0.5", &owner, [&](bool ok) {
        ++runs;
        answered = ok;
    }));
    waitUntil([] { return false; }, 300ms);
    EXPECT_EQ(runs, 0) << "a call dropped unmade answers nothing";
    EXPECT_EQ(held.callsTo("10.0.0.5"), 1u) << "made after all, beside the others' calls";
    held.release.Signal();
    ASSERT_TRUE(waitUntil([&] { return runs == 1; }));
    EXPECT_TRUE(answered);
    EXPECT_EQ(std::count(ended.begin(), ended.end(), std::make_pair(std::string("10.0.0.5"), true)), 1);
    EXPECT_EQ(std::count(ended.begin(), ended.end(), std::make_pair(std::string("10.0.0.5"), false)), 0);
    ASSERT_TRUE(waitUntil([&] { return calls.Pending() == 0; }, 10s));
}
