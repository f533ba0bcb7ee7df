/*
 * Tests the response-header object through its public setters, checking the status line and header
 * block that ToString emits, case-insensitive lookup, removal by empty value, trimming, line-break
 * stripping and Reset. Each test builds its own object, so no state carries between tests.
 */
#include "uIPHttpHeaders.h"

#include <gtest/gtest.h>

TEST(IPHttpHeaders, FreshObjectIs200OkWithNoHeaders) {
    TIPHTTPResponseHeaders h;
    EXPECT_EQ(h.ToString(), "HTTP/1.1 200 OK\r\n\r\n");
    EXPECT_TRUE(h.GetHeaderList().empty());
}

// Each row gets a fresh object and applies its sets in order, so later pairs can replace or remove
// earlier ones before the one lookup.
TEST(IPHttpHeaders, HeaderCases) {
    struct Case {
        const char* what;
        std::vector<std::pair<const char*, const char*>> sets;
        const char* ask;
        const char* expected;
    } cases[] = {
        {"lookup ignores case", {{"Content-Type", "text/xml"}}, "content-type", "text/xml"},
        {"empty value removes", {{"Content-Type", "text/xml"}, {"content-TYPE", ""}}, "Content-Type", ""},
        {"second set replaces", {{"A", "1"}, {"a", "2"}}, "A", "2"},
        {"absent is empty", {{"A", "1"}}, "B", ""},
        {"line breaks are dropped", {{"X", "a\r\nInjected: 1"}}, "X", "aInjected: 1"},
    };
    for (auto& c : cases) {
        TIPHTTPResponseHeaders h;
        for (auto& [n, v] : c.sets)
            h.SetHeader(n, v);
        // Streaming c.what names the failing row.
        EXPECT_EQ(h.GetHeader(c.ask), c.expected) << c.what;
    }
}

TEST(IPHttpHeaders, ContentTypeIsTheContentTypeHeader) {
    TIPHTTPResponseHeaders h;
    h.SetContentType("text/html");
    EXPECT_EQ(h.GetHeader("CONTENT-TYPE"), "text/html");
    h.SetHeader("Content-Type", "");
    EXPECT_EQ(h.GetContentType(), "");
}

TEST(IPHttpHeaders, ToStringWritesStatusLineAndTrimmedHeadersInOrder) {
    TIPHTTPResponseHeaders h;
    h.SetCode(500);
    h.SetStatus("Internal Server Error");
    // Spaces and tabs around both name and value are expected to be trimmed, and headers to print
    // in insertion order.
    h.SetHeader(" Server ", "  Remote Call SDK \t");
    h.SetHeader("Accept-Encoding", "gzip, identity");
    EXPECT_EQ(h.ToString(), "HTTP/1.1 500 Internal Server Error\r\n"
                            "Server: Remote Call SDK\r\n"
                            "Accept-Encoding: gzip, identity\r\n"
                            "\r\n");
}

TEST(IPHttpHeaders, ResetRestoresTheDefaults) {
    TIPHTTPResponseHeaders h;
    h.SetCode(406);
    h.SetStatus("Not Acceptable");
    h.SetHeader("A", "1");
    // After Reset the output should match a fresh object's.
    h.Reset();
    EXPECT_EQ(h.ToString(), "HTTP/1.1 200 OK\r\n\r\n");
}
