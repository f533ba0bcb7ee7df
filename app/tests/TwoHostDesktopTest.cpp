// The real program on a user's desktop (a private X server with openbox and trayer, real key and
// mouse events) on one test host, and a scripted friend, amy, on the other: she announces herself,
// sends texts and takes what the program sends. What arrives while its conversation is off the
// screen, what Escape and a window's close button mean on a question, and what the keys do. Needs
// root; skipped without it.
#include "Desktop.h"
#include "OnHost.h"
#include "ScriptedPeer.h"
#include "TwoHosts.h"
#include "serverm.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QNetworkDatagram>
#include <QPushButton>
#include <QRegularExpression>
#include <QThread>
#include <QUdpSocket>

using namespace twohosts;
using namespace std::chrono_literals;

namespace {

class TwoHostDesktop : public TwoHostTest {
  protected:
    XServer x;
    std::unique_ptr<Desktop> desk;
    std::unique_ptr<ScriptedPeer> amy; // on host 2, at the protocol's port
    Host* prog = nullptr;              // "bob", on host 1
    QString main;

    void TearDown() override {
        if (prog && prog->copy().running()) {
            prog->copy().terminate();
            prog->copy().waitForExit(10000);
        }
        amy.reset();
        desk.reset();
        TwoHostTest::TearDown();
    }

    // The program started under the window manager, amy listening and announced, and the main window
    // moved to the right of the screen, out of the way of the conversation list.
    void start(const QByteArray& settings = {}) {
        ASSERT_TRUE(x.running()) << x.error().toStdString();
        desk = std::make_unique<Desktop>(x);
        if (!desk->running())
            GTEST_SKIP() << desk->error().toStdString();
        {
            NetnsScope in("/run/netns/" + ns(2));
            ASSERT_TRUE(in.entered());
            amy = std::make_unique<ScriptedPeer>(ip(2).toStdString(), 8002);
        }
        prog = &program(1, "bob", settings);
        prog->copy().setDisplay(&x);
        ASSERT_TRUE(prog->start()) << prog->log().toStdString();
        ASSERT_TRUE(waitUntil([&] { return x.windows("^Corvane$").size() == 1; }, 20s))
            << prog->log().toStdString();
        main = x.windows("^Corvane$").first();
        ASSERT_TRUE(waitUntil([&] { return desk->wmState(main) == "Normal"; }, 10s));
        {
            OnHost h(ns(2), [&] { announce("on;amy;" + ip(2).toStdString() + ";amy00", ip(2), ip(1)); });
        }
        ASSERT_TRUE(prog->logged("balloon: 消息提醒: amy已经上线了")) << prog->log().toStdString();
        ASSERT_TRUE(x.xdotool({"windowmove", main, "930", "0"}));
    }

    // A text from amy to the program; true when the call succeeded.
    bool fromAmy(const std::string& text) {
        std::string result = "not sent";
        {
            OnHost h(ns(2), [&] {
                TDataserverm client;
                result = client.send_message(text, "amy", ip(2).toStdString(), "amy00", ip(1).toStdString());
            });
        }
        if (!result.empty())
            ADD_FAILURE() << "amy's text " << text << ": " << result << "\n" << prog->log().toStdString();
        return result.empty();
    }
    int balloons() { return int(prog->log().count("balloon: 消息提醒: amy向你发来信息!")); }
    // What the program sent to amy: "getmessage|TEXT|bob|...".
    std::vector<std::string> textsToAmy() {
        std::vector<std::string> out;
        for (const std::string& r : amy->received())
            if (r.starts_with("getmessage|"))
                out.push_back(r.substr(11, r.find("|bob|") - 11));
        return out;
    }

    // The conversation with amy, opened by a double click on the friend list, at the left.
    QString openList() {
        QStringList lists;
        if (!retryUntil([&] { return x.doubleClick("^Corvane$"); },
                        [&] { return !(lists = x.windows("^所有会话$")).isEmpty(); }))
            return {};
        x.xdotool({"windowmove", lists.first(), "0", "0"});
        waitUntil([&] { return desk->activeWindow() == lists.first(); }, 10s);
        return lists.first();
    }
    // Amy's row in the main window is yellow: she has unread texts.
    bool amyUnread() { return countPixels(desk->grab(), desk->geometry(main), qRgb(255, 255, 0)) > 500; }
    // Keys to the window that has the focus.
    bool keys(const QStringList& k) { return x.xdotool(QStringList{"key", "--delay", "120"} + k); }
    // The question of the program ("提示"), once it shows, made the active window.
    QString question() {
        QStringList boxes;
        if (!waitUntil([&] { return !(boxes = x.windows("^提示$")).isEmpty(); }, 20s))
            return {};
        x.xdotool({"windowactivate", "--sync", boxes.first()});
        return boxes.first();
    }
    // The tray menu's last item, 退出.
    bool trayExit() {
        QString icon;
        if (!waitUntil([&] { return !(icon = desk->trayIcon("corvane")).isEmpty(); }, 20s))
            return false;
        const int asked = int(prog->log().count("ask:"));
        return retryUntil(
            [&] {
                return x.xdotool({"mousemove", "--window", icon, "8", "8", "click", "3"}) &&
                       (QThread::msleep(700), keys({"Up", "Return"}));
            },
            [&] { return prog->log().count("ask:") > asked; }, 30s);
    }
};

} // namespace

// The conversation with amy is on the screen: her text shows no balloon. Its list closed with its
// title bar's X, or minimised, her texts show their balloon and count (her row turns yellow); when
// the conversation is on the screen again, the count goes.
TEST_F(TwoHostDesktop, ATextToAConversationOffTheScreenShowsItsBalloonAndCountsUntilSeen) {
    start();
    QString list = openList();
    ASSERT_FALSE(list.isEmpty()) << prog->log().toStdString();
    ASSERT_TRUE(fromAmy("on the screen"));
    ASSERT_TRUE(fromAmy("still on the screen")); // handled in order: the first is through
    EXPECT_EQ(balloons(), 0);
    EXPECT_FALSE(amyUnread());

    ASSERT_TRUE(x.xdotool({"windowactivate", "--sync", list}));
    ASSERT_TRUE(keys({"alt+F4"}));
    ASSERT_TRUE(waitUntil([&] { return x.windows("^所有会话$").isEmpty(); }, 10s));
    ASSERT_TRUE(fromAmy("while the list is closed"));
    EXPECT_TRUE(waitUntil([&] { return balloons() == 1; }, 10s)) << prog->log().toStdString();
    EXPECT_TRUE(waitUntil([&] { return amyUnread(); }, 10s)) << "her row is yellow";

    list = openList();
    ASSERT_FALSE(list.isEmpty());
    EXPECT_TRUE(waitUntil([&] { return !amyUnread(); }, 10s)) << "seen";
    ASSERT_TRUE(x.xdotool({"windowminimize", list}));
    ASSERT_TRUE(waitUntil([&] { return desk->wmState(list) == "Iconic"; }, 10s));
    ASSERT_TRUE(fromAmy("while the list is minimised"));
    EXPECT_TRUE(waitUntil([&] { return balloons() == 2; }, 10s)) << prog->log().toStdString();
    EXPECT_TRUE(waitUntil([&] { return amyUnread(); }, 10s));
    ASSERT_TRUE(x.xdotool({"windowactivate", list}));
    ASSERT_TRUE(waitUntil([&] { return desk->wmState(list) == "Normal"; }, 10s));
    EXPECT_TRUE(waitUntil([&] { return !amyUnread(); }, 10s)) << "seen when it came back";
    ASSERT_TRUE(fromAmy("back on the screen"));
    QThread::msleep(500);
    EXPECT_EQ(balloons(), 2);
}

// Escape, or the close button of the question's window, on "是否保存会话记录?" means neither answer:
// the conversation stays after 结束会话, and the program after 退出, having said and saved nothing.
// 放弃 is the button: the exit then goes on and saves no chat log.
TEST_F(TwoHostDesktop, EscapeAndTheCloseButtonOfAQuestionCancelWhatTheUserWasDoing) {
    start("savechatlog=0\n");
    const QString list = openList();
    ASSERT_FALSE(list.isEmpty()) << prog->log().toStdString();
    ASSERT_TRUE(fromAmy("keep this"));
    // 结束会话, left of 发送消息 at the bottom right (the buttons as the program's style makes them).
    const QSize send = QPushButton("发送消息").sizeHint(), end = QPushButton("结束会话").sizeHint();
    const QSize size = x.windowSize(list);
    const QStringList endButton{"mousemove",
                                "--window",
                                list,
                                QString::number(size.width() - 6 - send.width() - 6 - end.width() / 2),
                                QString::number(size.height() - 6 - end.height() / 2),
                                "click",
                                "1"};
    for (const QString& answer : {QString("Escape"), QString("alt+F4")}) {
        SCOPED_TRACE(answer.toStdString());
        const int asked = int(prog->log().count("ask: 提示: 是否保存会话记录?"));
        ASSERT_TRUE(retryUntil([&] { return x.xdotool(endButton); },
                               [&] { return prog->log().count("ask: 提示: 是否保存会话记录?") > asked; }))
            << prog->log().toStdString();
        const QString box = question();
        ASSERT_FALSE(box.isEmpty());
        ASSERT_TRUE(keys({answer}));
        ASSERT_TRUE(waitUntil([&] { return x.windows("^提示$").isEmpty(); }, 10s));
        QThread::msleep(300);
        EXPECT_EQ(x.windows("^所有会话$"), QStringList{list}) << "the conversation stays";
    }
    EXPECT_FALSE(QDir(prog->file("chatlog")).exists());

    ASSERT_TRUE(trayExit()) << prog->log().toStdString();
    ASSERT_FALSE(question().isEmpty());
    ASSERT_TRUE(keys({"Escape"}));
    ASSERT_TRUE(waitUntil([&] { return x.windows("^提示$").isEmpty(); }, 10s));
    QThread::msleep(1000);
    EXPECT_TRUE(prog->copy().running()) << "the exit did not happen";
    EXPECT_FALSE(QFile::exists(prog->file("friendlist.txt"))) << "nothing saved";
    EXPECT_EQ(x.windows("^所有会话$"), QStringList{list});

    ASSERT_TRUE(trayExit()) << prog->log().toStdString();
    ASSERT_FALSE(question().isEmpty());
    ASSERT_TRUE(keys({"Return"})); // 放弃, the default
    ASSERT_TRUE(prog->copy().waitForExit(20000)) << prog->log().toStdString();
    EXPECT_TRUE(prog->copy().endedCleanly());
    EXPECT_TRUE(QFile::exists(prog->file("friendlist.txt")));
    EXPECT_FALSE(QDir(prog->file("chatlog")).exists()) << "放弃 saves no chat log";
}

// Tab goes through every control of the main window, past the friend grid; Enter in the grid opens
// the conversation with the focus in its input, where Enter sends, Shift+Enter breaks the line and
// Tab leads on to the buttons; in the chat-log viewer the arrow keys show each log they reach.
TEST_F(TwoHostDesktop, TheKeysGoThroughEveryControlAndDoWhatTheySay) {
    start();
    // A second friend on amy's host: the grid has rows enough to hold a Tab that goes from cell to cell.
    {
        OnHost h(ns(2), [&] { announce("on;ben;" + ip(2).toStdString() + ";ben00", ip(2), ip(1)); });
    }
    ASSERT_TRUE(prog->logged("balloon: 消息提醒: ben已经上线了")) << prog->log().toStdString();
    // The first activation gives the nickname box the focus: six Tabs reach 隐藏.
    ASSERT_TRUE(x.xdotool({"windowactivate", "--sync", main}));
    ASSERT_TRUE(keys({"Tab", "Tab", "Tab", "Tab", "Tab", "Tab", "space"}));
    ASSERT_TRUE(waitUntil([&] { return !x.windows("^Corvane$").contains(main); }, 10s)) << "hidden by 隐藏";
    QString icon;
    ASSERT_TRUE(waitUntil([&] { return !(icon = desk->trayIcon("corvane")).isEmpty(); }, 20s));
    ASSERT_TRUE(x.xdotool({"mousemove", "--window", icon, "8", "8", "click", "1"}));
    ASSERT_TRUE(
        waitUntil([&] { return desk->wmState(main) == "Normal" && desk->activeWindow() == main; }, 10s));
    // From 隐藏 round to the grid, whose Enter opens amy's conversation.
    ASSERT_TRUE(keys({"Tab", "Tab", "Tab", "Return"}));
    QStringList lists;
    ASSERT_TRUE(waitUntil([&] { return !(lists = x.windows("^所有会话$")).isEmpty(); }, 10s))
        << prog->log().toStdString();
    ASSERT_TRUE(waitUntil([&] { return desk->activeWindow() == lists.first(); }, 10s));
    ASSERT_TRUE(x.xdotool({"type", "--delay", "80", "hello"}));
    ASSERT_TRUE(keys({"Return"}));
    ASSERT_TRUE(waitUntil([&] { return textsToAmy().size() == 1; }, 10s)) << "typed straight into the input";
    ASSERT_TRUE(keys({"a", "shift+Return", "b", "Return"}));
    ASSERT_TRUE(waitUntil([&] { return textsToAmy().size() == 2; }, 10s));
    ASSERT_TRUE(keys({"c", "Tab", "space"})); // 发送消息
    ASSERT_TRUE(waitUntil([&] { return textsToAmy().size() == 3; }, 10s));
    EXPECT_EQ(textsToAmy(), (std::vector<std::string>{"hello", "a\nb", "c"}));

    // Two logs of amy, the second one damaged: Down from the top reaches the folder, the first log
    // and then the second, which says it cannot be read.
    QDir().mkpath(prog->file("chatlog/amy"));
    QFile good(prog->file("chatlog/amy/amy_2026-12-14-09-05-07.rtf"));
    ASSERT_TRUE(good.open(QIODevice::WriteOnly));
    good.write("{\\rtf1\\ansi{\\fonttbl{\\f0 Sans;}}\\pard amy was here\\par}");
    good.close();
    QFile bad(prog->file("chatlog/amy/amy_2026-12-15-09-05-07.rtf"));
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    bad.write("{\\rtf1 cut");
    bad.close();
    ASSERT_TRUE(x.xdotool({"windowactivate", "--sync", main}));
    // From the grid, which had the focus, three Tabs reach 会话记录.
    ASSERT_TRUE(retryUntil(
        [&] {
            return keys({"Tab", "Tab", "Tab", "space"});
        },
        [&] { return !x.windows("^会话记录$").isEmpty(); }))
        << prog->log().toStdString();
    const QString viewer = x.windows("^会话记录$").first();
    ASSERT_TRUE(waitUntil([&] { return desk->activeWindow() == viewer; }, 10s));
    EXPECT_FALSE(prog->log().contains("会话记录读取失败"));
    ASSERT_TRUE(keys({"Down", "Down"}));
    QThread::msleep(500);
    EXPECT_FALSE(prog->log().contains("会话记录读取失败")) << "the folder and the good log";
    ASSERT_TRUE(keys({"Down"}));
    EXPECT_TRUE(prog->logged("box: 会话记录读取失败: RTF 文档不完整", 10s)) << prog->log().toStdString();
}

// The start announces the user first: while the box about what the last exit could not save waits
// for 确定, the other host has the program's "on" already.
TEST_F(TwoHostDesktop, TheStartAnnouncesTheUserBeforeTheBoxAboutTheLastExit) {
    ASSERT_TRUE(x.running()) << x.error().toStdString();
    desk = std::make_unique<Desktop>(x);
    if (!desk->running())
        GTEST_SKIP() << desk->error().toStdString();
    QUdpSocket heard; // on host 2, where the announcements arrive
    {
        NetnsScope in("/run/netns/" + ns(2));
        ASSERT_TRUE(in.entered());
        ASSERT_TRUE(heard.bind(QHostAddress::AnyIPv4, 8000, QUdpSocket::ShareAddress));
    }
    prog = &program(1, "bob");
    {
        QFile note(prog->file("exitfailures.txt"));
        ASSERT_TRUE(note.open(QIODevice::WriteOnly));
        note.write("会话记录 amy: not saved: the exit's 5000 ms were over\n");
    }
    prog->copy().setDisplay(&x);
    ASSERT_TRUE(prog->start()) << prog->log().toStdString();
    ASSERT_TRUE(prog->logged("box: 上次退出时未能保存:")) << prog->log().toStdString();
    QStringList announced;
    EXPECT_TRUE(waitUntil(
        [&] {
            while (heard.hasPendingDatagrams())
                announced << QString::fromUtf8(heard.receiveDatagram().data());
            return !announced.filter(QRegularExpression("^on;bob;")).isEmpty();
        },
        10s))
        << announced.join('\n').toStdString() << prog->log().toStdString();
    EXPECT_EQ(prog->log().count("box: 上次退出时未能保存:"), 1);
    // 确定 ends the box; the program goes on.
    QStringList boxes;
    ASSERT_TRUE(waitUntil([&] { return (boxes = x.windows("^Corvane$")).size() == 2; }, 10s));
    for (const QString& box : boxes)
        if (desk->property(box, "_NET_WM_STATE").contains("_NET_WM_STATE_MODAL")) {
            ASSERT_TRUE(x.xdotool({"windowactivate", "--sync", box}));
            ASSERT_TRUE(keys({"Return"}));
        }
    EXPECT_TRUE(waitUntil([&] { return x.windows("^Corvane$").size() == 1; }, 10s));
    EXPECT_TRUE(prog->copy().running());
}
