#include "TableTestUtil.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

void AddFriend(TMemoryTable& t, const std::string& ip, const std::string& name, int status,
               const std::string& mid) {
    t.Append();
    t.FieldByName("IPstr")->SetAsString(ip);
    t.FieldByName("cname")->SetAsString(name);
    t.FieldByName("status")->SetAsInteger(status);
    t.FieldByName("mid")->SetAsString(mid);
    t.Post();
}

} // namespace

TEST(FriendList, SavedByteExactly) {
    TMemoryTable t("kbmuser");
    DefineFriendTable(t);
    t.Open();
    AddFriend(t, "10.0.0.5", "bob", 1, "10.0.0.5");
    t.Edit();
    t.FieldByName("count")->SetAsInteger(0);
    t.Post();
    std::string want = kFriendHead + Hex("01 00 00 00"
                                         "08 00 00 00 '10.0.0.5' 03 00 00 00 'bob'"
                                         "04 00 00 00 00 00 00 00  04 00 00 00 01 00 00 00"
                                         "08 00 00 00 '10.0.0.5'");
    EXPECT_EQ(ToHex(SaveBytes(t)), ToHex(want));
    EXPECT_EQ(SaveBytes(t).size(), 84u + 47u);
}

TEST(FriendList, NeverAssignedValueIsNull) {
    TMemoryTable t;
    DefineFriendTable(t);
    t.Open();
    AddFriend(t, "10.0.0.6", "阿明", 0, "aabbccddeeff");
    std::string bytes = SaveBytes(t);
    // count was never assigned: only its 4 length bytes; the nickname takes 3 bytes per character
    EXPECT_NE(bytes.find(Hex("06 00 00 00 E9 98 BF E6 98 8E 00 00 00 00 04 00 00 00 00 00 00 00")),
              std::string::npos);
    TMemoryTable u;
    LoadBytes(u, bytes);
    u.Open();
    EXPECT_TRUE(u.FieldByName("count")->IsNull());
    EXPECT_EQ(u.FieldByName("cname")->AsString(), "阿明");
    EXPECT_EQ(u.FieldByName("mid")->AsString(), "aabbccddeeff");
}

TEST(FriendList, FileRoundTripKeepsRowsAndDefinitions) {
    auto dir = std::filesystem::temp_directory_path() / ("corvane-table-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::string file = (dir / "friendlist.txt").string();
    TMemoryTable t("kbmuser");
    DefineFriendTable(t);
    t.Open();
    for (int i = 0; i < 3; ++i) AddFriend(t, "10.0.0." + std::to_string(i), "n" + std::to_string(i), 1, "m" + std::to_string(i));
    t.SaveToFile(file);
    TMemoryTable u("kbmuser");
    u.LoadFromFile(file);
    EXPECT_FALSE(u.Active());
    u.Open();
    ASSERT_EQ(u.RecordCount(), 3);
    ASSERT_EQ(u.FieldDefs().Count(), 5);
    EXPECT_TRUE(u.Locate("mid", "m1"));
    EXPECT_EQ(u.FieldByName("Ipstr")->AsString(), "10.0.0.1");
    EXPECT_EQ(u.FieldByName("status")->AsInteger(), 1);
    std::filesystem::remove_all(dir);
}
