// The real program on a user's desktop: a private X server with a window manager (openbox) and a
// system tray (trayer), driven with real mouse and key events. Skipped where the desktop cannot start.
#include "Desktop.h"
#include "FriendListFile.h"
#include "ScopeExit.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFontMetrics>
#include <QThread>

using namespace testsupport;
using namespace std::chrono_literals;

namespace {

// The program with one friend, amy, on a desktop of its own.
class DesktopTest : public ::testing::Test {
  protected:
    XServer x;
    std::unique_ptr<Desktop> desk;
    TempProgramFolder folder;
    std::unique_ptr<ProgramCopy> prog;
    QString main; // the main window

    // Whether the desktop has a system tray.
    virtual bool tray() const { return true; }

    void SetUp() override {
        ASSERT_TRUE(x.running()) << x.error().toStdString();
        desk = std::make_unique<Desktop>(x, tray());
        if (!desk->running())
            GTEST_SKIP() << desk->error().toStdString();
        folder.write("myname.ini", "[talvik]\nmyname=bob\n");
        // One unread message from amy, who is offline until she announces herself.
        writeFriendList(folder.file("friendlist.txt"), {{ProgramCopy::kPeerAddress, "amy", "1", "0", "m7"}});
    }

    void start() {
        prog = std::make_unique<ProgramCopy>(CORVANE_BINARY, folder);
        prog->setDisplay(&x);
        ASSERT_TRUE(prog->start()) << prog->log().toStdString();
        ASSERT_TRUE(waitUntil([&] { return x.windows("^Corvane$").size() == 1; }, std::chrono::seconds(20)))
            << prog->log().toStdString();
        main = x.windows("^Corvane$").first();
        ASSERT_TRUE(waitUntil([&] { return desk->wmState(main) == "Normal"; }, std::chrono::seconds(10)));
    }

    void TearDown() override {
        if (prog) {
            prog->terminate();
            EXPECT_TRUE(prog->waitForExit(10000));
        }
    }

    bool minimise(const QString& id) {
        return x.xdotool({"windowminimize", id}) &&
               waitUntil([&] { return desk->wmState(id) == "Iconic"; }, std::chrono::seconds(10));
    }
    bool normalAndActive(const QString& id) {
        return waitUntil([&] { return desk->wmState(id) == "Normal" && desk->activeWindow() == id; },
                         std::chrono::seconds(10));
    }
    // Back where it was: the window manager draws a window coming back from minimised on its way
    // there, and a click meanwhile misses what it was aimed at.
    bool backAt(const QString& id, const QRect& at) {
        return waitUntil([&] { return desk->geometry(id) == at; }, std::chrono::seconds(10));
    }
    // amy's conversation on its own, by the grid menu on her row (its first item 会话); its window,
    // empty when it did not come.
    QString chatOnItsOwn() {
        QStringList alone;
        retryUntil(
            [&] {
                const QSize size = x.windowSize(main);
                return x.xdotool({"windowactivate", "--sync", main}) &&
                       x.xdotool({"mousemove", "--window", main, QString::number(size.width() / 2), "110",
                                  "click", "3"}) &&
                       (QThread::msleep(700), x.xdotool({"key", "--delay", "100", "Down", "Return"}));
            },
            [&] { return !(alone = x.windows("^与amy\\(.*\\)的会话$")).isEmpty(); }, 30s);
        return alone.isEmpty() ? QString() : alone.first();
    }
    // A click on the window at a point given from its bottom-left corner.
    bool clickFromBottomLeft(const QString& id, int dx, int dy, int button = 1) {
        const QSize size = x.windowSize(id);
        return !size.isEmpty() &&
               x.xdotool({"mousemove", "--window", id, QString::number(dx),
                          QString::number(size.height() - dy), "click", QString::number(button)});
    }
};

// The same desktop without a system tray.
class DesktopWithoutTray : public DesktopTest {
  protected:
    bool tray() const override { return false; }
};

} // namespace

// The main window asks for no minimise or maximise button; once minimised, a click on the tray icon
// and the tray menu's 展开 each bring it back in front. Its one friend, selected, shows yellow.
TEST_F(DesktopTest, TheMainWindowComesBackFromTheTrayAndShowsItsSelectedUnreadRowYellow) {
    start();
    // Motif hints (flags, functions, decorations): a title and a close button; no minimise or
    // maximise, neither as a function nor as a button. (openbox keeps its own minimise button.)
    const QStringList hints = desk->property(main, "_MOTIF_WM_HINTS").section('=', 1).split(',');
    ASSERT_GE(hints.size(), 3) << hints.join(',').toStdString();
    bool ok[3];
    const uint flags = hints[0].trimmed().toUInt(&ok[0], 16),
               functions = hints[1].trimmed().toUInt(&ok[1], 16),
               decorations = hints[2].trimmed().toUInt(&ok[2], 16);
    ASSERT_TRUE(ok[0] && ok[1] && ok[2]) << hints.join(',').toStdString();
    EXPECT_EQ(flags & 3, 3u) << "functions and decorations given";
    EXPECT_EQ(functions & (1 | 8 | 16), 0u) << "all, minimise, maximise";
    EXPECT_EQ(functions & 32, 32u) << "close";
    EXPECT_EQ(decorations & (1 | 32 | 64), 0u) << "all, minimise, maximise buttons";
    EXPECT_EQ(decorations & 8, 8u) << "title";
    EXPECT_FALSE(desk->property(main, "_NET_WM_ALLOWED_ACTIONS").contains("MAXIMIZE"));

    // amy's row is the grid's first and selected one: yellow, with grey text.
    const QRect at = desk->geometry(main);
    ASSERT_FALSE(at.isEmpty());
    ASSERT_TRUE(waitUntil([&] { return countPixels(desk->grab(), at, qRgb(255, 255, 0)) > 500; }))
        << "no yellow in the main window";

    QString icon;
    ASSERT_TRUE(
        waitUntil([&] { return !(icon = desk->trayIcon("corvane")).isEmpty(); }, std::chrono::seconds(20)));
    ASSERT_TRUE(minimise(main));
    ASSERT_TRUE(x.xdotool({"mousemove", "--window", icon, "8", "8", "click", "1"}));
    EXPECT_TRUE(normalAndActive(main)) << desk->wmState(main).toStdString();

    ASSERT_TRUE(minimise(main));
    // The menu's first item is 展开.
    ASSERT_TRUE(retryUntil(
        [&] {
            return x.xdotool({"mousemove", "--window", icon, "8", "8", "click", "3"}) &&
                   (QThread::msleep(700), x.xdotool({"key", "--delay", "100", "Down", "Return"}));
        },
        [&] { return desk->wmState(main) == "Normal"; }, std::chrono::seconds(30)));
    EXPECT_TRUE(normalAndActive(main));
    EXPECT_EQ(prog->log().count("buttons:"), 0) << prog->log().toStdString();
}

// A minimised conversation list comes back, in front, with the next double click on the friend.
TEST_F(DesktopTest, AMinimisedConversationListComesBackWithADoubleClickOnAFriend) {
    start();
    QStringList lists;
    ASSERT_TRUE(retryUntil([&] { return x.doubleClick("^Corvane$"); },
                           [&] { return !(lists = x.windows("^所有会话$")).isEmpty(); }))
        << prog->log().toStdString();
    ASSERT_TRUE(normalAndActive(lists.first()));
    ASSERT_TRUE(minimise(lists.first()));
    ASSERT_TRUE(x.doubleClick("^Corvane$"));
    EXPECT_TRUE(normalAndActive(lists.first())) << desk->wmState(lists.first()).toStdString();
}

// Qt's own buttons speak Chinese: the refresh button's question has 是 and 否, and the box is wide
// enough for its caption.
TEST_F(DesktopTest, TheRefreshQuestionHasChineseButtonsAndRoomForItsCaption) {
    start();
    ASSERT_TRUE(retryUntil([&] { return clickFromBottomLeft(main, 45, 20); },
                           [&] { return prog->log().contains("ask:"); }))
        << prog->log().toStdString();
    ASSERT_TRUE(prog->logged("buttons:")) << prog->log().toStdString();
    EXPECT_TRUE(prog->log().contains("buttons: 是(&Y) / 否(&N)")) << prog->log().toStdString();
    QStringList boxes;
    ASSERT_TRUE(waitUntil([&] { return !(boxes = x.windows("^提示$")).isEmpty(); }));
    EXPECT_GE(x.windowSize(boxes.first()).width(), 200);
    // Escape answers neither: the friend list stays as it was.
    ASSERT_TRUE(x.xdotool({"windowfocus", boxes.first()}));
    ASSERT_TRUE(x.xdotool({"key", "Escape"}));
    ASSERT_TRUE(waitUntil([&] { return x.windows("^提示$").isEmpty(); }));
}

// The chat-log viewer's memo takes a typed key; nothing of it is written.
TEST_F(DesktopTest, TheChatLogViewerTakesTypingAndWritesNothing) {
    const QByteArray log = "{\\rtf1\\ansi{\\fonttbl{\\f0 Sans;}}\\pard amy was here\\par}";
    QDir().mkpath(folder.file("chatlog/amy"));
    folder.write("chatlog/amy/amy_2026-12-14-09-05-07.rtf", log);
    start();
    QStringList viewers;
    ASSERT_TRUE(retryUntil([&] { return clickFromBottomLeft(main, 210, 20); },
                           [&] { return !(viewers = x.windows("^会话记录$")).isEmpty(); }))
        << prog->log().toStdString();
    const QString v = viewers.first();
    const QRect at = desk->geometry(v);
    // The memo: right of the 265 px tree, above the close button.
    const QRect memo(at.left() + 300, at.top() + 20, at.width() - 320, at.height() - 80);
    ASSERT_TRUE(x.xdotool({"mousemove", "--window", v, QString::number(memo.left() - at.left() + 20),
                           QString::number(memo.top() - at.top() + 20), "click", "1"}));
    QThread::msleep(500);
    const QImage before = desk->grab().copy(memo);
    ASSERT_TRUE(x.xdotool({"key", "--delay", "50", "w", "w", "w", "Return", "w", "w"}));
    EXPECT_TRUE(waitUntil([&] { return desk->grab().copy(memo) != before; })) << "the typing shows";
    ASSERT_TRUE(x.xdotool({"key", "Escape"}));
    ASSERT_TRUE(waitUntil([&] { return x.windows("^会话记录$").isEmpty(); }));
    prog->terminate();
    ASSERT_TRUE(prog->waitForExit(10000));
    prog.reset();
    QFile f(folder.file("chatlog/amy/amy_2026-12-14-09-05-07.rtf"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), log);
    EXPECT_EQ(QDir(folder.file("chatlog")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              QStringList{"amy"});
    EXPECT_EQ(QDir(folder.file("chatlog/amy")).entryList(QDir::Files).size(), 1);
}

// A box shows its whole text: a second copy's "程序已经在运行,请在系统托盘中打开界面!" box is wider
// than that line in the program's font. Every window carries the program's icon, and the grid
// menu's 会话 shows the chat window as an ordinary window: framed with a title bar, closed by it.
TEST_F(DesktopTest, BoxesShowTheirWholeTextAndEveryWindowIsAFramedWindowWithTheIcon) {
    start();
    // The program's icon: the one its main window carries.
    const QString icon = desk->property(main, "_NET_WM_ICON");
    ASSERT_TRUE(icon.contains("Icon (")) << icon.toStdString();
    auto hasIcon = [&](const QString& id) { return desk->property(id, "_NET_WM_ICON") == icon; };

    TempProgramFolder other;
    ProgramCopy second(CORVANE_BINARY, other);
    second.setTempFolder(prog->tempFolder());
    second.setDisplay(&x);
    ASSERT_TRUE(second.start({}, false));
    QString box;
    ASSERT_TRUE(waitUntil(
        [&] {
            for (const QString& id : x.windows("^Corvane$"))
                if (id != main)
                    box = id;
            return !box.isEmpty() && desk->wmState(box) == "Normal";
        },
        20s))
        << second.log().toStdString();
    ASSERT_TRUE(second.logged("box: 程序已经在运行,请在系统托盘中打开界面!"));
    const int line =
        QFontMetrics(QApplication::font()).horizontalAdvance("程序已经在运行,请在系统托盘中打开界面!");
    EXPECT_GT(x.windowSize(box).width(), line + 20) << "the whole line, and the box's margins";
    EXPECT_TRUE(hasIcon(box));
    ASSERT_TRUE(x.xdotool({"windowactivate", "--sync", box}));
    ASSERT_TRUE(x.xdotool({"key", "Return"}));
    ASSERT_TRUE(second.waitForExit(10000));

    QStringList lists;
    ASSERT_TRUE(retryUntil([&] { return x.doubleClick("^Corvane$"); },
                           [&] { return !(lists = x.windows("^所有会话$")).isEmpty(); }));
    EXPECT_TRUE(hasIcon(lists.first()));
    ASSERT_TRUE(x.xdotool({"windowactivate", "--sync", lists.first()}));
    ASSERT_TRUE(x.xdotool({"key", "alt+F4"}));
    ASSERT_TRUE(waitUntil([&] { return x.windows("^所有会话$").isEmpty(); }, 10s));

    const QString chat = chatOnItsOwn();
    ASSERT_FALSE(chat.isEmpty()) << prog->log().toStdString();
    ASSERT_TRUE(waitUntil([&] { return desk->wmState(chat) == "Normal"; }, 10s));
    const QStringList frame = desk->property(chat, "_NET_FRAME_EXTENTS").section('=', 1).split(',');
    ASSERT_EQ(frame.size(), 4) << desk->property(chat, "_NET_FRAME_EXTENTS").toStdString();
    EXPECT_GT(frame[2].trimmed().toInt(), 10) << "a title bar";
    EXPECT_TRUE(hasIcon(chat));
    ASSERT_TRUE(x.xdotool({"windowactivate", "--sync", chat}));
    ASSERT_TRUE(x.xdotool({"key", "alt+F4"}));
    EXPECT_TRUE(waitUntil([&] { return x.windows("^与amy\\(.*\\)的会话$").isEmpty(); }, 10s))
        << "closed by the window manager";
}

// Without a system tray, nothing would bring a hidden main window back: its close (alt+F4 here, as
// its title bar's X) and 隐藏 minimise it, where the window manager keeps it, and it comes back from
// there. The tray's absence is logged.
TEST_F(DesktopWithoutTray, ClosingAndHidingTheMainWindowMinimiseIt) {
    start();
    EXPECT_TRUE(prog->logged("no system tray")) << prog->log().toStdString();
    const QRect at = desk->geometry(main);
    ASSERT_TRUE(x.xdotool({"windowactivate", "--sync", main}));
    ASSERT_TRUE(x.xdotool({"key", "alt+F4"}));
    EXPECT_TRUE(waitUntil([&] { return desk->wmState(main) == "Iconic"; }, 10s)) << desk->wmState(main).toStdString();
    ASSERT_TRUE(x.xdotool({"windowactivate", main}));
    ASSERT_TRUE(normalAndActive(main)) << desk->wmState(main).toStdString();
    ASSERT_TRUE(backAt(main, at));
    // 隐藏, the last button of the bottom row.
    ASSERT_TRUE(retryUntil([&] { return clickFromBottomLeft(main, x.windowSize(main).width() - 45, 20); },
                           [&] { return desk->wmState(main) == "Iconic"; }))
        << desk->wmState(main).toStdString();
    ASSERT_TRUE(x.xdotool({"windowactivate", main}));
    EXPECT_TRUE(normalAndActive(main));
}

// A main window that 隐藏 minimised and the desktop brought back before the program had seen it
// minimised (the program runs late on a loaded machine) is minimised again by the next 隐藏.
TEST_F(DesktopWithoutTray, HidingAWindowBroughtBackBeforeTheProgramSawItMinimisedMinimisesItAgain) {
    start();
    const QRect at = desk->geometry(main);
    ASSERT_TRUE(x.xdotool({"windowactivate", "--sync", main}));
    // The window manager waits while the program asks for the window to be minimised; then the
    // program waits while the window manager minimises the window and brings it back.
    ScopeExit goOn{[&] {
        desk->pauseWindowManager(false);
        prog->pause(false);
    }};
    desk->pauseWindowManager(true);
    // The first activation gives the nickname box the focus: six Tabs reach 隐藏.
    ASSERT_TRUE(x.xdotool({"key", "--delay", "50", "Tab", "Tab", "Tab", "Tab", "Tab", "Tab", "space"}));
    // Asked: the window's hints tell the window manager it is iconic.
    ASSERT_TRUE(waitUntil([&] { return desk->property(main, "WM_HINTS").contains("Iconic"); }, 10s))
        << desk->property(main, "WM_HINTS").toStdString();
    prog->pause(true);
    desk->pauseWindowManager(false);
    ASSERT_TRUE(waitUntil([&] { return desk->wmState(main) == "Iconic"; }, 10s));
    ASSERT_TRUE(x.xdotool({"windowactivate", main}));
    ASSERT_TRUE(waitUntil([&] { return desk->wmState(main) == "Normal"; }, 10s));
    prog->pause(false);
    ASSERT_TRUE(normalAndActive(main));
    ASSERT_TRUE(backAt(main, at));
    ASSERT_TRUE(retryUntil([&] { return clickFromBottomLeft(main, x.windowSize(main).width() - 45, 20); },
                           [&] { return desk->wmState(main) == "Iconic"; }))
        << desk->wmState(main).toStdString();
}

// Without a system tray, a second start brings the running copy's minimised main window back, where
// the box of the second copy sends the user to a tray there is none of.
TEST_F(DesktopWithoutTray, ASecondStartBringsTheMinimisedMainWindowBack) {
    start();
    ASSERT_TRUE(x.xdotool({"windowactivate", "--sync", main}));
    ASSERT_TRUE(x.xdotool({"key", "alt+F4"}));
    ASSERT_TRUE(waitUntil([&] { return desk->wmState(main) == "Iconic"; }, 10s));
    TempProgramFolder other;
    ProgramCopy second(CORVANE_BINARY, other);
    second.setTempFolder(prog->tempFolder());
    second.setDisplay(&x);
    ASSERT_TRUE(second.start({}, false));
    QString box;
    ASSERT_TRUE(waitUntil(
        [&] {
            for (const QString& id : x.windows("^Corvane$"))
                if (id != main)
                    box = id;
            return !box.isEmpty() && desk->wmState(box) == "Normal";
        },
        20s))
        << second.log().toStdString();
    EXPECT_TRUE(waitUntil([&] { return desk->wmState(main) == "Normal"; }, 10s))
        << desk->wmState(main).toStdString();
    ASSERT_TRUE(x.xdotool({"windowactivate", "--sync", box}));
    ASSERT_TRUE(x.xdotool({"key", "Return"}));
    EXPECT_TRUE(second.waitForExit(10000));
    EXPECT_EQ(desk->wmState(main), "Normal");
}

// A main window that the program minimised (the grid menu's 会话) and the desktop brought back
// comes back in its normal state when it is shown again after closing, from the tray or after a
// capture, never minimised.
TEST_F(DesktopTest, AMainWindowOnceMinimisedComesBackNormalWhenShownAgain) {
    start();
    ASSERT_FALSE(chatOnItsOwn().isEmpty()) << prog->log().toStdString();
    ASSERT_TRUE(waitUntil([&] { return desk->wmState(main) == "Iconic"; }, 10s));
    ASSERT_TRUE(x.xdotool({"windowactivate", main}));
    ASSERT_TRUE(normalAndActive(main));
    ASSERT_TRUE(x.xdotool({"key", "alt+F4"}));
    ASSERT_TRUE(waitUntil([&] { return !x.windows("^Corvane$").contains(main); }, 10s)) << "hidden";
    QString icon;
    ASSERT_TRUE(waitUntil([&] { return !(icon = desk->trayIcon("corvane")).isEmpty(); }, 20s));
    ASSERT_TRUE(x.xdotool({"mousemove", "--window", icon, "8", "8", "click", "1"}));
    EXPECT_TRUE(normalAndActive(main)) << desk->wmState(main).toStdString();
}
