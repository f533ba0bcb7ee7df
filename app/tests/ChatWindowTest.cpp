// The chat window offscreen: sending texts and files through the client module to a scripted peer,
// the lines of the conversation, pictures, chat logs and the end of a conversation.
#include "ChatWindowFixture.h"

#include "ModalAnswer.h"
#include "QVCommon.h"
#include "ScreenShotForm.h"
#include "TableModel.h"
#include "upic.h"
#include "ushotimage.h"

#include <QAction>
#include <QApplication>
#include <QEnterEvent>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>
#include <QTextBlock>
#include <QTimer>
#include <QToolBar>

#include <cmath>
#include <filesystem>
#include <functional>

using namespace chatwindows;

namespace {

// The header time every expected header line ends with: a header is the sender's nickname, a space
// and this text, taken from the fixture's fixed clock. The chat log names further down carry the
// same moment with dashes in place of spaces and colons.
const std::string kHeader = "2026-12-14 09:05:07";
// The colours the memo's blocks are expected to carry: headers of own lines blue, headers of the
// peer's lines green, and the text of both black.
constexpr uint32_t kBlue = 0x0000FF, kGreen = 0x008000, kBlack = 0;

// The capture tool used, and waited for until the windows are back.
void capture(Tfmessage* w) {
    // The spy is made before the trigger so the end signal cannot be missed. The capture runs on
    // after the trigger returns, so the wait is what holds the test until it is over.
    QSignalSpy ended(w, &Tfmessage::captureEnded);
    w->tb_shot->trigger();
    // An ASSERT inside this void helper only leaves the helper, so after a timeout the calling
    // test reports the failure and still goes on.
    ASSERT_TRUE(ended.wait(10000));
    QCoreApplication::processEvents(); // the windows come back after the capture's own end
}

// A solid image of the given size, for tests where only its size and presence matter.
QImage picture(int w, int h) {
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(Qt::red);
    return img;
}

} // namespace

// The cases share one chat window, which FindOrCreateChatWindow returns again each time, so each
// case clears the memo and the recorded boxes before it clicks send.
TEST_F(ChatWindows, SendingAText) {
    struct Case {
        const char* name;
        bool online;
        QString input;
        Script script;
        QStringList boxes;
        std::vector<std::string> received;
        std::vector<std::string> memo;
        QString inputAfter;
    } cases[] = {
        {"Offline", false, "hi", {}, {"box: 对方已下线"}, {}, {}, "hi"},
        {"Empty", true, "", {}, {}, {}, {}, ""},
        {"SpacesTabsAndBreaks", true, " \t\n  ", {}, {}, {}, {}, " \t\n  "},
        {"CallFails",
         true,
         "hi",
         {.exception = "refused"},
         {"box: 消息发送失败!"},
         {"getmessage|hi|bob|10.0.0.1|10.0.0.1"},
         {},
         "hi"},
        {"PeerAnswersAText",
         true,
         "hi",
         {.result = "busy"},
         {"box: 消息发送失败!"},
         {"getmessage|hi|bob|10.0.0.1|10.0.0.1"},
         {},
         "hi"},
        {"SentAsTyped",
         true,
         "  hi",
         {},
         {},
         {"getmessage|  hi|bob|10.0.0.1|10.0.0.1"},
         {"bob " + kHeader, "    hi"},
         ""},
        {"LinesOfAPastedText",
         true,
         "one\ntwo",
         {},
         {},
         {"getmessage|one\ntwo|bob|10.0.0.1|10.0.0.1"},
         {"bob " + kHeader, "  one\ntwo"},
         ""},
    };
    // peer.received() grows across cases, so this counts the calls from earlier cases and the
    // slice below holds only the current case's. The first three cases send nothing, so it stays
    // 0; CallFails makes it 1, PeerAnswersAText 2, SentAsTyped 3.
    int sent = 0;
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        Tfmessage* w = window();
        w->KMemo1->Clear();
        ui->lines.clear();
        // The reply is set on every case, so an exception or odd result scripted for one case
        // never reaches the next; an empty Script is the peer's plain reply.
        peer.script("getmessage", c.script);
        if (c.online)
            w->SetOnline();
        else
            w->SetOffline();
        w->btn_sendmsg->setEnabled(true); // the button stays usable until a send finds the peer offline
        w->mo_msg->setPlainText(c.input);
        QTest::mouseClick(w->btn_sendmsg, Qt::LeftButton);
        // A refused call and an unexpected reply ("busy") give the same failure box. Empty or
        // blank input shows nothing and sends nothing.
        EXPECT_EQ(ui->lines, c.boxes);
        auto received = peer.received();
        // A failed call is still listed, because the peer records the request before it throws or
        // answers.
        EXPECT_EQ(std::vector<std::string>(received.begin() + sent, received.end()), c.received);
        sent = static_cast<int>(received.size());
        // Only a successful send adds lines: the own header and then the text, indented by two
        // spaces, with the text's own leading spaces and line breaks kept ("  hi" becomes "
        // hi").
        EXPECT_EQ(memoLines(w->KMemo1->Contents()), c.memo);
        // The input is cleared only after a send succeeds; blank input stays exactly as it was
        // typed.
        EXPECT_EQ(w->mo_msg->toPlainText(), c.inputAfter);
        // Sending while offline is what disables the button, so it ends enabled exactly in the
        // online cases.
        EXPECT_EQ(w->btn_sendmsg->isEnabled(), c.online);
    }
}

// Each peer message adds two paragraphs, a header and the indented text. So 40 messages give 80,
// and the own send adds 2 more: 82.
TEST_F(ChatWindows, OwnAndPeerLinesHaveTheirColoursAndSizesAndTheViewFollowsThem) {
    Tfmessage* w = window();
    w->show();
    for (int i = 0; i < 40; ++i)
        w->ShowPeerMessage("line " + std::to_string(i));
    w->mo_msg->setPlainText("你好");
    QTest::keyClick(w->mo_msg, Qt::Key_Return);
    const auto& p = w->KMemo1->Contents().Paragraphs;
    ASSERT_EQ(p.size(), 82u);
    // The headers are at size 10 and the texts at size 11; only the header's colour tells the peer
    // (green) from the own side (blue).
    EXPECT_EQ(p[0].Blocks, std::vector<TKMemoBlock>{textBlock("amy " + kHeader, kGreen, 10)});
    EXPECT_EQ(p[1].Blocks, std::vector<TKMemoBlock>{textBlock("  line 0", kBlack, 11)});
    EXPECT_EQ(p[80].Blocks, std::vector<TKMemoBlock>{textBlock("bob " + kHeader, kBlue, 10)});
    EXPECT_EQ(p[81].Blocks, std::vector<TKMemoBlock>{textBlock("  你好", kBlack, 11)});
    // Forty messages overflow the memo, so the view must have scrolled down to keep the newest
    // line visible.
    QScrollBar* bar = w->KMemo1->verticalScrollBar();
    EXPECT_GT(bar->value(), 0);
    EXPECT_TRUE(w->KMemo1->viewport()->rect().contains(w->KMemo1->cursorRect()))
        << "the newest line is in view";
    EXPECT_TRUE(w->KMemo1->textCursor().atEnd());
    w->close();
}

// Enter sends and is never typed; Shift+Enter is a line break in the text, which goes with it.
TEST_F(ChatWindows, EnterSendsAndShiftEnterBreaksTheLine) {
    Tfmessage* w = window();
    w->show();
    struct Case {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
    } keys[] = {{Qt::Key_Return, Qt::NoModifier}, {Qt::Key_Enter, Qt::KeypadModifier}};
    // Both Return and the keypad Enter send "ab" and leave the input empty; neither inserts a
    // newline.
    for (auto& k : keys) {
        QTest::keyClicks(w->mo_msg, "ab");
        QTest::keyClick(w->mo_msg, k.key, k.modifiers);
        EXPECT_EQ(w->mo_msg->toPlainText(), "");
    }
    QTest::keyClicks(w->mo_msg, "ab");
    // Shift+Return puts a line break into the text and does not send it, so "cd" continues on the
    // next line.
    QTest::keyClick(w->mo_msg, Qt::Key_Return, Qt::ShiftModifier);
    QTest::keyClicks(w->mo_msg, "cd");
    EXPECT_EQ(w->mo_msg->toPlainText(), "ab\ncd") << "not sent yet";
    QTest::keyClick(w->mo_msg, Qt::Key_Return);
    EXPECT_EQ(w->mo_msg->toPlainText(), "");
    // The line break goes into the memo inside a single paragraph, after the two-space indent.
    EXPECT_EQ(memoLines(w->KMemo1->Contents()).back(), "  ab\ncd");
    // From here every send fails, so the next Return has to leave its text in the input.
    peer.script("getmessage", {.exception = "down"});
    QTest::keyClicks(w->mo_msg, "cd");
    QTest::keyClick(w->mo_msg, Qt::Key_Return);
    EXPECT_EQ(w->mo_msg->toPlainText(), "cd") << "a failed send keeps the input, without a line break";
    // The two single-line sends come from Return and the keypad Enter. The failed "cd" is still
    // received, because the scripted exception comes after the peer records the call.
    std::vector<std::string> sent(2, "getmessage|ab|bob|10.0.0.1|10.0.0.1");
    sent.push_back("getmessage|ab\ncd|bob|10.0.0.1|10.0.0.1");
    sent.push_back("getmessage|cd|bob|10.0.0.1|10.0.0.1");
    EXPECT_EQ(peer.received(), sent);
    w->close();
}

TEST_F(ChatWindows, SendingAFile) {
    // The explicit length keeps the embedded NUL and the three bytes after it. The expected
    // sendfile call therefore shows that the file's bytes pass through whole and are not cut at
    // the NUL.
    const QByteArray contents = QByteArray("第一行\n") + QByteArray("\0end", 4);
    QDir().mkpath(folder.file("out"));
    folder.write("out/报告.txt", contents);
    const QString big = folder.file("out/big.bin");
    // The lambda runs first: it creates the empty file, which QFile closes as it leaves scope, and
    // returns its path. resize_file then grows the file to one byte over kMaxFileBytes.
    std::filesystem::resize_file(
        [&] {
            QFile f(big);
            f.open(QIODevice::WriteOnly);
            return big.toStdString();
        }(),
        kMaxFileBytes + 1); // sparse: nothing is read to find it too large
    // pick is what the recorded open dialog returns. An empty pick and a blank one both end after
    // the dialog, with no box and no call.
    struct Case {
        const char* name;
        QString pick;
        Script script;
        QStringList boxes;
        std::vector<std::string> received;
        std::vector<std::string> memo;
    } cases[] = {
        {"Cancelled", "", {}, {"open: "}, {}, {}},
        {"Blank", "  ", {}, {"open: "}, {}, {}},
        {"Sent",
         folder.file("out/报告.txt"),
         {},
         {"open: ", "box: 文件发送成功!"},
         {"sendfile|报告.txt|" + contents.toStdString() + "|bob|10.0.0.1|10.0.0.1",
          "getmessage|向你发送了文件:报告.txt|bob|10.0.0.1|10.0.0.1"},
         {"bob>向amy发送了文件:报告.txt"}},
        {"PeerCouldNotStoreIt",
         folder.file("out/报告.txt"),
         {.result = "error"},
         {"open: ", "box: 文件发送失败!"},
         {"sendfile|报告.txt|" + contents.toStdString() + "|bob|10.0.0.1|10.0.0.1"},
         {}},
        {"Missing", folder.file("out/gone.txt"), {}, {"open: ", "box: 文件发送失败!"}, {}, {}},
        {"AFolder", folder.file("out"), {}, {"open: ", "box: 文件发送失败!"}, {}, {}},
        {"OverTheLimit", big, {}, {"open: ", "box: 文件发送失败!"}, {}, {}},
    };
    // Shown once before the loop, so the Sent case can check the view against a memo that has been
    // laid out.
    window()->show();
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        Tfmessage* w = window();
        w->KMemo1->Clear();
        for (int i = 0; i < 40; ++i) // more than the memo shows at once
            w->ShowPeerMessage("line " + std::to_string(i));
        ui->lines.clear();
        ui->pick = c.pick;
        ui->progressText.clear();
        // The peer's call count before the trigger; it is both the slice start and the base for
        // the count taken when the box appears.
        const size_t before = peer.received().size();
        size_t receivedAtTheBox = 0;
        // Records how many calls had reached the peer when the first box appeared. In the Sent
        // case this must be 2: sendfile and then the getmessage notice, both before the success
        // box.
        ui->onMessage = [&](const QString&) { receivedAtTheBox = peer.received().size() - before; };
        peer.script("sendfile", c.script);
        w->tb_sendfile->trigger();
        // Reset before the iteration's locals, which the lambda holds by reference, go out of
        // scope.
        ui->onMessage = nullptr;
        EXPECT_EQ(ui->lines, c.boxes);
        if (c.name == std::string("Sent")) {
            EXPECT_EQ(receivedAtTheBox, 2u) << "the peer is told before the box shows";
            // Only the start of the progress text is fixed; what follows the "(" is left
            // unchecked.
            EXPECT_TRUE(ui->progressText.startsWith("正在向 amy 发送文件: 报告.txt ("))
                << ui->progressText.toStdString();
            EXPECT_TRUE(w->KMemo1->viewport()->rect().contains(w->KMemo1->cursorRect()))
                << "the file line is in view";
        }
        auto received = peer.received();
        EXPECT_EQ(std::vector<std::string>(received.begin() + long(before), received.end()), c.received);
        const std::vector<std::string> lines = memoLines(w->KMemo1->Contents());
        // The 40 peer messages fill the first 80 paragraphs, so anything after index 80 was added
        // by the file send.
        ASSERT_GE(lines.size(), 80u);
        EXPECT_EQ(std::vector<std::string>(lines.begin() + 80, lines.end()), c.memo)
            << "after the peer's lines";
        EXPECT_EQ(w->cursor().shape(), Qt::ArrowCursor) << "the cursor is restored";
        if (!c.memo.empty()) { // the file line is in the memo's default style
            EXPECT_EQ(w->KMemo1->Contents().Paragraphs[80].Blocks[0],
                      textBlock(c.memo[0], TKMemo::kDefaultColor, TKMemo::kDefaultFontSize));
        }
    }
}

TEST_F(ChatWindows, PicturesAreFittedToTheMemoWidth) {
    Tfmessage* w = window();
    // Widen the window until the memo's pictures get 1000 pixels.
    w->show();
    // Grows the window's width by the gap between the memo's current content width and 1000, on
    // the assumption that the window's chrome around the memo stays the same width.
    w->resize(Tfmessage::kWidth + 1000 - w->KMemo1->ContentWidth(), Tfmessage::kHeight);
    ASSERT_EQ(w->KMemo1->ContentWidth(), 1000);
    // Wider than the memo, so it is scaled down to 1000 wide: 751 × 1000 / 1500 is 500.67, which
    // rounds to 501. The 300-wide picture fits and keeps its own size.
    w->InsertPicture(picture(1500, 751));
    w->InsertPicture(picture(300, 200));
    w->InsertPicture(QImage()); // nothing to show: nothing appended
    EXPECT_EQ(memoLines(w->KMemo1->Contents()),
              (std::vector<std::string>{"[picture 1000x501]", "[picture 300x200]"}));
}

// The sizes the memo shows its pictures at, in order.
static std::vector<QSize> shownPictures(const TKMemo& memo) {
    // Walks every fragment of every block; for text fragments the image format is invalid, so only
    // pictures are collected, with their sizes truncated to int.
    std::vector<QSize> out;
    for (QTextBlock b = memo.document()->begin(); b.isValid(); b = b.next())
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextImageFormat f = it.fragment().charFormat().toImageFormat();
            if (f.isValid())
                out.emplace_back(int(f.width()), int(f.height()));
        }
    return out;
}

// A picture that came before the window was ever shown fits the panel of the conversation list it
// is then shown in, and follows the memo's width when the list is resized; its display size, which
// the chat log keeps, stays.
TEST_F(ChatWindows, APictureFitsTheMemoAsItIsWhenShownAndResized) {
    Tfmessage* w = window();
    w->InsertPicture(picture(1500, 751));
    // The content width the memo has before it is ever shown; the picture's display size is fitted
    // to this width.
    const int hidden = w->KMemo1->ContentWidth();
    // The display height at that width, rounded the same way as the 1000-wide case: 751 scaled by
    // hidden/1500.
    const int high = int(std::nearbyint(double(hidden) / 1500 * 751));
    // A smaller list than the chat window's own size, so the embedded memo becomes narrower than
    // the hidden width.
    chatlist().resize(827, 476);
    chatlist().OpenChat("m5");
    QCoreApplication::processEvents();
    const int shown = w->KMemo1->ContentWidth();
    ASSERT_LT(shown, hidden);
    EXPECT_EQ(shownPictures(*w->KMemo1),
              (std::vector<QSize>{{shown, int(std::nearbyint(double(shown) / hidden * high))}}));
    EXPECT_EQ(w->KMemo1->horizontalScrollBar()->maximum(), 0) << "no sideways scrolling";
    chatlist().resize(2000, 700);
    QCoreApplication::processEvents();
    // Now wider than the stored width, and the picture goes back to its display size without
    // growing past it.
    ASSERT_GT(w->KMemo1->ContentWidth(), hidden);
    EXPECT_EQ(shownPictures(*w->KMemo1), (std::vector<QSize>{{hidden, high}}));
    // The document still reports the display size fixed at insertion, which is what the chat log
    // stores.
    EXPECT_EQ(
        memoLines(w->KMemo1->Contents()),
        (std::vector<std::string>{"[picture " + std::to_string(hidden) + "x" + std::to_string(high) + "]"}));
}

TEST_F(ChatWindows, ADoubleClickOnAPictureOpensTheViewerAndOnTextNothing) {
    std::vector<QSize> viewed;
    // Each modal viewer records the size of the picture it was given and closes at once, so the
    // count shows how often it opened.
    OnModal<Tfpic> viewer([&](Tfpic& v) {
        viewed.push_back(v.Image1->picture().size());
        v.close();
    });
    Tfmessage* w = window();
    w->show();
    w->ShowPeerMessage("text first");
    w->InsertPicture(picture(120, 80));
    QTextCursor c(w->KMemo1->document());
    c.movePosition(QTextCursor::End);
    const QRect end = w->KMemo1->cursorRect(c);
    // The picture is the last thing in the memo and is 120 wide, so 60 pixels left of the end
    // cursor falls inside it.
    QTest::mouseDClick(w->KMemo1->viewport(), Qt::LeftButton, {}, QPoint(end.left() - 60, end.center().y()));
    EXPECT_EQ(viewed, std::vector<QSize>{QSize(120, 80)});
    c.movePosition(QTextCursor::Start);
    // A double-click just right of the start of the header text has to leave the viewer unopened,
    // so the count stays at one.
    QTest::mouseDClick(w->KMemo1->viewport(), Qt::LeftButton, {},
                       w->KMemo1->cursorRect(c).center() + QPoint(10, 0));
    EXPECT_EQ(viewed.size(), 1u);
    w->close();
}

TEST_F(ChatWindows, ChatLogNamesStayInsideTheFolder) {
    // Separators and control characters become "_", and so do an empty name, "." and "..", while
    // "..." is kept. Other characters, including "?" and "*", pass through. The NUL case is built
    // with an explicit length so the string keeps all five bytes.
    struct Case {
        std::string nickname, component;
    } cases[] = {
        {"amy", "amy"},
        {"小明 ?*", "小明 ?*"},
        {"../../etc", ".._.._etc"},
        {"a\\b", "a_b"},
        {std::string("x\0y\x1f\x7f", 5), "x_y__"},
        {"", "_"},
        {".", "_"},
        {"..", "_"},
        {"...", "..."},
    };
    for (auto& c : cases)
        EXPECT_EQ(ChatLogComponent(c.nickname), c.component) << c.nickname;
    // 100 copies of a 3-byte UTF-8 character give 300 bytes. The cut to 198 bytes keeps 66 whole
    // characters, which shows the limit is applied in bytes without splitting a character.
    std::string longName;
    for (int i = 0; i < 100; ++i)
        longName += "你";
    EXPECT_EQ(ChatLogComponent(longName), longName.substr(0, 198)) << "cut on a character boundary";

    // A friend whose nickname tries to climb out of the folder; the cleaned component names both
    // the subfolder and the file.
    addFriend("127.0.0.2", "../../escape", "m6", 1);
    window("m6")->SaveChatLog();
    EXPECT_EQ(logs(), QStringList{".._.._escape/.._.._escape_2026-12-14-09-05-07.rtf"});
}

TEST_F(ChatWindows, TheChatLogHoldsTheConversationAndNeverReplacesAnother) {
    Tfmessage* w = window();
    // Braces and a backslash are special in RTF, so the read-back equality shows they are escaped
    // and restored.
    w->ShowPeerMessage("你好 {bob}\\");
    w->AddTextParagraph("amy>");
    // Bytes given with a picture are kept as they are, under the stated format, and are not
    // decoded here.
    w->InsertPicture(picture(40, 30), std::string("\xFF\xD8 not decoded here"), TKMemoImageFormat::JPEG);
    w->InsertPicture(picture(20, 10)); // a picture without its bytes is stored as PNG
    // Two saves in the same second: the second gets "_1" after the time rather than overwriting
    // the first. After the clock moves on by a second, the name is plain again.
    w->SaveChatLog();
    w->SaveChatLog();
    now = now.addSecs(1);
    w->SaveChatLog();
    EXPECT_EQ(logs(), (QStringList{"amy/amy_2026-12-14-09-05-07.rtf", "amy/amy_2026-12-14-09-05-07_1.rtf",
                                   "amy/amy_2026-12-14-09-05-08.rtf"}));
    const TKMemoDocument read = readLog("amy/amy_2026-12-14-09-05-07.rtf");
    EXPECT_EQ(read, w->KMemo1->Contents());
    // Five paragraphs: the peer's header, its text, "amy>", and the two pictures, each in a
    // paragraph of its own.
    ASSERT_EQ(read.Paragraphs.size(), 5u);
    const auto& png = std::get<TKMemoImageBlock>(read.Paragraphs[4].Blocks[0]);
    EXPECT_EQ(png.Format, TKMemoImageFormat::PNG);
    EXPECT_EQ(QImage::fromData(QByteArray::fromStdString(png.Data)).size(), QSize(20, 10));
}

TEST_F(ChatWindows, EndingAConversation) {
    struct Case {
        const char* name;
        bool autoSave;
        std::deque<Reply> answers;
        QStringList asked;
        int logs;
        // Defaults to true, so only the cancel case needs to spell out that the conversation goes
        // on.
        bool ends = true;
    } cases[] = {
        {"AutomaticSaving", true, {}, {}, 1},
        {"AskedAndSaved", false, {true}, {"ask: 提示: 是否保存会话记录?"}, 1},
        {"AskedAndDiscarded", false, {false}, {"ask: 提示: 是否保存会话记录?"}, 0},
        // Escape or the box's close button: the conversation goes on as it was.
        {"AskedAndCancelled", false, {TAnswer::Cancel}, {"ask: 提示: 是否保存会话记录?"}, 0, false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with no chat log folder, so logs() counts only what this case saved.
        QDir(folder.path() + "chatlog").removeRecursively();
        setAutoSave(c.autoSave);
        ui->lines.clear();
        ui->answers = c.answers;
        // A QPointer turns null once the window is deleted, which is how the cases below tell an
        // ended conversation from one that stays.
        QPointer<Tfmessage> w = window();
        w->ShowPeerMessage("hi");
        w->show();
        QTest::mouseClick(w->Button2, Qt::LeftButton);
        EXPECT_EQ(ui->lines, c.asked);
        if (!c.asked.isEmpty()) {
            EXPECT_EQ(ui->buttons, "保存/放弃*");
        }
        EXPECT_EQ(logs().size(), c.logs) << "saved once, not again when the window closes";
        // Runs the pending deleteLater calls now, so a window that was closed is really gone
        // before the checks.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (!c.ends) {
            ASSERT_FALSE(w.isNull());
            EXPECT_TRUE(w->isVisible());
            EXPECT_EQ(memoLines(w->KMemo1->Contents()), (std::vector<std::string>{"amy " + kHeader, "  hi"}));
            EXPECT_EQ(core().vt_chatlist->RecordCount(), 1);
            w->close();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            continue;
        }
        EXPECT_TRUE(w.isNull());
        // An ended conversation leaves no chat window in the run and no record in the conversation
        // list table.
        EXPECT_TRUE(run->chatwindows.empty());
        EXPECT_EQ(core().vt_chatlist->RecordCount(), 0);
        if (c.logs) {
            EXPECT_EQ(memoLines(readLog(logs()[0])), (std::vector<std::string>{"amy " + kHeader, "  hi"}));
        }
    }
}

TEST_F(ChatWindows, AFailedSaveAtTheEndKeepsTheConversation) {
    // A plain file named chatlog stands where the log folder would be created, so every save
    // fails.
    folder.write("chatlog", "a file where the folder should be");
    setAutoSave(false);
    ui->answers = {true};
    Tfmessage* w = window();
    w->ShowPeerMessage("keep me");
    w->show();
    QTest::mouseClick(w->Button2, Qt::LeftButton);
    // The question comes first, then the box that reports the failed save.
    ASSERT_EQ(ui->lines.size(), 2);
    EXPECT_TRUE(ui->lines[1].startsWith("box: 无法创建文件夹")) << ui->lines[1].toStdString();
    EXPECT_EQ(run->chatwindows.size(), 1u);
    EXPECT_TRUE(w->isVisible());
    // The conversation is still registered with the core under its mid, so nothing has been torn
    // down.
    EXPECT_EQ(core().Conversation("m5"), &w->conversation) << "still open";
    EXPECT_EQ(memoLines(w->KMemo1->Contents()), (std::vector<std::string>{"amy " + kHeader, "  keep me"}));
}

// Closing saves the log as the end button does: a save that fails is reported, and the conversation
// stays, with nothing lost.
TEST_F(ChatWindows, AFailedAutomaticSaveAtClosingIsReportedAndTheConversationStays) {
    // The same blocked folder, but with automatic saving there is no question, so the failure box
    // is the only line.
    folder.write("chatlog", "a file where the folder should be");
    setAutoSave(true);
    Tfmessage* w = window();
    w->ShowPeerMessage("keep me");
    w->show();
    w->Menuclose->trigger();
    ASSERT_EQ(ui->lines.size(), 1);
    EXPECT_TRUE(ui->lines[0].startsWith("box: 无法创建文件夹")) << ui->lines[0].toStdString();
    EXPECT_EQ(run->chatwindows.size(), 1u);
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(memoLines(w->KMemo1->Contents()), (std::vector<std::string>{"amy " + kHeader, "  keep me"}));
}

TEST_F(ChatWindows, ClosingSavesOnlyWithAutomaticSavingEvenWhenEmpty) {
    // One window per setting; both settings close fully, but only automatic saving leaves a log.
    for (bool autoSave : {false, true}) {
        setAutoSave(autoSave);
        Tfmessage* w = window();
        w->show();
        w->Menuclose->trigger();
        EXPECT_EQ(logs().size(), autoSave ? 1 : 0);
        EXPECT_TRUE(run->chatwindows.empty());
    }
    // With automatic saving on, even an empty conversation is saved, and the log it writes holds
    // no paragraphs.
    EXPECT_TRUE(readLog(logs()[0]).Paragraphs.empty());
}

TEST_F(ChatWindows, TheInboxOpensInPeonyOrTheOpenDialog) {
    Tfmessage* w = window();
    const QString inbox = folder.path() + "receivedfiles/";
    // The inbox folder is created first and then handed to the launcher.
    w->Menubox->trigger();
    EXPECT_TRUE(QDir(inbox).exists());
    EXPECT_EQ(launcher->calls, QStringList{"peony " + inbox});
    EXPECT_TRUE(ui->lines.isEmpty());
    // When the launcher fails, the open dialog is shown on the same folder instead.
    launcher->works = false;
    w->Menubox->trigger();
    EXPECT_EQ(ui->lines, QStringList{"open: " + inbox});
}

// The capture tool hides the windows, the capture window takes the screen and a drag over its red
// block selects it; the preview sends it, or is closed. Only what reached the peer is shown, under
// the own name, as the bytes that went; the windows that were shown come back, whatever the capture
// gave, and no other.
TEST_F(ChatWindows, ACaptureSentFromThePreviewIsShownUnderTheOwnName) {
    Tfmessage* w = window();
    form().show();
    chatlist().OpenChat("m5");
    struct Case {
        const char* name;
        QPoint to;    // of the drag from (100, 100)
        bool preview; // shown
        bool send;    // its send button, else its close button
    } cases[] = {
        {"NothingSelected", {100, 100}, false, false},
        {"PreviewClosed", {300, 250}, true, false},
        {"Sent", {300, 250}, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Checks that the list and the main form are hidden while the capture window is up, then
        // drags the selection over it.
        OnModal<TfrmScreenShot> shot([&](TfrmScreenShot& s) {
            EXPECT_FALSE(chatlist().isVisible());
            EXPECT_FALSE(form().isVisible());
            // A drag that ends where it starts selects nothing, so there is no preview and nothing
            // is sent.
            Drag(&s, {100, 100}, c.to);
        });
        std::vector<std::string> previews;
        OnModal<Tfimage> preview([&](Tfimage& p) {
            // Records the nickname and address the preview would send to, which are the
            // conversation's own.
            previews.push_back(p.cname + "|" + p.IPstr);
            (c.send ? p.btn_send : p.btn_close)->click();
        });
        capture(w);
        EXPECT_TRUE(shot.done());
        EXPECT_EQ(previews,
                  c.preview ? std::vector<std::string>{"amy|127.0.0.1"} : std::vector<std::string>{});
        EXPECT_TRUE(chatlist().isVisible());
        EXPECT_TRUE(form().isVisible());
    }
    // Only the Sent case adds lines: the own header and the picture, which is 200x150 because the
    // drag ran from (100, 100) to (300, 250).
    EXPECT_EQ(memoLines(w->KMemo1->Contents()), (std::vector<std::string>{"bob>:", "[picture 200x150]"}));
    {
        // The chat window on its own steps aside too; the conversation list, closed, stays closed.
        w->ShowAlone();
        chatlist().close();
        OnModal<TfrmScreenShot> shot([&](TfrmScreenShot& s) {
            EXPECT_FALSE(w->isVisible());
            EXPECT_FALSE(form().isVisible());
            Drag(&s, {100, 100}, {100, 100});
        });
        capture(w);
        EXPECT_TRUE(shot.done());
        EXPECT_TRUE(w->isVisible());
        EXPECT_TRUE(form().isVisible());
        EXPECT_FALSE(chatlist().isVisible());
    }
    // The second paragraph holds the sent picture; its bytes have to match byte for byte what went
    // out in the single sendimage call.
    const std::string jpeg = std::get<TKMemoImageBlock>(w->KMemo1->Contents().Paragraphs[1].Blocks[0]).Data;
    EXPECT_EQ(peer.received(),
              std::vector<std::string>{"sendimage|127.0.0.1|" + jpeg + "|bob|10.0.0.1|10.0.0.1"});
    // The bytes that went out decode as JPEG at the size that was selected.
    EXPECT_EQ(QImage::fromData(QByteArray::fromStdString(jpeg), "JPEG").size(), QSize(200, 150));
}

TEST_F(ChatWindows, TheWindowAsItIsStored) {
    Tfmessage* w = window();
    EXPECT_EQ(w->windowTitle(), "与amy(127.0.0.1)的会话");
    // On its own an ordinary window, which the window manager moves and closes by its title bar.
    EXPECT_TRUE(w->isWindow());
    EXPECT_FALSE(w->windowFlags() & Qt::FramelessWindowHint);
    // The stored size of the window before it is shown; the input keeps its stored height of 222.
    EXPECT_EQ(w->size(), QSize(1092, 645));
    EXPECT_EQ(w->mo_msg->height(), 222);
    QStringList menu;
    for (QAction* a : w->PopupMenu1->actions())
        menu << a->text();
    EXPECT_EQ(menu, (QStringList{"帮助", "关于", "设置", "收件箱", "会话记录", "关闭"}));
    EXPECT_EQ(w->QVDropDownButton1->DropDownMenu(), w->PopupMenu1);
    EXPECT_EQ(w->QVDropDownButton1->geometry(), QRect(996, 9, 43, 22));
    EXPECT_EQ(w->tb_shot->toolTip(), "截屏");
    EXPECT_EQ(w->tb_sendfile->toolTip(), "发送文件");
    EXPECT_FALSE(w->TB_bq->isVisible());
    // The close button is hidden relative to the window itself, so the check does not depend on
    // whether the window is shown.
    EXPECT_FALSE(w->btn_close->isVisibleTo(w));
    EXPECT_EQ(w->btn_sendmsg->text(), "发送消息");
    EXPECT_EQ(w->Button2->text(), "结束会话");
    // The name and address labels are checked only after the window is shown.
    w->show();
    EXPECT_EQ(w->lb_cname->text(), "amy");
    EXPECT_EQ(w->lb_ipstr->text(), "127.0.0.1");
    EXPECT_EQ(w->lb_cname->font().pixelSize(), 24);
    EXPECT_TRUE(w->lb_cname->font().bold());
    w->close();
}

TEST_F(ChatWindows, TheMenuButtonIsAFlatPanelAreaWithABlackArrowInEveryMouseState) {
    Tfmessage* w = window();
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    TQVDropDownButton* b = w->QVDropDownButton1;
    TQVSysButton* arrow = b->SideButton();
    TQVVirtualButton* inner = b->ButtonEditor();
    ASSERT_TRUE(arrow && inner);
    // The left part and the arrow sit side by side and add up to the button's 43-pixel width: 21
    // plus 22.
    EXPECT_EQ(inner->geometry(), QRect(0, 0, 21, 22));
    EXPECT_EQ(arrow->geometry(), QRect(21, 0, 22, 22));
    const QColor panel(0xCF, 0xE0, 0xF1);
    // Corners and middles of both parts that lie off the arrow; every one must be the flat panel
    // colour in every state.
    const std::vector<QPoint> flat = {{0, 0},   {10, 11}, {20, 21}, {21, 0},
                                      {42, 21}, {42, 0},  {0, 21},  {32, 11}};
    // Points on the arrow's shape: widest at y 9 and narrowing to (32, 13), black in every state.
    const std::vector<QPoint> black = {{28, 9}, {32, 9}, {36, 9}, {34, 11}, {32, 13}, {30, 11}};
    // Builds an enter event at (1, 1) with its window and global positions, so the widget takes it
    // as the mouse coming over it.
    auto enter = [](QWidget* c) {
        QEnterEvent e(QPointF(1, 1), c->mapTo(c->window(), QPointF(1, 1)), c->mapToGlobal(QPointF(1, 1)));
        QApplication::sendEvent(c, &e);
    };
    auto leave = [](QWidget* c) {
        QEvent e(QEvent::Leave);
        QApplication::sendEvent(c, &e);
    };
    // The states run in order and each builds on the one before. Releasing far outside the left
    // part ends its press without a click, before the mouse moves onto the arrow.
    const std::vector<std::pair<std::string, std::function<void()>>> states = {
        {"no mouse", [] {}},
        {"over the left part", [&] { enter(inner); }},
        {"pressed on the left part", [&] { QTest::mousePress(inner, Qt::LeftButton, {}, QPoint(5, 5)); }},
        {"over the arrow",
         [&] {
             QTest::mouseRelease(inner, Qt::LeftButton, {}, QPoint(500, 5));
             leave(inner);
             enter(arrow);
         }},
        {"pressed on the arrow", [&] { QTest::mousePress(arrow, Qt::LeftButton, {}, QPoint(5, 5)); }},
    };
    for (const auto& [name, drive] : states) {
        drive();
        const QImage img = b->grab().toImage();
        for (QPoint p : flat)
            EXPECT_EQ(img.pixelColor(p), panel) << name << " at " << p.x() << "," << p.y();
        for (QPoint p : black)
            EXPECT_EQ(img.pixelColor(p), QColor(Qt::black)) << name << " at " << p.x() << "," << p.y();
    }
    // Releasing over the arrow that was pressed completes a click on it, which opens the menu.
    QTest::mouseRelease(arrow, Qt::LeftButton, {}, QPoint(5, 5)); // the click
    EXPECT_TRUE(w->PopupMenu1->isVisible());
    // The menu opens 22 pixels below the button's top, measured in global coordinates through its
    // panel.
    EXPECT_EQ(b->PopupPoint(), w->Panel1->mapToGlobal(QPoint(b->x(), b->y() + 22)));
    w->PopupMenu1->close();
    leave(arrow);
    w->close();
}

// A text or a picture to a conversation that is not on screen (its window never shown, its
// conversation list minimised or closed, or another conversation on top of it) counts and shows a
// balloon; when it comes on screen, the count goes; while it is on screen, nothing is counted or
// announced.
TEST_F(ChatWindows, WhatArrivesCountsWhileItsConversationIsNotOnScreen) {
    // A second friend, so that another conversation can cover amy's in the list.
    addFriend("127.0.0.1", "ben", "m6", 1);
    int texts = 0;
    // Each call queues a numbered text from amy for m5, just as a message from the peer would
    // arrive.
    auto arrive = [&] {
        core().HandleQueuedMessage({"text " + std::to_string(++texts), "amy", "127.0.0.1", "m5"});
    };
    auto balloons = [&] { return int(ui->lines.filter("balloon: 消息提醒: amy向你发来").size()); };

    arrive();
    // The first text creates the chat window, but nothing shows it.
    Tfmessage* w = run->ChatWindow("m5");
    ASSERT_NE(w, nullptr);
    EXPECT_FALSE(w->isVisible());
    EXPECT_TRUE(w->KMemo1->toPlainText().contains("text 1"));
    EXPECT_EQ(std::make_pair(unread("m5"), balloons()), std::make_pair(1, 1)) << "never shown";
    chatlist().OpenChat("m5");
    EXPECT_TRUE(w->OnScreen());
    EXPECT_EQ(unread("m5"), 0) << "seen";
    arrive();
    // While the conversation is on screen, the text neither counts nor raises a balloon, so the
    // count stays at the earlier one.
    EXPECT_EQ(std::make_pair(unread("m5"), balloons()), std::make_pair(0, 1)) << "on screen";

    const struct {
        const char* name;
        std::function<void()> away, back;
    } cases[] = {
        {"ListMinimised", [&] { chatlist().setWindowState(Qt::WindowMinimized); },
         [&] { chatlist().setWindowState(Qt::WindowNoState); }},
        {"ListClosed", [&] { chatlist().close(); }, [&] { chatlist().OpenChat("m5"); }},
        {"CoveredByAnotherConversation", [&] { chatlist().OpenChat("m6"); },
         [&] {
             // Clicks m5's row in the list's grid to bring its conversation back on top.
             QTableView* grid = chatlist().DBGrid1;
             const int row = chatlist().DataSource1->rowOf("mid", "m5");
             ASSERT_GE(row, 0);
             QTest::mouseClick(grid->viewport(), Qt::LeftButton, {},
                               grid->visualRect(grid->model()->index(row, 0)).center());
         }},
        {"ListHiddenByACapture", [&] { chatlist().hide(); }, [&] { chatlist().show(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int before = balloons();
        c.away();
        EXPECT_FALSE(w->OnScreen());
        arrive();
        // A picture counts as a text does. Each away phase therefore adds 2 unread and 2 balloons,
        // the last one naming a picture.
        core().HandleQueuedPicture({QImage(20, 10, QImage::Format_RGB32), "amy", "127.0.0.1", "m5", {}, {}});
        EXPECT_EQ(unread("m5"), 2);
        EXPECT_EQ(balloons(), before + 2);
        EXPECT_TRUE(ui->lines.last().endsWith("amy向你发来图片!"));
        c.back();
        EXPECT_TRUE(w->OnScreen());
        EXPECT_EQ(unread("m5"), 0);
        arrive();
        // Back on screen the count is cleared, and a new text neither counts nor raises a balloon.
        EXPECT_EQ(std::make_pair(unread("m5"), balloons()), std::make_pair(0, before + 2));
    }

    // A picture is fitted to the memo of the window that shows it.
    QImage big(3000, 300, QImage::Format_RGB32);
    big.fill(Qt::green);
    // Far wider than the memo, so its display width is cut to the memo's content width.
    core().HandleQueuedPicture({big, "amy", "127.0.0.1", "m5", {}, {}});
    const auto& block = std::get<TKMemoImageBlock>(w->KMemo1->Contents().Paragraphs.back().Blocks.at(0));
    EXPECT_EQ(block.DisplayWidth, w->KMemo1->ContentWidth());
    chatlist().close();
}

// A chat opened takes the focus in its input; Tab goes round every control of the window and is no
// character in the input; the menu button opens its menu from the keyboard.
TEST_F(ChatWindows, TabGoesRoundEveryControlAndTheInputHasTheFocus) {
    Tfmessage* w = window();
    w->ShowAlone();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w));
    EXPECT_EQ(QApplication::focusWidget(), w->mo_msg);
    // The toolbar's buttons are widgets made by the toolbar for its actions, and focus goes to
    // those widgets.
    QWidget* shot = w->TB_msg->widgetForAction(w->tb_shot);
    QWidget* file = w->TB_msg->widgetForAction(w->tb_sendfile);
    std::vector<QWidget*> reached;
    // Seven presses go through the seven controls once each, so the seventh returns the focus to
    // the input.
    for (int i = 0; i < 7; ++i) {
        reached.push_back(QApplication::focusWidget());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    // The menu button may hand its focus to a proxy; the proxy is then what Tab reaches.
    QWidget* menu =
        w->QVDropDownButton1->focusProxy() ? w->QVDropDownButton1->focusProxy() : w->QVDropDownButton1;
    EXPECT_EQ(reached,
              (std::vector<QWidget*>{w->mo_msg, w->btn_sendmsg, w->Button2, menu, w->KMemo1, shot, file}));
    EXPECT_EQ(QApplication::focusWidget(), w->mo_msg) << "round again";
    // Tab moves the focus and puts no tab character into the input.
    EXPECT_EQ(w->mo_msg->toPlainText(), "");
    menu->setFocus();
    // Space on the focused menu button opens its menu, as a click on it would.
    QTest::keyClick(menu, Qt::Key_Space);
    EXPECT_TRUE(w->PopupMenu1->isVisible());
    w->PopupMenu1->hide();
    w->close();
}

// In the conversation list, whose window is lower than the chat window's own, the conversation
// keeps at least the input's height; on its own, the input has its stored height.
TEST_F(ChatWindows, TheConversationIsAtLeastAsHighAsTheInput) {
    chatlist().OpenChat("m5");
    Tfmessage* w = current();
    ASSERT_NE(w, nullptr);
    QCoreApplication::processEvents();
    // The list keeps its own fixed size, which is lower than the chat window's.
    EXPECT_EQ(chatlist().size(), QSize(Tfrmchatlist::kWidth, Tfrmchatlist::kHeight));
    EXPECT_GE(w->KMemo1->height(), w->mo_msg->height());
    // In the list the input may shrink below its stored height, but not below 60, and the memo
    // stays at least as high as it.
    EXPECT_GE(w->mo_msg->height(), 60);
    w->ShowAlone();
    QCoreApplication::processEvents();
    EXPECT_EQ(w->mo_msg->height(), 222);
    EXPECT_GE(w->KMemo1->height(), w->mo_msg->height());
    w->close();
}

// Every way a conversation closes keeps one rule: with automatic saving on, the log is saved and
// it closes; with it off, "是否保存会话记录?" asks, 保存 saves and closes, 放弃 closes, and Escape (or
// the question's close button) keeps the conversation as it was.
TEST_F(ChatWindows, EveryWayAConversationClosesAsksOrSavesByOneRule) {
    // Four ways times four answers give sixteen runs of the same checks.
    const struct Way {
        const char* name;
        bool alone; // shown on its own, as the grid menu's 会话 shows it
        std::function<void(Tfmessage&)> close;
    } ways[] = {
        {"EndButton", false, [](Tfmessage& w) { QTest::mouseClick(w.Button2, Qt::LeftButton); }},
        {"MenuClose", false, [](Tfmessage& w) { w.Menuclose->trigger(); }},
        {"WindowClose", false, [](Tfmessage& w) { w.close(); }},
        {"GridMenusFramedWindow", true, [](Tfmessage& w) { w.close(); }},
    };
    const struct Answer {
        const char* name;
        bool autoSave;
        std::deque<Reply> answers;
        bool asked, saved, closed;
    } answers[] = {
        {"AutomaticSaving", true, {}, false, true, true},
        {"Save", false, {true}, true, true, true},
        {"Discard", false, {false}, true, false, true},
        {"Escape", false, {TAnswer::Cancel}, true, false, false},
    };
    // The main form is shown so that the grid menu's path has its window.
    form().show();
    for (const Way& way : ways)
        for (const Answer& a : answers) {
            SCOPED_TRACE(std::string(way.name) + "/" + a.name);
            QDir(folder.path() + "chatlog").removeRecursively();
            setAutoSave(a.autoSave);
            if (way.alone) {
                // Puts the friend table on its first record, amy's and the only one, for
                // MenuchatClick to open.
                core().kbmuser->First();
                form().MenuchatClick();
            } else {
                chatlist().OpenChat("m5");
            }
            QPointer<Tfmessage> w = run->ChatWindow("m5");
            ASSERT_TRUE(w);
            // Opened from the menu, the chat is a window of its own; opened in the list, it is
            // embedded.
            ASSERT_EQ(w->isWindow(), way.alone);
            w->ShowPeerMessage("sixty texts and two files");
            ui->lines.clear();
            ui->answers = a.answers;
            way.close(*w);
            // Runs the pending deletions so a closed window is destroyed before the checks.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            EXPECT_EQ(ui->lines, a.asked ? QStringList{"ask: 提示: 是否保存会话记录?"} : QStringList{});
            if (a.asked) {
                EXPECT_EQ(ui->buttons, "保存/放弃*");
            }
            EXPECT_EQ(logs().size(), a.saved ? 1 : 0);
            if (a.saved) {
                EXPECT_EQ(memoLines(readLog(logs()[0])),
                          (std::vector<std::string>{"amy " + kHeader, "  sixty texts and two files"}));
            }
            EXPECT_EQ(w.isNull(), a.closed);
            EXPECT_EQ(core().Conversation("m5") == nullptr, a.closed);
            // A closed conversation leaves the core with none; a kept one is still its only
            // conversation.
            EXPECT_EQ(core().Conversations().size(), a.closed ? 0u : 1u);
            if (a.closed) {
                EXPECT_FALSE(chatlist().isVisible()) << "the last conversation takes the list along";
                continue;
            }
            EXPECT_TRUE(w->isVisible());
            EXPECT_EQ(memoLines(w->KMemo1->Contents()),
                      (std::vector<std::string>{"amy " + kHeader, "  sixty texts and two files"}));
            // Done with it: 放弃.
            ui->answers = {false};
            // Closing it for good, with the discard answer queued, so the next run starts with no
            // conversation.
            w->close();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            ASSERT_TRUE(w.isNull());
        }
}

// A friend's new nickname reaches its open conversation: the header, the caption, the lines that
// come later and the chat log's folder at its next save.
TEST_F(ChatWindows, ANicknameLearntAnewReachesTheOpenConversation) {
    chatlist().OpenChat("m5");
    Tfmessage* w = current();
    ASSERT_NE(w, nullptr);
    core().HandleQueuedMessage({"before", "amy", "127.0.0.1", "m5"});
    // An answer with empty text still carries the friend's nickname, and a new one updates the
    // open conversation.
    core().HandleQueuedAnswer({"", "amy3", "127.0.0.1", "m5"}); // as its getanswer names it
    EXPECT_EQ(w->lb_cname->text(), "amy3");
    EXPECT_EQ(w->windowTitle(), "与amy3(127.0.0.1)的会话");
    EXPECT_EQ(chatlist().DBGrid1->model()->index(0, 0).data().toString(), "amy3");
    core().HandleQueuedMessage({"after", "amy3", "127.0.0.1", "m5"});
    // Lines that were already shown keep the old name; only later headers use the new one.
    EXPECT_EQ(memoLines(w->KMemo1->Contents()), (std::vector<std::string>{"amy " + kHeader, "  before",
                                                                          "amy3 " + kHeader, "  after"}));
    w->SaveChatLog();
    // At the next save the log's folder and file name follow the new nickname.
    EXPECT_EQ(logs(), QStringList{"amy3/amy3_2026-12-14-09-05-07.rtf"});
    chatlist().close();
}

// The capture waits for the screen to show what the windows covered with a timer: the tool's click
// returns at once, and the program goes on until the capture window comes.
TEST_F(ChatWindows, TheCaptureWaitsWithoutHoldingTheProgram) {
    Tfmessage* w = window();
    w->ShowAlone();
    bool timerRan = false;
    // Runs only once the capture window's modal shows. By then the zero-delay timer must have
    // fired, which proves the event loop kept turning while the capture waited.
    OnModal<TfrmScreenShot> shot([&](TfrmScreenShot& s) {
        EXPECT_TRUE(timerRan) << "the program went on meanwhile";
        Drag(&s, {100, 100}, {100, 100});
    });
    // A zero-delay timer fires only when the event loop runs again, so it runs only if the capture
    // did not block.
    QTimer::singleShot(0, [&] { timerRan = true; });
    QSignalSpy ended(w, &Tfmessage::captureEnded);
    w->tb_shot->trigger();
    // The trigger has returned, but the capture window has not come yet, while the chat window is
    // already hidden.
    EXPECT_FALSE(shot.done()) << "the click returned before the capture";
    EXPECT_FALSE(w->isVisible()) << "stepped aside";
    ASSERT_TRUE(ended.wait(10000));
    EXPECT_TRUE(shot.done());
    // The windows return after the capture's own end, so pending events are run before the
    // visibility check.
    QCoreApplication::processEvents();
    EXPECT_TRUE(w->isVisible());
    w->close();
}
