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

#include <memory>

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
