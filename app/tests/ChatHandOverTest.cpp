#include "ChatHandOver.h"
#include "TestSupport.h"
#include "uROExceptions.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(QueuedHandOver, RecordsFromManyThreadsArriveOnTheGuiThreadInOrderPerSender) {
    constexpr int kThreads = 4, kPosts = 50;
    std::vector<TMsgData> seen;
    std::vector<std::thread::id> handlerThreads;
    TQueuedHandOver handOver({.message =
                                  [&](const TMsgData& d) {
                                      seen.push_back(d);
                                      handlerThreads.push_back(std::this_thread::get_id());
                                  },
                              .answer = {},
                              .picture = {}});
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPosts; ++i)
                handOver.QueueMessage(std::to_string(i), "peer" + std::to_string(t),
                                      "10.0.0." + std::to_string(t), "mid" + std::to_string(t));
        });
    for (auto& th : threads)
        th.join();
    EXPECT_TRUE(seen.empty()) << "handled before the event loop ran";
    testsupport::waitUntil([&] { return seen.size() == kThreads * kPosts; });
    ASSERT_EQ(seen.size(), size_t(kThreads * kPosts));
    std::map<std::string, int> next;
    for (const TMsgData& d : seen) {
        EXPECT_EQ(d.msg, std::to_string(next[d.cmid]++)) << d.cmid;
        EXPECT_EQ("mid" + d.cname.substr(4), d.cmid);
    }
    for (auto id : handlerThreads)
        EXPECT_EQ(id, std::this_thread::get_id());
}

TEST(QueuedHandOver, AnswerAndPictureReachTheirOwnHandlers) {
    std::vector<std::string> log;
    TQueuedHandOver handOver(
        {.message = [&](const TMsgData& d) { log.push_back("message " + d.msg); },
         .answer = [&](const TMsgData& d) { log.push_back("answer " + d.cname + d.msg); },
         .picture =
             [&](const TMsgpic& p) {
                 log.push_back("picture " + p.cname + " " + std::to_string(p.picture.width()));
             }});
    QImage img(7, 3, QImage::Format_RGB32);
    img.fill(Qt::red);
    handOver.QueueAnswer("B", "10.0.0.6", "m6", {});
    handOver.QueuePicture(img, "B", "10.0.0.6", "m6", {}, {});
    handOver.QueueMessage("hi", "B", "10.0.0.6", "m6");
    testsupport::waitUntil([&] { return log.size() == 3; });
    EXPECT_EQ(log, (std::vector<std::string>{"answer B", "picture B 7", "message hi"}));
}

// An answer from a connection's thread returns once the GUI thread handled it (its caller lists this
// host as the call returns, and its next text must find itself listed), and within its wait when
// the GUI thread is busy; on the GUI thread itself it never waits.
TEST(QueuedHandOver, AnAnswerReturnsOnceTheGuiThreadHandledItOrItsWaitIsOver) {
    std::atomic<int> answers{0};
    TQueuedHandOver handOver({.message = {}, .answer = [&](const TMsgData&) { ++answers; }, .picture = {}});
    std::atomic<int> seenAtReturn{-1};
    std::thread connection([&] {
        handOver.QueueAnswer("B", "10.0.0.6", "m6", std::chrono::seconds(30));
        seenAtReturn = answers.load();
    });
    ASSERT_TRUE(testsupport::waitUntil([&] { return seenAtReturn >= 0; }, std::chrono::seconds(30)));
    connection.join();
    EXPECT_EQ(seenAtReturn, 1);

    // The GUI thread busy (no event loop turns): the answer returns after its wait, handled later.
    const auto t0 = std::chrono::steady_clock::now();
    std::thread busy([&] { handOver.QueueAnswer("B", "10.0.0.6", "m6", std::chrono::milliseconds(200)); });
    busy.join();
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(200));
    EXPECT_EQ(answers, 1);
    handOver.QueueAnswer("B", "10.0.0.6", "m6", std::chrono::seconds(30)); // on the GUI thread: at once
    EXPECT_EQ(answers, 1);
    EXPECT_TRUE(testsupport::waitUntil([&] { return answers == 3; }));
}

TEST(QueuedHandOver, AFailingHandlerDoesNotStopTheNextRecords) {
    int handled = 0;
    TQueuedHandOver handOver({.message =
                                  [&](const TMsgData& d) {
                                      ++handled;
                                      if (d.msg == "bad")
                                          throw std::runtime_error("table");
                                  },
                              .answer = {},
                              .picture = {}});
    handOver.QueueMessage("bad", "B", "10.0.0.6", "m6");
    handOver.QueueMessage("good", "B", "10.0.0.6", "m6");
    testsupport::waitUntil([&] { return handled == 2; });
    EXPECT_EQ(handled, 2);
}

// What waits for the GUI thread is bounded in records and in bytes; past either a record is refused
// (the call gets an exception reply), and room comes back as the records are handled.
TEST(QueuedHandOver, RecordsPastTheLimitsAreRefusedUntilTheQueueDrains) {
    int handled = 0;
    TQueuedHandOver handOver({.message = [&](const TMsgData&) { ++handled; },
                              .answer = [&](const TMsgData&) { ++handled; },
                              .picture = [&](const TMsgpic&) { ++handled; }},
                             {.records = 3, .bytes = 1000});
    QImage big(20, 20, QImage::Format_RGB32); // 1600 bytes
    big.fill(Qt::blue);
    EXPECT_THROW(handOver.QueuePicture(big, "B", "10.0.0.6", "m6", {}, {}), EROException) << "bytes";
    EXPECT_THROW(handOver.QueueMessage(std::string(1000, 'x'), "B", "10.0.0.6", "m6"), EROException);
    EXPECT_EQ(handOver.QueuedRecords(), 0u);
    EXPECT_EQ(handOver.QueuedBytes(), 0);
    handOver.QueueMessage("one", "B", "10.0.0.6", "m6");
    handOver.QueueAnswer("B", "10.0.0.6", "m6", {});
    handOver.QueueMessage(std::string(500, 'x'), "B", "10.0.0.6", "m6");
    EXPECT_EQ(handOver.QueuedRecords(), 3u);
    EXPECT_THROW(handOver.QueueAnswer("B", "10.0.0.6", "m6", {}), EROException) << "records";
    EXPECT_EQ(handOver.QueuedRecords(), 3u);
    testsupport::waitUntil([&] { return handled == 3; });
    EXPECT_EQ(handOver.QueuedRecords(), 0u);
    EXPECT_EQ(handOver.QueuedBytes(), 0);
    handOver.QueueAnswer("B", "10.0.0.6", "m6", {});
    testsupport::waitUntil([&] { return handled == 4; });
    EXPECT_EQ(handled, 4);
}

} // namespace
