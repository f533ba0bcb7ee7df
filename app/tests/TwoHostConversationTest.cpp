// A whole conversation between two test hosts: the program's windows in this process on one host,
// the real program on the other. Texts, a file with its progress, a picture, the peer leaving and
// coming back, its chat log read by the log viewer, and what a peer that vanishes or cannot store a
// file makes the sender say. Needs root; skipped without it.
#include "AnswerCalls.h"
#include "InProcessHost.h"
#include "KMemoView.h"
#include "ModalAnswer.h"
#include "PresenceSocket.h"
#include "RecorderUi.h"
#include "ScreenShotForm.h"
#include "TwoHosts.h"
#include "serverm.h"
#include "uchatlog.h"
#include "uprogress.h"
#include "ushotimage.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>
#include <chrono>

using namespace twohosts;

namespace {

using Clock = std::chrono::steady_clock;

// Progress a file call showed: every (transferred, total) step, and whether the window went away.
struct ProgressSteps {
    std::vector<std::pair<int64_t, int64_t>> steps;
    int open = 0;
};

class RecordedProgress : public IProgressView {
  public:
    explicit RecordedProgress(ProgressSteps& s) : s_(s) { ++s_.open; }
    ~RecordedProgress() override { --s_.open; }
    void SetProgress(int64_t transferred, int64_t total) override {
        s_.steps.emplace_back(transferred, total);
    }

  private:
    ProgressSteps& s_;
};

// Types a text into the chat window's input box and presses Enter.
void typeAndSend(Tfmessage* w, const QString& text) {
    w->mo_msg->setPlainText(text);
    QTest::keyClick(w->mo_msg, Qt::Key_Return);
}

// This process as host 1 ("alice"), the program as host 2 ("bob").
class TwoHostConversation : public TwoHostTest {
  protected:
    InProcessHost* a = nullptr;
    Host* b = nullptr;

    void start(const QByteArray& settingsOfB = {}) {
        a = &inProcess(1, "alice");
        b = &program(2, "bob", settingsOfB);
    }
    bool startB() {
        return b->start() && waitUntil([&] { return a->online("bob"); }, std::chrono::seconds(30));
    }
    int boxes(const QString& text) { return int(ui().lines.count("box: " + text)); }
    int balloons(const QString& text) { return int(ui().lines.count("balloon: 消息提醒: " + text)); }
};

} // namespace

TEST_F(TwoHostConversation, TextsAFileAndAPictureReachTheProgramWhichLeavesComesBackAndKeepsItsLog) {
    start("savechatlog=1\n");
    ASSERT_TRUE(startB()) << b->log().toStdString();
    EXPECT_EQ(balloons("bob已经上线了"), 1);

    Tfmessage* w = a->openChat("bob");
    ASSERT_NE(w, nullptr);
    for (const char* text : {"第一句", "second {line}"})
        typeAndSend(w, QString::fromUtf8(text));
    ASSERT_TRUE(b->logged("balloon: 消息提醒: alice向你发来信息!")) << b->log().toStdString();

    // A file of a few MiB: the progress window follows the call to its end and goes.
    TempProgramFolder outbox;
    QByteArray contents(3 << 20, '\0');
    for (int i = 0; i < contents.size(); ++i)
        contents[i] = char(i * 7 + i / 4096);
    outbox.write("数据.bin", contents);
    ProgressSteps progress;
    ui().progress = [&] { return std::make_unique<RecordedProgress>(progress); };
    ui().pick = outbox.file("数据.bin");
    w->tb_sendfile->trigger();
    EXPECT_EQ(boxes("文件发送成功!"), 1) << ui().lines.join('\n').toStdString();
    EXPECT_EQ(progress.open, 0);
    // The bar runs over the request, which holds the whole file, and ends full.
    std::vector<std::pair<int64_t, int64_t>> sending;
    for (auto& step : progress.steps)
        if (step.second >= int64_t(contents.size()))
            sending.push_back(step);
    ASSERT_FALSE(sending.empty());
    EXPECT_EQ(sending.back().first, sending.back().second);
    EXPECT_TRUE(std::is_sorted(sending.begin(), sending.end()));
    QFile received(b->file("receivedfiles/数据.bin"));
    ASSERT_TRUE(waitUntil([&] { return received.exists(); }));
    ASSERT_TRUE(received.open(QIODevice::ReadOnly));
    EXPECT_TRUE(received.readAll() == contents);

    // A picture from the capture tool: an area dragged over the screen, then the preview's send button.
    OnModal<TfrmScreenShot> shot([](TfrmScreenShot& s) { Drag(&s, {100, 100}, {260, 190}); });
    OnModal<Tfimage> preview([](Tfimage& p) { p.btn_send->click(); });
    QSignalSpy captured(w, &Tfmessage::captureEnded);
    w->tb_shot->trigger();
    ASSERT_TRUE(captured.wait(10000));
    EXPECT_TRUE(preview.done());
    ASSERT_TRUE(b->logged("balloon: 消息提醒: alice向你发来图片!")) << b->log().toStdString();
    EXPECT_EQ(paragraphTexts(w->KMemo1->Contents()).back(), "[picture]");
    EXPECT_TRUE(waitUntil([&] { return b->log().count("balloon: 消息提醒: alice向你发来信息!") == 3; }))
        << "two texts and the file's text" << b->log().toStdString();
    EXPECT_TRUE(ui().lines.filter("box:").size() == 1) << ui().lines.join('\n').toStdString();

    // Bob leaves: his friend list keeps the four unread arrivals, his chat log the conversation.
    ASSERT_TRUE(b->stop()) << b->log().toStdString();
    ASSERT_TRUE(waitUntil([&] { return balloons("bob已经下线了") == 1; }, std::chrono::seconds(20)));
    EXPECT_EQ(a->friendState("bob"), std::make_pair(0, 0));
    auto fb = b->friends();
    ASSERT_EQ(fb.count("alice"), 1u);
    EXPECT_EQ(std::get<0>(fb["alice"]), ip(1).toStdString());
    {
        TMemoryTable t;
        t.LoadFromFile(b->file("friendlist.txt").toStdString());
        t.Open();
        ASSERT_TRUE(t.Locate("cname", std::string("alice")));
        EXPECT_EQ(t.FieldByName("count")->AsInteger(), 4) << "two texts, the file's text, the picture";
    }
    const std::vector<std::string> logged = logLines(b->file("chatlog/alice"));
    ASSERT_EQ(logged.size(), 8u) << logged.front();
    EXPECT_EQ(logged[1], "  第一句");
    EXPECT_EQ(logged[3], "  second {line}");
    EXPECT_EQ(logged[5], "  向你发送了文件:数据.bin");
    EXPECT_EQ(logged[6], "alice>");
    EXPECT_EQ(logged[7], "[picture]");

    // The log as the chat-log viewer of the program's folder shows it.
    {
        Tfchatlog viewer(b->file(""), ui());
        viewer.FormActivate();
        QTreeWidgetItem* node = nullptr;
        for (QTreeWidgetItem* n : viewer.TreeView1->findItems("*", Qt::MatchWildcard | Qt::MatchRecursive))
            if (ChatLogPath(n) == onlyChatLog(b->file("chatlog/alice")))
                node = n;
        ASSERT_NE(node, nullptr);
        viewer.TreeView1->setCurrentItem(node);
        viewer.TreeView1Click();
        EXPECT_EQ(paragraphTexts(viewer.KMemo1->Contents()), logged);
    }

    // Opened again while bob is away, the conversation is offline: nothing is sent.
    w->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(a->run.chatwindows.empty());
    w = a->openChat("bob");
    ASSERT_NE(w, nullptr);
    typeAndSend(w, "你在吗");
    EXPECT_EQ(boxes("对方已下线"), 1);
    EXPECT_FALSE(w->btn_sendmsg->isEnabled());
    EXPECT_EQ(w->mo_msg->toPlainText(), "你在吗");

    // Bob comes back: the conversation is online again and the text goes.
    ASSERT_TRUE(startB()) << b->log().toStdString();
    EXPECT_EQ(balloons("bob已经上线了"), 2);
    EXPECT_TRUE(w->btn_sendmsg->isEnabled());
    QTest::keyClick(w->mo_msg, Qt::Key_Return);
    EXPECT_EQ(w->mo_msg->toPlainText(), "");
    ASSERT_TRUE(b->logged("balloon: 消息提醒: alice向你发来信息!")) << b->log().toStdString();
    ASSERT_TRUE(b->stop()) << b->log().toStdString();
    endInProcess();
}

// The peer ends without a word in the middle of the conversation, then its host goes quiet: each text
// fails with the box within the text call's time-out and stays in the input box.
TEST_F(TwoHostConversation, APeerThatVanishesFailsTheTextWithinTheTimeOut) {
    start();
    ASSERT_TRUE(startB()) << b->log().toStdString();
    Tfmessage* w = a->openChat("bob");
    ASSERT_NE(w, nullptr);
    typeAndSend(w, "hello");
    ASSERT_TRUE(b->logged("balloon: 消息提醒: alice向你发来信息!")) << b->log().toStdString();

    const struct {
        const char* what;
        std::function<void()> make;
    } cases[] = {
        {"killed",
         [&] {
             b->copy().process().kill();
             b->copy().waitForExit(10000);
         }},
        {"host silent",
         [&] {
             QProcess::execute("ip", {"-n", ns(2), "link", "set", "eth0", "down"});
         }},
    };
    int failures = 0;
    for (const auto& vanish : cases) {
        vanish.make();
        const QString text = QString("still there? (%1)").arg(vanish.what);
        const auto started = Clock::now();
        typeAndSend(w, text);
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
        EXPECT_EQ(boxes("消息发送失败!"), ++failures) << vanish.what;
        EXPECT_LT(ms, kTextTimeout + 1500) << vanish.what;
        EXPECT_EQ(w->mo_msg->toPlainText(), text) << vanish.what;
    }
    EXPECT_EQ(balloons("bob已经下线了"), 0) << "no word from bob";
    endInProcess();
}

// A file that the peer cannot store: its received-files folder is a file. The sender says so and
// sends no text about it; a file the peer can store still goes, and one whose name a folder holds
// takes the next free name.
TEST_F(TwoHostConversation, AFileThePeerCannotStoreFailsAtTheSender) {
    start();
    ASSERT_TRUE(startB()) << b->log().toStdString();
    Tfmessage* w = a->openChat("bob");
    ASSERT_NE(w, nullptr);
    TempProgramFolder outbox;
    const QString folder = b->file("receivedfiles");

    const struct {
        const char* name;
        std::function<void()> prepare;
        bool stored;
    } cases[] = {
        {"a.txt",
         [&] {
             QFile f(folder);
             f.open(QIODevice::WriteOnly);
         },
         false},
        {"b.txt",
         [&] {
             QFile::remove(folder);
             QDir().mkpath(folder + "/b.txt");
         },
         true},
        {"c.txt", [] {}, true},
    };
    for (const auto& k : cases) {
        outbox.write(k.name, QByteArray("contents of ") + k.name);
        k.prepare();
        ui().lines.clear();
        ui().pick = outbox.file(k.name);
        const size_t before = w->KMemo1->Contents().Paragraphs.size();
        w->tb_sendfile->trigger();
        EXPECT_EQ(ui().lines.filter("box:"),
                  QStringList{k.stored ? "box: 文件发送成功!" : "box: 文件发送失败!"})
            << k.name;
        EXPECT_EQ(w->KMemo1->Contents().Paragraphs.size(), before + (k.stored ? 1 : 0)) << k.name;
    }
    EXPECT_EQ(QFile(folder + "/c.txt").exists(), true);
    EXPECT_EQ(QFile(folder + "/b_1.txt").exists(), true);
    // Only the stored files' texts came.
    ASSERT_TRUE(b->logged("balloon: 消息提醒: alice向你发来信息!")) << b->log().toStdString();
    ASSERT_TRUE(b->stop()) << b->log().toStdString();
    EXPECT_EQ(b->log().count("alice向你发来信息!"), 2) << b->log().toStdString();
    endInProcess();
}

// The other way round: the real program on host 1 under a private X server, typed into with real
// key and mouse events; the windows here on host 2. Bob's windows come first and answer Alice's
// announcement; what Alice types, the file and the screen capture she sends count and show balloons
// here until Bob opens the conversation, and Bob's answer lands in Alice's open window and in the
// chat log her exit saves.
TEST_F(TwoHostConversation, TextsTypedIntoTheProgramCountHereAndTheAnswerIsInItsLog) {
    XServer x;
    ASSERT_TRUE(x.running()) << x.error().toStdString();
    // The other way round: this process is bob, the program alice.
    InProcessHost* b = &inProcess(2, "bob");
    Host& a = program(1, "alice", "savechatlog=1\n");
    a.copy().setDisplay(&x);
    ASSERT_TRUE(a.start()) << a.log().toStdString();
    ASSERT_TRUE(waitUntil([&] { return b->online("alice"); }, std::chrono::seconds(30)))
        << a.log().toStdString();
    EXPECT_EQ(balloons("alice已经上线了"), 1);

    // Alice opens the conversation with a double click on her friend list and types into it.
    QStringList lists;
    ASSERT_TRUE(retryUntil([&] { return x.doubleClick("^Corvane$"); },
                           [&] { return !(lists = x.windows("^所有会话$")).isEmpty(); }))
        << a.log().toStdString();
    const QSize size = x.windowSize(lists.first());
    ASSERT_FALSE(size.isEmpty());
    // The input box: the lower part of the chat window, right of the list of conversations.
    const QString inputX = QString::number(224 + (size.width() - 224) / 2),
                  inputY = QString::number(size.height() - 150);
    Tfmessage* fromAlice = nullptr;
    // Keys of the keyboard map only: xdotool types other characters by remapping a spare key, and a
    // loaded program may read the map after it was put back (Chinese comes the other way, above).
    const QStringList typed{"hello bob", "how are you? {ok}"};
    for (int i = 0; i < typed.size(); ++i) {
        ASSERT_TRUE(x.xdotool({"windowfocus", lists.first()}));
        ASSERT_TRUE(x.xdotool({"mousemove", "--window", lists.first(), inputX, inputY, "click", "1"}));
        ASSERT_TRUE(x.xdotool({"type", "--delay", "50", typed[i]}, nullptr, 20000));
        ASSERT_TRUE(x.xdotool({"key", "Return"}));
        ASSERT_TRUE(waitUntil([&] { return b->friendState("alice") == std::make_pair(1, i + 1); },
                              std::chrono::seconds(30)))
            << typed[i].toStdString() << a.log().toStdString();
        fromAlice = b->firstChatWindow();
        ASSERT_NE(fromAlice, nullptr);
        EXPECT_EQ(fromAlice->conversation.showstate(), TShowState::New) << "not shown yet";
        EXPECT_EQ(paragraphTexts(fromAlice->KMemo1->Contents()).back(), "  " + typed[i].toStdString());
    }
    EXPECT_EQ(balloons("alice向你发来信息!"), 2);

    // Alice sends a file with the chat window's tool: the open dialog takes its path; its text comes
    // at once and counts here too, while she has not yet answered the box that says it went.
    TempProgramFolder outbox;
    const QByteArray contents = "from alice\n" + QByteArray(200000, 'n');
    outbox.write("notes.txt", contents);
    const QStringList mains = x.windows("^Corvane$");
    ASSERT_EQ(mains.size(), 1);
    ASSERT_TRUE(PickFileToSend(x, lists.first(), size, outbox.file("notes.txt"))) << a.log().toStdString();
    ASSERT_TRUE(a.logged("box: 文件发送成功!", std::chrono::seconds(30))) << a.log().toStdString();
    QFile received(folder().file("receivedfiles/notes.txt"));
    ASSERT_TRUE(waitUntil([&] { return received.exists(); }));
    ASSERT_TRUE(received.open(QIODevice::ReadOnly));
    EXPECT_TRUE(received.readAll() == contents);
    ASSERT_TRUE(
        waitUntil([&] { return b->friendState("alice") == std::make_pair(1, 3); }, std::chrono::seconds(30)))
        << "the text before the box is answered" << a.log().toStdString();
    auto boxesOfAlice = [&] {
        QStringList boxes = x.windows("^Corvane$");
        boxes.removeAll(mains.first());
        return boxes;
    };
    EXPECT_EQ(boxesOfAlice().size(), 1) << "the box still waits";
    ASSERT_TRUE(retryUntil(
        [&] {
            const QStringList boxes = boxesOfAlice();
            return boxes.isEmpty() ||
                   (x.xdotool({"windowfocus", boxes.first()}) && x.xdotool({"key", "Return"}));
        },
        [&] { return boxesOfAlice().isEmpty(); }))
        << a.log().toStdString();
    EXPECT_EQ(paragraphTexts(fromAlice->KMemo1->Contents()).back(), "  向你发送了文件:notes.txt");
    EXPECT_EQ(balloons("alice向你发来信息!"), 3);

    // And a screen capture: the capture tool, an area dragged over the screen, the preview's send
    // button (its default, taken by Return).
    ASSERT_TRUE(UseChatTool(x, lists.first(), size, 2, [&] {
        return !x.windows("^frmScreenShot$").isEmpty();
    })) << a.log().toStdString();
    QStringList previews;
    ASSERT_TRUE(retryUntil(
        [&] {
            return x.xdotool({"mousemove", "100", "100", "mousedown", "1", "mousemove", "200", "150",
                              "mousemove", "300", "220", "mouseup", "1"});
        },
        [&] { return !(previews = x.windows("^截图$")).isEmpty(); }))
        << a.log().toStdString();
    ASSERT_TRUE(retryUntil(
        [&] {
            return x.windows("^截图$").isEmpty() ||
                   (x.xdotool({"windowfocus", previews.first()}) && x.xdotool({"key", "Return"}));
        },
        [&] { return b->friendState("alice") == std::make_pair(1, 4); }))
        << a.log().toStdString();
    EXPECT_EQ(paragraphTexts(fromAlice->KMemo1->Contents()).back(), "[picture]");
    EXPECT_EQ(balloons("alice向你发来图片!"), 1);

    // Bob opens it (the count goes) and answers; Alice's window is open, so she gets no balloon.
    Tfmessage* w = b->openChat("alice");
    ASSERT_EQ(w, fromAlice);
    EXPECT_EQ(b->friendState("alice"), std::make_pair(1, 0));
    typeAndSend(w, "收到");
    EXPECT_EQ(w->mo_msg->toPlainText(), "");
    EXPECT_TRUE(ui().lines.filter("box:").isEmpty()) << ui().lines.join('\n').toStdString();

    EXPECT_FALSE(a.log().contains("bob已经上线了")) << "Alice learnt Bob from his answer";
    // Bob says he leaves and comes back: once Alice shows that, she has handled the answer before it.
    // Alice announces herself at each activation of her main window; what Bob answered to those has
    // gone out before he leaves, so that it cannot put him back online while he is away.
    ASSERT_TRUE(waitUntil([&] {
        return b->run.core.presence->Waiting() == 0 && b->run.core.AnswerCalls().Pending() == 0;
    }, std::chrono::seconds(20)));
    ASSERT_TRUE(b->run.core.Broadcast("off"));
    ASSERT_TRUE(b->run.core.Broadcast("on"));
    ASSERT_TRUE(a.logged("balloon: 消息提醒: bob已经上线了")) << a.log().toStdString();
    EXPECT_EQ(a.log().count("bob已经下线了"), 1);
    ASSERT_TRUE(a.stop()) << a.log().toStdString();
    const std::vector<std::string> logged = logLines(a.file("chatlog/bob"));
    ASSERT_EQ(logged.size(), 9u) << logged.front();
    EXPECT_EQ(logged[1], "  hello bob");
    EXPECT_EQ(logged[3], "  how are you? {ok}");
    EXPECT_EQ(logged[4], "alice>向bob发送了文件:notes.txt");
    EXPECT_EQ(logged[5], "alice>:");
    EXPECT_EQ(logged[6], "[picture]");
    EXPECT_EQ(logged[8], "  收到");
    EXPECT_FALSE(a.log().contains("bob向你发来信息!")) << a.log().toStdString();
    auto fa = a.friends();
    ASSERT_EQ(fa.count("bob"), 1u);
    EXPECT_EQ(std::get<0>(fa["bob"]), ip(2).toStdString());
    EXPECT_EQ(std::get<1>(fa["bob"]), 1);
    endInProcess();
}

// A file cancelled with 取消 in its progress window, which names the file and the peer, while it goes
// to the real program over a slow link: the sender says so in one box and tells the peer nothing,
// and the peer keeps nothing of it; the next file goes as ever.
TEST_F(TwoHostConversation, AFileCancelledFromItsProgressWindowLeavesNothingAtThePeer) {
    start();
    ASSERT_TRUE(startB()) << b->log().toStdString();
    // What host 1 sends, at 40 Mbit/s: 24 MiB take about five seconds.
    ASSERT_EQ(QProcess::execute("tc", {"-n", ns(1), "qdisc", "add", "dev", "eth0", "root", "tbf", "rate",
                                       "40mbit", "burst", "32kbit", "latency", "400ms"}),
              0);
    Tfmessage* w = a->openChat("bob");
    ASSERT_NE(w, nullptr);
    TempProgramFolder outbox;
    outbox.write("big.bin", QByteArray(24 << 20, 'c'));
    ui().pick = outbox.file("big.bin");
    QString named;
    bool cancelled = false;
    QTimer tick;
    const auto started = std::chrono::steady_clock::now();
    QObject::connect(&tick, &QTimer::timeout, [&] {
        if (cancelled || std::chrono::steady_clock::now() - started < std::chrono::milliseconds(1500))
            return;
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* p = qobject_cast<Tfprogress*>(top); p && p != &a->run.progress && p->isVisible()) {
                named = p->lb_file->text();
                QTest::mouseClick(p->btn_cancel, Qt::LeftButton);
                cancelled = true;
            }
    });
    tick.start(50);
    w->tb_sendfile->trigger();
    tick.stop();
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(cancelled);
    EXPECT_TRUE(named.contains("big.bin") && named.contains("bob")) << named.toStdString();
    EXPECT_EQ(ui().lines.filter("box:"), QStringList{"box: 文件发送已取消"})
        << ui().lines.join('\n').toStdString();
    EXPECT_LT(took, std::chrono::seconds(4)) << "ended at once, not when the file had gone";
    EXPECT_EQ(paragraphTexts(w->KMemo1->Contents()), std::vector<std::string>{}) << "no line of a sent file";

    QThread::msleep(1000);
    EXPECT_TRUE(QDir(b->file("receivedfiles")).entryList(QDir::Files | QDir::Hidden).isEmpty());
    EXPECT_FALSE(b->log().contains("alice向你发来信息!")) << b->log().toStdString();

    QProcess::execute("tc", {"-n", ns(1), "qdisc", "del", "dev", "eth0", "root"});
    ui().lines.clear();
    outbox.write("small.txt", "small");
    ui().pick = outbox.file("small.txt");
    w->tb_sendfile->trigger();
    EXPECT_EQ(ui().lines.filter("box:"), QStringList{"box: 文件发送成功!"});
    EXPECT_TRUE(waitUntil([&] { return QFile::exists(b->file("receivedfiles/small.txt")); }));
    EXPECT_EQ(QDir(b->file("receivedfiles")).entryList(QDir::Files | QDir::Hidden), QStringList{"small.txt"});
    ASSERT_TRUE(b->stop()) << b->log().toStdString();
    endInProcess();
}
