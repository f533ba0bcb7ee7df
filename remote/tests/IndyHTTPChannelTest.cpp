/*
 * Drives a TROIndyHTTPChannel against a local TestHTTPServer whose handler lambda chooses each raw
 * reply. The tests check both the bytes the channel posts (request line, headers, body) and how it
 * reports replies, errors, time-outs and progress. The HTTPChannelTest fixture owns one channel
 * and one FakeMessage. pointAt must run before call so the channel targets the server's port, and
 * call reinitialises the message before each Dispatch. connections(), lastRequest() and requests()
 * let a test count connections and inspect exactly what was sent; several tests reuse one channel
 * across servers to show it stays usable after a failure.
 */
#include "FakeMessage.h"
#include "HTTPClient.h"
#include "TestHTTPServer.h"
#include "ZLib.h"
#include "uROBinaryMemoryStream.h"
#include "uROIndyHTTPChannel.h"
#include "uROIndySupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>

namespace {

using Clock = std::chrono::steady_clock;
using Reply = TestHTTPServer::Reply;

// A 200 reply; the optional headers string is handed to TestHTTPServer::reply unchanged, so a test
// can add Content-Encoding or Accept-Encoding lines.
Reply ok(const std::string& body, const std::string& headers = "") {
    return {TestHTTPServer::reply(200, "OK", body, headers)};
}

// Elapsed steady-clock milliseconds, used to bound how long a failing call took before it threw.
int64_t msSince(Clock::time_point t0) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
}

// A fresh channel and message for every test; SetUp runs InitROExceptions before each test body,
// ahead of any call that can throw.
struct HTTPChannelTest : ::testing::Test {
    void SetUp() override { InitROExceptions(); }
    // The stored settings of the client module's channel, pointed at the server.
    void pointAt(const TestHTTPServer& server) {
        // The path /bin matches the channel's default target, so only the host's port changes from
        // the default.
        channel.SetTargetURL("http://127.0.0.1:" + std::to_string(server.port()) + "/bin");
    }
    void call() {
        // The same service, interface and method names on every call; a Payload set by the test is
        // kept, and the posted body is "REQ:" followed by it.
        message.InitializeRequestMessage(&channel, "ROtvchat", "ROchat", "getmessage");
        channel.Dispatch(message);
    }
    TROIndyHTTPChannel channel;
    FakeMessage message;
};

// The header block up to and including the blank line; with no blank line find gives npos, npos +
// 4 wraps to 3, and only the first three characters come back.
std::string headOf(const std::string& request) {
    return request.substr(0, request.find("\r\n\r\n") + 4);
}

} // namespace

// Content-Length 9 is the length of "REQ:hello"; without keep-alive each call opens its own
// connection, so two calls make two, and the client is disconnected afterwards.
TEST_F(HTTPChannelTest, PostsHTTP10WithTheRemoteCallHeadersOnANewConnectionPerCall) {
    TestHTTPServer server([](const std::string&) { return ok("reply"); });
    pointAt(server);
    channel.SetTimeout(5000);
    call();
    EXPECT_EQ(message.Reply, "reply");
    // An exact match, so header order matters too; Accept-Encoding offers identity alone because
    // nothing has been learnt from the server yet.
    EXPECT_EQ(server.lastRequest(), "POST /bin HTTP/1.0\r\n"
                                    "Host: 127.0.0.1:" +
                                        std::to_string(server.port()) +
                                        "\r\n"
                                        "Content-Type: application/binary\r\n"
                                        "Content-Length: 9\r\n"
                                        "User-Agent: Remote Call SDK\r\n"
                                        "Accept-Encoding: identity\r\n"
                                        "\r\n"
                                        "REQ:hello");
    call();
    EXPECT_EQ(server.connections(), 2);
    EXPECT_FALSE(channel.IndyClient().Connected());
}

// Port 8099, a time-out of -1, no keep-alive, gzip off with a 4096-byte minimum, identity as the
// only accepted encoding, and the channel as its own transport object.
TEST_F(HTTPChannelTest, DefaultsAreThoseOfTheChannelClass) {
    EXPECT_EQ(channel.GetTargetURL(), "http://127.0.0.1:8099/bin");
    EXPECT_EQ(channel.GetUserAgent(), "Remote Call SDK");
    EXPECT_EQ(channel.Timeout(), -1);
    EXPECT_FALSE(channel.GetKeepAlive());
    EXPECT_FALSE(channel.AllowGzipEncoding);
    EXPECT_EQ(channel.MinSizeForGzipEncoding, 4096);
    EXPECT_EQ(channel.AcceptedEncodings(), TROHTTPAcceptEncodingModes{aemIdentity});
    EXPECT_EQ(channel.GetTransportObject(), static_cast<TROTransportChannel*>(&channel));
}

// status is captured by reference, so setting it to 200 after the failure changes the next reply
// without restarting the server.
TEST_F(HTTPChannelTest, StatusOtherThan2xxOr500IsAProtocolErrorAndTheChannelStaysUsable) {
    int status = 404;
    TestHTTPServer server([&](const std::string&) {
        return status == 200 ? ok("fine")
                             : Reply{TestHTTPServer::reply(status, "Not Found", "<html>404</html>")};
    });
    pointAt(server);
    try {
        call();
        FAIL();
    } catch (const EIdHTTPProtocolException& e) {
        EXPECT_EQ(e.ErrorCode, 404);
    }
    // A channel still busy after the exception would refuse the next call, so this is checked
    // before calling again.
    EXPECT_FALSE(channel.Busy());
    status = 200;
    call();
    EXPECT_EQ(message.Reply, "fine");
}

TEST_F(HTTPChannelTest, Status500BodyIsTheReplyByteForByte) {
    // The length 26 is given explicitly: "EXC:EROUnknownType:bad " is 23 bytes plus three raw
    // bytes, and a C-string constructor would stop at the embedded zero.
    std::string body("EXC:EROUnknownType:bad \x01\x00\xff", 26);
    TestHTTPServer server(
        [&](const std::string&) { return Reply{TestHTTPServer::reply(500, "Error", body)}; });
    pointAt(server);
    // A 500 is not a protocol error: its body, zero byte included, reaches the message as the
    // reply, and the call throws the EROUnknownType the body names.
    EXPECT_THROW(call(), EROUnknownType);
    EXPECT_EQ(message.Reply, body);
    EXPECT_FALSE(channel.IndyClient().Connected());
}

TEST_F(HTTPChannelTest, NetworkFailuresPropagateAndLeaveTheChannelReady) {
    // Nothing listens on closedPort, so the connect itself fails with ESocketError.
    channel.SetTargetURL("http://127.0.0.1:" + std::to_string(TestHTTPServer::closedPort()) + "/bin");
    EXPECT_THROW(call(), ESocketError);
    EXPECT_FALSE(channel.Busy());

    TestHTTPServer silent([](const std::string&) { return Reply{"", 0, true}; });
    pointAt(silent);
    // With 300 ms the call must end no sooner than about 290 ms and well before 2 s, so the
    // channel's own time-out is what stops it.
    channel.SetTimeout(300);
    auto t0 = Clock::now();
    EXPECT_THROW(call(), EReadTimeout);
    EXPECT_GE(msSince(t0), 290);
    EXPECT_LT(msSince(t0), 2000);
    EXPECT_FALSE(channel.Busy());

    // A body shorter than its Content-Length, a reply that is not HTTP, and a 5000-byte body above
    // the 4000-byte MaxReplySize set below; each is checked by exception class name.
    struct Case {
        std::string reply;
        std::string className;
    } cases[] = {
        {"HTTP/1.0 200 OK\r\nContent-Length: 50\r\n\r\ntruncated", "EConnClosedGracefully"},
        {"<html><body>not http</body></html>\r\n\r\n", "EHTTPClientError"},
        {"HTTP/1.0 200 OK\r\nContent-Length: 5000\r\n\r\n" + std::string(5000, 'x'), "EHTTPClientError"},
    };
    channel.IndyClient().MaxReplySize = 4000;
    for (const auto& k : cases) {
        // One server per case; k is captured by reference, which holds because the server lives
        // only inside this loop body.
        TestHTTPServer server([&](const std::string&) { return Reply{k.reply}; });
        pointAt(server);
        try {
            call();
            ADD_FAILURE() << k.reply;
        } catch (const Exception& e) {
            EXPECT_EQ(e.className(), k.className);
        }
        // Busy is cleared after every kind of failure, which the final successful call below
        // confirms.
        EXPECT_FALSE(channel.Busy());
    }
    TestHTTPServer good([](const std::string&) { return ok("again"); });
    pointAt(good);
    call();
    EXPECT_EQ(message.Reply, "again");
}

// The time-out bounds the whole call: a peer that trickles its reply a byte at a time, each well
// within the time-out, still fails the call once it has passed.
TEST_F(HTTPChannelTest, TimeoutIsADeadlineForTheWholeCall) {
    // 100 bytes sent one at a time 50 ms apart would take about 5 s; no single wait passes 50 ms,
    // yet the 500 ms deadline still ends the call near 500 ms.
    TestHTTPServer trickler([](const std::string&) {
        Reply r{TestHTTPServer::reply(200, "OK", std::string(100, 'x'))};
        r.pieceSize = 1;
        r.pieceDelayMs = 50;
        return r;
    });
    pointAt(trickler);
    channel.SetTimeout(500);
    auto t0 = Clock::now();
    EXPECT_THROW(call(), EReadTimeout);
    EXPECT_GE(msSince(t0), 490);
    EXPECT_LT(msSince(t0), 1500);
    EXPECT_FALSE(channel.Busy());
}

TEST_F(HTTPChannelTest, EmptyHostSendsNothing) {
    TestHTTPServer server([](const std::string&) { return ok("x"); });
    // The server is never pointed at: an empty target is refused before any connect, so it must
    // record zero connections.
    channel.SetTargetURL("");
    try {
        call();
        FAIL();
    } catch (const EROException& e) {
        EXPECT_EQ(e.Message, "Host must be set.");
    }
    EXPECT_EQ(server.connections(), 0);
    EXPECT_FALSE(channel.Busy());
}

TEST_F(HTTPChannelTest, ProgressReportsStartRunningCountAndDoneForEachDirection) {
    std::string reply(1000, 'r');
    TestHTTPServer server([&](const std::string&) { return ok(reply); });
    pointAt(server);
    message.Payload = std::string(996, 'q'); // 1000 bytes with "REQ:"
    std::vector<std::string> events;
    // Each event becomes "type/direction count of total", so the whole sequence is compared in one
    // expectation.
    channel.OnProgress = [&](TROTransportChannel* sender, TProgressType t, TProgressDirection d, int32_t n,
                             int32_t total) {
        EXPECT_EQ(sender, &channel);
        events.push_back(std::to_string(t) + "/" + std::to_string(d) + " " + std::to_string(n) + " of " +
                         std::to_string(total));
    };
    // Each direction reports start at 0, one running count and done, with a total of 1000 known in
    // advance for both request and reply.
    call();
    // ptStart 1, ptInProgress 2, ptDone 3; pdSending 1, pdReceiving 2.
    EXPECT_EQ(events, (std::vector<std::string>{"1/1 0 of 1000", "2/1 1000 of 1000", "3/1 1000 of 1000",
                                                "1/2 0 of 1000", "2/2 1000 of 1000", "3/2 1000 of 1000"}));
}

TEST_F(HTTPChannelTest, CallFromAProgressHandlerIsRefusedAsBusy) {
    TestHTTPServer server([](const std::string&) { return ok("outer"); });
    pointAt(server);
    std::vector<std::string> inner;
    int depth = 0; // a channel that let the inner call through would otherwise recurse for ever
    channel.OnProgress = [&](TROTransportChannel*, TProgressType t, TProgressDirection, int32_t, int32_t) {
        // Only start events at depth 0 try the nested Dispatch; sending and receiving each start
        // once, so two refusals are recorded while the server sees one connection.
        if (t != ptStart || depth > 0)
            return;
        ++depth;
        FakeMessage second;
        try {
            channel.Dispatch(second);
        } catch (const EROChannelBusy& e) {
            inner.push_back(e.Message);
        }
        --depth;
    };
    call();
    EXPECT_EQ(message.Reply, "outer");
    EXPECT_EQ(inner, (std::vector<std::string>(2, "Channel is busy. Try again later.")));
    EXPECT_EQ(server.connections(), 1);
}

// The progress object is driven directly, with no request. A WorkBegin size of 0 means unknown: no
// start event is reported, each Work reports its count as the total, and Total is still 0
// afterwards.
TEST(IndyProgress, WithoutAnnouncedSizeTheTotalFollowsTheLargestCount) {
    std::vector<std::string> events;
    TROIndyHTTPChannel channel;
    channel.OnProgress = [&](TROTransportChannel*, TProgressType t, TProgressDirection, int32_t n,
                             int32_t total) {
        events.push_back(std::to_string(t) + " " + std::to_string(n) + "/" + std::to_string(total));
    };
    TROIndyProgress p(&channel, nullptr);
    p.WorkBegin(TWorkMode::wmRead, 0);
    p.Work(TWorkMode::wmRead, 300);
    p.Work(TWorkMode::wmRead, 700);
    p.WorkEnd(TWorkMode::wmRead);
    EXPECT_EQ(events, (std::vector<std::string>{"2 300/300", "2 700/700", "3 700/700"}));
    EXPECT_EQ(p.Total, 0);

    events.clear();
    p.Filter = pdSending; // receiving is filtered out
    p.WorkBegin(TWorkMode::wmRead, 10);
    // Only the write begin passes the filter, reported as 0 of the announced 10.
    p.WorkBegin(TWorkMode::wmWrite, 10);
    EXPECT_EQ(events, (std::vector<std::string>{"1 0/10"}));
    p.Total = -2; // off
    // With Total at -2, Work events are not reported, so the count stays at one.
    p.Work(TWorkMode::wmWrite, 5);
    EXPECT_EQ(events.size(), 1u);
}

// Gzip not yet allowed: the request offers identity only, yet the reply's gzip body is still
// inflated and its Accept-Encoding teaches the channel that the server takes gzip.
TEST_F(HTTPChannelTest, GzipIsOfferedOnlyWhenAllowedAndGzipRepliesAreInflated) {
    std::string packed = ZCompressBytes("inflated reply", TZFormat::gzip);
    bool corrupt = false;
    TestHTTPServer server([&](const std::string&) {
        return ok(corrupt ? std::string("not gzip") : packed,
                  "Content-Encoding: gzip\r\nAccept-Encoding: gzip, identity\r\n");
    });
    pointAt(server);
    call();
    EXPECT_EQ(message.Reply, "inflated reply");
    EXPECT_TRUE(channel.LastReplyGzip());
    EXPECT_TRUE(channel.AcceptedEncodings().Contains(aemGZIP));
    EXPECT_NE(server.lastRequest().find("Accept-Encoding: identity\r\n"), std::string::npos);

    corrupt = true;
    call();
    EXPECT_EQ(message.Reply, "not gzip"); // kept as received

    // Once allowed, the request offers gzip and identity, but the body is sent uncompressed unless
    // that request is also marked gzip-permitted.
    channel.AllowGzipEncoding = true;
    message.Payload = std::string(5000, 'z');
    call(); // a binary message leaves gzip-permitted False: sent as it is
    EXPECT_EQ(headOf(server.lastRequest()).find("Content-Encoding"), std::string::npos);
    EXPECT_NE(server.lastRequest().find("Accept-Encoding: gzip, identity\r\n"), std::string::npos);
}

// The first call is what tells the channel the server takes gzip; after it, 4095 bytes go plain
// and 4096, the default MinSizeForGzipEncoding, go compressed.
TEST_F(HTTPChannelTest, GzipPermittedRequestIsCompressedFromTheMinimumSize) {
    TestHTTPServer server([&](const std::string&) { return ok("r", "Accept-Encoding: gzip\r\n"); });
    pointAt(server);
    channel.AllowGzipEncoding = true;
    call(); // learns that the server takes gzip
    for (int size : {4095, 4096}) {
        TROBinaryMemoryStream request(std::string(size, 'a')), response;
        // Marks the next request as gzip-permitted, before each dispatch; a Dispatch of a binary
        // message was shown above to leave it unmarked.
        channel.SetAllowGzipEncoding(true);
        channel.DispatchStreams(request, response);
        std::string head = headOf(server.lastRequest());
        std::string body = server.lastRequest().substr(head.size());
        if (size == 4095) {
            EXPECT_EQ(head.find("Content-Encoding"), std::string::npos);
            EXPECT_EQ(body.size(), 4095u);
        } else {
            EXPECT_NE(head.find("Content-Encoding: gzip\r\n"), std::string::npos);
            // The compressed body must inflate, within a 1 MiB limit, back to exactly the 4096
            // bytes sent.
            EXPECT_EQ(ZDecompressBytes(body, TZFormat::gzip, 1 << 20), std::string(4096, 'a'));
        }
    }
}

// Call 1 succeeds and teaches gzip, call 2 gets a 404, call 3 is its retry. OnFailure asks for a
// retry only on the first failure, so requests 1 and 2 are the failed post and its repeat, both
// gzip bodies of "REQ:" plus the payload.
TEST_F(HTTPChannelTest, ARetriedGzipRequestPostsTheSameBytesAgain) {
    int calls = 0;
    TestHTTPServer server([&](const std::string&) {
        // Learns gzip on the first call, fails the second, takes its retry.
        return ++calls == 2 ? Reply{TestHTTPServer::reply(404, "Not Found", "")}
                            : ok("r", "Accept-Encoding: gzip\r\n");
    });
    pointAt(server);
    channel.AllowGzipEncoding = true;
    call();
    int retries = 0;
    channel.OnFailure = [&](TROTransportChannel*, const std::exception&, bool& retry) {
        retry = ++retries == 1;
    };
    message.Payload = std::string(5000, 'p');
    // Initialised by hand instead of through call(), so SetAllowGzipEncoding can sit between
    // initialisation and Dispatch.
    message.InitializeRequestMessage(&channel, "ROtvchat", "ROchat", "getmessage");
    channel.SetAllowGzipEncoding(true);
    channel.Dispatch(message);
    EXPECT_EQ(retries, 1);
    ASSERT_EQ(server.requests().size(), 3u);
    for (size_t i : {1, 2}) {
        const std::string request = server.requests()[i];
        const std::string head = headOf(request);
        EXPECT_NE(head.find("Content-Encoding: gzip\r\n"), std::string::npos) << i;
        EXPECT_EQ(ZDecompressBytes(request.substr(head.size()), TZFormat::gzip, 1 << 20),
                  "REQ:" + message.Payload)
            << i;
    }
}

// With keep-alive on, both calls share one connection and go as HTTP/1.1 with Connection:
// keep-alive; turning it off makes the next call open a second connection as HTTP/1.0.
TEST_F(HTTPChannelTest, KeepAliveSendsHTTP11AndKeepsTheConnection) {
    TestHTTPServer server([](const std::string&) {
        return Reply{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", 0, false, true};
    });
    pointAt(server);
    channel.SetKeepAlive(true);
    call();
    call();
    EXPECT_EQ(server.connections(), 1);
    EXPECT_EQ(server.lastRequest().substr(0, 20), "POST /bin HTTP/1.1\r\n");
    EXPECT_NE(server.lastRequest().find("Connection: keep-alive\r\n"), std::string::npos);
    channel.SetKeepAlive(false);
    call();
    EXPECT_EQ(server.connections(), 2);
    EXPECT_EQ(server.lastRequest().substr(0, 20), "POST /bin HTTP/1.0\r\n");
}

TEST_F(HTTPChannelTest, CustomHeadersAreSentAndEmptyValuesRemoveThem) {
    TestHTTPServer server([](const std::string&) { return ok("x"); });
    pointAt(server);
    // A later empty value for the same name removes it from what is sent; lookup by name ignores
    // letter case, as "x-extra" shows.
    channel.SetHeaders("X-Extra", "one");
    channel.SetHeaders("X-Gone", "two");
    channel.SetHeaders("X-Gone", "");
    EXPECT_EQ(channel.GetHeaders("x-extra"), "one");
    call();
    EXPECT_NE(server.lastRequest().find("\r\nX-Extra: one\r\n"), std::string::npos);
    EXPECT_EQ(server.lastRequest().find("X-Gone"), std::string::npos);
}

TEST_F(HTTPChannelTest, TargetURLTakesHttpForAnyOtherScheme) {
    struct Case {
        const char* set;
        const char* reads;
    } cases[] = {
        {"10.0.0.5:8002/bin", "http://10.0.0.5:8002/bin"},
        {"HTTPS://host/bin", "http://host/bin"},
        {"https://host/bin", "https://host/bin"},
        {"superhttp://host:81/x", "http://host:81/x"},
        {"http://10.0.0.7:8002/bin", "http://10.0.0.7:8002/bin"},
    };
    for (const auto& k : cases) {
        channel.SetTargetURL(k.set);
        EXPECT_EQ(channel.GetTargetURL(), k.reads) << k.set;
    }
}

// Learnt encodings survive resetting the same URL, even padded with a space and a tab, and fall
// back to identity alone for another host.
TEST_F(HTTPChannelTest, TheSameTargetKeepsTheLearntEncodingsAnotherResetsThem) {
    TestHTTPServer server([](const std::string&) { return ok("x", "Accept-Encoding: gzip, identity\r\n"); });
    pointAt(server);
    call();
    ASSERT_TRUE(channel.AcceptedEncodings().Contains(aemGZIP));
    pointAt(server);
    channel.SetTargetURL(" " + channel.GetTargetURL() + "\t");
    EXPECT_TRUE(channel.AcceptedEncodings().Contains(aemGZIP));
    channel.SetTargetURL("http://127.0.0.2:1/bin");
    EXPECT_EQ(channel.AcceptedEncodings(), TROHTTPAcceptEncodingModes{aemIdentity});
}

// The handler answers PROBEDOK only when the body ends in PROBE; a locator on port 1 cannot
// connect, so probing it fails and disables it.
TEST_F(HTTPChannelTest, ProbeServerAsksForPROBEDOK) {
    TestHTTPServer server([](const std::string& request) {
        return ok(request.substr(request.size() - 5) == "PROBE" ? "PROBEDOK" : "other");
    });
    auto& locator = channel.ServerLocators().Add();
    locator.TargetUrl = "http://127.0.0.1:" + std::to_string(server.port()) + "/bin";
    EXPECT_TRUE(channel.ProbeServer(&locator));
    EXPECT_NE(server.lastRequest().find("\r\n\r\nPROBE"), std::string::npos);
    auto& gone = channel.ServerLocators().Add();
    gone.TargetUrl = "http://127.0.0.1:1/bin";
    EXPECT_FALSE(channel.ProbeServer(&gone));
    EXPECT_FALSE(gone.Enabled);
}

TEST_F(HTTPChannelTest, ProbingASilentServerStopsWithinTheChannelsTimeOut) {
    TestHTTPServer silent([](const std::string&) { return Reply{"", 0, true}; });
    channel.SetTimeout(300);
    channel.ServerLocators().Add().TargetUrl = "http://127.0.0.1:" + std::to_string(silent.port()) + "/bin";
    std::promise<void> probing;
    std::atomic<bool> first{true};
    // Probes repeat every 100 ms; exchange lets only the first one fulfil the promise, since a
    // second set_value on it would throw.
    channel.OnBeforeProbingServer = [&](TROTransportChannel*, TROServerLocator*) {
        if (first.exchange(false))
            probing.set_value();
    };
    channel.SetSynchronizedProbing(false);
    channel.SetProbeFrequency(100);
    channel.SetProbeServers(true);
    ASSERT_EQ(probing.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // Stopping waits for the probe under way, which gives up after the channel's time-out.
    auto stop = std::async(std::launch::async, [&] { channel.SetProbeServers(false); });
    // Stopping runs on another thread so a hang shows as a time-out here rather than blocking the
    // test.
    const bool stopped = stop.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    EXPECT_TRUE(stopped);
    if (!stopped)
        silent.stop(); // lets the probe end, so the test does
}

// The description is fetched with a GET on the target path and returned as a string stream holding
// the reply body.
TEST_F(HTTPChannelTest, ServiceDescriptionIsAGetOfTheTarget) {
    TestHTTPServer server([](const std::string&) { return ok("<xml/>"); });
    pointAt(server);
    std::unique_ptr<TStream> description;
    channel.GetServiceDescription(description);
    ASSERT_NE(description, nullptr);
    EXPECT_EQ(static_cast<TStringStream&>(*description).DataString(), "<xml/>");
    EXPECT_EQ(server.lastRequest().substr(0, 19), "GET /bin HTTP/1.0\r\n");
}

TEST_F(HTTPChannelTest, AssignTakesTheHTTPSettingsAndTheTimeout) {
    TROIndyHTTPChannel source;
    source.SetTargetURL("http://10.1.2.3:8002/bin");
    source.SetTimeout(777);
    source.SetKeepAlive(true);
    source.AllowGzipEncoding = true;
    source.MinSizeForGzipEncoding = 10;
    source.SetUserAgent("agent");
    source.DisableNagle = true;
    // Every setting listed, time-out and Nagle flag included, is copied from the source channel.
    channel.Assign(&source);
    EXPECT_EQ(channel.GetTargetURL(), "http://10.1.2.3:8002/bin");
    EXPECT_EQ(channel.Timeout(), 777);
    EXPECT_TRUE(channel.GetKeepAlive());
    EXPECT_TRUE(channel.AllowGzipEncoding);
    EXPECT_EQ(channel.MinSizeForGzipEncoding, 10);
    EXPECT_EQ(channel.GetUserAgent(), "agent");
    EXPECT_TRUE(channel.DisableNagle);
}
