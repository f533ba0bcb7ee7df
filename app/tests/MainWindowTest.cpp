// The main window over a run of the program (its core and windows, offscreen): its start, the friend
// grid with its colours, menus and double click, the tray icon and its menu, hiding and showing, and
// the activation's boxes.
#include "ChatHandOver.h"
#include "FakeServices.h"
#include "FriendListFile.h"
#include "LoggedLines.h"
#include "LoopbackPresence.h"
#include "MemoryTable.h"
#include "Run.h"
#include "TableModel.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QNetworkDatagram>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QUdpSocket>

using namespace testsupport;

namespace {

using Row = FriendRow;

// A test builds its run only by calling create, so it can first change the fake services the run
// is built from (ui, folder, launcher, tray). The presence listener from LoopbackTest is bound
// before any run exists, so sent() also sees the run's first announcement.
class MainWindow : public LoopbackTest {
  protected:
    std::unique_ptr<TRun> run;

    // Ends the run in the test's tear-down, before the fixture's services and listener are
    // destroyed. A test that loops resets and creates runs itself.
    void TearDown() override { run.reset(); }

    // Assigning builds the new run before the old one is destroyed, so two runs briefly exist. The
    // tray test resets first, then creates again.
    void create() { run = std::make_unique<TRun>(fake.Build()); }
    TMessenger& core() { return run->core; }
    TForm1& form() { return run->form; }

    // A datagram, and the answer call it asks for made and handled.
    void receive(const std::string& text, const char* from) {
        // Returns only after every answer call has ended (or five seconds have passed) and pending
        // events have been handled, so the friend row of that peer is in the table.
        LoopbackPresence::ReceiveAnswered(core(), text, from);
    }
    // The machine id of the conversation shown in the conversation list, empty without one.
    std::string listed() {
        // The conversation list shows one conversation at a time. When its current page is not a
        // Tfmessage, the result is empty.
        auto* w = qobject_cast<Tfmessage*>(run->chatlist.Current());
        return w ? w->conversation.mid() : std::string();
    }
};

} // namespace

// With no nickname saved, activation fills the box with the fake network's own address. It then
// broadcasts one datagram made of kind, nickname, address and machine id, separated by semicolons.
TEST_F(MainWindow, StartsWithTheOwnAddressAndShowsTheNicknameOnActivation) {
    create();
    EXPECT_EQ(form().myip->text(), "我的IP地址:10.0.0.1");
    EXPECT_EQ(form().windowTitle(), "Corvane");
    form().FormActivate();
    EXPECT_EQ(form().edt_myname->text(), "10.0.0.1");
    EXPECT_EQ(sent(), QStringList{"on;10.0.0.1;10.0.0.1;02420a000001"});
    // The nickname typed into the box is the one saved.
    form().edt_myname->setText(" bob ");
    // The file stores the trimmed name under [talvik], yet the announcement that follows carries "
    // bob " with its spaces, as the next two checks expect.
    form().btn_savename->click();
    EXPECT_EQ(fake.folder.read("myname.ini"), QByteArray("[talvik]\nmyname=bob\n"));
    EXPECT_EQ(sent(), QStringList{"on; bob ;10.0.0.1;02420a000001"});
    // The recorder lists every box and dialog the run showed; empty means none appeared.
    EXPECT_TRUE(ui->lines.isEmpty()) << ui->lines.join('\n').toStdString();
}

TEST_F(MainWindow, GridMenuAndDoubleClick) {
    create();
    form().FormActivate();
    form().DBGridEh1DblClick();
    form().MenuchatClick();
    // With no friend rows, both the double click and the chat menu show the same box, so it is
    // recorded twice.
    EXPECT_EQ(ui->lines, (QStringList{"box: 没有在线好友", "box: 没有在线好友"}));
    receive("on;bob;127.0.0.5;m5", "127.0.0.5");
    receive("on;amy;127.0.0.6;m6", "127.0.0.6");
    // Gives the first row (bob, announced first) 3 unread, so the chat menu can be seen clearing
    // the count to 0.
    core().kbmuser->First();
    core().kbmuser->Edit();
    core().kbmuser->FieldByName("count")->SetAsInteger(3);
    core().kbmuser->Post();
    form().MenuchatClick();
    EXPECT_EQ(rowsOf(*core().kbmuser)[0].count, 0);
    // The chat menu opens one window for the current row's conversation, shown as a top-level
    // window rather than inside the conversation list.
    ASSERT_EQ(run->chatwindows.size(), 1u);
    EXPECT_TRUE(run->ChatWindow("m5")->isVisible());
    EXPECT_TRUE(run->ChatWindow("m5")->isWindow()) << "on its own";

    core().kbmuser->Last();
    form().DBGridEh1DblClick();
    // A double click on the last row (amy) puts her conversation into the conversation list
    // instead.
    EXPECT_EQ(listed(), "m6");

    core().kbmuser->First();
    form().MenudelClick();
    // Deleting the cursor's row leaves only amy: unread 0, status 1 (online). Bob's window and
    // amy's conversation remain, so there are still two chat windows.
    EXPECT_EQ(rowsOf(*core().kbmuser), (std::vector<Row>{{"127.0.0.6", "amy", 0, 1, "m6"}}));
    EXPECT_EQ(run->chatwindows.size(), 2u); // the conversations stay
    run->ChatWindow("m5")->close();
}

TEST_F(MainWindow, GridShowsOfflineGreyAndUnreadYellow) {
    create();
    form().FormActivate();
    // Bob ends online at row 0 with 2 unread; amy is offline at row 1.
    LoopbackPresence::BobUnreadAmyOffline(core());
    QAbstractItemModel* m = form().DBGridEh1->model();
    ASSERT_EQ(m->rowCount(), 2);
    EXPECT_EQ(m->headerData(0, Qt::Horizontal).toString(), "在线好友");
    EXPECT_EQ(m->headerData(1, Qt::Horizontal).toString(), "IP地址");
    EXPECT_EQ(m->headerData(2, Qt::Horizontal).toString(), "未读消息");
    EXPECT_EQ(m->index(0, 0).data().toString(), "bob");
    EXPECT_EQ(m->index(0, 1).data().toString(), "127.0.0.5");
    EXPECT_EQ(m->index(0, 2).data().toInt(), 2);
    // An online row sets no foreground, so the view's default text colour applies. An offline row
    // gets grey 0xD1 text, and unread turns the background yellow.
    EXPECT_FALSE(m->index(0, 0).data(Qt::ForegroundRole).isValid());
    EXPECT_EQ(m->index(0, 0).data(Qt::BackgroundRole).value<QColor>(), QColor(255, 255, 0));
    EXPECT_EQ(m->index(1, 0).data(Qt::ForegroundRole).value<QColor>(), QColor(0xD1, 0xD1, 0xD1));
    EXPECT_EQ(m->index(1, 0).data(Qt::BackgroundRole).value<QColor>(), QColor(Qt::white));
    EXPECT_EQ(form().DBGridEh1->columnWidth(0), 120);
    EXPECT_EQ(form().DBGridEh1->columnWidth(2), 60);
    // The view's current row and the table's cursor follow each other.
    core().kbmuser->Last();
    QCoreApplication::processEvents();
    EXPECT_EQ(form().DBGridEh1->currentIndex().row(), 1);
    form().DBGridEh1->setCurrentIndex(m->index(0, 1));
    // RecNo counts from 1, so selecting view row 0 gives RecNo 1.
    EXPECT_EQ(core().kbmuser->RecNo(), 1);
}

TEST_F(MainWindow, TheSelectedRowKeepsItsColoursAndShowsAFrame) {
    create();
    form().show();
    form().FormActivate();
    LoopbackPresence::BobUnreadAmyOffline(core());
    QTableView* grid = form().DBGridEh1;
    // The frame of the selected row is drawn in the palette's Highlight colour. Tests compare
    // pixels against it exactly.
    const QColor frame = grid->palette().color(QPalette::Active, QPalette::Highlight);
    auto rowRect = [&](int row) {
        return grid->visualRect(grid->model()->index(row, 0))
            .united(grid->visualRect(grid->model()->index(row, 2)));
    };
    // Pixels of a colour in a row, and the darkest grey of its texts.
    auto count = [&](const QImage& img, const QRect& r, const QColor& c) {
        // Counts the pixels whose RGB equals the colour exactly; alpha is ignored.
        int n = 0;
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x)
                n += img.pixelColor(x, y).rgb() == c.rgb();
        return n;
    };
    // Inside the cells, away from the frame and the grid's lines.
    auto darkest = [&](const QImage& img, int row) {
        // Starts at white (255) and keeps the lowest qGray found in each cell, shrunk by 3 pixels
        // on every side.
        int d = 255;
        for (int column = 0; column < 3; ++column) {
            const QRect r = grid->visualRect(grid->model()->index(row, column)).adjusted(3, 3, -3, -3);
            for (int y = r.top(); y <= r.bottom(); ++y)
                for (int x = r.left(); x <= r.right(); ++x)
                    d = std::min(d, qGray(img.pixel(x, y)));
        }
        return d;
    };
    for (int row : {0, 1}) {
        SCOPED_TRACE(row);
        // SetRecNo counts from 1, so view row 0 is record 1. Events are processed so the view
        // follows the table's cursor.
        core().kbmuser->SetRecNo(row + 1);
        QCoreApplication::processEvents();
        ASSERT_TRUE(grid->selectionModel()->isRowSelected(row));
        const QImage img = grid->viewport()->grab().toImage();
        const QRect selected = rowRect(row), other = rowRect(1 - row);
        // More frame pixels than the row is wide shows a frame drawn around the selected row only.
        // The other row has none.
        EXPECT_GT(count(img, selected, frame), selected.width()) << "framed";
        EXPECT_EQ(count(img, other, frame), 0);
        const QRect bob = rowRect(0), amy = rowRect(1);
        // Bob's row stays mostly yellow whether or not it is selected, so selection never replaces
        // a row's own background.
        EXPECT_GT(count(img, bob, QColor(255, 255, 0)), bob.width() * bob.height() / 2) << "bob unread";
        EXPECT_EQ(count(img, amy, QColor(255, 255, 0)), 0);
        // Amy's cells keep every pixel at or above 0xB0 even when selected, so her text stays pale
        // grey. Bob's text reaches below 0x60.
        EXPECT_GE(darkest(img, 1), 0xB0) << "amy offline, grey";
        EXPECT_LT(darkest(img, 0), 0x60) << "bob online, black";
    }
}

TEST_F(MainWindow, TrayIconIsShownWithoutATray) {
    create();
    // The tray icon is shown in either case; this checks the fixture's default recorder.
    EXPECT_TRUE(form().TrayIcon_chat->isVisible());
}

TEST_F(MainWindow, ReceivedFilesFolderOpensInPeonyOrTheOpenDialog) {
    create();
    // The first click creates receivedfiles in the program folder and runs the file manager
    // command on it, with no box.
    form().MenufileClick();
    const QString dir = fake.folder.path() + "receivedfiles/";
    EXPECT_TRUE(QDir(dir).exists());
    EXPECT_EQ(fake.launcher->calls, QStringList{"peony " + dir});
    EXPECT_TRUE(ui->lines.isEmpty());
    fake.launcher->works = false;
    form().MenufileClick();
    // When the launcher fails, the recorder shows an open dialog on the same folder, titled 收件箱.
    EXPECT_EQ(ui->lines, QStringList{"open: 收件箱: " + dir});
}

TEST_F(MainWindow, ClosingHidesAndEveryShowingAnnouncesAgain) {
    create();
    form().show();
    QApplication::setActiveWindow(&form());
    // The table becomes active once the shown window is activated, and that activation sends the
    // first announcement.
    ASSERT_TRUE(waitUntil([&] { return core().kbmuser->Active(); }));
    EXPECT_EQ(sent(), QStringList{"on;10.0.0.1;10.0.0.1;02420a000001"});
    form().close();
    EXPECT_FALSE(form().isVisible());
    form().MenushowClick();
    QApplication::setActiveWindow(&form());
    // sent() drained the earlier datagrams, so this single one is the new announcement made on
    // showing again.
    EXPECT_EQ(sent(), QStringList{"on;10.0.0.1;10.0.0.1;02420a000001"});
    EXPECT_TRUE(form().isVisible());
}

// A box that takes the focus from the window and gives it back when closed, as a desktop does.
class FocusTakingUi : public RecorderUi {
  protected:
    // Records the box, then deactivates the parent at once and posts its reactivation. The
    // reactivation arrives after the box returns, as a desktop hands focus back.
    void doMessage(QWidget* parent, const QString& text) override {
        RecorderUi::doMessage(parent, text);
        if (!parent)
            return;
        QEvent away(QEvent::WindowDeactivate);
        QCoreApplication::sendEvent(parent, &away);
        QCoreApplication::postEvent(parent, new QEvent(QEvent::WindowActivate));
    }
};

TEST_F(MainWindow, ClosingTheActivationBoxDoesNotActivateAgain) {
    ui = std::make_shared<FocusTakingUi>();
    // An empty nickname is saved, so activation asks for one with a box.
    fake.folder.write("myname.ini", "[talvik]\nmyname=\n");
    create();
    QEvent activate(QEvent::WindowActivate);
    QCoreApplication::sendEvent(&form(), &activate);
    // The predicate is never true, so this only runs events for 200 ms, letting the posted
    // reactivation be delivered.
    waitUntil([] { return false; }, std::chrono::milliseconds(200));
    // One box only: the reactivation caused by closing the box does not run the activation's steps
    // again.
    EXPECT_EQ(ui->lines, QStringList{"box: 请先设置自己呢称"});
    // A later activation of its own runs the steps again.
    QCoreApplication::sendEvent(&form(), &activate);
    waitUntil([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_EQ(ui->lines, (QStringList{"box: 请先设置自己呢称", "box: 请先设置自己呢称"}));
}

TEST_F(MainWindow, TheGridMenuActsOnTheChosenRowAfterBackgroundUpdates) {
    create();
    form().FormActivate();
    // Amy is announced first, so she is row 0 (m6) and bob is row 1.
    receive("on;amy;127.0.0.6;m6", "127.0.0.6");
    receive("on;bob;127.0.0.5;m5", "127.0.0.5");
    form().show();
    QCoreApplication::processEvents();
    QWidget* grid = form().DBGridEh1->viewport();
    auto rowAt = [&](int row) {
        return form().DBGridEh1->visualRect(form().DBGridEh1->model()->index(row, 0)).center();
    };
    auto openMenuOn = [&](int row) {
        // Sends press, release and context menu events at the centre of the row's first cell, as a
        // right click does.
        const QPoint at = rowAt(row);
        QMouseEvent press(QEvent::MouseButtonPress, at, grid->mapToGlobal(at), Qt::RightButton,
                          Qt::RightButton, Qt::NoModifier);
        QCoreApplication::sendEvent(grid, &press);
        QMouseEvent release(QEvent::MouseButtonRelease, at, grid->mapToGlobal(at), Qt::RightButton,
                            Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(grid, &release);
        QContextMenuEvent menu(QContextMenuEvent::Mouse, at, grid->mapToGlobal(at));
        QCoreApplication::sendEvent(grid, &menu);
    };
    // A re-announced friend, a new friend (carl) and a text from bob: each changes the table while
    // the menu is open.
    auto background = [&] {
        receive("on;bob;127.0.0.5;m5", "127.0.0.5");
        receive("on;carl;127.0.0.7;m7", "127.0.0.7");
        core().HandleQueuedMessage({"hi", "bob", "127.0.0.5", "m5"});
        QCoreApplication::processEvents();
    };

    openMenuOn(0);
    EXPECT_TRUE(form().friendmenu->isVisible());
    background();
    EXPECT_EQ(form().DBGridEh1->currentIndex().row(), 0) << "the user's selection survives";
    // The table's cursor is still amy's, so the menu's actions apply to the row the user clicked.
    EXPECT_EQ(core().kbmuser->FieldByName("mid")->AsString(), "m6");
    form().Menuchat->trigger();
    Tfmessage* amy = run->FindOrCreateChatWindow("m6");
    EXPECT_TRUE(amy->isVisible());

    openMenuOn(0);
    background();
    form().Menudel->trigger();
    // Amy was deleted. Bob has 2 unread, one text from each background round, and carl was added.
    EXPECT_EQ(rowsOf(*core().kbmuser),
              (std::vector<Row>{{"127.0.0.5", "bob", 2, 1, "m5"}, {"127.0.0.7", "carl", 0, 1, "m7"}}));

    // With the cursor on the last row, the double click must act on the row under the pointer
    // (bob), not on the cursor.
    core().kbmuser->Last(); // the cursor elsewhere
    const QPoint at = rowAt(0);
    QMouseEvent dbl(QEvent::MouseButtonDblClick, at, grid->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
    QCoreApplication::sendEvent(grid, &dbl);
    EXPECT_EQ(listed(), "m5");
    form().friendmenu->hide();
    for (const char* mid : {"m5", "m6"})
        if (Tfmessage* w = run->ChatWindow(mid))
            w->close();
}

TEST_F(MainWindow, TrayMenuAndLogButtonOpenTheirWindows) {
    create();
    QStringList opened;
    // Each action opens a modal window whose own event loop blocks until it closes.
    const std::vector<std::function<void()>> uses = {
        [&] { form().Menuset->trigger(); },
        [&] { form().Menuhelp->trigger(); },
        [&] { form().Menuabout->trigger(); },
        [&] { form().btn_log->click(); },
    };
    for (const auto& use : uses) {
        // Queued before the call, this zero-delay timer fires inside the modal loop, records the
        // modal's title and closes it, so the call returns.
        QTimer::singleShot(0, [&] {
            if (QWidget* w = QApplication::activeModalWidget()) {
                opened << w->windowTitle();
                w->close();
            }
        });
        use();
    }
    EXPECT_EQ(opened, (QStringList{"设置", "帮助", "关于", "会话记录"}));
    EXPECT_TRUE(ui->lines.isEmpty()) << ui->lines.join('\n').toStdString();
}

// 未读消息 shows 0 for none, in a row that never had a message as in one whose messages were read.
TEST_F(MainWindow, TheUnreadColumnShowsNoneAsZeroEverywhere) {
    create();
    form().FormActivate();
    receive("on;bob;127.0.0.5;m5", "127.0.0.5");
    receive("on;amy;127.0.0.6;m6", "127.0.0.6");
    // One text makes bob's unread 1. Amy's new row must show "0", not an empty cell.
    core().HandleQueuedMessage({"hi", "bob", "127.0.0.5", "m5"});
    QAbstractItemModel* m = form().DBGridEh1->model();
    EXPECT_EQ(m->index(0, 2).data().toString(), "1");
    EXPECT_EQ(m->index(1, 2).data().toString(), "0") << "a new row";
    core().kbmuser->First();
    // Opening bob's conversation marks it read, so the count returns to 0.
    form().DBGridEh1DblClick();
    EXPECT_EQ(m->index(0, 2).data().toString(), "0") << "read";
    run->chatlist.close();
}

// A nickname being typed stays in its box when the window is activated again; once saved, the box
// shows the nickname in use.
TEST_F(MainWindow, ANicknameBeingTypedStaysWhenTheWindowIsActivatedAgain) {
    create();
    form().FormActivate();
    EXPECT_EQ(form().edt_myname->text(), "10.0.0.1");
    form().edt_myname->selectAll();
    QTest::keyClicks(form().edt_myname, "xiaoming");
    form().FormActivate();
    EXPECT_EQ(form().edt_myname->text(), "xiaoming");
    // Drains the announcements so far, so the next check sees only the save's announcement.
    sent();
    form().btn_savename->click();
    EXPECT_EQ(sent(), QStringList{"on;xiaoming;10.0.0.1;02420a000001"});
    core().hostinfo.nickname = "other"; // as only a save changes it
    form().FormActivate();
    EXPECT_EQ(form().edt_myname->text(), "other");
}

// Tab goes through every control of the main window and leaves the grid, whose arrows move within
// it; Enter on a friend opens the conversation with the focus in its input.
TEST_F(MainWindow, TabGoesThroughEveryControlAndEnterOpensTheChosenFriend) {
    create();
    form().show();
    form().activateWindow();
    // Key events reach the widget with the focus only once the window is active.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form()));
    receive("on;bob;127.0.0.5;m5", "127.0.0.5");
    receive("on;amy;127.0.0.6;m6", "127.0.0.6");
    form().edt_myname->setFocus();
    std::vector<QWidget*> reached;
    // Seven Tab presses from the nickname box visit each of the seven controls once. The last
    // press wraps back to the box, so the grid takes Tab rather than using it to move between
    // cells.
    for (int i = 0; i < 7; ++i) {
        reached.push_back(QApplication::focusWidget());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    EXPECT_EQ(reached,
              (std::vector<QWidget*>{form().edt_myname, form().btn_savename, form().DBGridEh1,
                                     form().btn_refresh, form().btn_file, form().btn_log, form().btn_close}));
    EXPECT_EQ(QApplication::focusWidget(), form().edt_myname) << "round again";
    form().DBGridEh1->setFocus();
    // Down moves from bob (row 0) to amy (row 1), and Return opens her conversation in the
    // conversation list.
    QTest::keyClick(form().DBGridEh1, Qt::Key_Down);
    QTest::keyClick(form().DBGridEh1, Qt::Key_Return);
    EXPECT_EQ(listed(), "m6");
    Tfmessage* w = run->ChatWindow("m6");
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(run->chatlist.focusWidget(), w->mo_msg) << "the input has the focus";
    run->chatlist.close();
}

// The program's icon is every window's: the main window's, the other windows', and boxes'.
TEST_F(MainWindow, EveryWindowHasTheProgramsIcon) {
    create();
    // cacheKey identifies the icon's data, so equal keys mean the same icon. A box the test makes
    // itself also gets the program's icon.
    const qint64 icon = form().TrayIcon_chat->icon().cacheKey();
    EXPECT_EQ(QApplication::windowIcon().cacheKey(), icon);
    receive("on;bob;127.0.0.5;m5", "127.0.0.5");
    Tfmessage* w = run->FindOrCreateChatWindow("m5");
    ASSERT_NE(w, nullptr);
    QMessageBox box;
    for (QWidget* window : std::initializer_list<QWidget*>{
             &form(), &run->chatlist, &run->help, &run->settings, &run->about, &run->progress, w, &box})
        EXPECT_EQ(window->windowIcon().cacheKey(), icon) << window->windowTitle().toStdString();
}

// Without a system tray nothing would bring a hidden main window back: closing it and 隐藏
// minimise it instead, and the tray's absence is logged. With a tray both hide it, as ever.
TEST_F(MainWindow, WithoutATrayClosingAndHidingMinimiseTheWindow) {
    // Runs once without and once with a tray, with a new run each time. LoggedLines captures the
    // info lines of the corvane.* categories.
    for (bool tray : {false, true}) {
        SCOPED_TRACE(tray ? "tray" : "no tray");
        LoggedLines log;
        ui->tray = tray;
        create();
        EXPECT_EQ(log.with("no system tray").isEmpty(), tray);
        const std::vector<std::function<void()>> ways = {
            [&] { form().close(); },
            [&] { form().btn_close->click(); },
            [&] { form().Menuhide->trigger(); },
        };
        for (const auto& away : ways) {
            form().showNormal();
            away();
            // Without a tray the window stays visible but minimised. With a tray it is hidden and
            // not minimised.
            EXPECT_EQ(form().isVisible(), !tray);
            EXPECT_EQ(form().isMinimized(), !tray);
            // Showing from the menu restores a visible, normal window in both cases, before the
            // next way of hiding is tried.
            form().MenushowClick();
            EXPECT_TRUE(form().isVisible());
            EXPECT_FALSE(form().isMinimized());
        }
        // Ends this run before the next one is created, so only one run exists at a time.
        run.reset();
    }
}

// A presence datagram, an unread text or a new friend changes only its row: the grid keeps where the
// user scrolled to and the row chosen, and is never reset.
TEST_F(MainWindow, TheGridKeepsItsScrollAndSelectionThroughUpdates) {
    create();
    form().show();
    form().FormActivate();
    // Sixty friends f10 to f69 are added in order, so friend fN sits at row N-10 (f42 at row 32,
    // f43 at row 33).
    for (int i = 10; i < 70; ++i)
        receive("on;f" + std::to_string(i) + ";127.0.0." + std::to_string(i) + ";m" + std::to_string(i),
                ("127.0.0." + std::to_string(i)).c_str());
    QTableView* grid = form().DBGridEh1;
    QCoreApplication::processEvents();
    ASSERT_EQ(grid->model()->rowCount(), 60);
    QScrollBar* bar = grid->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 10);
    // Selects f12 at row 2, which is record 3 of the table, and scrolls far below it.
    grid->selectRow(2);
    bar->setValue(bar->maximum() - 3); // far from the row chosen
    const int scrolled = bar->value();
    // Any reset of the model between here and the end would fail the last check.
    QSignalSpy resets(grid->model(), &QAbstractItemModel::modelReset);
    const std::vector<std::pair<const char*, std::function<void()>>> updates = {
        {"AnnouncedAgain", [&] { receive("on;f40;127.0.0.40;m40", "127.0.0.40"); }},
        {"Offline", [&] { receive("off;f41;127.0.0.41;m41", "127.0.0.41"); }},
        {"Renamed", [&] { core().HandleQueuedAnswer({"", "f42b", "127.0.0.42", "m42"}); }},
        {"Unread", [&] { core().HandleQueuedMessage({"hi", "f43", "127.0.0.43", "m43"}); }},
        {"NewFriend", [&] { receive("on;f70;127.0.0.70;m70", "127.0.0.70"); }},
    };
    for (const auto& [name, update] : updates) {
        SCOPED_TRACE(name);
        update();
        QCoreApplication::processEvents();
        EXPECT_EQ(bar->value(), scrolled);
        EXPECT_EQ(grid->currentIndex().row(), 2);
        EXPECT_TRUE(grid->selectionModel()->isRowSelected(2));
        EXPECT_EQ(core().kbmuser->RecNo(), 3) << "the current friend stays the user's";
    }
    // The new friend f70 is appended as row 60, making 61 rows. The other updates changed rows in
    // place.
    EXPECT_EQ(grid->model()->rowCount(), 61);
    EXPECT_EQ(grid->model()->index(32, 0).data().toString(), "f42b");
    EXPECT_EQ(grid->model()->index(33, 2).data().toInt(), 1);
    EXPECT_EQ(resets.size(), 0);
    // Bob's... rather, f43's text opened a chat window for m43, which is closed here.
    run->ChatWindow("m43")->close();
}

// 收件箱 without its file manager: the files picked in its dialog open in the desktop's programs;
// one that none opens says so.
TEST_F(MainWindow, TheInboxOpensTheChosenFilesWithoutItsFileManager) {
    create();
    // The file manager command fails, so the recorder's open dialog is used, returning the two
    // picked files.
    fake.launcher->works = false;
    const QString dir = fake.folder.path() + "receivedfiles/";
    ui->picks = {dir + "a.txt", dir + "报告.pdf"};
    form().MenufileClick();
    EXPECT_EQ(fake.launcher->calls,
              (QStringList{"peony " + dir, "open " + dir + "a.txt", "open " + dir + "报告.pdf"}));
    EXPECT_EQ(ui->lines, QStringList{"open: 收件箱: " + dir});
    fake.launcher->opens = false;
    ui->picks = {dir + "b.bin"};
    form().MenufileClick();
    // When no program opens the file, the box names the file without its folder.
    EXPECT_EQ(ui->lines.last(), "box: 无法打开文件 \"b.bin\"");
}
