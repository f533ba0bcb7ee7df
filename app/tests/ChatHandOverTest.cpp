#include "ChatHandOver.h"
#include "TestSupport.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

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
    handOver.QueueAnswer("B", "10.0.0.6", "m6");
    handOver.QueuePicture(img, "B", "10.0.0.6", "m6");
    handOver.QueueMessage("hi", "B", "10.0.0.6", "m6");
    testsupport::waitUntil([&] { return log.size() == 3; });
    EXPECT_EQ(log, (std::vector<std::string>{"answer B", "picture B 7", "message hi"}));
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

} // namespace
