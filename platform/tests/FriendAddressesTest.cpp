// The friends' addresses as the budgets' threads read them.
#include "FriendAddresses.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <thread>

namespace {

uint32_t addr(const char* dotted) {
    in_addr a{};
    inet_pton(AF_INET, dotted, &a);
    return a.s_addr;
}

} // namespace

TEST(FriendAddresses, OnlyDottedAddressesCount) {
    struct Case {
        const char* text;
        bool parsed;
    } cases[] = {
        {"10.0.0.5", true},  {"0.0.0.0", true},     {"255.255.255.255", true}, {"010.0.0.5", false},
        {"10.0.0", false},   {"10.0.0.5 ", false},  {"256.0.0.1", false},      {"", false},
        {"host.lan", false}, {"10.0.0.5.6", false},
    };
    for (const Case& c : cases) {
        uint32_t a = 0;
        EXPECT_EQ(TFriendAddresses::Parse(c.text, a), c.parsed) << c.text;
    }
    // A text with a NUL inside is not the address before it.
    uint32_t a = 0;
    EXPECT_FALSE(TFriendAddresses::Parse(std::string_view("1.2.3.4\0x", 9), a));
}

TEST(FriendAddresses, ReadersSeeTheLatestSetAndItsVersion) {
    TFriendAddresses friends;
    EXPECT_FALSE(friends.Has("10.0.0.5"));
    const uint64_t v0 = friends.Version();
    friends.SetDotted({"10.0.0.6", "10.0.0.5", "10.0.0.5", "nonsense"});
    EXPECT_EQ(friends.Count(), 2u);
    EXPECT_TRUE(friends.Has("10.0.0.5"));
    EXPECT_TRUE(friends.Has(addr("10.0.0.6")));
    EXPECT_FALSE(friends.Has(addr("10.0.0.7")));
    const uint64_t v1 = friends.Version();
    EXPECT_GT(v1, v0);
    friends.SetDotted({"10.0.0.5", "10.0.0.6"}); // the same set: no new version
    EXPECT_EQ(friends.Version(), v1);
    // A snapshot taken before a change stays as it was.
    auto before = friends.Snapshot();
    friends.Set({});
    EXPECT_EQ(before->size(), 2u);
    EXPECT_FALSE(friends.Has("10.0.0.5"));

    // Readers on other threads while the set changes.
    std::thread reader([&] {
        for (int i = 0; i < 10000; ++i)
            (void)friends.Has(addr("10.0.0.9"));
    });
    for (int i = 0; i < 1000; ++i)
        friends.Set({addr("10.0.0.9"), uint32_t(i)});
    reader.join();
    EXPECT_TRUE(friends.Has("10.0.0.9"));
}
