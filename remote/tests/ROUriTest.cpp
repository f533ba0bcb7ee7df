/*
 * Tests TROUri, which splits a URI text into protocol, host, port and path and rebuilds it with
 * Compose. The cases pin how parsing fills in defaults and trims slashes. They also pin that a
 * freshly parsed URI composes back to its exact input, while any setter makes Compose rebuild it
 * with a lower-cased scheme and host. OnChange fires once per real change from Parse, the setters
 * and Assign. A failed parse raises EROIncorrectUri yet keeps the text and the parts found before
 * the error.
 */
#include "uROExceptions.h"
#include "uROUri.h"

#include "CaseNames.h"
#include <gtest/gtest.h>

namespace {

// One input text with the parts Parse must produce; port is the expected Port() value, 0 where
// none is written and no default is filled in.
struct ParseCase {
    const char* text;
    const char* protocol;
    const char* host;
    int port;
    const char* path;
};

class UriParse : public testing::TestWithParam<ParseCase> {};

// Compose must return the input unchanged even with an upper-case scheme, leading zeros in the
// port or doubled slashes, because no setter has touched the parsed parts.
TEST_P(UriParse, SplitsIntoPartsAndReadsBackUnchanged) {
    const ParseCase& c = GetParam();
    TROUri u(c.text);
    EXPECT_EQ(u.Protocol(), c.protocol);
    EXPECT_EQ(u.Host(), c.host);
    EXPECT_EQ(u.Port(), c.port);
    EXPECT_EQ(u.Path(), c.path);
    EXPECT_EQ(u.Compose(), c.text);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UriParse,
    testing::Values(ParseCase{"http://10.0.0.7:8002/bin", "http", "10.0.0.7", 8002, "bin"},
                    ParseCase{"HTTP://Host:8002/bin", "HTTP", "Host", 8002, "bin"},
                    ParseCase{"http://host", "http", "host", 0, "/"},
                    ParseCase{"http://host/", "http", "host", 80, "/"},
                    ParseCase{"https://host/x/", "https", "host", 443, "x"},
                    ParseCase{"superhttps://host/a/b", "superhttps", "host", 443, "a/b"},
                    ParseCase{"tcp://host/x", "tcp", "host", 0, "x"},
                    ParseCase{"http://[::1]:8002/bin", "http", "[::1]", 8002, "bin"},
                    ParseCase{"http://[::1]", "http", "[::1]", 80, "/"},
                    ParseCase{"10.0.0.7:8002/bin", "", "10.0.0.7", 8002, "bin"},
                    ParseCase{"http://host:8002", "http", "host", 8002, "/"},
                    ParseCase{"http://host:0/x", "http", "host", 0, "x"},
                    ParseCase{"http://host:65535/x", "http", "host", 65535, "x"},
                    ParseCase{"http://host:0000000000008002/x", "http", "host", 8002, "x"},
                    // "/" after the leading one is dropped stays a path of its own
                    ParseCase{"http://host//", "http", "host", 80, "/"},
                    ParseCase{"http://host/x//", "http", "host", 80, "x/"}),
    testsupport::NamedBy(&ParseCase::text));

// A text Parse must reject, with the exact what() message expected.
struct BadCase {
    const char* text;
    const char* message;
};

class UriParseFailure : public testing::TestWithParam<BadCase> {};

// Parse must store the text and fire OnChange once before it throws, so Uri() shows the rejected
// text and listeners hear of it even on failure.
TEST_P(UriParseFailure, RaisesIncorrectUriAndKeepsText) {
    TROUri u;
    int notified = 0;
    u.OnChange = [&](TROUri&) { ++notified; };
    try {
        u.Parse(GetParam().text);
        FAIL() << "no exception";
    } catch (const EROIncorrectUri& e) {
        EXPECT_STREQ(e.what(), GetParam().message);
    }
    EXPECT_EQ(u.Uri(), GetParam().text);
    EXPECT_EQ(notified, 1);
}

// Every port other than plain decimal digits within 0..65535 is refused: a sign, a space, "$" hex,
// an empty port, 65536 and 4294975298. The last exceeds 32 bits and would land on 8002 if wrapped,
// so overflow must be caught rather than wrap.
INSTANTIATE_TEST_SUITE_P(Cases, UriParseFailure,
                         testing::Values(BadCase{"http://[::1", "URI can not be parsed"},
                                         BadCase{"http://host:80a/bin", "Port number is invalid in URI"},
                                         BadCase{"http://host:/bin", "Port number is invalid in URI"},
                                         BadCase{"http://host:$1F42/bin", "Port number is invalid in URI"},
                                         BadCase{"http://host:-1/bin", "Port number is invalid in URI"},
                                         BadCase{"http://host:65536/bin", "Port number is invalid in URI"},
                                         BadCase{"http://host:4294975298/bin",
                                                 "Port number is invalid in URI"},
                                         BadCase{"http://host:+80/bin", "Port number is invalid in URI"},
                                         BadCase{"http://host: 80/bin", "Port number is invalid in URI"}),
                         testsupport::NamedBy(&BadCase::text));

// The protocol and host are set before the bad port stops the parse, and they are not rolled back.
TEST(Uri, PartsFoundBeforeAFailureStay) {
    TROUri u;
    EXPECT_THROW(u.Parse("http://host:x/bin"), EROIncorrectUri);
    EXPECT_EQ(u.Protocol(), "http");
    EXPECT_EQ(u.Host(), "host");
}

// After any setter, Compose rebuilds from the parts instead of returning the parsed text, so the
// case of the scheme and host changes.
TEST(Uri, SettingAPartComposesLowerCaseSchemeAndHost) {
    TROUri u("HTTP://Host:8002/bin");
    u.SetPath("x");
    EXPECT_EQ(u.Compose(), "http://host:8002/x");
    TROUri v("http://10.0.0.7:8002/bin");
    // Port 80 is left out while the scheme is http, but once the scheme is https the same 80 is
    // written, so only the scheme's own default port is omitted.
    v.SetPort(80);
    EXPECT_EQ(v.Compose(), "http://10.0.0.7/bin");
    v.SetProtocol("https");
    EXPECT_EQ(v.Compose(), "https://10.0.0.7:80/bin");
    // A leading slash in the new path is not doubled.
    v.SetPath("/abs");
    EXPECT_EQ(v.Compose(), "https://10.0.0.7:80/abs");
    // With an empty host, Compose returns an empty string rather than a scheme and path.
    v.SetHost("");
    EXPECT_EQ(v.Compose(), "");
    // Only the scheme and the host are lower-cased, every ASCII letter of them.
    TROUri w("HTTPZ://AZaz.ZZ:1/PATH");
    w.SetPort(2);
    EXPECT_EQ(w.Compose(), "httpz://azaz.zz:2/PATH");
}

// Setting a part to its current value neither fires OnChange nor sets Modified.
TEST(Uri, SettersNotifyOnlyOnChange) {
    TROUri u("http://h:1/p");
    int notified = 0;
    u.OnChange = [&](TROUri&) { ++notified; };
    u.SetHost("h");
    u.SetPort(1);
    EXPECT_EQ(notified, 0);
    EXPECT_FALSE(u.Modified());
    u.SetHost("g");
    EXPECT_EQ(notified, 1);
    EXPECT_TRUE(u.Modified());
}

// Parsing text equal to the current text returns early, with no notification.
TEST(Uri, ParsingTheSameTextDoesNothing) {
    TROUri u("http://h:1/p");
    int notified = 0;
    u.OnChange = [&](TROUri&) { ++notified; };
    u.Parse("http://h:1/p");
    EXPECT_EQ(notified, 0);
    u.Parse("http://g:2/q");
    EXPECT_EQ(notified, 1);
    EXPECT_EQ(u.Host(), "g");
}

// Clear leaves "/" as the path, the same value Parse gives when no path is written.
TEST(Uri, ClearResetsParts) {
    TROUri u("http://h:1/p");
    u.Clear();
    EXPECT_EQ(u.Protocol(), "");
    EXPECT_EQ(u.Host(), "");
    EXPECT_EQ(u.Path(), "/");
    EXPECT_EQ(u.Port(), 0);
}

// Assign copies and notifies only when source and target differ; a nullptr source clears the
// target.
TEST(Uri, AssignCopiesAndNotifiesOnceOnlyWhenDifferent) {
    TROUri target("http://a:1/x");
    int notified = 0;
    target.OnChange = [&](TROUri&) { ++notified; };
    TROUri same("http://a:1/x");
    target.Assign(&same);
    EXPECT_EQ(notified, 0);
    TROUri other("http://b:2/y");
    target.Assign(&other);
    EXPECT_EQ(notified, 1);
    EXPECT_EQ(target.Host(), "b");
    EXPECT_EQ(target.Port(), 2);
    EXPECT_EQ(target.Compose(), "http://b:2/y");
    target.Assign(nullptr);
    EXPECT_EQ(target.Host(), "");

    // The same text is copied when either side has a part changed since it was parsed.
    TROUri changed("http://b:2/y"), plain("http://b:2/y");
    changed.SetHost("c");
    ASSERT_EQ(changed.Uri(), "http://b:2/y");
    // SetHost changed a part but not the stored text, so the Uri() texts match; Assign still
    // copies because the source is Modified, and the copy carries the Modified flag over.
    plain.Assign(&changed);
    EXPECT_EQ(plain.Host(), "c");
    EXPECT_TRUE(plain.Modified());
    TROUri fresh("http://b:2/y");
    // The equal-text, unmodified source is copied because the target is Modified, which restores
    // host b and clears the flag.
    plain.Assign(&fresh);
    EXPECT_EQ(plain.Host(), "b");
    EXPECT_FALSE(plain.Modified());
}

// CheckHost throws the base EROException with this message when the host is empty.
TEST(Uri, CheckHost) {
    TROUri u;
    try {
        u.CheckHost();
        FAIL();
    } catch (const EROException& e) {
        EXPECT_STREQ(e.what(), "Host must be set.");
    }
    TROUri v("http://h/");
    EXPECT_NO_THROW(v.CheckHost());
}

// Equals compares composed text, so ports 8002 and 8003 alone make two URIs unequal; PathSegments
// splits the trimmed path at "/".
TEST(Uri, EqualityByComposedText) {
    TROUri a("http://h:8002/bin"), b("http://h:8002/bin"), c("http://h:8003/bin");
    EXPECT_TRUE(a.Equals(b));
    EXPECT_FALSE(a.Equals(c));
    EXPECT_EQ(TROUri("http://h/a/b").PathSegments(), (std::vector<std::string>{"a", "b"}));
}

} // namespace
