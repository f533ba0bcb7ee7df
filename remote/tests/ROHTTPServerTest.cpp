/*
 * Tests TROIndyHTTPServer over real sockets. The fixture gives it one dispatcher with path Bin
 * bound to a TFakeMessage, activates it on port 0, and sends raw HTTP text through rawhttp,
 * checking status, reason, headers and body. Request bodies are built with FakeRequest and replies
 * read with FakeReply. Together the tests cover routing, built-in pages, cross-origin headers,
 * Accept-Encoding and Content-Encoding rules, error pages and the request details a transport
 * hands to a custom response handler. Each TEST_F builds its own fixture, so settings changed
 * inside a test apply to that test's server only.
 */
#include "HttpServerCore.h"
#include "RawHttpClient.h"
#include "ServerTestSupport.h"
#include "ZLib.h"
#include "uROIndyHTTPServer.h"

#include <gtest/gtest.h>

using namespace servertest;

namespace {

// The invalid path page body, expected for every request that reaches no dispatcher or is refused.
const std::string kInvalidPath = "<font size=\"7\">Invalid Path</font>";

// The program's configuration: one dispatcher "Bin" on port 0 of 127.0.0.1's wildcard binding.
struct HttpServerFixture : ::testing::Test {
    RegisteredTestService service;
    TFakeMessage message;
    TROIndyHTTPServer server;

    HttpServerFixture() {
        message.Name = "ROMessage1";
        auto& d = server.Dispatchers().Add();
        d.PathInfo = "Bin";
        d.SetMessage(&message);
        // Port 0 lets the system choose a free port; GetPort then reports the bound port, which
        // send relies on.
        server.SetPort(0);
        server.SetActive(true);
    }
    rawhttp::Reply send(const std::string& raw) { return rawhttp::exchange(uint16_t(server.GetPort()), raw); }
    rawhttp::Reply get(const std::string& target) { return send(rawhttp::request("GET", target, "")); }
    rawhttp::Reply post(const std::string& target, const std::string& body, const std::string& headers = {}) {
        return send(rawhttp::request("POST", target, body, headers));
    }
    // A FakeRequest body calling TestService.Echo with a single Text parameter.
    std::string echo(const std::string& text) { return FakeRequest("TestService", "Echo", {{"Text", text}}); }
};

} // namespace

// A server that was never activated is inactive on 8099 with type rstHTTP. A dispatcher given a
// message but no PathInfo takes its path from the message class name.
TEST(ROHttpServer, DefaultsAndPathFromTheMessageClass) {
    TROIndyHTTPServer server;
    EXPECT_EQ(server.GetPort(), 8099);
    EXPECT_EQ(server.GetServerType(), rstHTTP);
    EXPECT_FALSE(server.GetActive());
    TFakeMessage m;
    auto& d = server.Dispatchers().Add();
    d.SetMessage(&m);
    EXPECT_EQ(d.PathInfo, "Fake"); // "TROFakeMessage" less "Message" and "TRO"
}

TEST_F(HttpServerFixture, CallIsAnsweredWithTheResponseMessage) {
    auto r = post("/bin", echo("hello"));
    EXPECT_EQ(r.code, 200);
    EXPECT_EQ(r.reason, "OK");
    EXPECT_EQ(r.header("Content-Type"), "application/binary");
    EXPECT_EQ(r.header("Server"), "Remote Call SDK");
    EXPECT_EQ(r.header("Accept-Encoding"), "gzip, identity");
    // The echoed text comes back as the Result parameter of the reply message.
    EXPECT_EQ(FakeReply(r.body).params["Result"], "hello");
}

TEST_F(HttpServerFixture, FailedCallIsAnsweredWith500AndTheExceptionMessage) {
    auto r = post("/bin", FakeRequest("TestService", "Fail", {{"Text", "bad"}}));
    EXPECT_EQ(r.code, 500);
    EXPECT_EQ(r.reason, "Internal Server Error");
    EXPECT_EQ(r.header("Content-Type"), "application/binary");
    auto m = FakeReply(r.body);
    // The body of a failed call is an exception message whose Text holds the service's text.
    EXPECT_EQ(m.type, mtException);
    EXPECT_EQ(m.params["Text"], "bad");
}

TEST_F(HttpServerFixture, PathsThatReachTheDispatcher) {
    // The path matches in any case, ignores the query string, and accepts a trailing slash, a
    // deeper subpath and an absolute-form target with scheme and host.
    for (const char* path : {"/bin", "/BIN", "/Bin?x=1", "/bin/", "/bin/x", "http://h:1/bin"}) {
        auto r = post(path, echo("p"));
        EXPECT_EQ(r.code, 200) << path;
        EXPECT_EQ(FakeReply(r.body).params["Result"], "p") << path;
    }
}

// Each row is a path the server answers itself. Code and reason are checked separately because
// several 500 replies carry the reason OK. Under /doc, the doc part matches in any case but css
// does not.
TEST_F(HttpServerFixture, BuiltInPaths) {
    struct Case {
        const char* path;
        int code;
        const char* reason;
        const char* contentType;
        std::string body;
    } cases[] = {
        {"/", 500, "OK", "text/html", kInvalidPath},
        {"/doc", 500, "OK", "text/html", kInvalidPath},
        {"/doc/css", 200, "OK", "text/css", StoredDocStyleSheet()},
        {"/DOC/css", 200, "OK", "text/css", StoredDocStyleSheet()},
        {"/doc/CSS", 500, "Internal Server Error", "text/html", kInvalidPath},
        {"/doc/zzz", 500, "Internal Server Error", "text/html", kInvalidPath},
        {"/doc/xslt", 200, "OK", "text/xml; charset=utf-8", StoredDocTransformation()},
        {"/favicon.ico", 200, "OK", "image/x-icon", StoredFavIcon()},
        {"/FAVICON.ICO", 200, "OK", "image/x-icon", StoredFavIcon()},
        {"/rodl", 500, "OK", "text/html", kInvalidPath},
        {"/rodl/x", 500, "Internal Server Error", "text/html", kInvalidPath},
        {"/clientaccesspolicy.xml", 200, "OK", "text/xml; charset=utf-8",
         "<?xml version=\"1.0\" encoding=\"utf-8\"?><access-policy><cross-domain-access><policy><allow-from "
         "http-request-headers=\"*\"><domain uri=\"*\"/></allow-from><grant-to><resource path=\"/\" "
         "include-subpaths=\"true\"/></grant-to></policy></cross-domain-access></access-policy>"},
        {"/nothing/here", 500, "Internal Server Error", "text/html", kInvalidPath},
    };
    for (auto& c : cases) {
        auto r = get(c.path);
        EXPECT_EQ(r.code, c.code) << c.path;
        EXPECT_EQ(r.reason, c.reason) << c.path;
        EXPECT_EQ(r.header("Content-Type"), c.contentType) << c.path;
        EXPECT_EQ(r.body, c.body) << c.path;
        // None of these replies carries Access-Control-Allow-Methods; only the OPTIONS reply below
        // does.
        EXPECT_FALSE(r.has("Access-Control-Allow-Methods")) << c.path;
    }
    // 261 bytes, the same length the tools test expects of the fixed policy text.
    EXPECT_EQ(get("/clientaccesspolicy.xml").body.size(), 261u);
}

TEST_F(HttpServerFixture, ClientAccessPolicyNoneAnswersEmpty) {
    // With captAllowNone the policy path still answers 200, but with an empty text/html body.
    server.SendClientAccessPolicyXml = captAllowNone;
    auto r = get("/clientaccesspolicy.xml");
    EXPECT_EQ(r.code, 200);
    EXPECT_EQ(r.header("Content-Type"), "text/html");
    EXPECT_EQ(r.body, "");
}

TEST_F(HttpServerFixture, OptionsGetsCrossOriginHeadersAndAnEmptyXmlReply) {
    // OPTIONS gets the allowed methods and headers, but Access-Control-Allow-Origin only appears
    // when it is switched on.
    auto r = send("OPTIONS /bin HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(r.code, 200);
    EXPECT_EQ(r.header("Access-Control-Allow-Methods"), "GET, POST, OPTIONS");
    EXPECT_EQ(r.header("Access-Control-Allow-Headers"), "Content-Type");
    EXPECT_FALSE(r.has("Access-Control-Allow-Origin"));
    EXPECT_EQ(r.header("Content-Type"), "text/xml; charset=utf-8");
    EXPECT_EQ(r.body, "");
}

TEST_F(HttpServerFixture, AllowOriginOnEveryReplyWhenSwitchedOn) {
    // Once switched on, the origin header goes on service replies and built-in pages alike; the
    // handler may replace the default * with its own origin.
    server.SendCrossOriginHeader = true;
    EXPECT_EQ(post("/bin", echo("a")).header("Access-Control-Allow-Origin"), "*");
    server.OnSendCrossOriginHeader = [](std::string& origin) { origin = "http://peer"; };
    EXPECT_EQ(get("/favicon.ico").header("Access-Control-Allow-Origin"), "http://peer");
}

TEST_F(HttpServerFixture, EmptyBodyAsksForTheMissingServiceDescription) {
    // An empty body to a dispatcher path, by GET or POST, is taken as a request for the service
    // description. None is stored, so the reply is an EResNotFound exception message.
    for (const char* method : {"GET", "POST"}) {
        auto r = send(rawhttp::request(method, "/bin", ""));
        EXPECT_EQ(r.code, 500) << method;
        EXPECT_EQ(r.reason, "Internal Server Error");
        EXPECT_EQ(r.header("Content-Type"), "text/html");
        auto m = FakeReply(r.body);
        EXPECT_EQ(m.params["Class"], "EResNotFound");
        EXPECT_EQ(m.params["Text"], "Resource \"RODLFILE\" not found");
    }
    // A body of just RODL is treated the same way.
    auto four = post("/bin", "RODL");
    EXPECT_EQ(four.code, 500);
    EXPECT_EQ(FakeReply(four.body).params["Class"], "EResNotFound");
}

TEST_F(HttpServerFixture, ProbeIsAnsweredProbedOkWithoutContentType) {
    auto r = post("/bin", "PROBE");
    EXPECT_EQ(r.code, 200);
    EXPECT_EQ(r.body, "PROBEDOK");
    // The probe reply carries no Content-Type at all.
    EXPECT_FALSE(r.has("Content-Type"));
}

TEST_F(HttpServerFixture, RodlSubPathWithABodyIsTheInvalidPathPage) {
    // Reset so the test can show the body was never handed to the service.
    echoCalls = 0;
    auto r = post("/bin/rodl", echo("x"));
    EXPECT_EQ(r.code, 500);
    // A body sent to the rodl subpath is not dispatched; it gets the invalid path page with status
    // 500 but reason OK.
    EXPECT_EQ(r.reason, "OK");
    EXPECT_EQ(r.body, kInvalidPath);
    EXPECT_EQ(echoCalls, 0);
}

// A q of 0 refuses a coding. The rows show that identity refused with nothing else named is still
// served as is. Identity refused with only deflate offered gets a plain 406. Gzip asked for with
// identity refused gets a 406 naming the message class whose settings forbid gzip.
TEST_F(HttpServerFixture, AcceptEncodingRules) {
    echoCalls = 0;
    struct Case {
        const char* acceptEncoding;
        int code;
        std::string body; // "" for a served call
    } cases[] = {
        {"identity", 200, ""},
        {"gzip, deflate, identity", 200, ""},
        {"*", 200, ""},
        {"identity;q=0", 200, ""}, // nothing acceptable named: sent as is
        {"identity;q=0, deflate", 406, "<font size=\"7\">Not Acceptable</font>"},
        {"compress", 200, ""}, // identity stays acceptable unless refused
        {"gzip, identity;q=0", 406,
         "<font size=\"7\">settings of TROFakeMessage forbids usage of gzip compression</font>"},
    };
    int served = 0;
    for (auto& c : cases) {
        auto r = post("/bin", echo("e"), std::string("Accept-Encoding: ") + c.acceptEncoding + "\r\n");
        EXPECT_EQ(r.code, c.code) << c.acceptEncoding;
        if (c.code == 406) {
            EXPECT_EQ(r.reason, "Not Acceptable");
            EXPECT_EQ(r.body, c.body) << c.acceptEncoding;
            EXPECT_EQ(r.header("Content-Type"), "text/html");
        } else {
            // Counts the rows that reach the service so echoCalls can be compared with it
            // afterwards.
            ++served;
            EXPECT_EQ(FakeReply(r.body).params["Result"], "e") << c.acceptEncoding;
        }
    }
    // Refused requests never reach the service.
    EXPECT_EQ(echoCalls, served);
    // A request that reaches no dispatcher is refused the same way when only gzip is acceptable,
    // with the plain Not Acceptable page.
    auto page = send(rawhttp::request("GET", "/nothing", "", "Accept-Encoding: gzip;q=1, identity;q=0\r\n"));
    EXPECT_EQ(page.code, 406);
    EXPECT_EQ(page.body, "<font size=\"7\">Not Acceptable</font>");
}

TEST_F(HttpServerFixture, GzipRequestBodyIsInflated) {
    std::string packed = ZCompressBytes(echo("packed"), TZFormat::gzip);
    // The Content-Encoding value is matched in any case and with surrounding blanks trimmed; the
    // header is also sent with no space after the colon.
    for (const char* coding : {"gzip", "GZIP", " Gzip "}) {
        auto r = post("/bin", packed, std::string("Content-Encoding:") + coding + "\r\n");
        EXPECT_EQ(r.code, 200) << coding;
        EXPECT_EQ(FakeReply(r.body).params["Result"], "packed");
    }
}

TEST_F(HttpServerFixture, CorruptGzipBodyGives500InvalidPath) {
    // A body that fails to inflate gets the invalid path page rather than an attempt to process
    // it.
    auto r = post("/bin", "this is not gzip data", "Content-Encoding: gzip\r\n");
    EXPECT_EQ(r.code, 500);
    EXPECT_EQ(r.reason, "Internal Server Error");
    EXPECT_EQ(r.header("Content-Type"), "text/html");
    EXPECT_EQ(r.body, kInvalidPath);
}

TEST_F(HttpServerFixture, WithoutExceptionsAs500TheErrorPageCarriesTheText) {
    // With exceptions not sent as 500 the status is 200, and the error text follows the page after
    // a line break.
    server.SendExceptionsAs500 = false;
    auto r = get("/nothing");
    EXPECT_EQ(r.code, 200);
    EXPECT_EQ(r.body, kInvalidPath +
                          "<br />Cannot find message dispatcher. Maybe there is no message component "
                          "configured for the requested path?");
}

TEST_F(HttpServerFixture, DisabledDispatcherIsRefused) {
    // A disabled dispatcher is refused with the invalid path page.
    server.Dispatchers().Items(0).Enabled = false;
    auto r = post("/bin", echo("x"));
    EXPECT_EQ(r.code, 500);
    EXPECT_EQ(r.reason, "Internal Server Error");
    EXPECT_EQ(r.body, kInvalidPath);
}

TEST_F(HttpServerFixture, LaterDispatcherWinsForTheSamePath) {
    TFakeMessage second;
    // The second dispatcher's path /bin, with its leading slash, matches the same requests as Bin.
    // Because the later dispatcher is the one found, switching it off refuses calls even though
    // the first is still enabled.
    auto& d = server.Dispatchers().Add();
    d.PathInfo = "/bin";
    d.SetMessage(&second);
    d.Enabled = false; // the later one is found, and it is switched off
    EXPECT_EQ(post("/bin", echo("x")).code, 500);
    d.Enabled = true;
    EXPECT_EQ(post("/bin", echo("x")).code, 200);
    // The server is switched off and the extra dispatcher deleted before second, a local, goes out
    // of scope, so the fixture's server is left with no dispatcher referring to it.
    server.SetActive(false);
    server.Dispatchers().Delete(1);
}

TEST_F(HttpServerFixture, SwitchingOffClosesTheListener) {
    uint16_t port = uint16_t(server.GetPort());
    server.SetActive(false);
    EXPECT_FALSE(server.GetActive());
    // Connecting to the old port throws, showing nothing listens there any more.
    EXPECT_THROW(rawhttp::Socket{port}, std::runtime_error);
}

TEST_F(HttpServerFixture, FormPostIsProcessedWithTheFormTextAsBody) {
    // A form content type does not change how the body is handled; it is still processed as the
    // message.
    auto r = post("/bin", echo("form"), "Content-Type: application/x-www-form-urlencoded\r\n");
    EXPECT_EQ(r.code, 200);
    EXPECT_EQ(FakeReply(r.body).params["Result"], "form");
}

TEST_F(HttpServerFixture, GetWithAQueryAndNoBodyIsAServiceDescriptionRequest) {
    // A query string with no body still counts as a service description request.
    auto r = get("/bin?a=1");
    EXPECT_EQ(r.code, 500);
    EXPECT_EQ(FakeReply(r.body).params["Class"], "EResNotFound");
}

TEST_F(HttpServerFixture, XmlInAnyCaseGetsTheUtf8Charset) {
    // The handler sets an upper-case XML type and answers the request itself; the server still
    // recognizes it as XML.
    server.OnCustomResponseEvent = [](IROHTTPTransport*, TStream&, TStream& response, IROHTTPResponse& reply,
                                      bool& handled) {
        reply.SetContentType("TEXT/XML");
        response.WriteBuffer("<a/>", 4);
        handled = true;
    };
    auto r = get("/custom");
    EXPECT_EQ(r.code, 200);
    // The charset is appended to Content-Type rather than sent as a header of its own.
    EXPECT_EQ(r.header("Content-Type"), "TEXT/XML; charset=utf-8");
    EXPECT_FALSE(r.has("Charset"));
    EXPECT_EQ(r.body, "<a/>");
}

TEST_F(HttpServerFixture, HeadGetsTheHeadersOnly) {
    // HEAD reports the icon's Content-Length but sends no body.
    auto r = send("HEAD /favicon.ico HTTP/1.0\r\n\r\n");
    EXPECT_EQ(r.code, 200);
    EXPECT_EQ(r.header("Content-Length"), std::to_string(StoredFavIcon().size()));
    EXPECT_EQ(r.body, "");
}

TEST_F(HttpServerFixture, PortChangeTakesEffectAtTheNextActivation) {
    uint16_t first = uint16_t(server.GetPort());
    // A separate HttpServerCore is started on port 0 only to learn a free port, then stopped so
    // the server can move there.
    HttpServerCore probe([](const HttpServerRequest&, HttpServerReply&) {});
    probe.start("127.0.0.1", 0); // a free port to move to
    uint16_t next = probe.port();
    probe.stop();
    // On an active server GetPort reports the new port at once, but the listener stays on the old
    // one until the server is reactivated.
    server.SetPort(next);
    EXPECT_EQ(server.GetPort(), next);
    EXPECT_EQ(rawhttp::exchange(first, "GET /favicon.ico HTTP/1.0\r\n\r\n").code, 200); // still bound there
    server.SetActive(false);
    server.SetActive(true);
    EXPECT_EQ(server.GetPort(), next);
    EXPECT_EQ(rawhttp::exchange(next, "GET /favicon.ico HTTP/1.0\r\n\r\n").code, 200);
}

TEST_F(HttpServerFixture, TransportAnswersTheRequestSide) {
    // The handler records the request details, joined with |, and marks the request handled so
    // nothing else answers it.
    std::string seen;
    server.OnCustomResponseEvent = [&](IROHTTPTransport* t, TStream&, TStream&, IROHTTPResponse&,
                                       bool& handled) {
        auto* req = dynamic_cast<IROHTTPRequest*>(t);
        seen = req->GetMethod() + "|" + t->GetPathInfo() + "|" + t->GetQueryString() + "|" +
               t->GetQueryParameter("B") + "|" + t->GetLocation() + "|" + t->GetUserAgent() + "|" +
               req->GetUserName() + ":" + req->GetPassword() + "|" + t->GetClientAddress() + "|" +
               req->GetRequestContentType() + "|" + t->GetHeaders("x-pad");
        handled = true;
    };
    // "user:pa:ss" in base64.
    send("PUT /custom/x?a=1&b=two HTTP/1.1\r\nHost: peer:8002\r\nUser-Agent: Remote Call SDK\r\n"
         "Authorization: Basic dXNlcjpwYTpzcw==\r\nContent-Type: text/plain\r\nX-Pad:  v  "
         "\r\nContent-Length: 0\r\n\r\n");
    // Location is built from the Host header, the query parameter B finds b regardless of case,
    // and the password keeps its inner colon. The header value is also trimmed.
    EXPECT_EQ(
        seen,
        "PUT|/custom/x|a=1&b=two|two|http://peer:8002|Remote Call SDK|user:pa:ss|127.0.0.1|text/plain|v");
}
