/*
 * Checks rules the chat service applies to incoming data. It covers which name a sent file name
 * reduces to, or whether it is refused, and when a caller's address matches another address,
 * including their plain and IPv4-mapped forms. It also covers the remote exception CheckCaller
 * raises on a mismatch and which peer addresses PeerTargetURL builds a URL from.
 */
#include "ChatRules.h"

#include "CaseNames.h"
#include "uROExceptions.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

struct NameCase {
    std::string sent;
    // std::nullopt means the name is refused and nothing is stored.
    std::optional<std::string> stored;
};

// Prints only the sent name, so a failing case is reported by its input; gtest finds this overload
// through the argument's namespace.
void PrintTo(const NameCase& c, std::ostream* os) {
    *os << '"' << c.sent << '"';
}

class ReceivedFileNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(ReceivedFileNameTest, KeepsOnlyTheLastComponentOrRefuses) {
    EXPECT_EQ(ReceivedFileName(GetParam().sent), GetParam().stored);
}

// Both '/' and '\' count as separators, and only the last component is kept. Empty, "." and "..",
// a trailing separator, and control bytes (NUL, newline, tab, DEL) are refused.
INSTANTIATE_TEST_SUITE_P(
    Names, ReceivedFileNameTest,
    ::testing::Values(NameCase{"report.txt", "report.txt"}, NameCase{"a/b/c.txt", "c.txt"},
                      NameCase{"/etc/passwd", "passwd"}, NameCase{"..\\x", "x"},
                      NameCase{"C:\\Users\\me\\照片.jpg", "照片.jpg"}, NameCase{"../../.bashrc", ".bashrc"},
                      NameCase{"a\\b/c", "c"}, NameCase{"with blank .txt", "with blank .txt"},
                      NameCase{"", std::nullopt}, NameCase{".", std::nullopt}, NameCase{"..", std::nullopt},
                      NameCase{"dir/", std::nullopt}, NameCase{"dir/..", std::nullopt},
                      NameCase{"x\\.", std::nullopt}, NameCase{std::string("a\0b", 3), std::nullopt},
                      NameCase{"line\nbreak", std::nullopt}, NameCase{"tab\t", std::nullopt},
                      NameCase{"del\x7f", std::nullopt}),
    testsupport::NamedBy(&NameCase::sent));

// The ::ffff: mapped form, in either letter case and inside brackets, matches the plain dotted
// address.
TEST(CallerCheck, AcceptsTheConnectionAddressInItsPlainAndMappedForms) {
    EXPECT_TRUE(CallerAddressMatches("10.0.0.5", "10.0.0.5"));
    EXPECT_TRUE(CallerAddressMatches("10.0.0.5", "::ffff:10.0.0.5"));
    EXPECT_TRUE(CallerAddressMatches("10.0.0.5", "::FFFF:10.0.0.5"));
    EXPECT_TRUE(CallerAddressMatches("127.0.0.1", "[::ffff:127.0.0.1]"));
}

TEST(CallerCheck, RefusesAnyOtherClaim) {
    EXPECT_FALSE(CallerAddressMatches("10.0.0.6", "10.0.0.5"));
    EXPECT_FALSE(CallerAddressMatches("", "10.0.0.5"));
    EXPECT_FALSE(CallerAddressMatches("10.0.0.5", ""));
    EXPECT_FALSE(CallerAddressMatches("10.0.0.5 ", "10.0.0.5"));
    EXPECT_FALSE(CallerAddressMatches("::1", "::ffff:10.0.0.5"));
    EXPECT_FALSE(CallerAddressMatches("10.0.0.50", "10.0.0.5"));
}

TEST(CallerCheck, RaisesARemoteExceptionNamingBothAddresses) {
    try {
        CheckCaller("10.0.0.9", "::ffff:10.0.0.5");
        // Reached only if CheckCaller returned without throwing.
        FAIL();
    } catch (const EROException& e) {
        EXPECT_STREQ(e.className(), "EROException");
        EXPECT_NE(e.Message.find("10.0.0.9"), std::string::npos);
        EXPECT_NE(e.Message.find("10.0.0.5"), std::string::npos);
    }
    EXPECT_NO_THROW(CheckCaller("10.0.0.5", "10.0.0.5"));
}

} // namespace

namespace {

// Without a port, 8002 is used. Only a strict dotted quad is accepted: no ports, paths, host
// names, IPv6, leading zeros, spaces, empty octets or octets over 255.
TEST(PeerTarget, BuiltOnlyFromADottedIPv4Address) {
    EXPECT_EQ(PeerTargetURL("10.0.0.6"), "http://10.0.0.6:8002/bin");
    EXPECT_EQ(PeerTargetURL("127.0.0.1", 40123), "http://127.0.0.1:40123/bin");
    EXPECT_EQ(PeerTargetURL("255.255.255.255"), "http://255.255.255.255:8002/bin");
    for (const char* bad :
         {"", "host", "10.0.0.6:22", "10.0.0.6/x?", "10.0.0.256", "10.0.0", "10.0.0.6.7", "010.0.0.6",
          " 10.0.0.6", "10.0.0.6 ", "evil.example", "[::1]", "1..2.3", "10.0.0.6."})
        EXPECT_EQ(PeerTargetURL(bad), std::nullopt) << bad;
}

} // namespace
