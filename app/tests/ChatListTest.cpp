// The conversation-list window offscreen: opening conversations from the friend grid, the grid of open
// conversations, and closing them.
#include "ChatWindowFixture.h"

#include "ChatHandOver.h"
#include "TableModel.h"

#include <QAction>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableView>
#include <QTest>

using namespace chatwindows;

namespace {

void clickRow(Tfrmchatlist& list, int row) {
    QTableView* grid = list.DBGrid1;
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {},
                      grid->visualRect(grid->model()->index(row, 0)).center());
}

// The friend grid's double click on the row of that machine id.
void doubleClickFriend(TRun& run, const std::string& mid) {
    run.core.kbmuser->First();
    ASSERT_TRUE(run.core.kbmuser->Locate("mid", mid));
    run.form.DBGridEh1DblClick();
}

} // namespace

TEST_F(ChatWindows, ADoubleClickedFriendOpensOneConversationInTheList) {
    core().kbmuser->First();
    core().kbmuser->Edit();
    core().kbmuser->FieldByName("count")->SetAsInteger(2);
    core().kbmuser->Post();
    doubleClickFriend(*run, "m5");
    doubleClickFriend(*run, "m5");
    ASSERT_EQ(run->chatwindows.size(), 1u);
    Tfmessage* w = run->chatwindows.begin()->second.get();
    EXPECT_EQ(current(), w);
    EXPECT_EQ(w->parentWidget(), chatlist().pmessage);
    EXPECT_EQ(w->geometry(), chatlist().pmessage->rect());
    EXPECT_TRUE(w->isVisible());
    EXPECT_TRUE(chatlist().isVisible());
    EXPECT_EQ(chatlist().windowTitle(), "所有会话");
    EXPECT_EQ(w->conversation.showstate(), TShowState::OnScreen);
    EXPECT_EQ(core().kbmuser->FieldByName("count")->AsInteger(), 0);
    EXPECT_EQ(chatlist().DBGrid1->model()->rowCount(), 1);
    EXPECT_EQ(chatlist().DBGrid1->model()->index(0, 0).data().toString(), "amy");
    EXPECT_TRUE(chatlist().DBGrid1->isColumnHidden(1));
}

TEST_F(ChatWindows, OpeningAConversationFollowsTheFriendsState) {
    addFriend("127.0.0.2", "ben", "m6", 0);
    struct Case {
        const char* mid;
        bool enabled;
        TPeerStatus peerstatus;
    } cases[] = {{"m6", false, TPeerStatus::Offline}, {"m5", true, TPeerStatus::Online}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.mid);
        doubleClickFriend(*run, c.mid);
        Tfmessage* w = current();
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->conversation.mid(), c.mid);
        EXPECT_EQ(w->conversation.peerstatus(), c.peerstatus);
        EXPECT_EQ(w->btn_sendmsg->isEnabled(), c.enabled);
        EXPECT_EQ(w->tb_sendfile->isEnabled(), c.enabled);
        EXPECT_EQ(w->tb_shot->isEnabled(), c.enabled);
    }
}

TEST_F(ChatWindows, AClickedRowShowsItsConversationAsItIs) {
    addFriend("127.0.0.2", "ben", "m6", 1);
    core().HandleQueuedMessage({"hello", "ben", "127.0.0.2", "m6"}); // a window made by the arrival
    Tfmessage* incoming = window("m6");
    incoming->SetOffline();
    doubleClickFriend(*run, "m5");
    Tfmessage* amy = current();
    ASSERT_EQ(chatlist().DBGrid1->model()->rowCount(), 2);
    clickRow(chatlist(), 0); // ben's row came first
    EXPECT_EQ(current(), incoming);
    EXPECT_EQ(incoming->parentWidget(), chatlist().pmessage);
    EXPECT_TRUE(incoming->isVisible());
    EXPECT_EQ(incoming->conversation.peerstatus(), TPeerStatus::Offline)
        << "a click does not change the online state";
    EXPECT_GE(chatlist().pmessage->indexOf(amy), 0) << "the window beneath stays, in the stack";
    EXPECT_EQ(run->chatwindows.size(), 2u);

    // The window on top goes: the one beneath shows, selected, and a click on its row keeps it.
    incoming->Menuclose->trigger();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(current(), amy);
    EXPECT_TRUE(amy->isVisible());
    EXPECT_TRUE(chatlist().isVisible());
    ASSERT_EQ(chatlist().DBGrid1->model()->rowCount(), 1);
    EXPECT_EQ(chatlist().DBGrid1->currentIndex().row(), 0);
    clickRow(chatlist(), 0);
    EXPECT_EQ(current(), amy);
}

TEST_F(ChatWindows, ClosingTheLastConversationHidesTheList) {
    addFriend("127.0.0.2", "ben", "m6", 1);
    doubleClickFriend(*run, "m5");
    doubleClickFriend(*run, "m6");
    window("m5")->Menuclose->trigger();
    EXPECT_TRUE(chatlist().isVisible());
    QTest::mouseClick(window("m6")->Button2, Qt::LeftButton); // ended, the default answer discards
    EXPECT_FALSE(chatlist().isVisible());
    EXPECT_TRUE(run->chatwindows.empty());
    clickRow(chatlist(), 0); // an empty grid does nothing
    EXPECT_TRUE(run->chatwindows.empty());
}

TEST_F(ChatWindows, TheGridMenusConversationShowsTheWindowOnItsOwn) {
    form().show();
    doubleClickFriend(*run, "m5");
    Tfmessage* w = current();
    ASSERT_NE(w, nullptr);
    core().kbmuser->First();
    form().MenuchatClick();
    EXPECT_TRUE(w->isWindow());
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(w->size(), QSize(Tfmessage::kWidth, Tfmessage::kHeight));
    EXPECT_TRUE(form().isMinimized());
    // Opened from the friend grid again, it goes back into the list.
    doubleClickFriend(*run, "m5");
    EXPECT_EQ(w->parentWidget(), chatlist().pmessage);
}

// Shown again, a minimised window comes back to its normal state: the main window from the tray,
// the conversation list with the next double click, a chat window on its own with the grid menu.
TEST_F(ChatWindows, MinimisedWindowsComeBackWhenShownAgain) {
    form().show();
    form().showMinimized();
    form().MenushowClick();
    EXPECT_FALSE(form().isMinimized());
    EXPECT_TRUE(form().isVisible());

    doubleClickFriend(*run, "m5");
    chatlist().showMinimized();
    doubleClickFriend(*run, "m5");
    EXPECT_FALSE(chatlist().isMinimized());
    EXPECT_TRUE(chatlist().isVisible());

    core().kbmuser->First();
    form().MenuchatClick();
    Tfmessage* w = window("m5");
    ASSERT_TRUE(w->isWindow());
    w->showMinimized();
    form().MenuchatClick();
    EXPECT_FALSE(w->isMinimized());
    EXPECT_TRUE(w->isVisible());
}

// The grid's selected row is always the conversation shown, the one the input sends to: texts that
// start new conversations give them rows of their own, counted unread, and move neither.
TEST_F(ChatWindows, TheSelectedRowIsTheShownConversationWhenTextsStartNewOnes) {
    addFriend("127.0.0.1", "ben", "m6", 1);
    addFriend("127.0.0.1", "carl", "m7", 1);
    doubleClickFriend(*run, "m5"); // amy's, shown
    auto selected = [&] {
        const QModelIndexList rows = chatlist().DBGrid1->selectionModel()->selectedRows();
        return rows.size() == 1 ? chatlist().DataSource1->value(rows[0].row(), "mid").toString().toStdString()
                                : std::string("(" + std::to_string(rows.size()) + " rows)");
    };
    auto shown = [&] { return current() ? current()->conversation.mid() : std::string(); };
    for (const char* mid : {"m6", "m7"}) {
        SCOPED_TRACE(mid);
        core().HandleQueuedMessage({std::string("hi from ") + mid, "", "127.0.0.1", mid});
        EXPECT_EQ(shown(), "m5");
        EXPECT_EQ(selected(), "m5");
        EXPECT_TRUE(current()->OnScreen());
        EXPECT_EQ(unread(mid), 1) << "its own row, counted";
        EXPECT_EQ(unread("m5"), 0);
    }
    EXPECT_EQ(chatlist().DBGrid1->model()->rowCount(), 3);
    // What the user types goes to the conversation selected and shown.
    QTest::keyClicks(current()->mo_msg, "to amy");
    QTest::keyClick(current()->mo_msg, Qt::Key_Return);
    EXPECT_EQ(memoLines(window("m5")->KMemo1->Contents()).back(), "  to amy");
    EXPECT_TRUE(memoLines(window("m6")->KMemo1->Contents()).back() == "  hi from m6");

    // A click on a row shows that conversation; the arrows too; the one left is off the screen.
    clickRow(chatlist(), 2);
    EXPECT_EQ(shown(), "m7");
    EXPECT_EQ(selected(), "m7");
    EXPECT_EQ(unread("m7"), 0) << "seen";
    EXPECT_FALSE(window("m5")->OnScreen());
    QTest::keyClick(chatlist().DBGrid1, Qt::Key_Up);
    EXPECT_EQ(shown(), "m6");
    EXPECT_EQ(selected(), "m6");
    EXPECT_EQ(unread("m6"), 0);

    // The shown conversation closes: the next one shows, and is the one selected.
    window("m6")->Menuclose->trigger();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(chatlist().DBGrid1->model()->rowCount(), 2);
    EXPECT_EQ(selected(), shown());
    EXPECT_FALSE(shown().empty());
    chatlist().close();
}
