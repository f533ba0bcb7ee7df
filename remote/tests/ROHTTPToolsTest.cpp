/*
 * Unit-tests the HTTP helpers without a server. A parameterized suite, with each case named after
 * its header, checks that Accept-Encoding parsing yields the expected mode set. Other tests cover
 * splitting of delimited text, finding, setting and extracting header lines, and setting HTTP
 * information on transports of either kind.
 */
#include "FakeHTTPTransport.h"
#include "uROHTTPTools.h"

#include "CaseNames.h"
#include <gtest/gtest.h>

namespace {

using Modes = TROHTTPAcceptEncodingModes;

// One row: the header text and the mode set it must parse to, compared through Bits().
struct EncodingCase {
    const char* header;
    Modes expected;
};

class AcceptEncoding : public testing::TestWithParam<EncodingCase> {};

TEST_P(AcceptEncoding, ParsesToModes) {
    EXPECT_EQ(ParseAcceptEncoding(GetParam().header).Bits(), GetParam().expected.Bits()) << GetParam().header;
}

// Rows show that an empty header still accepts identity, and that a q of 0 drops that coding.
// Refusing identity removes it from the set, and a negative q on identity leaves the set empty.
INSTANTIATE_TEST_SUITE_P(
    Cases, AcceptEncoding,
    testing::Values(
        EncodingCase{"", {aemIdentity}}, EncodingCase{"identity", {aemIdentity}},
        EncodingCase{"gzip;q=0.5", {aemIdentity, aemGZIP}}, EncodingCase{"gzip;q=0", {aemIdentity}},
        EncodingCase{"identity;q=0, deflate", {aemDeflate}},
        EncodingCase{"identity;q=0,deflate", {aemDeflate}},
        // A blank ends an entry: "gzip;" and "q=0.5" both count as unknown.
        EncodingCase{"gzip; q=0.5", {aemIdentity, aemUnknown}},
        EncodingCase{"gzip,", {aemIdentity, aemGZIP, aemUnknown}},
        EncodingCase{"gzip,,deflate", {aemIdentity, aemGZIP, aemUnknown, aemDeflate}},
        EncodingCase{"\"gzip\"", {aemIdentity, aemGZIP}}, EncodingCase{" GZIP ", {aemIdentity, aemGZIP}},
        EncodingCase{"*", {aemIdentity, aemAsterisk}},
        EncodingCase{"compress, x-foo", {aemIdentity, aemCompress, aemUnknown}},
        // A q that is no number counts as 1; NaN counts as not above 0.
        EncodingCase{"gzip;q=abc", {aemIdentity, aemGZIP}}, EncodingCase{"gzip;q=nan", {aemIdentity}},
        EncodingCase{"identity;q=-1", {}}, EncodingCase{"gzip;q=1e-3", {aemIdentity, aemGZIP}}),
    testsupport::NamedBy(&EncodingCase::header));

TEST(AcceptEncoding, GzipAcceptedByGzipOrAsterisk) {
    // Either gzip itself or the asterisk is enough; identity and deflate together are not.
    EXPECT_TRUE(GzipAccepted({aemGZIP}));
    EXPECT_TRUE(GzipAccepted({aemAsterisk}));
    EXPECT_FALSE(GzipAccepted({aemIdentity, aemDeflate}));
}

TEST(DelimitedText, NonStrictSplitting) {
    using V = std::vector<std::string>;
    EXPECT_EQ(SplitDelimitedText("a,b", ','), (V{"a", "b"}));
    // Blanks outside quotes split as well as commas, and leading and trailing blanks are dropped.
    EXPECT_EQ(SplitDelimitedText("  a b ,c", ','), (V{"a", "b", "c"}));
    // Two commas give three empty items, while empty input gives none.
    EXPECT_EQ(SplitDelimitedText(",,", ','), (V{"", "", ""}));
    EXPECT_EQ(SplitDelimitedText("\"a, b\",c", ','), (V{"a, b", "c"}));
    // Quotes group text with commas inside, and a doubled quote inside quotes stands for one
    // quote.
    EXPECT_EQ(SplitDelimitedText("\"say \"\"hi\"\"\"", ','), (V{"say \"hi\""}));
    EXPECT_EQ(SplitDelimitedText("", ','), V{});
}

TEST(HeaderLines, GetFindsNameInAnyCaseAndTrimsValue) {
    std::vector<std::string> h{"Host: x", "content-type:   text/html \t", "X: y"};
    // The name is matched whole and in any case, so the prefix Content is not found and gives -1.
    EXPECT_EQ(IndexOfHeader(h, "Content-Type"), 1);
    EXPECT_EQ(GetHeaderValue(h, "Content-Type"), "text/html");
    EXPECT_EQ(IndexOfHeader(h, "Content"), -1);
    EXPECT_EQ(GetHeaderValue(h, "Missing"), "");
}

TEST(HeaderLines, SetReplacesAppendsAndRemoves) {
    std::vector<std::string> h{"Host: x", "Server: old"};
    // Replacing keeps the line's position but writes the name as given to SetHeaderValue.
    SetHeaderValue(h, "server", "new");
    EXPECT_EQ(h, (std::vector<std::string>{"Host: x", "server: new"}));
    SetHeaderValue(h, "Accept-Encoding", "gzip, identity");
    EXPECT_EQ(h.back(), "Accept-Encoding: gzip, identity");
    // An empty value removes the line; for a name that is absent it changes nothing.
    SetHeaderValue(h, "HOST", "");
    EXPECT_EQ(h, (std::vector<std::string>{"server: new", "Accept-Encoding: gzip, identity"}));
    SetHeaderValue(h, "Absent", "");
    EXPECT_EQ(h.size(), 2u);
}

TEST(HeaderLines, ExtractFromRawText) {
    // A value is only found on a line ending in CRLF, so the same header without an ending yields
    // empty.
    EXPECT_EQ(ExtractHeaderValue("GET / HTTP/1.0\r\nhost: a.b\r\n", "Host"), "a.b");
    EXPECT_EQ(ExtractHeaderValue("Host: a.b", "Host"), "");
    EXPECT_EQ(ExtractHeaderValue("Other: 1\r\n", "Host"), "");
}

// A transport with no HTTP side, used to show SetHTTPInfo leaves such transports alone.
struct PlainTransport : IROTransport {
    void* GetTransportObject() override { return this; }
};

TEST(HTTPInfo, SetOnHTTPTransportOnly) {
    FakeHTTPTransport http;
    // On an HTTP transport the content type is set and the user agent is filled in too.
    SetHTTPInfo(&http, "application/binary");
    EXPECT_EQ(http.contentType, "application/binary");
    EXPECT_EQ(http.userAgent, "Remote Call SDK");
    EXPECT_EQ(GetHTTPContentType(&http), "application/binary");
    PlainTransport plain;
    // Neither a non-HTTP transport nor a null one makes the call fail.
    SetHTTPInfo(&plain, "x");
    SetHTTPInfo(nullptr, "x");
    EXPECT_EQ(GetHTTPContentType(&plain), "");
}

TEST(HTTPInfo, PolicyDocumentIsTheFixedText) {
    EXPECT_EQ(std::string(ClientAccessPolicyAllowAll).size(), 261u);
}

} // namespace
