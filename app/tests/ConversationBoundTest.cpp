// How much conversations may hold: what their windows hold and what is on its way, per conversation
// and for all of them together, and the chat service refusing what would pass it.
#include "ConversationBound.h"

#include "Conversation.h"
#include "FakeServices.h"
#include "Limits.h"
#include "Messenger.h"
#include "ROchat_Impl.h"
#include "RecordingHandOver.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace {

std::unique_ptr<TROBinaryMemoryStream> stream(const QByteArray& b) {
    return std::make_unique<TROBinaryMemoryStream>(std::string_view(b.constData(), size_t(b.size())));
}

} // namespace

TEST(ConversationBound, CountsWhatWindowsHoldAndWhatIsOnItsWayPerCaller) {
    TConversationBound bound(100, INT64_MAX);
    int w1 = 0, w2 = 0;
    EXPECT_TRUE(bound.Reserve("m", "10.0.0.5", 60));
    EXPECT_FALSE(bound.Reserve("m", "10.0.0.5", 41));
    EXPECT_TRUE(bound.Reserve("m", "10.0.0.9", 100)) << "another caller's records are its own";
    bound.Release("m", "10.0.0.9", 100);
    bound.SetHeld("m", &w1, 30);
    bound.SetHeld("m", &w2, 5);
    EXPECT_EQ(bound.Held("m"), 35);
    EXPECT_FALSE(bound.Reserve("m", "10.0.0.5", 6));
    EXPECT_TRUE(bound.Reserve("m", "10.0.0.5", 5));
    EXPECT_TRUE(bound.Reserve("other", "10.0.0.5", 100));
    bound.Release("m", "10.0.0.5", 65);
    EXPECT_EQ(bound.Pending("m", "10.0.0.5"), 0);
    bound.SetHeld("m", &w1, 0);
    EXPECT_EQ(bound.Held("m"), 5);
    bound.SetHeld("m", &w2, 0);
    EXPECT_TRUE(bound.Reserve("m", "10.0.0.5", 100));
}

// All conversations together stop at their own bound, whatever each one still has room for.
TEST(ConversationBound, AllConversationsTogetherStopAtTheirBound) {
    TConversationBound bound(100, 250);
    int w1 = 0, w2 = 0;
    EXPECT_TRUE(bound.Reserve("a", "10.0.0.5", 100));
    EXPECT_TRUE(bound.Reserve("b", "10.0.0.6", 100));
    EXPECT_FALSE(bound.Reserve("c", "10.0.0.7", 51));
    EXPECT_TRUE(bound.Reserve("c", "10.0.0.7", 50));
    bound.Release("a", "10.0.0.5", 100);
    bound.SetHeld("a", &w1, 60); // what the window took of it
    bound.SetHeld("d", &w2, 30);
    EXPECT_FALSE(bound.Reserve("e", "10.0.0.8", 11));
    EXPECT_TRUE(bound.Reserve("e", "10.0.0.8", 10));
    bound.SetHeld("a", &w1, 20); // a window that holds less
    EXPECT_TRUE(bound.Reserve("e", "10.0.0.8", 40));
    bound.SetHeld("d", &w2, 0); // a window gone
    EXPECT_TRUE(bound.Reserve("f", "10.0.0.9", 30));
    EXPECT_FALSE(bound.Reserve("f", "10.0.0.9", 1));
}

// All conversations hold at most 1 GiB, one address an eighth, strangers' addresses half: strangers
// from 4, 17 and 256 addresses send until they are refused, and hold at most their part; a friend's
// text then goes at once, friends take the other half, and when that is taken too a friend's text
// waits for strangers' records to be handled (strangers' being refused meanwhile), while among
// friends what they hold stays.
TEST(ConversationBound, OneFriendAgainstStrangersFromManyAddresses) {
    constexpr int64_t kMiB = int64_t(1) << 20, kTotal = 1024 * kMiB;
    auto friends = std::make_shared<TFriendAddresses>();
    std::vector<std::string> friendly;
    for (int i = 1; i <= 9; ++i)
        friendly.push_back("10.0.0." + std::to_string(i));
    friends->SetDotted({friendly.begin(), friendly.end()});
    for (int sources : {4, 17, 256}) {
        TConversationBound bound(64 * kMiB, kTotal, kTotal / 8, friends, kTotal / 2);
        auto stranger = [](int i) {
            return "10.1." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1);
        };
        for (int taken = 1; taken > 0;) {
            taken = 0;
            for (int i = 0; i < sources; ++i)
                for (int c = 0; c < 4; ++c) // four conversations of each address
                    taken += bound.Reserve("s" + std::to_string(c), stranger(i), 8 * kMiB);
        }
        EXPECT_LE(bound.OfStrangers(), kTotal / 2) << sources;
        EXPECT_GE(bound.OfStrangers(), kTotal / 2 - 8 * kMiB) << sources;
        for (int i = 0; i < sources; ++i)
            EXPECT_LE(bound.OfSource(stranger(i)), kTotal / 8) << sources;
        EXPECT_TRUE(bound.Reserve("f1", friendly[0], 16 * 1024)) << sources << ": a friend's text";
        bound.Release("f1", friendly[0], 16 * 1024);
        // Friends take exactly what is left, each in two conversations of its own.
        auto friendsTake = [&](int64_t bytes) {
            for (size_t f = 0; f + 1 < friendly.size() && bytes > 0; ++f)
                for (int c = 0; c < 2 && bytes > 0; ++c)
                    for (int64_t room = 64 * kMiB - bound.Pending("f" + std::to_string(c), friendly[f]);
                         room > 0 && bytes > 0;) {
                        const int64_t n = std::min({room, bytes, 8 * kMiB});
                        ASSERT_TRUE(bound.Reserve("f" + std::to_string(c), friendly[f], n)) << sources;
                        room -= n;
                        bytes -= n;
                    }
            ASSERT_EQ(bytes, 0) << sources;
        };
        friendsTake(kTotal - bound.OfStrangers());
        const std::string last = friendly.back();
        // The total is taken: strangers' records are handled soon after, and the friend's text waits.
        std::thread handled([&] {
            for (int ms = 0; bound.FriendsWaiting() == 0 && ms < 10000; ++ms)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            EXPECT_FALSE(bound.Reserve("s0", stranger(0), 1)) << "strangers wait behind a friend";
            bound.Release("s0", stranger(0), 8 * kMiB);
        });
        EXPECT_TRUE(bound.Reserve("f", last, 16 * 1024)) << sources;
        handled.join();
        // Strangers' records handled, friends take the whole total: nothing can give way, and the
        // next friend's text is refused at once.
        for (int i = 0; i < sources; ++i)
            for (int c = 0; c < 4; ++c)
                bound.Release("s" + std::to_string(c), stranger(i), kTotal);
        EXPECT_EQ(bound.OfStrangers(), 0) << sources;
        friendsTake(kTotal - [&] {
            int64_t held = 16 * 1024; // the last friend's text
            for (size_t f = 0; f + 1 < friendly.size(); ++f)
                held += bound.OfSource(friendly[f]);
            return held;
        }());
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_FALSE(bound.Reserve("f", last, 16 * 1024)) << sources;
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(kGiveWayMs / 2))
            << sources;
    }
}

// Past the bound the service refuses texts and pictures with an exception reply; once the records
// have been handled, the window's count is what stays.
TEST(ConversationBound, TheServiceRefusesPastItAndTheWindowsCountStays) {
    RecordingHandOver handOver;
    auto shared = std::make_shared<TConversationBound>(100000, INT64_MAX);
    TConversationBound& bound = *shared;
    auto context = std::make_shared<TROchatContext>();
    context->handOver = &handOver;
    context->conversations = shared;
    TROchat s(context, "10.0.0.5");
    EXPECT_EQ(s.getmessage(std::string(90000, 'x'), "p", u"10.0.0.5", u"m"), u"");
    EXPECT_THROW(s.getmessage(std::string(10001, 'x'), "p", u"10.0.0.5", u"m"), EROException);
    const QByteArray jpeg = EncodedPicture(64, 64, "JPEG"); // 16 KiB decoded, and its bytes
    auto img = stream(jpeg);
    EXPECT_THROW(s.sendimage(u"", img.get(), "p", u"10.0.0.5", "m"), EROException);
    QCoreApplication::processEvents(); // the records handled
    EXPECT_EQ(bound.Pending("m", "10.0.0.5"), 0);
    EXPECT_EQ(s.sendimage(u"", img.get(), "p", u"10.0.0.5", "m"), u"");
    int window = 0;
    QCoreApplication::processEvents();
    bound.SetHeld("m", &window, 99000 - 2 * kConversationParagraphBytes); // a text takes two paragraphs
    EXPECT_THROW(s.getmessage(std::string(1001, 'x'), "p", u"10.0.0.5", u"m"), EROException);
    EXPECT_EQ(s.getmessage(std::string(1000, 'x'), "p", u"10.0.0.5", u"m"), u"");
    EXPECT_EQ(handOver.lines().size(), 3u);
}

// Every paragraph counts, so a conversation of short texts fills too: it stops at a number of
// paragraphs its window lays out quickly when it first shows.
TEST(ConversationBound, ShortTextsFillAConversationAtABoundedNumberOfParagraphs) {
    RecordingHandOver handOver;
    FakeServices fake;
    TMessenger core(fake.Build());
    auto context = std::make_shared<TROchatContext>();
    context->handOver = &handOver;
    context->conversations = core.SharedBound();
    TROchat s(context, "10.0.0.5");
    TConversation w(core, "m", "10.0.0.5", "p");
    int taken = 0;
    for (; taken < 20000; ++taken) {
        try {
            s.getmessage("hi", "p", u"10.0.0.5", u"m");
        } catch (const EROException&) {
            break;
        }
        w.ShowPeerMessage("hi"); // as the record's handler does
        QCoreApplication::processEvents();
    }
    EXPECT_LT(taken, 20000);
    EXPECT_GT(taken, 4000);
    EXPECT_LE(int64_t(w.Contents().Document().Paragraphs.size()),
              kMaxConversationBytes / kConversationParagraphBytes);
    EXPECT_EQ(core.Bound().Held("m"), w.Contents().HeldBytes());
}
