// A whole conversation between two test hosts: the program's windows in this process on one host,
// the real program on the other. Texts, a file with its progress, a picture, the peer leaving and
// coming back, its chat log read by the log viewer, and what a peer that vanishes or cannot store a
// file makes the sender say. Needs root; skipped without it.
#include "InProcessHost.h"
#include "KMemoView.h"
#include "RecorderUi.h"
#include "ScreenShotForm.h"
#include "TwoHosts.h"
#include "serverm.h"
#include "uchatlog.h"
#include "ushotimage.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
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

// The capture tool's link for this host: the preview of a fixed picture, sent with the preview's
// own send button (through the client module).
QByteArray previewAndSend(Tfmessage& w, const QByteArray& jpeg) {
    Tfimage preview;
    preview.cname = w.cname;
    preview.IPstr = w.IPstr;
    preview.SetPicture(jpeg);
    preview.btn_sendClick();
    return preview.result == "y" ? jpeg : QByteArray();
}

// Types a text into the chat window's input box and presses Enter.
void typeAndSend(Tfmessage* w, const QString& text) {
    w->mo_msg->setPlainText(text);
    QTest::keyClick(w->mo_msg, Qt::Key_Return);
}

// One test's hosts: the pair, this process as host 1 ("alice"), the program as host 2 ("bob").
struct Conversation {
    HostPair net;
    std::unique_ptr<NetnsScope> inHost1;
    TempProgramFolder folderA;
    std::shared_ptr<RecorderUi> ui = std::make_shared<RecorderUi>();
    std::unique_ptr<InProcessHost> a;
    std::unique_ptr<Host> b;

    QByteArray settingsB;

    Conversation(const char* prefix, const char* subnet, QByteArray settingsOfB = {})
        : net(prefix, subnet), settingsB(std::move(settingsOfB)) {}
    // Empty when both hosts run and know each other; else why not.
    std::string start() {
        if (!net.up())
            return "no test hosts: " + net.error().toStdString();
        inHost1 = std::make_unique<NetnsScope>("/run/netns/" + net["NETNS_NS_1"]);
        if (!inHost1->entered())
            return "cannot enter host 1";
        folderA.write("myname.ini", "[talvik]\nmyname=alice\n");
        a = std::make_unique<InProcessHost>(folderA, ui);
        b = std::make_unique<Host>(net["NETNS_NS_2"], "bob", settingsB);
        return {};
    }
    bool startB() {
        return b->start() && waitUntil([&] { return a->online("bob"); }, std::chrono::seconds(30));
    }
    int boxes(const QString& text) const { return int(ui->lines.count("box: " + text)); }
    int balloons(const QString& text) const { return int(ui->lines.count("balloon: 消息提醒: " + text)); }
};

} // namespace

TEST(TwoHostConversation, TextsAFileAndAPictureReachTheProgramWhichLeavesComesBackAndKeepsItsLog) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "network namespaces need root";
    Conversation c("cvconv", "10.213.21", "savechatlog=1\n");
    if (auto why = c.start(); !why.empty())
        GTEST_SKIP() << why;
    ASSERT_TRUE(c.startB()) << c.b->log().toStdString();
    EXPECT_EQ(c.balloons("bob已经上线了"), 1);

    Tfmessage* w = c.a->openChat("bob");
    ASSERT_NE(w, nullptr);
    for (const char* text : {"第一句", "second {line}"})
        typeAndSend(w, QString::fromUtf8(text));
    ASSERT_TRUE(c.b->logged("balloon: 消息提醒: alice向你发来信息!")) << c.b->log().toStdString();

    // A file of a few MiB: the progress window follows the call to its end and goes.
    TempProgramFolder outbox;
    QByteArray contents(3 << 20, '\0');
    for (int i = 0; i < contents.size(); ++i)
        contents[i] = char(i * 7 + i / 4096);
    outbox.write("数据.bin", contents);
    ProgressSteps progress;
    Dataserverm->MakeProgress = [&] { return std::make_unique<RecordedProgress>(progress); };
    c.ui->pick = outbox.file("数据.bin");
    w->tb_sendfile->trigger();
    EXPECT_EQ(c.boxes("文件发送成功!"), 1) << c.ui->lines.join('\n').toStdString();
    EXPECT_EQ(progress.open, 0);
    // The bar runs over the request, which holds the whole file, and ends full.
    std::vector<std::pair<int64_t, int64_t>> sending;
    for (auto& step : progress.steps)
        if (step.second >= int64_t(contents.size()))
            sending.push_back(step);
    ASSERT_FALSE(sending.empty());
    EXPECT_EQ(sending.back().first, sending.back().second);
    EXPECT_TRUE(std::is_sorted(sending.begin(), sending.end()));
    QFile received(c.b->file("receivedfiles/数据.bin"));
    ASSERT_TRUE(waitUntil([&] { return received.exists(); }));
    ASSERT_TRUE(received.open(QIODevice::ReadOnly));
    EXPECT_TRUE(received.readAll() == contents);

    // A picture from the capture tool, through its preview's send button.
    QImage picture(160, 90, QImage::Format_RGB32);
    picture.fill(QColor(200, 40, 30));
    const QByteArray jpeg = EncodeJpeg(picture);
    const auto capture = MessageLinks().capture;
    MessageLinks().capture = [&](Tfmessage& window) { return previewAndSend(window, jpeg); };
    w->tb_shot->trigger();
    MessageLinks().capture = capture;
    ASSERT_TRUE(c.b->logged("balloon: 消息提醒: alice向你发来图片!")) << c.b->log().toStdString();
    EXPECT_EQ(paragraphTexts(w->KMemo1->Contents()).back(), "[picture]");
    EXPECT_TRUE(waitUntil([&] { return c.b->log().count("balloon: 消息提醒: alice向你发来信息!") == 3; }))
        << "two texts and the file's text" << c.b->log().toStdString();
    EXPECT_TRUE(c.ui->lines.filter("box:").size() == 1) << c.ui->lines.join('\n').toStdString();

    // Bob leaves: his friend list keeps the four unread arrivals, his chat log the conversation.
    ASSERT_TRUE(c.b->stop()) << c.b->log().toStdString();
    ASSERT_TRUE(waitUntil([&] { return c.balloons("bob已经下线了") == 1; }, std::chrono::seconds(20)));
    EXPECT_EQ(c.a->friendState("bob"), std::make_pair(0, 0));
    auto fb = c.b->friends();
    ASSERT_EQ(fb.count("alice"), 1u);
    EXPECT_EQ(std::get<0>(fb["alice"]), c.net["NETNS_IP_1"].toStdString());
    {
        TMemoryTable t;
        t.LoadFromFile(c.b->file("friendlist.txt").toStdString());
        t.Open();
        ASSERT_TRUE(t.Locate("cname", std::string("alice")));
        EXPECT_EQ(t.FieldByName("count")->AsInteger(), 4) << "two texts, the file's text, the picture";
    }
    const std::vector<std::string> logged = logLines(c.b->file("chatlog/alice"));
    ASSERT_EQ(logged.size(), 8u) << logged.front();
    EXPECT_EQ(logged[1], "  第一句");
    EXPECT_EQ(logged[3], "  second {line}");
    EXPECT_EQ(logged[5], "  向你发送了文件:数据.bin");
    EXPECT_EQ(logged[6], "alice>");
    EXPECT_EQ(logged[7], "[picture]");

    // The log as the chat-log viewer of the program's folder shows it.
    {
        const AppServices own = Services();
        AppServices there = own;
        there.programFolder = c.b->file("");
        SetServices(there);
        Tfchatlog viewer;
        viewer.FormActivate();
        QTreeWidgetItem* node = nullptr;
        for (QTreeWidgetItem* n : viewer.TreeView1->findItems("*", Qt::MatchWildcard | Qt::MatchRecursive))
            if (ChatLogPath(n) == onlyChatLog(c.b->file("chatlog/alice")))
                node = n;
        ASSERT_NE(node, nullptr);
        viewer.TreeView1->setCurrentItem(node);
        viewer.TreeView1Click();
        EXPECT_EQ(paragraphTexts(viewer.KMemo1->Contents()), logged);
        SetServices(own);
    }

    // Opened again while bob is away, the conversation is offline: nothing is sent.
    w->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(c.a->form->chatwindows.empty());
    w = c.a->openChat("bob");
    ASSERT_NE(w, nullptr);
    typeAndSend(w, "你在吗");
    EXPECT_EQ(c.boxes("对方已下线"), 1);
    EXPECT_FALSE(w->btn_sendmsg->isEnabled());
    EXPECT_EQ(w->mo_msg->toPlainText(), "你在吗");

    // Bob comes back: the conversation is online again and the text goes.
    ASSERT_TRUE(c.startB()) << c.b->log().toStdString();
    EXPECT_EQ(c.balloons("bob已经上线了"), 2);
    EXPECT_TRUE(w->btn_sendmsg->isEnabled());
    QTest::keyClick(w->mo_msg, Qt::Key_Return);
    EXPECT_EQ(w->mo_msg->toPlainText(), "");
    ASSERT_TRUE(c.b->logged("balloon: 消息提醒: alice向你发来信息!")) << c.b->log().toStdString();
    ASSERT_TRUE(c.b->stop()) << c.b->log().toStdString();
    c.a.reset();
}

// The peer ends without a word in the middle of the conversation, then its host goes quiet: each text
// fails with the box within the text call's time-out and stays in the input box.
TEST(TwoHostConversation, APeerThatVanishesFailsTheTextWithinTheTimeOut) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "network namespaces need root";
    Conversation c("cvgone", "10.213.22");
    if (auto why = c.start(); !why.empty())
        GTEST_SKIP() << why;
    ASSERT_TRUE(c.startB()) << c.b->log().toStdString();
    Tfmessage* w = c.a->openChat("bob");
    ASSERT_NE(w, nullptr);
    typeAndSend(w, "hello");
    ASSERT_TRUE(c.b->logged("balloon: 消息提醒: alice向你发来信息!")) << c.b->log().toStdString();

    const struct {
        const char* what;
        std::function<void()> make;
    } cases[] = {
        {"killed",
         [&] {
             c.b->copy().process().kill();
             c.b->copy().waitForExit(10000);
         }},
        {"host silent",
         [&] {
             QProcess::execute("ip", {"-n", c.net["NETNS_NS_2"], "link", "set", "eth0", "down"});
         }},
    };
    int failures = 0;
    for (const auto& vanish : cases) {
        vanish.make();
        const QString text = QString("still there? (%1)").arg(vanish.what);
        const auto started = Clock::now();
        typeAndSend(w, text);
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
        EXPECT_EQ(c.boxes("消息发送失败!"), ++failures) << vanish.what;
        EXPECT_LT(ms, kTextTimeout + 1500) << vanish.what;
        EXPECT_EQ(w->mo_msg->toPlainText(), text) << vanish.what;
    }
    EXPECT_EQ(c.balloons("bob已经下线了"), 0) << "no word from bob";
    c.a.reset();
}

// A file that the peer cannot store: its received-files folder is a file, or a folder holds the
// file's name. The sender says so and sends no text about it; a file the peer can store still goes.
TEST(TwoHostConversation, AFileThePeerCannotStoreFailsAtTheSender) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "network namespaces need root";
    Conversation c("cvfile", "10.213.23");
    if (auto why = c.start(); !why.empty())
        GTEST_SKIP() << why;
    ASSERT_TRUE(c.startB()) << c.b->log().toStdString();
    Tfmessage* w = c.a->openChat("bob");
    ASSERT_NE(w, nullptr);
    TempProgramFolder outbox;
    const QString folder = c.b->file("receivedfiles");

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
         false},
        {"c.txt", [] {}, true},
    };
    for (const auto& k : cases) {
        outbox.write(k.name, QByteArray("contents of ") + k.name);
        k.prepare();
        c.ui->lines.clear();
        c.ui->pick = outbox.file(k.name);
        const size_t before = w->KMemo1->Contents().Paragraphs.size();
        w->tb_sendfile->trigger();
        EXPECT_EQ(c.ui->lines.filter("box:"),
                  QStringList{k.stored ? "box: 文件发送成功!" : "box: 文件发送失败!"})
            << k.name;
        EXPECT_EQ(w->KMemo1->Contents().Paragraphs.size(), before + (k.stored ? 1 : 0)) << k.name;
    }
    EXPECT_EQ(QFile(folder + "/c.txt").exists(), true);
    // Only the stored file's text came.
    ASSERT_TRUE(c.b->logged("balloon: 消息提醒: alice向你发来信息!")) << c.b->log().toStdString();
    ASSERT_TRUE(c.b->stop()) << c.b->log().toStdString();
    EXPECT_EQ(c.b->log().count("alice向你发来信息!"), 1) << c.b->log().toStdString();
    c.a.reset();
}

// The other way round: the real program on host 1 under a private X server, typed into with real
// key and mouse events; the windows here on host 2. Bob's windows come first and answer Alice's
// announcement; what Alice types, the file and the screen capture she sends count and show balloons
// here until Bob opens the conversation, and Bob's answer lands in Alice's open window and in the
// chat log her exit saves.
TEST(TwoHostConversation, TextsTypedIntoTheProgramCountHereAndTheAnswerIsInItsLog) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "network namespaces need root";
    XServer x;
    ASSERT_TRUE(x.running()) << x.error().toStdString();
    HostPair net("cvtype", "10.213.25");
    if (!net.up())
        GTEST_SKIP() << "no test hosts: " << net.error().constData();
    NetnsScope inHost2("/run/netns/" + net["NETNS_NS_2"]);
    ASSERT_TRUE(inHost2.entered());
    TempProgramFolder folderB;
    folderB.write("myname.ini", "[talvik]\nmyname=bob\n");
    auto ui = std::make_shared<RecorderUi>();
    auto b = std::make_unique<InProcessHost>(folderB, ui);
    auto balloons = [&](const QString& text) { return int(ui->lines.count("balloon: 消息提醒: " + text)); };

    Host a(net["NETNS_NS_1"], "alice", "savechatlog=1\n");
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
        fromAlice = b->form->chatwindows.empty() ? nullptr : b->form->chatwindows.front();
        ASSERT_NE(fromAlice, nullptr);
        EXPECT_EQ(fromAlice->showstate, "") << "not shown yet";
        EXPECT_EQ(paragraphTexts(fromAlice->KMemo1->Contents()).back(), "  " + typed[i].toStdString());
    }
    EXPECT_EQ(balloons("alice向你发来信息!"), 2);

    // Alice sends a file with the chat window's tool: the open dialog takes its path, and once she has
    // answered the box that says it went, its text follows and counts here too.
    TempProgramFolder outbox;
    const QByteArray contents = "from alice\n" + QByteArray(200000, 'n');
    outbox.write("notes.txt", contents);
    const QStringList mains = x.windows("^Corvane$");
    ASSERT_EQ(mains.size(), 1);
    ASSERT_TRUE(PickFileToSend(x, lists.first(), size, outbox.file("notes.txt"))) << a.log().toStdString();
    ASSERT_TRUE(a.logged("box: 文件发送成功!", std::chrono::seconds(30))) << a.log().toStdString();
    QFile received(folderB.file("receivedfiles/notes.txt"));
    ASSERT_TRUE(waitUntil([&] { return received.exists(); }));
    ASSERT_TRUE(received.open(QIODevice::ReadOnly));
    EXPECT_TRUE(received.readAll() == contents);
    ASSERT_TRUE(retryUntil(
        [&] {
            QStringList boxes = x.windows("^Corvane$");
            boxes.removeAll(mains.first());
            return !boxes.isEmpty() && x.xdotool({"windowfocus", boxes.first()}) &&
                   x.xdotool({"key", "Return"});
        },
        [&] { return b->friendState("alice") == std::make_pair(1, 3); }))
        << a.log().toStdString();
    EXPECT_EQ(paragraphTexts(fromAlice->KMemo1->Contents()).back(), "  向你发送了文件:notes.txt");
    EXPECT_EQ(balloons("alice向你发来信息!"), 3);

    // And a screen capture: the capture tool, an area dragged over the screen, the preview's send
    // button (its default, taken by Return).
    ASSERT_TRUE(retryUntil(
        [&] {
            return x.xdotool({"mousemove", "--window", lists.first(), QString::number(224 + 19),
                              QString::number(size.height() - 280), "click", "1"});
        },
        [&] { return !x.windows("^frmScreenShot$").isEmpty(); }))
        << a.log().toStdString();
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
    EXPECT_TRUE(ui->lines.filter("box:").isEmpty()) << ui->lines.join('\n').toStdString();

    EXPECT_FALSE(a.log().contains("bob已经上线了")) << "Alice learnt Bob from his answer";
    // Bob announces himself: once Alice shows that, she has handled the answer before it.
    ASSERT_TRUE(b->form->Broadcast("on"));
    ASSERT_TRUE(a.logged("balloon: 消息提醒: bob已经上线了")) << a.log().toStdString();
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
    EXPECT_EQ(std::get<0>(fa["bob"]), net["NETNS_IP_2"].toStdString());
    EXPECT_EQ(std::get<1>(fa["bob"]), 1);
    b.reset();
}
