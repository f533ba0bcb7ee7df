#include "HttpServerCore.h"
#include "PeakMemory.h"
#include "RawHttpClient.h"
#include "RequestMemory.h"
#include "ScopeExit.h"
#include "SysUtils.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <map>
#include <mutex>
#include <thread>

using namespace std::chrono_literals;

namespace {

bool waitFor(const std::function<bool()>& cond, std::chrono::milliseconds limit = 3000ms) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (!cond()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// A server on 127.0.0.1 that records the last request and echoes its body.
struct EchoServer {
    explicit EchoServer(HttpServerCore::Limits limits = {})
        : server(
              [this](const HttpServerRequest& req, HttpServerReply& reply) {
                  {
                      std::lock_guard lock(m);
                      last = req;
                      ++calls;
                  }
                  reply.headers = {{"Content-Type", "application/binary"}, {"X-Method", req.method}};
                  reply.body = req.body;
              },
              limits) {
        server.start("127.0.0.1", 0);
    }
    HttpServerRequest lastRequest() {
        std::lock_guard lock(m);
        return last;
    }
    std::mutex m;
    HttpServerRequest last;
    std::atomic<int> calls{0};
    HttpServerCore server;
};

HttpServerCore::Limits shortLimits() {
    HttpServerCore::Limits l;
    l.headerTimeout = 300ms;
    l.idleTimeout = 300ms;
    return l;
}

// Bytes that differ from byte to byte and from page to page.
std::string patternedBody(size_t size) {
    std::string body(size, '\0');
    for (size_t i = 0; i < body.size(); ++i)
        body[i] = char(i * 7 + i / 4096);
    return body;
}

// Bodies past 64 KiB go into files of temp.
HttpServerCore::Limits spillingLimits(const servertest::ScratchFolder& temp) {
    auto l = shortLimits();
    l.idleTimeout = 5s;
    l.tempFolder = temp.path;
    l.spillAbove = 64 * 1024;
    return l;
}

} // namespace

TEST(HttpServerCore, PortZeroBindsAnEphemeralPortAndReportsIt) {
    EchoServer s;
    EXPECT_TRUE(s.server.active());
    EXPECT_NE(s.server.port(), 0);
    s.server.stop();
    EXPECT_FALSE(s.server.active());
    EXPECT_EQ(s.server.port(), 0);
}

TEST(HttpServerCore, PassesMethodPathQueryHeadersAndBody) {
    EchoServer s;
    auto r = rawhttp::exchange(s.server.port(),
                               rawhttp::request("POST", "/bin/x?a=1&b", std::string("\x00\x01body", 6),
                                                "Content-Type: application/binary\r\nX-Test:  v \r\n"));
    EXPECT_EQ(r.code, 200);
    EXPECT_EQ(r.reason, "OK");
    EXPECT_EQ(r.body, std::string("\x00\x01body", 6));
    EXPECT_EQ(r.header("Content-Length"), "6");
    auto q = s.lastRequest();
    EXPECT_EQ(q.method, "POST");
    EXPECT_EQ(q.target, "/bin/x?a=1&b");
    EXPECT_EQ(q.path, "/bin/x");
    EXPECT_EQ(q.query, "a=1&b");
    EXPECT_EQ(q.version, 10);
    EXPECT_EQ(q.header("content-type"), "application/binary");
    EXPECT_EQ(q.header("X-TEST"), "v");
    EXPECT_EQ(q.peerAddress, "127.0.0.1");
}

TEST(HttpServerCore, AbsoluteFormTargetKeepsOnlyThePath) {
    struct Case {
        const char* target;
        const char* path;
    } cases[] = {
        {"http://10.0.0.1:8002/bin?x", "/bin"},
        {"http://host", "/"},
        {"/bin%20x", "/bin%20x"}, // no percent-decoding
    };
    EchoServer s;
    for (auto& c : cases) {
        rawhttp::exchange(s.server.port(), rawhttp::request("GET", c.target, "", "", "HTTP/1.1"));
        EXPECT_EQ(s.lastRequest().path, c.path) << c.target;
    }
}

TEST(HttpServerCore, ReplyCarriesStatusReasonAndHeadersAndClosesTheConnection) {
    HttpServerCore server([](const HttpServerRequest&, HttpServerReply& reply) {
        reply.code = 500;
        reply.reason = "OK";
        reply.headers = {{"Server", "Remote Call SDK"}, {"Accept-Encoding", "gzip, identity"}};
        reply.body = "x";
    });
    server.start("127.0.0.1", 0);
    auto r = rawhttp::exchange(server.port(), "GET / HTTP/1.1\r\nHost: a\r\n\r\n");
    EXPECT_EQ(r.raw.substr(0, 17), "HTTP/1.1 500 OK\r\n");
    EXPECT_EQ(r.header("Server"), "Remote Call SDK");
    EXPECT_EQ(r.header("Accept-Encoding"), "gzip, identity");
    EXPECT_EQ(r.header("Connection"), "close");
    EXPECT_FALSE(r.has("Content-Type"));
    EXPECT_EQ(r.body, "x");
}

TEST(HttpServerCore, TheEndOfTheStreamComesWithTheLastBytesOfTheReply) {
    // So the server closes first and the closed connection waits out its time on the server's
    // side; a caller that closed first would hold one of its own ports for every call.
    EchoServer echo;
    for (int i = 0; i < 20; ++i) {
        rawhttp::Socket s(echo.server.port());
        ASSERT_TRUE(s.send("POST /bin HTTP/1.0\r\nContent-Length: 5\r\n\r\nhello"));
        std::string reply;
        char buffer[65536];
        while (reply.find("\r\n\r\nhello") == std::string::npos) {
            const ssize_t n = ::recv(s.fd(), buffer, sizeof buffer, 0);
            ASSERT_GT(n, 0) << reply;
            reply.append(buffer, size_t(n));
        }
        EXPECT_TRUE(s.closedNow()) << "call " << i;
    }
}

TEST(HttpServerCore, Http10WithoutHostIsServed) {
    EchoServer s;
    auto r = rawhttp::exchange(s.server.port(), "GET /x HTTP/1.0\r\n\r\n");
    EXPECT_EQ(r.code, 200);
    EXPECT_EQ(s.lastRequest().body, "");
}

TEST(HttpServerCore, HeadGetsHeadersOnly) {
    HttpServerCore server([](const HttpServerRequest&, HttpServerReply& reply) { reply.body = "12345"; });
    server.start("127.0.0.1", 0);
    auto r = rawhttp::exchange(server.port(), "HEAD / HTTP/1.0\r\n\r\n");
    EXPECT_EQ(r.code, 200);
    EXPECT_EQ(r.header("Content-Length"), "5");
    EXPECT_EQ(r.body, "");
}

TEST(HttpServerCore, ExpectContinueIsAnsweredBeforeTheBody) {
    EchoServer s;
    rawhttp::Socket sock(s.server.port());
    sock.send("POST /bin HTTP/1.1\r\nHost: a\r\nContent-Length: 3\r\nExpect: 100-continue\r\n\r\n");
    char buf[64] = {};
    ssize_t n = ::recv(sock.fd(), buf, sizeof buf - 1, 0);
    ASSERT_GT(n, 0);
    EXPECT_EQ(std::string(buf, size_t(n)), "HTTP/1.1 100 Continue\r\n\r\n");
    sock.send("abc");
    auto r = rawhttp::parse(sock.readAll());
    EXPECT_EQ(r.code, 200);
    EXPECT_EQ(r.body, "abc");
}

TEST(HttpServerCore, ChunkedBodyIsReadWhole) {
    EchoServer s;
    auto r = rawhttp::exchange(s.server.port(),
                               "POST /bin HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n"
                               "3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n");
    EXPECT_EQ(r.body, "abcde");
}

TEST(HttpServerCore, ContentLengthOverTheCapGets413BeforeAnyBodyIsRead) {
    EchoServer s;
    const uint64_t over = kMaxMessageBytes + 1;
    auto r = rawhttp::exchange(s.server.port(),
                               "POST /bin HTTP/1.0\r\nContent-Length: " + std::to_string(over) + "\r\n\r\n");
    EXPECT_EQ(r.code, 413);
    EXPECT_EQ(s.calls, 0);
}

TEST(HttpServerCore, ContentLengthAtTheCapWaitsForTheBody) {
    // Accepted without allocating: the connection then times out for want of data.
    EchoServer s(shortLimits());
    rawhttp::Socket sock(s.server.port());
    sock.send("POST /bin HTTP/1.0\r\nContent-Length: " + std::to_string(kMaxMessageBytes) + "\r\n\r\nabc");
    EXPECT_TRUE(sock.closedByPeer());
    EXPECT_EQ(s.calls, 0);
}

TEST(HttpServerCore, ChunkedBodyOverTheCapGets413) {
    auto limits = shortLimits();
    limits.maxBody = 4;
    EchoServer s(limits);
    auto r = rawhttp::exchange(s.server.port(),
                               "POST /bin HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n"
                               "3\r\nabc\r\n3\r\ndef\r\n0\r\n\r\n");
    EXPECT_EQ(r.code, 413);
    EXPECT_EQ(s.calls, 0);
}

TEST(HttpServerCore, HeaderOverTheLimitGets431) {
    EchoServer s;
    std::string big(ROMaxRequestHeaderSize, 'a');
    auto r = rawhttp::exchange(s.server.port(), "GET / HTTP/1.0\r\nX-Big: " + big + "\r\n\r\n");
    EXPECT_EQ(r.code, 431);
    EXPECT_EQ(s.calls, 0);
}

TEST(HttpServerCore, MalformedRequestGets400) {
    EchoServer s;
    auto r = rawhttp::exchange(s.server.port(), "GARBAGE\r\n\r\n");
    EXPECT_EQ(r.code, 400);
    EXPECT_EQ(s.calls, 0);
}

TEST(HttpServerCore, SilentConnectionIsClosedAfterTheHeaderTimeOut) {
    EchoServer s(shortLimits());
    rawhttp::Socket sock(s.server.port());
    EXPECT_TRUE(sock.closedByPeer());
}

TEST(HttpServerCore, HeaderTimeOutCountsFromAcceptEvenWhileBytesArrive) {
    auto limits = shortLimits();
    limits.headerTimeout = 200ms;
    limits.idleTimeout = 5000ms;
    EchoServer s(limits);
    rawhttp::Socket sock(s.server.port(), 3000);
    bool sent = true;
    for (int i = 0; i < 40 && sent; ++i) { // one byte every 25 ms: never idle, never done
        sent = sock.send("X");
        std::this_thread::sleep_for(25ms);
    }
    EXPECT_TRUE(!sent || sock.closedByPeer());
    EXPECT_EQ(s.calls, 0);
}

TEST(HttpServerCore, StalledBodyIsClosedAfterTheIdleTimeOut) {
    EchoServer s(shortLimits());
    rawhttp::Socket sock(s.server.port());
    sock.send("POST /bin HTTP/1.0\r\nContent-Length: 100\r\n\r\n0123456789");
    EXPECT_TRUE(sock.closedByPeer());
    EXPECT_EQ(s.calls, 0);
}

TEST(HttpServerCore, SlowButSteadyBodyIsServed) {
    auto limits = shortLimits();
    limits.idleTimeout = 1000ms;
    EchoServer s(limits);
    rawhttp::Socket sock(s.server.port());
    sock.send("POST /bin HTTP/1.0\r\nContent-Length: 12\r\n\r\n");
    for (int i = 0; i < 12; ++i) { // 1.2 s in all, 100 ms between bytes
        std::this_thread::sleep_for(100ms);
        sock.send("z");
    }
    auto r = rawhttp::parse(sock.readAll());
    EXPECT_EQ(r.code, 200);
    EXPECT_EQ(r.body, std::string(12, 'z'));
}

TEST(HttpServerCore, LargeBodyInUnevenPiecesArrivesWhole) {
    // Some body bytes come with the header, the rest in pieces that cross the large-block line.
    std::string body(size_t(6) << 20, '\0');
    for (size_t i = 0; i < body.size(); ++i)
        body[i] = char(i % 251);
    EchoServer s;
    rawhttp::Socket sock(s.server.port());
    std::string first = "POST /bin HTTP/1.0\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    first += body.substr(0, 777);
    ASSERT_TRUE(sock.send(first));
    for (size_t at = 777, piece = 1000; at < body.size(); at += piece, piece = piece * 3 + 1)
        ASSERT_TRUE(sock.send(std::string_view(body).substr(at, piece)));
    auto r = rawhttp::parse(sock.readAll());
    EXPECT_EQ(r.code, 200);
    EXPECT_TRUE(r.body == body);
    EXPECT_TRUE(s.lastRequest().body == body);
}

TEST(HttpServerCore, BodyCutShortByThePeerIsNotHandled) {
    EchoServer s;
    {
        rawhttp::Socket sock(s.server.port());
        sock.send("POST /bin HTTP/1.0\r\nContent-Length: 100000\r\n\r\n" + std::string(70000, 'x'));
        ASSERT_TRUE(waitFor([&] { return s.server.liveConnections() == 1; }));
    }
    EXPECT_TRUE(waitFor([&] { return s.server.liveConnections() == 0; }));
    EXPECT_EQ(s.calls, 0);
}

TEST(HttpServerCore, ConnectionsBeyondTheCapAreClosedAtOnce) {
    auto limits = shortLimits();
    limits.headerTimeout = 10s;
    limits.maxConnections = 3;
    EchoServer s(limits);
    std::vector<std::unique_ptr<rawhttp::Socket>> held;
    for (int i = 0; i < 3; ++i)
        held.push_back(std::make_unique<rawhttp::Socket>(s.server.port()));
    ASSERT_TRUE(waitFor([&] { return s.server.liveConnections() == 3; }));
    rawhttp::Socket extra(s.server.port(), 2000);
    extra.send("GET / HTTP/1.0\r\n\r\n");
    EXPECT_TRUE(extra.closedByPeer());
    EXPECT_EQ(s.calls, 0);
    held.clear(); // the held ones go; a new connection is served again
    ASSERT_TRUE(waitFor([&] { return s.server.liveConnections() == 0; }));
    EXPECT_EQ(rawhttp::exchange(s.server.port(), "GET / HTTP/1.0\r\n\r\n").code, 200);
}

// One address holds its share of the connections and no more; another is served meanwhile, and
// the first is served again once its connections end.
TEST(HttpServerCore, ConnectionsFromOneAddressBeyondItsShareAreClosedAtOnce) {
    auto limits = shortLimits();
    limits.headerTimeout = 10s;
    limits.maxConnections = 5;
    limits.maxConnectionsPerAddress = 2;
    EchoServer s(limits);
    std::vector<std::unique_ptr<rawhttp::Socket>> held;
    for (int i = 0; i < 2; ++i)
        held.push_back(std::make_unique<rawhttp::Socket>(s.server.port(), 5000, "127.0.0.2"));
    ASSERT_TRUE(waitFor([&] { return s.server.liveConnections() == 2; }));
    rawhttp::Socket extra(s.server.port(), 2000, "127.0.0.2");
    extra.send("GET / HTTP/1.0\r\n\r\n");
    EXPECT_TRUE(extra.closedByPeer());
    EXPECT_EQ(s.calls, 0);
    for (const char* other : {"127.0.0.1", "127.0.0.3"}) {
        rawhttp::Socket served(s.server.port(), 5000, other);
        served.send(rawhttp::request("POST", "/bin", other));
        EXPECT_EQ(rawhttp::parse(served.readAll()).body, other);
    }
    held.clear();
    ASSERT_TRUE(waitFor([&] { return s.server.liveConnections() == 0; }));
    rawhttp::Socket again(s.server.port(), 5000, "127.0.0.2");
    again.send(rawhttp::request("POST", "/bin", "again"));
    EXPECT_EQ(rawhttp::parse(again.readAll()).body, "again");
}

// A peer that has read its reply may connect again at once: the connection it leaves no longer
// counts against the cap, though the server may still be closing it (here: reading what a
// refused peer goes on sending, for a while).
TEST(HttpServerCore, APeerThatHasItsReplyIsServedAgainAtOnceWithinTheCap) {
    auto limits = shortLimits();
    limits.maxConnections = 1;
    EchoServer s(limits);
    rawhttp::Socket refused(s.server.port());
    ASSERT_TRUE(refused.send("POST /bin HTTP/1.0\r\nContent-Length: " + std::to_string(kMaxMessageBytes + 1) +
                             "\r\n\r\n"));
    const std::string page = "\r\n\r\n<font size=\"7\">Request Entity Too Large</font>";
    std::string reply;
    char buf[4096];
    while (!reply.ends_with(page)) { // the reply, not the close
        const ssize_t n = ::recv(refused.fd(), buf, sizeof buf, 0);
        if (n <= 0)
            break;
        reply.append(buf, size_t(n));
    }
    ASSERT_TRUE(reply.starts_with("HTTP/1.1 413 ")) << reply;
    EXPECT_EQ(rawhttp::exchange(s.server.port(), rawhttp::request("POST", "/bin", "again")).body, "again");
}

TEST(HttpServerCore, ExceptionInTheHandlerGives500InvalidPath) {
    HttpServerCore server([](const HttpServerRequest&, HttpServerReply&) { throw 42; });
    server.start("127.0.0.1", 0);
    auto r = rawhttp::exchange(server.port(), "GET / HTTP/1.0\r\n\r\n");
    EXPECT_EQ(r.code, 500);
    EXPECT_EQ(r.reason, "Internal Server Error");
    EXPECT_EQ(r.header("Content-Type"), "text/html");
    EXPECT_EQ(r.body, "<font size=\"7\">Invalid Path</font>");
}

TEST(HttpServerCore, TwoRequestsAreServedAtOnce) {
    // Each handler waits for the other to arrive: served one after the other, both would time out.
    std::mutex m;
    std::condition_variable cv;
    int arrived = 0;
    HttpServerCore server([&](const HttpServerRequest& req, HttpServerReply& reply) {
        std::unique_lock lock(m);
        ++arrived;
        cv.notify_all();
        bool both = cv.wait_for(lock, 3s, [&] { return arrived >= 2; });
        reply.body = both ? std::string_view(req.body) : "alone";
    });
    server.start("127.0.0.1", 0);
    rawhttp::Reply a, b;
    std::thread t1([&] { a = rawhttp::exchange(server.port(), rawhttp::request("POST", "/bin", "one")); });
    std::thread t2([&] { b = rawhttp::exchange(server.port(), rawhttp::request("POST", "/bin", "two")); });
    t1.join();
    t2.join();
    EXPECT_EQ(a.body, "one");
    EXPECT_EQ(b.body, "two");
}

TEST(HttpServerCore, StopShutsLiveConnectionsDownAndJoins) {
    EchoServer s; // ten-second header time-out: only stop() can end these
    std::vector<std::unique_ptr<rawhttp::Socket>> held;
    for (int i = 0; i < 5; ++i)
        held.push_back(std::make_unique<rawhttp::Socket>(s.server.port()));
    held[0]->send("POST /bin HTTP/1.0\r\nContent-Length: 10\r\n\r\nab");
    ASSERT_TRUE(waitFor([&] { return s.server.liveConnections() == 5; }));
    uint16_t port = s.server.port();
    s.server.stop();
    EXPECT_EQ(s.server.liveConnections(), 0u);
    for (auto& h : held)
        EXPECT_TRUE(h->closedByPeer());
    EXPECT_THROW(rawhttp::Socket{port}, std::runtime_error);
}

TEST(HttpServerCore, RestartsAfterStop) {
    EchoServer s;
    s.server.stop();
    s.server.start("127.0.0.1", 0);
    EXPECT_EQ(rawhttp::exchange(s.server.port(), rawhttp::request("POST", "/", "again")).body, "again");
}

TEST(HttpServerCore, BindFailureRaises) {
    EchoServer s;
    HttpServerCore other([](const HttpServerRequest&, HttpServerReply&) {});
    EXPECT_THROW(other.start("127.0.0.1", s.server.port()), Exception);
    EXPECT_FALSE(other.active());
}

TEST(HttpServerCore, WaitsWithoutCpuLongAfterItsLastCalls) {
    EchoServer s;
    for (int i = 0; i < 2; ++i)
        ASSERT_EQ(rawhttp::exchange(s.server.port(), rawhttp::request("POST", "/bin", "x")).code, 200);
    // Past the time a finished connection's thread could once linger, waiting for the next one.
    std::this_thread::sleep_for(31s);
    auto cpu = [] {
        timespec t{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
        return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
    };
    const double before = cpu();
    std::this_thread::sleep_for(2s);
    EXPECT_LT(cpu() - before, 0.1); // of 2 s
    EXPECT_EQ(rawhttp::exchange(s.server.port(), rawhttp::request("POST", "/bin", "y")).body, "y");
}

namespace {

// Run in a child process whose descriptors are limited to limit: a client process of its own
// opens many more connections than that at once and holds them, then lets them go. The server
// holds a quarter of the descriptors as live connections, closes the others at once, and goes on
// serving. Exits 0 when all of that held.
[[noreturn]] void serveMoreConnectionsThanDescriptors(rlim_t limit) {
    int toClient[2], fromClient[2];
    if (pipe(toClient) != 0 || pipe(fromClient) != 0)
        std::_Exit(2);
    if (fork() == 0) {
        uint16_t port = 0;
        if (read(toClient[0], &port, sizeof port) != sizeof port)
            std::_Exit(2);
        std::vector<std::unique_ptr<rawhttp::Socket>> held;
        for (int i = 0; i < 300; ++i)
            held.push_back(std::make_unique<rawhttp::Socket>(port, 2000));
        char c = 'h';
        if (write(fromClient[1], &c, 1) != 1 || read(toClient[0], &c, 1) != 1)
            std::_Exit(2);
        std::_Exit(0); // every connection closed
    }
    rlimit few{};
    getrlimit(RLIMIT_NOFILE, &few);
    few.rlim_cur = limit;
    if (setrlimit(RLIMIT_NOFILE, &few) != 0)
        std::_Exit(2);
    auto limits = shortLimits();
    limits.headerTimeout = 10s;
    EchoServer s(limits);
    const uint16_t port = s.server.port();
    char c = 0;
    if (write(toClient[1], &port, sizeof port) != sizeof port || read(fromClient[0], &c, 1) != 1)
        std::_Exit(2);
    const bool capped = waitFor([&] { return s.server.liveConnections() == limit / 4; }) &&
                        (std::this_thread::sleep_for(200ms), s.server.liveConnections() == limit / 4);
    if (write(toClient[1], &c, 1) != 1 || wait(nullptr) < 0)
        std::_Exit(2);
    if (!waitFor([&] { return s.server.liveConnections() == 0; }))
        std::_Exit(3);
    auto r = rawhttp::exchange(port, rawhttp::request("POST", "/bin", "still here"));
    std::_Exit(capped && r.body == "still here" ? 0 : 1);
}

} // namespace

TEST(HttpServerCore, MoreConnectionsThanDescriptorsAllowAreClosedAndServingGoesOn) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (rlim_t limit : {60, 61, 62, 63}) // each remainder of the descriptors a connection took once
        EXPECT_EXIT(serveMoreConnectionsThanDescriptors(limit), testing::ExitedWithCode(0), "") << limit;
}

TEST(HttpServerCore, TricklingBodyIsClosedAtTheWholeBodyDeadline) {
    struct Case {
        const char* name;
        std::string head;
    } cases[] = {
        {"sized", "POST /bin HTTP/1.0\r\nContent-Length: 100\r\n\r\n"},
        {"chunked", "POST /bin HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n64\r\n"},
    };
    for (const Case& c : cases) {
        auto limits = shortLimits();
        limits.idleTimeout = 1000ms; // every byte comes well within it ...
        limits.bodyTimeout = 600ms;  // ... but the body as a whole must be in by then
        EchoServer s(limits);
        rawhttp::Socket sock(s.server.port(), 200);
        ASSERT_TRUE(sock.send(c.head));
        const auto start = std::chrono::steady_clock::now();
        bool closed = false;
        for (int i = 0; i < 40 && !closed; ++i) { // a byte every 200 ms, 8 s in all
            sock.send("z");
            closed = sock.closedByPeer(); // waits 200 ms for the close
        }
        EXPECT_TRUE(closed) << c.name;
        EXPECT_LT(std::chrono::steady_clock::now() - start, 2500ms) << c.name;
        EXPECT_EQ(s.calls, 0) << c.name;
    }
}

// A body that declares a large length and trickles: the whole-body deadline would allow it
// minutes, the minimum pace closes it soon after the grace. One that keeps the pace is served.
TEST(HttpServerCore, BodyBelowTheMinimumPaceIsClosedAfterTheGrace) {
    struct Case {
        const char* name;
        std::string head;
        int bytesPerStep; // one step every 100 ms
        bool served;
    } cases[] = {
        {"sized, trickling", "POST /bin HTTP/1.0\r\nContent-Length: 1073741824\r\n\r\n", 1, false},
        {"chunked, trickling",
         "POST /bin HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n40000000\r\n", 1, false},
        {"sized, keeping the pace", "POST /bin HTTP/1.0\r\nContent-Length: 2000\r\n\r\n", 200, true},
    };
    for (const Case& c : cases) {
        auto limits = shortLimits();
        limits.idleTimeout = 5s;
        limits.bodyRateGrace = 500ms;
        limits.minBodyBytesPerSecond = 1000;
        EchoServer s(limits);
        rawhttp::Socket sock(s.server.port(), 100);
        ASSERT_TRUE(sock.send(c.head));
        const auto start = std::chrono::steady_clock::now();
        bool closed = false;
        for (int i = 0; i < 30 && !closed; ++i) { // 3 s at most
            closed = !sock.send(std::string(size_t(c.bytesPerStep), 'z'));
            if (c.served && i == 9)
                break;
            if (c.served)
                std::this_thread::sleep_for(100ms);
            else
                closed = closed || sock.closedByPeer(); // waits 100 ms for the close
        }
        if (c.served) {
            EXPECT_FALSE(closed) << c.name;
            EXPECT_EQ(rawhttp::parse(sock.readAll()).code, 200) << c.name;
            EXPECT_EQ(s.calls, 1) << c.name;
        } else {
            EXPECT_TRUE(closed) << c.name;
            EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms) << c.name;
            EXPECT_EQ(s.calls, 0) << c.name;
        }
    }
}

TEST(HttpServerCore, ChunkLinesAndTrailersAreHeldToTheHeaderLimit) {
    struct Case {
        const char* name;
        std::string request;
        int code;
    } cases[] = {
        {"trailer over the limit",
         "POST /bin HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n"
         "X-Trailer: " +
             std::string(20 * 1024, 'a') + "\r\n\r\n",
         431},
        {"chunk-size line that never ends",
         "POST /bin HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n3;ext=" +
             std::string(512 * 1024, 'e'),
         431},
        {"trailer within the limit",
         "POST /bin HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n"
         "X-Trailer: " +
             std::string(1024, 'a') + "\r\n\r\n",
         200},
    };
    for (const Case& c : cases) {
        EchoServer s;
        rawhttp::Socket sock(s.server.port());
        sock.send(c.request); // stops early when the server has answered and closed
        auto r = rawhttp::parse(sock.readAll());
        EXPECT_EQ(r.code, c.code) << c.name;
        EXPECT_EQ(s.calls, c.code == 200 ? 1 : 0) << c.name;
    }
}

TEST(HttpServerCore, BodiesPastTheMemoryOfAllRequestsGet503AndTheOthersGoOn) {
    auto limits = shortLimits();
    limits.idleTimeout = 5s;
    limits.maxHeld = 300 * 1024;
    EchoServer s(limits);
    const std::string body(200 * 1024, 'b');
    auto head = "POST /bin HTTP/1.0\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    rawhttp::Socket first(s.server.port());
    ASSERT_TRUE(first.send(head + body.substr(0, 150 * 1024)));
    ASSERT_TRUE(waitFor([&] { return s.server.liveConnections() == 1; }));
    std::this_thread::sleep_for(100ms);
    // The second would hold more than the 300 KiB left by the first.
    auto second = rawhttp::exchange(s.server.port(), head + body);
    EXPECT_EQ(second.code, 503);
    EXPECT_EQ(second.reason, "Service Unavailable");
    ASSERT_TRUE(first.send(body.substr(150 * 1024)));
    auto r = rawhttp::parse(first.readAll());
    EXPECT_EQ(r.code, 200);
    EXPECT_TRUE(r.body == body);
    // All given back: a full body fits again.
    EXPECT_TRUE(rawhttp::exchange(s.server.port(), head + body).body == body);
}

// Bodies past the spill size, of known length or chunked, are read from the mapping of a file of
// the temporary folder that has no name, and count as no request memory: the bound here is half a
// body. Smaller ones stay in memory. Nothing is left open once the request has ended.
TEST(HttpServerCore, LargeBodiesLieInAnUnlinkedTemporaryFileAndAreNoRequestMemory) {
    servertest::ScratchFolder temp;
    auto limits = spillingLimits(temp);
    limits.maxHeld = 100 * 1024;
    std::mutex m;
    std::string where;
    bool named = true;
    HttpServerCore server(
        [&](const HttpServerRequest& req, HttpServerReply& reply) {
            std::lock_guard lock(m);
            where = servertest::MappedFileOf(req.body.data());
            named = !temp.empty();
            reply.body = req.body;
        },
        limits);
    server.start("127.0.0.1", 0);
    const std::string body = patternedBody(200 * 1024);
    auto chunked = [](std::string_view b) {
        std::string r = "POST /bin HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n";
        for (size_t at = 0; at < b.size(); at += 50000) {
            const auto piece = b.substr(at, 50000);
            char size[16];
            std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
            r.append(size).append(piece).append("\r\n");
        }
        return r + "0\r\n\r\n";
    };
    struct Case {
        const char* name;
        std::string request, body;
        bool inFile;
    } cases[] = {
        {"sized", rawhttp::request("POST", "/bin", body), body, true},
        {"chunked", chunked(body), body, true},
        {"sized, small", rawhttp::request("POST", "/bin", body.substr(0, 60 * 1024)),
         body.substr(0, 60 * 1024), false},
    };
    for (const Case& c : cases) {
        auto r = rawhttp::exchange(server.port(), c.request);
        EXPECT_EQ(r.code, 200) << c.name;
        EXPECT_TRUE(r.body == c.body) << c.name;
        std::lock_guard lock(m);
        if (c.inFile) {
            EXPECT_EQ(where.rfind(temp.path + "/", 0), 0u) << c.name << ": " << where;
            EXPECT_NE(where.find("(deleted)"), std::string::npos) << c.name << ": " << where;
        } else {
            EXPECT_EQ(where, "") << c.name;
        }
        EXPECT_FALSE(named) << c.name;
        EXPECT_TRUE(waitFor([&] { return servertest::OpenFilesIn(temp.path) == 0; })) << c.name;
    }
}

// Where Limits::bulkAt says a large value begins, the body's file begins, however few bytes came
// with the header: the bytes before it are the file's head, and the handler sees the body whole.
TEST(HttpServerCore, ASpilledBodysFileBeginsWhereItsLargeValueBegins) {
    servertest::ScratchFolder temp;
    auto limits = spillingLimits(temp);
    std::string shown;
    limits.bulkAt = [&](std::string_view first, uint64_t length) {
        shown = std::string(first);
        EXPECT_EQ(length, 200u * 1024);
        return size_t(37);
    };
    std::mutex m;
    int64_t valueAt = -1;
    bool headInFile = true;
    HttpServerCore server(
        [&](const HttpServerRequest& req, HttpServerReply& reply) {
            std::lock_guard lock(m);
            int fd = -1;
            int64_t offset = -1;
            if (TTempFileBytes::FileOf(req.body.data() + 37, req.body.size() - 37, fd, offset))
                valueAt = offset;
            headInFile = TTempFileBytes::FileOf(req.body.data(), 1, fd, offset);
            reply.body = req.body;
        },
        limits);
    server.start("127.0.0.1", 0);
    const std::string body = patternedBody(200 * 1024);
    const std::string head =
        "POST /bin HTTP/1.0\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    rawhttp::Socket sock(server.port());
    ASSERT_TRUE(sock.send(head + body.substr(0, 10)));
    std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(sock.send(body.substr(10)));
    auto r = rawhttp::parse(sock.readAll());
    EXPECT_EQ(r.code, 200);
    EXPECT_TRUE(r.body == body);
    std::lock_guard lock(m);
    EXPECT_TRUE(shown == body.substr(0, 1024));
    EXPECT_EQ(valueAt, 0);
    EXPECT_FALSE(headInFile);
}

// When the temporary folder cannot hold a body, the peer hears 503 before it has sent any of it;
// a body cut off halfway leaves nothing behind; the server serves the next call either way.
TEST(HttpServerCore, ALargeBodyWithoutRoomOrCutOffHalfwayLeavesNothingAndServingGoesOn) {
    servertest::ScratchFolder temp;
    auto limits = spillingLimits(temp);
    std::atomic<uint64_t> room{UINT64_MAX};
    limits.freeSpace = [&](const std::string& folder) {
        EXPECT_EQ(folder, temp.path);
        return room.load();
    };
    EchoServer s(limits);
    const std::string body(300 * 1024, 'x');
    const std::string head =
        "POST /bin HTTP/1.0\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    {
        room = body.size() - 1;
        rawhttp::Socket sock(s.server.port());
        ASSERT_TRUE(sock.send(head)); // the header only
        auto r = rawhttp::parse(sock.readAll());
        EXPECT_EQ(r.code, 503);
        EXPECT_EQ(r.reason, "Service Unavailable");
        room = body.size();
    }
    {
        rawhttp::Socket sock(s.server.port());
        ASSERT_TRUE(sock.send(head + body.substr(0, body.size() / 2)));
        ASSERT_TRUE(waitFor([&] { return servertest::OpenFilesIn(temp.path) > 0; }));
    } // the peer is gone
    EXPECT_TRUE(
        waitFor([&] { return s.server.liveConnections() == 0 && servertest::OpenFilesIn(temp.path) == 0; }));
    EXPECT_EQ(s.calls, 0);
    EXPECT_TRUE(temp.empty());
    auto r = rawhttp::exchange(s.server.port(), head + body);
    EXPECT_EQ(r.code, 200);
    EXPECT_TRUE(r.body == body);
    EXPECT_EQ(s.calls, 1);
}

// Large bodies under way at once must fit the temporary folder together: beside one being written,
// a second that does not fit gets 503; once the first has ended, it fits again.
TEST(HttpServerCore, LargeBodiesUnderWayTogetherFitTheTemporaryFolder) {
    servertest::ScratchFolder temp;
    auto limits = spillingLimits(temp);
    // A folder of 500 KiB: what the bodies have written is no longer free.
    limits.freeSpace = [&](const std::string&) {
        return uint64_t(500 * 1024) - servertest::BytesOpenIn(temp.path);
    };
    EchoServer s(limits);
    const std::string body(300 * 1024, 'x');
    const std::string head =
        "POST /bin HTTP/1.0\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    rawhttp::Socket first(s.server.port());
    ASSERT_TRUE(first.send(head + body.substr(0, 100 * 1024)));
    ASSERT_TRUE(waitFor([&] { return servertest::OpenFilesIn(temp.path) > 0; }));
    EXPECT_EQ(rawhttp::exchange(s.server.port(), head + body).code, 503);
    ASSERT_TRUE(first.send(body.substr(100 * 1024)));
    auto r = rawhttp::parse(first.readAll());
    EXPECT_EQ(r.code, 200);
    EXPECT_TRUE(r.body == body);
    EXPECT_EQ(rawhttp::exchange(s.server.port(), head + body).code, 200);
}

TEST(HttpServerCore, RequestRefusedForMemoryInTheHandlerGets503) {
    auto limits = shortLimits();
    limits.maxHeld = 1 << 20;
    HttpServerCore server(
        [](const HttpServerRequest& req, HttpServerReply& reply) {
            try {
                ChargeRequestMemory(std::stoull(std::string(req.body)));
                reply.body = "charged";
            } catch (const ERequestMemory&) {
                reply.body = "refused"; // whatever the handler makes of it
            }
        },
        limits);
    server.start("127.0.0.1", 0);
    EXPECT_EQ(rawhttp::exchange(server.port(), rawhttp::request("POST", "/", "1000")).body, "charged");
    auto r = rawhttp::exchange(server.port(), rawhttp::request("POST", "/", std::to_string(2 << 20)));
    EXPECT_EQ(r.code, 503);
    EXPECT_EQ(r.body, "<font size=\"7\">Service Unavailable</font>");
    EXPECT_EQ(rawhttp::exchange(server.port(), rawhttp::request("POST", "/", "1000")).body, "charged");
}

TEST(HttpServerCore, StopStartAndServeInALoopOnTheSamePortWhileCallsArrive) {
    EchoServer s;
    const uint16_t port = s.server.port();
    // Connections arrive all the time, so that some are accepted just as the server stops.
    std::atomic<bool> done{false};
    std::vector<std::thread> callers;
    ScopeExit stopCallers{[&] {
        done = true;
        for (auto& t : callers)
            t.join();
    }};
    for (int i = 0; i < 8; ++i)
        callers.emplace_back([&] {
            while (!done) {
                try {
                    rawhttp::exchange(port, rawhttp::request("POST", "/bin", "busy"));
                } catch (const std::runtime_error&) { // refused while stopped
                }
            }
        });
    for (int i = 0; i < 1000; ++i) {
        s.server.stop();
        ASSERT_FALSE(s.server.active());
        s.server.start("127.0.0.1", port);
        ASSERT_TRUE(s.server.active());
        auto r = rawhttp::exchange(port, rawhttp::request("POST", "/bin", std::to_string(i)));
        ASSERT_EQ(r.body, std::to_string(i)) << "round " << i;
    }
}

// The header's time counts from accept, whatever comes meanwhile: a header trickled a byte at a
// time, each well within the time, still ends at the header's deadline while it trickles.
TEST(HttpServerCore, AHeaderTrickledByteByByteEndsAtItsDeadlineWhileItTrickles) {
    auto limits = shortLimits();
    limits.headerTimeout = 300ms;
    limits.idleTimeout = 10s;
    EchoServer s(limits);
    rawhttp::Socket sock(s.server.port(), 100);
    const auto start = std::chrono::steady_clock::now();
    const std::string header = "POST /bin HTTP/1.0\r\nX-Slow: " + std::string(1000, 'a');
    bool closed = false;
    for (size_t i = 0; i < header.size() && !closed; ++i) { // a byte every 10 ms: 10 s in all
        closed = !sock.send(std::string_view(header).substr(i, 1)) || sock.closedNow();
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(closed);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3000ms); // ten times the deadline
    EXPECT_EQ(s.calls, 0);
}

// Each bound of a request, at it and one past it.
TEST(HttpServerCore, EachBoundOfARequestHoldsAtItAndRefusesOnePast) {
    auto limits = shortLimits();
    limits.maxBody = 10;
    limits.idleTimeout = 5s;
    auto chunked = [](const std::string& body) {
        return "POST /bin HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n" +
               (body.empty() ? "" : rawhttp::hex(body.size()) + "\r\n" + body + "\r\n") + "0\r\n\r\n";
    };
    // A request whose header fields (after the request line), with their line ends and the empty
    // line that ends them, are bytes long.
    auto headerOf = [](size_t bytes) {
        const std::string start = "X-Fill: ", end = "\r\n\r\n";
        return "GET / HTTP/1.0\r\n" + start + std::string(bytes - start.size() - end.size(), 'f') + end;
    };
    struct Case {
        const char* name;
        std::string request;
        int code;
    } cases[] = {
        {"a body of the cap's length", rawhttp::request("POST", "/bin", std::string(10, 'b')), 200},
        {"a body one past the cap", rawhttp::request("POST", "/bin", std::string(11, 'b')), 413},
        {"chunks to the cap", chunked(std::string(10, 'c')), 200},
        {"chunks one past the cap", chunked(std::string(11, 'c')), 413},
        {"header fields of the limit", headerOf(ROMaxRequestHeaderSize), 200},
        {"header fields one past the limit", headerOf(ROMaxRequestHeaderSize + 1), 431},
    };
    EchoServer s(limits);
    for (const Case& c : cases) {
        const int before = s.calls;
        auto r = rawhttp::exchange(s.server.port(), c.request);
        EXPECT_EQ(r.code, c.code) << c.name;
        EXPECT_EQ(s.calls - before, c.code == 200 ? 1 : 0) << c.name;
    }
}

// The memory of all requests: a request may hold all of it, not a byte more.
TEST(HttpServerCore, TheMemoryOfAllRequestsCanBeHeldWholeAndNotAByteMore) {
    auto limits = shortLimits();
    limits.maxHeld = 1 << 20;
    HttpServerCore server(
        [](const HttpServerRequest& req, HttpServerReply& reply) {
            // The body (its digits) is held already.
            ChargeRequestMemory(std::stoull(std::string(req.body)) - req.body.size());
            reply.body = "charged";
        },
        limits);
    server.start("127.0.0.1", 0);
    for (uint64_t bytes : {uint64_t(1) << 20, (uint64_t(1) << 20) + 1}) {
        auto r = rawhttp::exchange(server.port(), rawhttp::request("POST", "/", std::to_string(bytes)));
        EXPECT_EQ(r.code, bytes <= limits.maxHeld ? 200 : 503) << bytes;
    }
}

// Four addresses of one host hold every connection and open a new one as soon as one is closed: a
// friend's calls are served all the same, each in the place of a connection of the address holding
// the most, which is closed.
TEST(HttpServerCore, AFriendIsServedWhileManyAddressesOfOneHostHoldEveryConnection) {
    auto limits = shortLimits();
    limits.headerTimeout = 10s;
    limits.maxConnections = 8;
    limits.maxConnectionsPerAddress = 2;
    EchoServer s(limits);
    std::atomic<int> closed{0}; // held connections the server closed
    std::atomic<bool> stop{false};
    std::vector<std::thread> holders;
    ScopeExit stopHolders{[&] {
        stop = true;
        for (auto& t : holders)
            t.join();
    }};
    for (int i = 0; i < 8; ++i)
        holders.emplace_back([&, source = "127.0.0." + std::to_string(2 + i % 4)] {
            while (!stop) {
                try {
                    rawhttp::Socket held(s.server.port(), 100, source.c_str());
                    while (!stop)
                        if (held.closedByPeer()) {
                            ++closed;
                            break;
                        }
                } catch (const std::runtime_error&) {
                }
            }
        });
    for (int call = 0; call < 10; ++call) {
        ASSERT_TRUE(waitFor([&] { return s.server.liveConnections() == 8; })) << call;
        EXPECT_EQ(rawhttp::exchange(s.server.port(), rawhttp::request("POST", "/bin", "friend")).body, "friend")
            << call;
    }
    EXPECT_TRUE(waitFor([&] { return closed >= 10; })) << closed;
}

// A body that declares a gigabyte claims the room for what has come and a bounded look-ahead, not
// for its whole length; a second one fits beside it.
TEST(HttpServerCore, ADeclaredLengthClaimsOnlyALookAheadPastWhatHasCome) {
    servertest::ScratchFolder temp;
    auto limits = spillingLimits(temp);
    limits.freeSpace = [&](const std::string&) {
        return (uint64_t(4) << 30) - servertest::BytesOpenIn(temp.path);
    };
    EchoServer s(limits);
    const uint64_t before = TDiskClaims::Of(temp.path)->bytes.Claimed();
    const std::string head = "POST /bin HTTP/1.0\r\nContent-Length: 1073741824\r\n\r\n";
    rawhttp::Socket first(s.server.port()), second(s.server.port());
    const std::string piece(1 << 20, 'x');
    for (rawhttp::Socket* sock : {&first, &second}) {
        ASSERT_TRUE(sock->send(head));
        for (int i = 0; i < 3; ++i)
            ASSERT_TRUE(sock->send(piece));
    }
    ASSERT_TRUE(waitFor([&] { return servertest::BytesOpenIn(temp.path) >= (uint64_t(6) << 20); }));
    const uint64_t claimed = TDiskClaims::Of(temp.path)->bytes.Claimed() - before;
    EXPECT_GT(claimed, 0u);
    EXPECT_LE(claimed, 2 * kBodyLookAheadBytes);
    EXPECT_FALSE(first.closedNow());
    EXPECT_FALSE(second.closedNow());
}

// The order in which held connections give way, seen from their peers: with the cap full, each
// newcomer closes the slowest connection (by bytes a second since accepted; idle ones oldest first)
// of the source holding the most, and only that one; the newcomer's own source holding as many as
// any other, it is refused instead.
TEST(HttpServerCore, HeldConnectionsGiveWayInTheOrderOfTheRule) {
    auto limits = shortLimits();
    limits.headerTimeout = 20s;
    limits.idleTimeout = 20s;
    limits.maxConnections = 4;
    limits.maxConnectionsPerAddress = 4;
    EchoServer s(limits);
    std::map<std::string, std::unique_ptr<rawhttp::Socket>> held;
    // The names of the held connections the server has closed.
    auto closed = [&] {
        std::vector<std::string> out;
        for (auto& [name, sock] : held)
            if (sock->closedNow())
                out.push_back(name);
        return out;
    };
    // A connection from source that sends bytes of a header it never ends (none: it is idle), counted
    // live (in the place of another, when one gives way).
    auto hold = [&](const std::string& name, const char* source, size_t bytes,
                    bool inThePlaceOfAnother = false) {
        const size_t before = s.server.liveConnections();
        held[name] = std::make_unique<rawhttp::Socket>(s.server.port(), 2000, source);
        if (bytes > 0)
            ASSERT_TRUE(held[name]->send("POST /bin HTTP/1.0\r\nX-Fill: " + std::string(bytes, 'f')));
        if (inThePlaceOfAnother)
            ASSERT_TRUE(waitFor([&] { return !closed().empty(); })) << name;
        else
            ASSERT_TRUE(waitFor([&] { return s.server.liveConnections() > before; })) << name;
        std::this_thread::sleep_for(20ms); // accepted one after another
    };
    hold("a1", "127.0.0.2", 10);   // the slow one of the source holding two
    hold("a2", "127.0.0.2", 8000); // its fast one
    hold("b1", "127.0.0.3", 0);    // idle, the oldest of those holding one
    hold("c1", "127.0.0.4", 0);
    ASSERT_EQ(s.server.liveConnections(), 4u);
    std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(closed().empty());

    // The source holding the most gives way: its slower connection, not the slowest of all.
    hold("d1", "127.0.0.5", 0, true);
    EXPECT_EQ(closed(), std::vector<std::string>{"a1"});
    held.erase("a1");
    // All hold one now: the slowest of all gives way, of idle ones the oldest.
    hold("e1", "127.0.0.6", 0, true);
    EXPECT_EQ(closed(), std::vector<std::string>{"b1"});
    held.erase("b1");
    // A newcomer of a source that holds as many as any other finds none to give way.
    rawhttp::Socket refused(s.server.port(), 2000, "127.0.0.6");
    EXPECT_TRUE(refused.closedByPeer());
    EXPECT_TRUE(closed().empty());
    EXPECT_EQ(s.server.liveConnections(), 4u);
}
