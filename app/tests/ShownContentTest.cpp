// What a hostile peer's texts and pictures cost: the display form of texts and the time a chat
// window takes to show them, the copies of pictures, the decode budget, the per-conversation bound
// and the chat-log viewer's picture bound.
#include "ShownContent.h"
#include "AppServices.h"
#include "ConversationBound.h"
#include "HostileContent.h"
#include "KMemoView.h"
#include "Limits.h"
#include "ROchat_Impl.h"
#include "RecorderUi.h"
#include "RecordingHandOver.h"
#include "TestSupport.h"
#include "Unicode.h"
#include "uchatlog.h"
#include "umessage.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTreeWidget>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace testsupport;

namespace {

const QByteArray& hugePng() {
    static const QByteArray png = LargeBlackPng(8192, 8192);
    return png;
}

std::unique_ptr<TROBinaryMemoryStream> stream(const QByteArray& b) {
    return std::make_unique<TROBinaryMemoryStream>(std::string_view(b.constData(), size_t(b.size())));
}

// Lets the window lay out and paint what it holds, as the event loop would.
void settle(Tfmessage& w) {
    QCoreApplication::processEvents();
    w.KMemo1->viewport()->repaint();
}

} // namespace

TEST(ShownText, KeepsOrdinaryTextsAndBoundsHostileOnes) {
    const QString marker = QStringLiteral("字未显示, 全文保存在会话记录中]");
    EXPECT_EQ(ShownText("hi\r\nthere\nx\ry"), QStringLiteral("hi\u2028there\u2028x\u2028y"));
    EXPECT_EQ(ShownText("你好 é"), QStringLiteral("你好 é"));

    const QString word = ShownText(std::string(kMaxTextBytes, 'a'));
    EXPECT_TRUE(word.startsWith(QString(kMaxShownTextUnits, 'a') + QStringLiteral(" ……[消息过长, 其余 ") +
                                QString::number(kMaxTextBytes - kMaxShownTextUnits)))
        << word.left(kMaxShownTextUnits + 40).toStdString();
    EXPECT_TRUE(word.endsWith(marker));

    const QString lines = ShownText(Repeated("a\n", 131072));
    EXPECT_EQ(lines.count(QChar::LineSeparator), kMaxShownTextLines);
    EXPECT_TRUE(lines.endsWith(marker));

    // Scripts or directions changing at every letter: cut after their bound; words of another
    // script in a text are not.
    const QString mixed = ShownText(Repeated("a\xD7\x90", kMaxTextBytes / 3));
    EXPECT_EQ(mixed.indexOf(QStringLiteral(" ……[")), kMaxShownTextRuns + 1);
    EXPECT_TRUE(mixed.endsWith(marker));
    const std::string words = Repeated("我们用 Python 和 C++ 写代码。", 20);
    EXPECT_EQ(ShownText(words), QString::fromStdString(words));
    EXPECT_EQ(ShownText(Repeated("\xE2\x80\xAB"
                                 "a",
                                 300))
                  .indexOf(QStringLiteral(" ……[")),
              2 * kMaxShownTextRuns)
        << "embeddings";

    // Marks past the bound on one letter are left out; the next letter has its own.
    const QString marks = ShownText("a" + Repeated("\xCC\x81", 100) + "b\xCC\x81");
    EXPECT_EQ(marks, QStringLiteral("a") + QString(kMaxShownMarks, QChar(0x301)) + QStringLiteral("b\u0301"));

    // A cut never splits a character of two units.
    const QString pair = ShownText(std::string(kMaxShownTextUnits - 1, 'a') + "\xF0\x9F\x98\x80" + "tail");
    EXPECT_EQ(pair.left(kMaxShownTextUnits + 1),
              QString(kMaxShownTextUnits - 1, 'a') + QStringLiteral("\U0001F600"));
    EXPECT_TRUE(pair.endsWith(marker));
}

// Every shape of hostile text appears in an open window, and in a hidden one that is then opened,
// within about 100 ms of the GUI thread (the best of five windows, the machine being shared); the
// conversation keeps the whole text for its log.
TEST(ShownText, AHostileTextHoldsAChatWindowAtMostAbout100Ms) {
    for (const HostileText& s : HostileTexts()) {
        qint64 open = INT64_MAX, opened = INT64_MAX;
        for (int round = 0; round < 5; ++round) {
            Tfmessage shown;
            shown.show();
            settle(shown);
            QElapsedTimer t;
            t.start();
            shown.ShowPeerMessage(s.text);
            settle(shown);
            open = std::min(open, t.elapsed());
            const auto& blocks = shown.KMemo1->Contents().Paragraphs.back().Blocks;
            ASSERT_EQ(blocks.size(), 1u);
            EXPECT_EQ(std::get<TKMemoTextBlock>(blocks[0]).Text, "  " + s.text) << s.name;

            Tfmessage hidden;
            hidden.ShowPeerMessage(s.text);
            t.restart();
            hidden.show();
            settle(hidden);
            opened = std::min(opened, t.elapsed());
        }
        EXPECT_LT(open, 100) << s.name << ", open window";
        EXPECT_LT(opened, 100) << s.name << ", opened window";
        std::printf("[ measured ] %s: open %lld ms, opened %lld ms\n", s.name, (long long)open,
                    (long long)opened);
    }
}

TEST(ShownCopy, IsNoLargerThanShownNorThanTheCopyBound) {
    const QImage big(8192, 8192, QImage::Format_RGB32), small(100, 50, QImage::Format_RGB32),
        wide(4000, 10, QImage::Format_RGB32);
    struct Case {
        const QImage& picture;
        QSize shown, copy;
    } cases[] = {
        {big, {1000, 1000}, {1000, 1000}},
        {small, {1000, 500}, {100, 50}},
        {small, {50, 25}, {50, 25}},
        {wide, {16384, 16384}, {kMaxPictureCopySide, 10}},
        {big, {0, -5}, {1, 1}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ShownCopy(c.picture, c.shown).size(), c.copy) << c.shown.width() << "x" << c.shown.height();
    EXPECT_EQ(ShownCopy(small, {1000, 500}).cacheKey(), small.cacheKey()) << "not copied";
    EXPECT_TRUE(ShownCopy(QImage(), {10, 10}).isNull());
}

// A received picture is decoded to its bounded copy, charged to the budget at its declared size for
// the time of the decode; a picture the budget has no room for, or whose declared size passes the
// allocation limit, is refused.
TEST(PictureDecodeBudget, ChargesEachDecodeAndRefusesPastIt) {
    std::string format;
    auto png = stream(hugePng());
    const int64_t declared = int64_t(8192) * 8192 * 4;
    TPictureDecodeBudget room(declared);
    const QImage copy = DecodePicture(png.get(), &format, room);
    EXPECT_EQ(copy.size(), QSize(kMaxPictureCopySide, kMaxPictureCopySide));
    EXPECT_EQ(format, "png");
    EXPECT_EQ(room.Held(), 0);

    TPictureDecodeBudget tight(declared - 1);
    EXPECT_THROW(DecodePicture(png.get(), nullptr, tight), EROException);
    TPictureDecodeBudget busy(declared * 2);
    ASSERT_TRUE(busy.Take(declared + 1)); // another decode under way
    EXPECT_THROW(DecodePicture(png.get(), nullptr, busy), EROException);
    busy.Give(declared + 1);
    EXPECT_EQ(busy.Held(), 0);
    auto over = stream(LargeBlackPng(8193, 8192));
    EXPECT_THROW(DecodePicture(over.get(), nullptr, room), EROException);
    EXPECT_EQ(room.Held(), 0);
}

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
    TConversationBound bound(100000, INT64_MAX);
    auto context = std::make_shared<TROchatContext>();
    context->handOver = &handOver;
    context->conversations = &bound;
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
    QCoreApplication::processEvents(); // the room of the last record given back while the bound lives
}

// Every paragraph counts, so a conversation of short texts fills too: it stops at a number of
// paragraphs its window lays out quickly when it first shows.
TEST(ConversationBound, ShortTextsFillAConversationAtABoundedNumberOfParagraphs) {
    RecordingHandOver handOver;
    auto context = std::make_shared<TROchatContext>();
    context->handOver = &handOver;
    TROchat s(context, "10.0.0.5");
    Tfmessage w;
    w.mid = "m";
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
    EXPECT_LE(int64_t(w.KMemo1->Contents().Paragraphs.size()),
              kMaxConversationBytes / kConversationParagraphBytes);
    EXPECT_EQ(ConversationBound().Held("m"), w.KMemo1->HeldBytes());
}

// The chat window keeps a copy of the size it shows and the bytes as they came, and counts them
// into the run's bound for its conversation; double clicking shows the picture decoded whole.
TEST(ShownCopy, AChatWindowKeepsThePictureAtTheSizeItShowsIt) {
    const QByteArray png = EncodedPicture(4096, 400, "PNG");
    QImage shown;
    MessageLinks().showPicture = [&](Tfmessage&, const QImage& p) { shown = p; };
    {
        Tfmessage w;
        w.mid = "copy-test";
        w.InsertPicture(QImage::fromData(png).scaled(2048, 200), png.toStdString(), TKMemoImageFormat::PNG);
        const int width = w.KMemo1->ContentWidth();
        const int height = int(std::nearbyint(double(width) / 2048 * 200));
        const auto& block = std::get<TKMemoImageBlock>(w.KMemo1->Contents().Paragraphs.back().Blocks.back());
        EXPECT_EQ(block.Data, png.toStdString());
        EXPECT_EQ(QSize(block.Width, block.Height), QSize(4096, 400)) << "the size of the bytes";
        EXPECT_EQ(block.DisplayWidth, width);
        EXPECT_EQ(w.KMemo1->HeldBytes(),
                  png.size() + int64_t(width) * height * 4 + kConversationParagraphBytes);
        EXPECT_EQ(ConversationBound().Held("copy-test"), w.KMemo1->HeldBytes());
        w.show();
        settle(w);
        const QRect r = w.KMemo1->cursorRect(); // the caret follows the picture at the end
        const QPoint at(r.left() - 5, r.center().y());
        QMouseEvent dbl(QEvent::MouseButtonDblClick, at, w.KMemo1->viewport()->mapToGlobal(at),
                        Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(w.KMemo1->viewport(), &dbl);
    }
    EXPECT_EQ(shown.size(), QSize(4096, 400));
    EXPECT_EQ(ConversationBound().Held("copy-test"), 0);
    MessageLinks() = {};
}

// A log of three pictures declaring 8192 x 8192 each: the viewer decodes what fits in its pixel
// bound, shows a placeholder for the rest and says so in a box; the contents stay as read.
TEST(ChatLogPictures, TheViewerDecodesABoundedNumberOfPixelsPerLog) {
    TempProgramFolder folder;
    auto ui = std::make_shared<RecorderUi>();
    AppServices services;
    services.ui = ui;
    services.programFolder = folder.path();
    SetServices(services);
    TKMemoDocument doc;
    for (int i = 0; i < 3; ++i) {
        doc.AddParagraph();
        doc.AddBlock(TKMemoImageBlock{TKMemoImageFormat::PNG, hugePng().toStdString(), 8192, 8192, 400, 400});
    }
    const int fit = int(kMaxLogPicturePixels / (int64_t(8192) * 8192));
    ASSERT_LT(fit, 3);
    QDir().mkpath(folder.file("chatlog/m"));
    folder.write("chatlog/m/log.rtf", QByteArray::fromStdString(SaveToRTF(doc)));

    Tfchatlog viewer;
    viewer.FormActivate();
    auto nodes = viewer.TreeView1->findItems("log.rtf", Qt::MatchRecursive);
    ASSERT_EQ(nodes.size(), 1);
    viewer.TreeView1->setCurrentItem(nodes.first());
    viewer.TreeView1Click();
    EXPECT_EQ(viewer.KMemo1->Contents(), doc);
    EXPECT_EQ(viewer.KMemo1->SkippedPictures(), 3 - fit);
    EXPECT_EQ(
        ui->lines,
        QStringList{QStringLiteral("box: 会话记录中的图片过多, %1 张图片未显示, 双击可查看").arg(3 - fit)});
    EXPECT_LE(viewer.KMemo1->HeldBytes(), 3 * int64_t(hugePng().size()) + fit * int64_t(400) * 400 * 4 +
                                              (3 - fit) * PicturePlaceholder().sizeInBytes() +
                                              int64_t(doc.Paragraphs.size()) * kConversationParagraphBytes);
}
