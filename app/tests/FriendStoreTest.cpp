// The friend and conversation tables' rules, without a window.
#include "FriendStore.h"
#include "FriendListFile.h"
#include "MemoryTable.h"
#include "Presence.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QFile>

using namespace testsupport;

namespace {

using Row = FriendRow;
// The own address passed to every SetOnline; an announcement from it is refused, as the OwnAddress
// case shows.
const std::string kOwn = "10.0.0.1";

// Conversation rows as text, status included, unlike FriendRow, whose count and status are read as
// integers.
struct ChatRow {
    std::string ip, cname, status, mid;
    bool operator==(const ChatRow&) const = default;
};

// Unlike rowsOf, this does not open the table first; the tables it is given are expected to be
// open already.
std::vector<ChatRow> chatRowsOf(TMemoryTable& t) {
    std::vector<ChatRow> out;
    for (t.First(); !t.Eof(); t.Next())
        out.push_back({t.FieldByName("IPstr")->AsString(), t.FieldByName("cname")->AsString(),
                       t.FieldByName("status")->AsString(), t.FieldByName("mid")->AsString()});
    return out;
}

} // namespace

// keptAside marks a load that failed: the store then starts empty, and the next Save first copies
// the old bytes to friendlist.txt.bak. A missing file fails nothing and leaves no backup.
TEST(FriendStore, FriendFilesLoadedAndSaved) {
    struct Case {
        const char* name;
        std::function<void(const QString&)> prepare;
        std::vector<Row> rows;
        bool keptAside;
    } cases[] = {
        {"NoFile", [](const QString&) {}, {}, false},
        {"EmptyFile", [](const QString& p) { QFile(p).open(QIODevice::WriteOnly); }, {}, true},
        {"DamagedFile",
         [](const QString& p) {
             QFile f(p);
             f.open(QIODevice::WriteOnly);
             f.write(QByteArray::fromHex("0400050005004950737472"));
         },
         {},
         true},
        {"ForeignSchema",
         [](const QString& p) {
             writeFriendList(p, {{"10.0.0.7", "x"}}, false);
         },
         {},
         true},
        {"ValidFileLoadsEveryFriendOffline",
         [](const QString& p) {
             // amy's status 1 comes back as 0, because every loaded friend starts offline; her
             // count and machine id are kept, and the Chinese name must survive the save.
             writeFriendList(p, {{"10.0.0.7", "amy", "2", "1", "m7"}, {"10.0.0.8", "鲍勃", "0", "0", "m8"}});
         },
         {{"10.0.0.7", "amy", 2, 0, "m7"}, {"10.0.0.8", "鲍勃", 0, 0, "m8"}},
         false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempProgramFolder folder;
        const QString path = folder.file("friendlist.txt");
        c.prepare(path);
        const QByteArray before = folder.read("friendlist.txt");
        TFriendStore store;
        store.Load(path);
        EXPECT_EQ(store.LoadFailed(), c.keptAside);
        EXPECT_EQ(rowsOf(store.Friends()), c.rows);
        // Save always writes the five-field schema, even after a failed load, which writes an
        // empty table that replaces the unreadable one.
        store.Save(path);
        EXPECT_EQ(QFile::exists(path + ".bak"), c.keptAside);
        if (c.keptAside) {
            EXPECT_EQ(folder.read("friendlist.txt.bak"), before);
        }
        TMemoryTable saved;
        saved.LoadFromFile(path.toStdString());
        EXPECT_EQ(saved.FieldDefs().Count(), 5);
        EXPECT_EQ(rowsOf(saved), c.rows);
    }
}

// Every bad case is refused whole, with no row added: the own address, a blank address, a host
// name, an empty machine id, or one a byte longer than a field holds.
TEST(FriendStore, OnlineTakesOnlyValidFriendsAndFollowsTheirAddress) {
    struct Case {
        const char* name;
        std::string ip, nickname, mid;
        bool listed;
    } cases[] = {
        {"Valid", "10.0.0.5", "bob", "m5", true},
        {"OwnAddress", kOwn, "me", "m1", false},
        {"BlankAddress", " ", "x", "mx", false},
        {"HostName", "evil.example", "x", "mx", false},
        {"EmptyMachineId", "10.0.0.5", "x", "", false},
        {"LongMachineId", "10.0.0.5", "x", std::string(kFriendFieldBytes + 1, 'a'), false},
    };
    for (auto& c : cases) {
        TFriendStore store;
        store.SetOnline(c.ip, c.nickname, c.mid, kOwn);
        EXPECT_EQ(rowsOf(store.Friends()).size(), c.listed ? 1u : 0u) << c.name;
    }
    TFriendStore store;
    store.SetOnline("10.0.0.5", "bob", "m5", kOwn);
    store.AddConversation("m5", "10.0.0.5", "bob");
    // Same machine id, new address and a long nickname: both rows follow, the nickname cut.
    const std::string longName(60, 'n');
    EXPECT_TRUE(store.SetOnline("10.0.0.9", longName, "m5", kOwn));
    const std::string cut(kFriendFieldBytes, 'n');
    // A nickname of 60 bytes is cut to kFriendFieldBytes; count stays 0 and status is 1 (online),
    // stored as "1" in the conversation row.
    EXPECT_EQ(rowsOf(store.Friends()), (std::vector<Row>{{"10.0.0.9", cut, 0, 1, "m5"}}));
    EXPECT_EQ(chatRowsOf(store.Conversations()), (std::vector<ChatRow>{{"10.0.0.9", cut, "1", "m5"}}));
    EXPECT_TRUE(store.IsOnline("m5"));
    EXPECT_EQ(store.AddressOf("m5"), "10.0.0.9");
    EXPECT_EQ(store.AddressOf("nobody"), std::nullopt);
}

TEST(FriendStore, OfflineOnlyForTheRowOfThatAddress) {
    TFriendStore store;
    store.SetOnline("10.0.0.5", "bob", "m5", kOwn);
    store.AddConversation("m5", "10.0.0.5", "bob");
    // SetOffline takes the machine id and the address together, so a claim from another address
    // leaves the listed friend online.
    store.SetOffline("m5", "10.0.0.6"); // another host claiming bob's machine id
    EXPECT_TRUE(store.IsOnline("m5"));
    store.SetOffline("m5", "10.0.0.5");
    EXPECT_FALSE(store.IsOnline("m5"));
    EXPECT_EQ(chatRowsOf(store.Conversations())[0].status, "0");

    store.SetOnline("10.0.0.5", "bob", "m5", kOwn);
    // With false, only the friend rows go offline; the default argument also sets the conversation
    // rows to "0".
    store.SetAllOffline(false);
    EXPECT_FALSE(store.IsOnline("m5"));
    EXPECT_EQ(chatRowsOf(store.Conversations())[0].status, "1"); // conversations left as they are
    store.SetAllOffline();
    EXPECT_EQ(chatRowsOf(store.Conversations())[0].status, "0");
    store.DeleteConversation("m5");
    EXPECT_TRUE(chatRowsOf(store.Conversations()).empty());
}

TEST(FriendStore, UnreadCountsRiseAndClearOnOpening) {
    TFriendStore store;
    store.Friends().Open();
    // An open, empty table has no current row, so there is nothing to open.
    EXPECT_EQ(store.OpenCurrent(), std::nullopt);
    store.SetOnline("10.0.0.5", "bob", "m5", kOwn);
    store.SetOnline("10.0.0.6", "amy", "m6", kOwn);
    store.RaiseUnread("m5");
    store.RaiseUnread("m5");
    // An unknown machine id raises nothing and adds no row.
    store.RaiseUnread("nobody");
    EXPECT_EQ(rowsOf(store.Friends())[0].count, 2);
    ASSERT_TRUE(store.Choose("m5"));
    // Choose moves the cursor to m5's row; OpenCurrent returns that id and clears its unread count
    // from 2 to 0.
    EXPECT_EQ(store.OpenCurrent(), "m5");
    EXPECT_EQ(rowsOf(store.Friends())[0].count, 0);
    EXPECT_FALSE(store.Choose("nobody"));
}

// Each fresh machine id would be a new row: the table stops at its limits per address and in all.
TEST(FriendStore, FreshMachineIdsGrowTheTableOnlyToItsLimits) {
    // Five ids past the per-address limit are dropped, so RecordCount stays at
    // kMaxFriendsPerAddress.
    TFriendStore store;
    for (size_t i = 0; i < kMaxFriendsPerAddress + 5; ++i)
        store.SetOnline("10.0.0.5", "x", "fresh" + std::to_string(i), kOwn);
    EXPECT_EQ(store.Friends().RecordCount(), int64_t(kMaxFriendsPerAddress));
    EXPECT_FALSE(store.RowFits("10.0.0.5", "another"));
    // RowFits refuses only a new row: a listed id may stay, move to another address, and a new id
    // at an address with room fits.
    EXPECT_TRUE(store.RowFits("10.0.0.5", "fresh0"));   // its own row
    EXPECT_TRUE(store.RowFits("10.0.0.6", "fresh0"));   // moving it elsewhere
    EXPECT_TRUE(store.RowFits("10.0.0.6", "newcomer")); // another address
    for (size_t i = store.Friends().RecordCount(); i < kMaxFriends; ++i)
        store.SetOnline("10.2." + std::to_string(i / 200) + "." + std::to_string(i % 200), "f",
                        "f" + std::to_string(i), kOwn);
    EXPECT_EQ(store.Friends().RecordCount(), int64_t(kMaxFriends));
    // Once the table is full, no new id fits at any address, but a listed friend may still move.
    EXPECT_FALSE(store.RowFits("10.0.0.7", "late"));
    EXPECT_TRUE(store.RowFits("10.0.0.7", "fresh1")); // a known friend still moves
}

TEST(FriendStore, KeepCursorPutsTheUsersRowBack) {
    TFriendStore store;
    store.SetOnline("10.0.0.5", "bob", "m5", kOwn);
    store.SetOnline("10.0.0.6", "amy", "m6", kOwn);
    ASSERT_TRUE(store.Choose("m5"));
    {
        // KeepCursor restores the row that was current when it was made, here m5, once it goes out
        // of scope, whatever the calls inside moved the cursor to.
        TFriendStore::KeepCursor keep(store);
        store.SetOnline("10.0.0.7", "carl", "m7", kOwn);
        store.RaiseUnread("m6");
    }
    EXPECT_EQ(store.Friends().FieldByName("mid")->AsString(), "m5");
    // A row deleted meanwhile: the cursor stays where the work left it.
    {
        TFriendStore::KeepCursor keep(store);
        // This deletes m5's own row, so there is nothing to put back; two rows remain.
        store.Friends().Delete();
    }
    EXPECT_EQ(store.Friends().RecordCount(), 2);
}

// The budgets' threads learn the friends' addresses from every change of the friend rows: a row
// counts once its address has answered in this run, a loaded one too, until a call to it fails.
TEST(FriendStore, TheFriendsAddressesFollowEveryChangeOfTheRows) {
    TempProgramFolder folder;
    const QString path = folder.file("friendlist.txt");
    writeFriendList(path, {{"10.0.0.7", "amy", "0", "1", "m7"}});
    TFriendStore store;
    // The object is taken before Load and is still updated afterwards, so the budgets can hold on
    // to it.
    const auto& friends = *store.FriendAddresses();
    store.Load(path);
    EXPECT_FALSE(friends.Has("10.0.0.7")) << "loaded, not yet answered";
    // Only an address with a row can count; an answer from anywhere else adds nothing.
    store.AddressAnswered("10.0.0.8"); // no row there
    EXPECT_EQ(friends.Count(), 0u);
    store.AddressAnswered("10.0.0.7");
    EXPECT_TRUE(friends.Has("10.0.0.7"));
    store.AddressFailed("10.0.0.7");
    EXPECT_FALSE(friends.Has("10.0.0.7"));
    store.AddressAnswered("10.0.0.7");
    // A friend that announces itself counts at once, without a separate answer.
    store.SetOnline("10.0.0.5", "bob", "m5", kOwn);
    EXPECT_TRUE(friends.Has("10.0.0.5"));
    // A move takes the old address out and puts the new one in.
    store.SetOnline("10.0.0.9", "bob", "m5", kOwn); // moved
    EXPECT_FALSE(friends.Has("10.0.0.5"));
    EXPECT_TRUE(friends.Has("10.0.0.9"));
    ASSERT_TRUE(store.Choose("m5"));
    store.DeleteCurrent();
    EXPECT_FALSE(friends.Has("10.0.0.9"));
    store.Friends().First();
    // Deleting the table's last row, amy, directly also removes its address, just as DeleteCurrent
    // did for bob.
    store.Friends().Delete(); // the table's own delete, as the grid's menu does it
    EXPECT_EQ(friends.Count(), 0u);
    store.SetOnline("10.0.0.5", "bob", "m5", kOwn);
    // Clear drops every address along with the rows.
    store.Clear();
    EXPECT_EQ(friends.Count(), 0u);
}

// A row that moved in this run is saved at the address it had before (the next run starts there);
// back there, it has not moved. What is shown where follows the rows, and an open conversation
// without its row.
TEST(FriendStore, AMovedRowIsSavedWhereItWasAndWhatIsShownFollowsTheRows) {
    TempProgramFolder folder;
    const QString path = folder.file("friendlist.txt");
    TFriendStore store;
    store.SetOnline("10.0.0.5", "bob", "m5", kOwn);
    store.SetOnline("10.0.0.6", "amy", "m6", kOwn);
    store.SetOnline("10.0.0.9", "bob", "m5", kOwn);
    store.SetOnline("10.0.0.7", "bob", "m5", kOwn);
    EXPECT_EQ(store.HomeOf("m5"), "10.0.0.5");
    EXPECT_EQ(store.HomeOf("m6"), std::nullopt);
    EXPECT_TRUE(store.IsRowAddress("10.0.0.5")) << "where a row was";
    EXPECT_FALSE(store.IsRowAddress("10.0.0.9"));
    store.Save(path);
    EXPECT_EQ(rowsOf(store.Friends())[0].ip, "10.0.0.7") << "the table itself keeps it where it is";
    TMemoryTable saved;
    saved.LoadFromFile(path.toStdString());
    // The saved file holds bob at his home address with status 1, while the table in memory still
    // shows 10.0.0.7.
    EXPECT_EQ(rowsOf(saved),
              (std::vector<Row>{{"10.0.0.5", "bob", 0, 1, "m5"}, {"10.0.0.6", "amy", 0, 1, "m6"}}));
    store.SetOnline("10.0.0.5", "bob", "m5", kOwn);
    EXPECT_EQ(store.HomeOf("m5"), std::nullopt) << "back where it was";

    // Shows is true only for a machine id at the address its row is shown at now.
    EXPECT_TRUE(store.Shows("m5", "10.0.0.5"));
    EXPECT_FALSE(store.Shows("m5", "10.0.0.7"));
    EXPECT_FALSE(store.Shows("m9", "10.0.0.5"));
    store.AddConversation("m6", "10.0.0.6", "amy");
    ASSERT_TRUE(store.Choose("m6"));
    store.DeleteCurrent();
    // With its row deleted, an open conversation still keeps amy shown until that conversation is
    // deleted too.
    EXPECT_TRUE(store.Shows("m6", "10.0.0.6")) << "its open conversation";
    store.DeleteConversation("m6");
    EXPECT_FALSE(store.Shows("m6", "10.0.0.6"));
    const auto view = store.ShownPeers();
    store.Clear();
    // The view from ShownPeers stays tied to the store, so the Clear made after taking it shows
    // through it.
    EXPECT_FALSE(view->Shows("m5", "10.0.0.5"));
}
