// What a hostile peer's texts and pictures cost: the display form of texts and the time a chat
// window takes to show them, the copies of pictures, the decode budget and the chat-log viewer's
// picture bound.
#include "ShownContent.h"
#include "ConversationBound.h"
#include "FakeServices.h"
#include "HostileContent.h"
#include "KMemoView.h"
#include "Limits.h"
#include "Messenger.h"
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

// Chat windows on conversations of a run's core, as the run makes them.
struct ShownWindows {
    FakeServices fake;
    TMessenger core{fake.Build()};
};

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
// holding the GUI thread only briefly (the best of five windows, the machine being shared); the
// conversation keeps the whole text for its log. The bound is about ten times the slowest shape
// under the sanitizers (about 120 ms; 35 ms without them); bench_chatlog's BM_HostileText keeps the
// figure, for a text held in an unbroken window was held for minutes.
TEST(ShownText, AHostileTextHoldsAChatWindowOnlyBriefly) {
    ShownWindows run;
    for (const HostileText& s : HostileTexts()) {
        qint64 open = INT64_MAX, opened = INT64_MAX;
        for (int round = 0; round < 5; ++round) {
            TConversation shownConversation(run.core, "m", "10.0.0.5", "p");
            Tfmessage shown(shownConversation, *run.fake.ui);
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

            TConversation hiddenConversation(run.core, "m", "10.0.0.5", "p");
            Tfmessage hidden(hiddenConversation, *run.fake.ui);
            hidden.ShowPeerMessage(s.text);
            t.restart();
            hidden.show();
            settle(hidden);
            opened = std::min(opened, t.elapsed());
        }
        EXPECT_LT(open, 1200) << s.name << ", open window";
        EXPECT_LT(opened, 1200) << s.name << ", opened window";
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

// The chat window keeps a copy of the size it shows and the bytes as they came, and counts them
// into the run's bound for its conversation; double clicking shows the picture decoded whole.
TEST(ShownCopy, AChatWindowKeepsThePictureAtTheSizeItShowsIt) {
    const QByteArray png = EncodedPicture(4096, 400, "PNG");
    QImage shown;
    ShownWindows run;
    {
        TConversation conversation(run.core, "copy-test", "10.0.0.5", "p");
        Tfmessage w(conversation, *run.fake.ui);
        QObject::connect(&w, &Tfmessage::pictureRequested, [&](const QImage& p) { shown = p; });
        w.InsertPicture(QImage::fromData(png).scaled(2048, 200), png.toStdString(), TKMemoImageFormat::PNG);
        const int width = w.KMemo1->ContentWidth();
        const int height = int(std::nearbyint(double(width) / 2048 * 200));
        const auto& block = std::get<TKMemoImageBlock>(w.KMemo1->Contents().Paragraphs.back().Blocks.back());
        EXPECT_EQ(block.Data, png.toStdString());
        EXPECT_EQ(QSize(block.Width, block.Height), QSize(4096, 400)) << "the size of the bytes";
        EXPECT_EQ(block.DisplayWidth, width);
        EXPECT_EQ(w.KMemo1->HeldBytes(),
                  png.size() + int64_t(width) * height * 4 + kConversationParagraphBytes);
        EXPECT_EQ(run.core.Bound().Held("copy-test"), w.KMemo1->HeldBytes());
        w.show();
        settle(w);
        const QRect r = w.KMemo1->cursorRect(); // the caret follows the picture at the end
        const QPoint at(r.left() - 5, r.center().y());
        QMouseEvent dbl(QEvent::MouseButtonDblClick, at, w.KMemo1->viewport()->mapToGlobal(at),
                        Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(w.KMemo1->viewport(), &dbl);
    }
    EXPECT_EQ(shown.size(), QSize(4096, 400));
    EXPECT_EQ(run.core.Bound().Held("copy-test"), 0);
}

// A log of three pictures declaring 8192 x 8192 each: the viewer decodes what fits in its pixel
// bound, shows a placeholder for the rest and says so in a box; the contents stay as read.
TEST(ChatLogPictures, TheViewerDecodesABoundedNumberOfPixelsPerLog) {
    TempProgramFolder folder;
    RecorderUi ui;
    TKMemoDocument doc;
    for (int i = 0; i < 3; ++i) {
        doc.AddParagraph();
        doc.AddBlock(TKMemoImageBlock{TKMemoImageFormat::PNG, hugePng().toStdString(), 8192, 8192, 400, 400});
    }
    const int fit = int(kMaxLogPicturePixels / (int64_t(8192) * 8192));
    ASSERT_LT(fit, 3);
    QDir().mkpath(folder.file("chatlog/m"));
    folder.write("chatlog/m/log.rtf", QByteArray::fromStdString(SaveToRTF(doc)));

    Tfchatlog viewer(folder.path(), ui);
    viewer.FormActivate();
    auto nodes = viewer.TreeView1->findItems("log.rtf", Qt::MatchRecursive);
    ASSERT_EQ(nodes.size(), 1);
    viewer.TreeView1->setCurrentItem(nodes.first()); // chosen: shown
    EXPECT_EQ(viewer.KMemo1->Contents(), doc);
    EXPECT_EQ(viewer.KMemo1->SkippedPictures(), 3 - fit);
    EXPECT_EQ(
        ui.lines,
        QStringList{QStringLiteral("box: 会话记录中的图片过多, %1 张图片未显示, 双击可查看").arg(3 - fit)});
    EXPECT_LE(viewer.KMemo1->HeldBytes(), 3 * int64_t(hugePng().size()) + fit * int64_t(400) * 400 * 4 +
                                              (3 - fit) * PicturePlaceholder().sizeInBytes() +
                                              int64_t(doc.Paragraphs.size()) * kConversationParagraphBytes);
}
