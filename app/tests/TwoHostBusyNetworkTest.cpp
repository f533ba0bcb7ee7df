// The program stays responsive while hosts of the segment keep its calls waiting: answer calls to
// hosts that never reply or do not exist, and a file sent to a peer that reads slowly. Needs root;
// skipped without it.
#include "Desktop.h"
#include "InProcessHost.h"
#include "KMemoView.h"
#include "OnHost.h"
#include "RecorderUi.h"
#include "ScopeExit.h"
#include "ScriptedPeer.h"
#include "TwoHosts.h"
#include "serverm.h"
#include "uprogress.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QRegularExpression>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <set>
#include <vector>

using namespace twohosts;
using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;

int64_t msSince(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

// A host that announces itself once a second while running, takes every connection to its port
// 8002 and reads what comes at most readBytes every readEveryMs, never replying; the connections
// close when it stops.
class SilentHost {
  public:
    SilentHost(const QString& ns, const QString& ip, const QString& to, const std::string& name,
               size_t readBytes = 1 << 16, int readEveryMs = 0)
        : host_(ns, [=, this] { run(ip, to, name, readBytes, readEveryMs); }) {}
    ~SilentHost() { stop(); }
    void stop() { stopping_ = true; }
    int accepted() const { return accepted_; }
    int64_t bytesRead() const { return read_; }

  private:
    void run(const QString& ip, const QString& to, const std::string& name, size_t readBytes,
             int readEveryMs) {
        int l = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        int on = 1;
        ::setsockopt(l, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        // Small receive buffers, so that a slow reader holds the sender back at once.
        int small = 64 << 10;
        ::setsockopt(l, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in at = addressOf(ip, 8002);
        if (::bind(l, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || ::listen(l, 16) != 0) {
            ADD_FAILURE() << "cannot listen on " << ip.toStdString() << ":8002";
            return;
        }
        std::vector<int> connections;
        std::vector<char> sink(readBytes);
        const auto until = Clock::now() + 120s;
        auto lastAnnounce = Clock::time_point{}, lastRead = Clock::time_point{};
        while (!stopping_ && Clock::now() < until) {
            if (Clock::now() - lastAnnounce >= 1s) {
                announce("on;" + name + ";" + ip.toStdString() + ";" + name + "00", ip, to);
                lastAnnounce = Clock::now();
            }
            for (int c; (c = ::accept4(l, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK)) >= 0; ++accepted_)
                connections.push_back(c);
            if (Clock::now() - lastRead >= std::chrono::milliseconds(readEveryMs)) {
                lastRead = Clock::now();
                for (int c : connections)
                    if (ssize_t n = ::recv(c, sink.data(), sink.size(), 0); n > 0)
                        read_ += n;
            }
            ::poll(nullptr, 0, 20);
        }
        for (int c : connections)
            ::close(c);
        ::close(l);
    }

    std::atomic<bool> stopping_{false};
    std::atomic<int> accepted_{0};
    std::atomic<int64_t> read_{0};
    OnHost host_;
};

// Makes the program at `to` list nickname at ip: a scripted host there answers the answer call of
// its announcement (only an address that answered is listed) until listed() holds, and then leaves
// the port to the peer of the test.
bool ListedByAnAnswer(const QString& ns, const QString& ip, const QString& to, const std::string& name,
                      const std::function<bool()>& listed) {
    std::unique_ptr<ScriptedPeer> answering;
    OnHost on(ns, [&] {
        answering = std::make_unique<ScriptedPeer>(ip.toStdString(), 8002);
        announce("on;" + name + ";" + ip.toStdString() + ";" + name + "00", ip, to);
    });
    return waitUntil(listed, 30s);
}

class TwoHostBusyNetwork : public TwoHostTest {};

} // namespace

// Three hosts announce themselves every second and never answer the answer call; datagrams forged
// from four addresses no host holds ask for calls that cannot even connect. None of them is listed
// (only an address that answered makes a row). Meanwhile a friend's
// texts each show their balloon at once, as they did before the flood: within two seconds, where a
// text held behind an answer call would wait for the call's time-out (3 s and more). (Their delays
// are about 10 ms, at most about 30 ms under the sanitizers.)
TEST_F(TwoHostBusyNetwork, TextsShowAtOnceWhileSilentAndMissingHostsAreCalled) {
    const QString ipA = ip(1), ipF = ip(2);
    Host& a = program(1, "alice");
    ASSERT_TRUE(a.start());
    // The friend: listed by its announcement, which a scripted host answers.
    std::unique_ptr<ScriptedPeer> fred;
    {
        OnHost f(ns(2), [&] {
            fred = std::make_unique<ScriptedPeer>(ipF.toStdString(), 8002);
            announce("on;fred;" + ipF.toStdString() + ";fred00", ipF, ipA);
        });
    }
    ASSERT_TRUE(a.logged("balloon: 消息提醒: fred已经上线了")) << a.log().toStdString();

    std::vector<std::unique_ptr<SilentHost>> silent;
    for (int h = 3; h <= 5; ++h) {
        const QString n = QString::number(h);
        silent.push_back(std::make_unique<SilentHost>(ns(h), ip(h), ipA, "silent" + n.toStdString()));
    }
    std::atomic<bool> forging{true};
    std::atomic<int> forged{0};
    const QString subnet = "10.213.41.";
    OnHost forger(ns(3), [&] {
        for (const auto until = Clock::now() + 60s; forging && Clock::now() < until;) {
            for (int i = 100; i < 104; ++i) {
                const QString ip = subnet + QString::number(i);
                forged +=
                    announceForged("on;ghost;" + ip.toStdString() + ";ghost" + std::to_string(i), ip, ipA);
            }
            std::this_thread::sleep_for(1s);
        }
    });
    ASSERT_TRUE(waitUntil(
        [&] {
            return forged >= 4 && std::all_of(silent.begin(), silent.end(),
                                              [](const auto& s) { return s->accepted() >= 1; });
        },
        20s))
        << a.log().toStdString();

    // Texts from the friend, one every 300 ms for 8 s: how long each takes to show its balloon.
    TDataserverm client;
    std::vector<int64_t> delays;
    for (int i = 0; i < 26; ++i) {
        const auto sent = Clock::now();
        std::string result;
        {
            OnHost f(ns(2), [&] {
                result = client.send_message("text " + std::to_string(i), "fred", ipF.toStdString(), "fred00",
                                             ipA.toStdString());
            });
        }
        ASSERT_EQ(result, "") << "text " << i;
        ASSERT_TRUE(waitUntil([&] { return a.log().count("fred向你发来信息!") == i + 1; }, 10s))
            << a.log().toStdString();
        delays.push_back(msSince(sent));
        std::this_thread::sleep_for(300ms);
    }
    forging = false;
    for (auto& s : silent)
        s->stop();

    std::vector<int64_t> sorted = delays;
    std::sort(sorted.begin(), sorted.end());
    RecordProperty("text_delay_median_ms", int(sorted[sorted.size() / 2]));
    std::printf("[ measured ] text delays: median %lld ms, most %lld ms\n",
                (long long)sorted[sorted.size() / 2], (long long)sorted.back());
    for (size_t i = 0; i < delays.size(); ++i)
        EXPECT_LT(delays[i], 2000) << "text " << i;
    // The calls were asked for: each silent host took its answer calls; no forged address was
    // listed (its answer call cannot connect).
    for (auto& s : silent)
        EXPECT_GE(s->accepted(), 1);
    EXPECT_GT(forged, 0);
    EXPECT_TRUE(a.stop()) << a.log().toStdString();
    std::set<std::string> ghosts;
    TMemoryTable saved;
    saved.LoadFromFile(a.file("friendlist.txt").toStdString());
    saved.Open();
    for (saved.First(); !saved.Eof(); saved.Next())
        if (saved.FieldByName("cname")->AsString() == "ghost")
            ghosts.insert(saved.FieldByName("IPstr")->AsString());
    EXPECT_EQ(ghosts.size(), 0u) << a.log().toStdString();
    EXPECT_EQ(a.log().count("已经上线了"), 1) << a.log().toStdString();
}

namespace {

// The progress window of a file call in this process, if any (not the one the start-up makes in its
// place, which no call uses).
Tfprogress* progressWindow(const TRun& run) {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* p = qobject_cast<Tfprogress*>(w); p && p != &run.progress)
            return p;
    return nullptr;
}

} // namespace

// A file to a peer that reads 256 KiB every half second, from the windows of this process: the call
// waits on a worker while the event loop goes on. A queued event runs within 0.2 s all along, the
// progress window is shown and its bar moves, Enter in the chat window makes no second call, the
// tray's exit runs (its question, the friend list saved), and when the peer goes away the send fails
// with its box, as it did.
TEST_F(TwoHostBusyNetwork, AFileToASlowReaderLeavesTheWindowsResponsive) {
    const QString ipA = ip(1), ipB = ip(2);
    InProcessHost& a = inProcess(1, "alice", "savechatlog=0\n");
    ASSERT_TRUE(ListedByAnAnswer(ns(2), ipB, ipA, "slow", [&] { return a.online("slow"); }));
    SilentHost peer(ns(2), ipB, ipA, "slow", 256 << 10, 500);
    Tfmessage* w = a.openChat("slow");
    ASSERT_NE(w, nullptr);

    TempProgramFolder outbox;
    outbox.write("big.bin", QByteArray(24 << 20, 'b'));
    ui().pick = outbox.file("big.bin");
    const auto start = Clock::now();
    auto last = start;
    int64_t worstGap = 0;
    std::vector<int> bar;
    bool keyTried = false, exitTried = false, shown = false;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        // From the end of the last tick's own work, while the call runs (the file is read before).
        Tfprogress* p = progressWindow(a.run);
        if (p && !bar.empty())
            worstGap = std::max<int64_t>(worstGap, msSince(last));
        ScopeExit again{[&] { last = Clock::now(); }};
        if (p && bar.empty())
            shown = p->isVisible();
        if (p && (bar.empty() || p->ProgressBar1->value() != bar.back()))
            bar.push_back(p->ProgressBar1->value());
        if (!keyTried && msSince(start) > 1000) {
            keyTried = true;
            w->mo_msg->setPlainText("while the file goes");
            QTest::keyClick(w->mo_msg, Qt::Key_Return);
        }
        if (!exitTried && msSince(start) > 3000) {
            exitTried = true;
            a.run.form.Menuexit->trigger(); // the test's run ends no event loop
        }
        if (msSince(start) > 5000)
            peer.stop();
    });
    tick.start(50);
    w->tb_sendfile->trigger();
    tick.stop();
    const int64_t took = msSince(start);

    EXPECT_EQ(ui().lines.filter("box:"), QStringList{"box: 文件发送失败!"})
        << ui().lines.join('\n').toStdString();
    EXPECT_TRUE(exitTried);
    EXPECT_EQ(ui().lines.filter("ask:"), QStringList{"ask: 提示: 是否保存会话记录?"})
        << ui().lines.join('\n').toStdString();
    EXPECT_TRUE(QFile::exists(folder().file("friendlist.txt"))) << "saved by the exit during the call";
    EXPECT_GT(took, 5000) << "the call lasted until the peer went";
    EXPECT_LT(worstGap - 50, 200) << "a queued event waited while the file went";
    EXPECT_GT(peer.bytesRead(), 1 << 20);
    ASSERT_GE(bar.size(), 3u) << "the bar moved while the peer read";
    EXPECT_TRUE(std::is_sorted(bar.begin(), bar.end()));
    EXPECT_TRUE(shown);
    EXPECT_EQ(progressWindow(a.run), nullptr);
    RecordProperty("worst_event_gap_ms", int(worstGap));
    // The Enter of the call's time reached nothing: the text is still in the box, and not sent.
    EXPECT_TRUE(keyTried);
    EXPECT_EQ(w->mo_msg->toPlainText(), "while the file goes");
    for (const std::string& line : paragraphTexts(w->KMemo1->Contents()))
        EXPECT_EQ(line.find("while the file goes"), std::string::npos);
}

namespace {

// The picture of an X window, through the grab probe; null when it could not be taken.
QImage grabWindow(const XServer& x, const QString& id) {
    TempProgramFolder scratch;
    QProcess grab;
    QStringList env = QProcess::systemEnvironment().filter(
        QRegularExpression("^(?!DISPLAY=|QT_QPA_PLATFORM=|XAUTHORITY=)"));
    env << "DISPLAY=" + x.display() << "QT_QPA_PLATFORM=xcb";
    grab.setEnvironment(env);
    grab.start(WINDOW_GRAB, {id, scratch.file("w.png")});
    if (!grab.waitForFinished(20000) || grab.exitCode() != 0)
        return {};
    return QImage(scratch.file("w.png"));
}

// Pixels of the bar's filled part (the highlight colour: blue over red), and of the window's plain
// background (light grey).
std::pair<int, int> barAndBackground(const QImage& picture) {
    int bar = 0, background = 0;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) {
            const QRgb c = picture.pixel(x, y);
            if (qBlue(c) > qRed(c) + 80)
                ++bar;
            else if (qRed(c) > 200 && qGreen(c) > 200 && qBlue(c) > 200)
                ++background;
        }
    return {bar, background};
}

} // namespace

// The real program under a window manager sends a file to a peer that reads slowly: its progress
// window is painted and its bar moves on the screen, and a SIGTERM in the middle of the call ends
// the program with its friend list saved: within 5 s, about ten times what it takes under the
// sanitizers (0.5 s; 0.1 s without them), where the send itself would take half a minute.
TEST_F(TwoHostBusyNetwork, TheProgressWindowMovesOnTheScreenAndASigtermEndsTheSend) {
    XServer x;
    ASSERT_TRUE(x.running()) << x.error().toStdString();
    // A window manager that has come up (the program's window mapped while it starts up could stay
    // unmapped), without a tray.
    Desktop desk(x, false);
    ASSERT_TRUE(desk.running()) << desk.error().toStdString();
    const QString ipA = ip(1), ipB = ip(2);
    Host& a = program(1, "alice");
    a.copy().setDisplay(&x);
    ASSERT_TRUE(a.start()) << a.log().toStdString();
    ASSERT_TRUE(ListedByAnAnswer(ns(2), ipB, ipA, "slow", [&] {
        return a.log().contains("balloon: 消息提醒: slow已经上线了");
    })) << a.log().toStdString();
    SilentHost peer(ns(2), ipB, ipA, "slow", 512 << 10, 500);

    // The conversation opened by a double click on the friend list, and the file picked through the
    // chat window's tool and the open dialog.
    QStringList lists, progress;
    ASSERT_TRUE(retryUntil([&] { return x.doubleClick("^Corvane$"); },
                           [&] { return !(lists = x.windows("^所有会话$")).isEmpty(); }))
        << a.log().toStdString();
    const QSize size = x.windowSize(lists.first());
    ASSERT_FALSE(size.isEmpty());
    TempProgramFolder outbox;
    outbox.write("big.bin", QByteArray(32 << 20, 'b'));
    ASSERT_TRUE(PickFileToSend(x, lists.first(), size, outbox.file("big.bin"))) << a.log().toStdString();
    ASSERT_TRUE(waitUntil([&] { return !(progress = x.windows("^正在传输")).isEmpty(); }, 30s))
        << a.log().toStdString();

    // Two pictures of the progress window a few seconds apart: painted, and its bar longer.
    waitUntil([] { return false; }, 1500ms);
    const QImage first = grabWindow(x, progress.first());
    waitUntil([] { return false; }, 3000ms);
    const QImage second = grabWindow(x, progress.first());
    ASSERT_FALSE(first.isNull());
    ASSERT_FALSE(second.isNull());
    const auto [bar1, background1] = barAndBackground(first);
    const auto [bar2, background2] = barAndBackground(second);
    EXPECT_GT(background1, first.width() * first.height() / 3) << "the window is painted";
    EXPECT_GT(bar1, 0);
    EXPECT_GT(bar2, bar1) << "the bar moved";
    EXPECT_GT(peer.bytesRead(), 0);
    EXPECT_FALSE(a.log().contains("文件发送")) << "the call is still under way";

    const auto stopAt = Clock::now();
    a.copy().terminate();
    EXPECT_TRUE(a.copy().waitForExit(5000)) << "a SIGTERM during the call";
    EXPECT_LT(msSince(stopAt), 5000);
    std::printf("[ measured ] SIGTERM during the call: ended after %lld ms\n", (long long)msSince(stopAt));
    ASSERT_TRUE(a.copy().waitForExit(10000));
    EXPECT_TRUE(a.copy().endedCleanly()) << a.log().toStdString();
    EXPECT_EQ(a.friends().count("slow"), 1u) << a.log().toStdString();
    EXPECT_FALSE(a.log().contains("文件发送失败")) << "no box while the program leaves";
    peer.stop();
}

// The tray icon of the real program answers while a file goes to a peer that reads slowly: a click
// on it brings back the hidden main window, and its menu's 退出 asks its question and ends the
// program, and the send with it, where before the end of the send nothing answered.
TEST_F(TwoHostBusyNetwork, TheTrayIconAndItsMenuAnswerWhileAFileGoes) {
    XServer x;
    ASSERT_TRUE(x.running()) << x.error().toStdString();
    Desktop desk(x);
    if (!desk.running())
        GTEST_SKIP() << desk.error().toStdString();
    const QString ipA = ip(1), ipB = ip(2);
    Host& a = program(1, "alice", "savechatlog=0\n");
    a.copy().setDisplay(&x);
    ASSERT_TRUE(a.start()) << a.log().toStdString();
    ASSERT_TRUE(ListedByAnAnswer(ns(2), ipB, ipA, "slow", [&] {
        return a.log().contains("balloon: 消息提醒: slow已经上线了");
    })) << a.log().toStdString();
    SilentHost peer(ns(2), ipB, ipA, "slow", 256 << 10, 500);
    QString icon;
    ASSERT_TRUE(waitUntil([&] { return !(icon = desk.trayIcon("corvane")).isEmpty(); }, 20s));

    QStringList lists, progress;
    ASSERT_TRUE(retryUntil([&] { return x.doubleClick("^Corvane$"); },
                           [&] { return !(lists = x.windows("^所有会话$")).isEmpty(); }))
        << a.log().toStdString();
    // The main window hidden with its button 隐藏, the rightmost at its bottom; moved first out of
    // the way of the conversation list, which opens over the middle of the screen.
    const QString main = x.windows("^Corvane$").first();
    const QSize mainSize = x.windowSize(main);
    ASSERT_TRUE(x.xdotool({"windowmove", main, "930", "0"}));
    ASSERT_TRUE(retryUntil(
        [&] {
            return x.xdotool({"mousemove", "--window", main, QString::number(mainSize.width() - 40),
                              QString::number(mainSize.height() - 20), "click", "1"});
        },
        [&] { return x.windows("^Corvane$").isEmpty(); }));

    const QSize size = x.windowSize(lists.first());
    TempProgramFolder outbox;
    outbox.write("big.bin", QByteArray(32 << 20, 'b'));
    ASSERT_TRUE(PickFileToSend(x, lists.first(), size, outbox.file("big.bin"))) << a.log().toStdString();
    ASSERT_TRUE(waitUntil([&] { return !(progress = x.windows("^正在传输")).isEmpty(); }, 30s))
        << a.log().toStdString();

    ASSERT_TRUE(x.xdotool({"mousemove", "--window", icon, "8", "8", "click", "1"}));
    EXPECT_TRUE(waitUntil(
        [&] { return x.windows("^Corvane$").contains(main) && desk.wmState(main) == "Normal"; }, 10s))
        << "the click on the tray icon shows the main window";
    ASSERT_TRUE(retryUntil(
        [&] {
            return x.xdotool({"mousemove", "--window", icon, "8", "8", "click", "3"}) &&
                   (QThread::msleep(700), x.xdotool({"key", "--delay", "100", "Up", "Return"}));
        },
        [&] { return a.log().contains("ask: 提示: 是否保存会话记录?"); }, 30s))
        << "the tray menu's 退出" << a.log().toStdString();
    EXPECT_FALSE(a.log().contains("文件发送")) << "the send is still under way";
    QStringList boxes;
    ASSERT_TRUE(waitUntil([&] { return !(boxes = x.windows("^提示$")).isEmpty(); }, 10s));
    ASSERT_TRUE(x.xdotool({"windowactivate", "--sync", boxes.first()}));
    ASSERT_TRUE(x.xdotool({"key", "Return"})); // 放弃
    EXPECT_TRUE(a.copy().waitForExit(10000)) << a.log().toStdString();
    EXPECT_TRUE(a.copy().endedCleanly()) << a.log().toStdString();
    EXPECT_FALSE(a.log().contains("文件发送失败")) << "no box while the program leaves";
    peer.stop();
}
