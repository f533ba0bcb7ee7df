/*
 * Drives the HTTP client against local servers. Scripted replies come from the shared
 * TestHTTPServer, and raw loopback sockets are used where a test must control accepting, the
 * backlog or the receive buffer. The tests cover the exact request bytes for HTTP/1.0 and for
 * keep-alive HTTP/1.1, and bodies from memory, segment and file streams. They also cover status
 * handling, size and header limits, read, call and connect time-outs, cancellation through a
 * descriptor, progress events and a mapped body that shrinks while it is sent. After a failure,
 * and after any reply it does not keep the connection for, the client is expected to hold no
 * connection.
 */
#include "HTTPClient.h"
#include "FileMapping.h"
#include "TestHTTPServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <stdexcept>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// Copies the Size() bytes at Memory() into a string, so binary bodies compare byte for byte.
std::string text(TMemoryStream& m) {
    return std::string(reinterpret_cast<char*>(m.Memory()), size_t(m.Size()));
}

int64_t msSince(Clock::time_point t0) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
}

// Sets the headers that the expected request texts below rely on; a 2000 ms ReadTimeout bounds
// each wait for data.
struct Client : THTTPClient {
    explicit Client(int port) {
        Host = "127.0.0.1";
        Port = port;
        ReadTimeout = 2000;
        UserAgent = "Remote Call SDK";
        ContentType = "application/binary";
        AcceptEncoding = "identity";
    }
    // Posts body to /bin and returns the reply body; failures propagate as exceptions.
    std::string post(const std::string& body) {
        TStringStream in(body);
        TMemoryStream out;
        Post("/bin", in, out);
        return text(out);
    }
};

// A listening socket of 127.0.0.1 on a port of its own, with the given backlog; receiveBuffer > 0
// sets the buffer its connections read through.
int LoopbackListener(sockaddr_in& at, int backlog = 1, int receiveBuffer = 0) {
    // SO_RCVBUF is set on the listener before listen, so accepted connections start with that
    // buffer.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (receiveBuffer > 0)
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    // Port 0 in the zeroed address lets the kernel choose a free port; getsockname writes the
    // chosen port back into at.
    at = {};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof at;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || ::listen(fd, backlog) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &length) != 0)
        throw std::runtime_error(std::string("loopback listener: ") + std::strerror(errno));
    return fd;
}

TestHTTPServer::Reply ok(const std::string& body) {
    return {TestHTTPServer::reply(200, "OK", body)};
}

} // namespace

TEST(HTTPClient, PostSendsHTTP10WithTheGivenHeadersAndClosesTheConnection) {
    TestHTTPServer server([](const std::string&) { return ok("reply"); });
    Client c(server.port());
    EXPECT_EQ(c.post("hello"), "reply");
    EXPECT_EQ(server.lastRequest(), "POST /bin HTTP/1.0\r\n"
                                    "Host: 127.0.0.1:" +
                                        std::to_string(server.port()) +
                                        "\r\n"
                                        "Content-Type: application/binary\r\n"
                                        "Content-Length: 5\r\n"
                                        "User-Agent: Remote Call SDK\r\n"
                                        "Accept-Encoding: identity\r\n"
                                        "\r\n"
                                        "hello");
    // An HTTP/1.0 request closes after its reply, so the next post opens a second connection.
    EXPECT_FALSE(c.Connected());
    EXPECT_EQ(c.post(""), "reply");
    EXPECT_EQ(server.connections(), 2);
    EXPECT_EQ(c.ResponseCode(), 200);
    // ResponseText is the whole status line, not just the reason phrase.
    EXPECT_EQ(c.ResponseText(), "HTTP/1.0 200 OK");
}

TEST(HTTPClient, BodiesOfEveryKindOfStreamArriveWhole) {
    // Larger than a socket takes at once, so writes end part-way through pieces.
    std::string body(size_t(5) << 20, '\0');
    for (size_t i = 0; i < body.size(); ++i)
        body[i] = char(i % 253);
    // The piece stream holds the first 1000 bytes written into it and the rest as a shared stream,
    // so the body crosses a segment boundary.
    const std::string head = body.substr(0, 1000), rest = body.substr(1000);
    TestHTTPServer server([](const std::string&) { return ok("done"); });
    Client c(server.port());
    c.ReadTimeout = 20000; // the test server takes its time over megabytes (sanitizer builds)

    TStringStream inMemory(body);
    auto borrowed = std::make_shared<TMemoryStream>();
    borrowed->WriteBuffer(rest.data(), int64_t(rest.size()));
    TSegmentStream pieces;
    pieces.WriteBuffer(head.data(), int64_t(head.size()));
    pieces.AppendShared(borrowed);
    // The process id in the name keeps concurrent runs of this test on separate files.
    const auto path = std::filesystem::temp_directory_path() / ("corvane-post-" + std::to_string(getpid()));
    {
        TFileStream f(path.string(), fmCreate);
        f.WriteBuffer(body.data(), int64_t(body.size()));
    }
    TFileStream onDisk(path.string(), fmOpenRead);
    // The same client posts all three; each request must end with the whole body and announce 5
    // MiB, 5242880 bytes.
    for (TStream* in : std::initializer_list<TStream*>{&inMemory, &pieces, &onDisk}) {
        TMemoryStream out;
        c.Post("/bin", *in, out);
        EXPECT_EQ(text(out), "done") << in->className();
        const std::string request = server.lastRequest();
        ASSERT_GE(request.size(), body.size()) << in->className();
        EXPECT_TRUE(request.compare(request.size() - body.size(), body.size(), body) == 0) << in->className();
        EXPECT_NE(request.find("Content-Length: 5242880\r\n"), std::string::npos) << in->className();
    }
    std::filesystem::remove(path);
}

TEST(HTTPClient, ABodyOfManyPiecesArrivesWholeWhenWritesEndInsideThem) {
    // A server that takes the bytes slowly through a small buffer: each write of several pieces
    // ends part-way, in any of them.
    sockaddr_in at;
    // Backlog 1 and a 4096-byte receive buffer keep each of the client's writes short.
    const int listener = LoopbackListener(at, 1, 4096);

    std::string body(size_t(8) << 20, '\0');
    for (size_t i = 0; i < body.size(); ++i)
        body[i] = char((i * 7) % 251);
    std::string received;
    std::thread server([&] {
        const int c = ::accept(listener, nullptr, nullptr);
        std::string all;
        char buffer[8192];
        size_t headerEnd = std::string::npos;
        // Reads until the header end has been seen and the bytes after it reach the body's size,
        // or the peer stops; the 200 µs sleep after each read slows the drain.
        while (headerEnd == std::string::npos || all.size() < headerEnd + 4 + body.size()) {
            const ssize_t n = ::read(c, buffer, sizeof buffer);
            if (n <= 0)
                break;
            all.append(buffer, size_t(n));
            headerEnd = all.find("\r\n\r\n");
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        if (headerEnd != std::string::npos)
            received = all.substr(headerEnd + 4);
        // Replies only after the whole body has arrived, then closes.
        const std::string reply = TestHTTPServer::reply(200, "OK", "done");
        (void)!::write(c, reply.data(), reply.size());
        ::close(c);
    });

    TSegmentStream many;
    // Sizes cycle through this list, 300721 bytes a round, so one-byte, odd-sized and 64 KiB or
    // 128 KiB pieces alternate over the 8 MiB body; the last piece is cut to what remains.
    const size_t sizes[] = {1, 4093, 17, 131072, 99999, 3, 65536};
    for (size_t from = 0, k = 0; from < body.size(); ++k) {
        const size_t n = std::min(sizes[k % std::size(sizes)], body.size() - from);
        auto piece = std::make_shared<TMemoryStream>();
        piece->WriteBuffer(body.data() + from, int64_t(n));
        many.AppendShared(piece);
        from += n;
    }
    Client c(ntohs(at.sin_port));
    c.ReadTimeout = 20000;
    TMemoryStream out;
    c.Post("/bin", many, out);
    // Joined before the checks so that received is complete.
    server.join();
    ::close(listener);
    EXPECT_EQ(text(out), "done");
    EXPECT_TRUE(received == body) << "received " << received.size() << " of " << body.size() << " bytes";
}

TEST(HTTPClient, KeepAliveSendsHTTP11AndReusesTheConnection) {
    TestHTTPServer server([](const std::string&) {
        return TestHTTPServer::Reply{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", 0, false, true};
    });
    Client c(server.port());
    c.KeepAlive = true;
    c.UserAgent.clear();
    c.ContentType.clear();
    c.AcceptEncoding.clear();
    // Empty values are left out, as are the cleared standard headers: the expected request has
    // only Host, Content-Length, Connection and X-One.
    c.CustomHeaders = {{"X-One", "1"}, {"X-Empty", ""}};
    EXPECT_EQ(c.post("a"), "ok");
    EXPECT_TRUE(c.Connected());
    EXPECT_EQ(c.post("b"), "ok");
    // Both keep-alive posts share one connection; with KeepAlive off, the next post opens a second
    // connection and closes it.
    EXPECT_EQ(server.connections(), 1);
    EXPECT_EQ(server.lastRequest(),
              "POST /bin HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) +
                  "\r\nContent-Length: 1\r\nConnection: keep-alive\r\nX-One: 1\r\n\r\nb");
    c.KeepAlive = false;
    EXPECT_EQ(c.post("c"), "ok");
    EXPECT_EQ(server.connections(), 2);
    EXPECT_FALSE(c.Connected());
}

TEST(HTTPClient, BytesAfterAKeptReplyAreNeverReadAsTheNextReply) {
    const std::string first = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
    const std::string extra = "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nevil";
    struct Case {
        const char* name;
        int extraDelayMs; // the extra bytes come with the reply, or after it
    } cases[] = {{"WithTheReply", 0}, {"AfterTheReply", 50}};
    for (const auto& k : cases) {
        TestHTTPServer server([&](const std::string&) {
            TestHTTPServer::Reply r{first + extra, 0, false, true};
            // The reply goes out in two pieces, the real reply and then an unrequested second one,
            // sent together or 50 ms apart.
            r.pieceSize = first.size();
            r.pieceDelayMs = k.extraDelayMs;
            return r;
        });
        Client c(server.port());
        c.KeepAlive = true;
        EXPECT_EQ(c.post("a"), "ok") << k.name;
        // The pause lets the delayed extra bytes arrive before the next post.
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        EXPECT_EQ(c.post("b"), "ok") << k.name;
        // Two connections: the client drops the one that carried surplus bytes and gets "b"
        // answered on a new one, never with "evil".
        EXPECT_EQ(server.connections(), 2) << k.name;
    }
}

TEST(HTTPClient, KeptConnectionClosedByTheServerIsReplacedByANewOne) {
    TestHTTPServer server([](const std::string&) { return ok("ok"); }); // HTTP/1.0 reply, then close
    Client c(server.port());
    c.KeepAlive = true;
    EXPECT_EQ(c.post("a"), "ok");
    // The server closes after each reply, so the kept connection is dead by this post and a new
    // connection serves it.
    EXPECT_EQ(c.post("b"), "ok");
    EXPECT_EQ(server.connections(), 2);
}

TEST(HTTPClient, StatusDecidesBetweenReplyAndProtocolError) {
    struct Case {
        std::string reply;
        int error; // 0: the body is the reply
        std::string body;
    } cases[] = {
        {TestHTTPServer::reply(200, "OK", "abc"), 0, "abc"},
        {TestHTTPServer::reply(201, "Created", "x"), 0, "x"},
        {"HTTP/1.0 204 No Content\r\n\r\n", 0, ""},
        {"HTTP/1.0 200 OK\r\n\r\nclose-delimited", 0, "close-delimited"},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n", 0, "abcde"},
        {"HTTP/1.1 100 Continue\r\n\r\n" + TestHTTPServer::reply(200, "OK", "after"), 0, "after"},
        {TestHTTPServer::reply(404, "Not Found", "<html>no</html>"), 404, "<html>no</html>"},
        {TestHTTPServer::reply(500, "Internal Server Error", "RO107..."), 500, "RO107..."},
        {TestHTTPServer::reply(302, "Found", "", "Location: /x\r\n"), 302, ""},
    };
    // Each case gets its own server. 2xx replies fill out, 1xx interim replies are skipped and
    // chunked bodies are decoded. Any other status raises, with the body as ErrorMessage and out
    // left empty.
    for (const auto& k : cases) {
        TestHTTPServer server([&](const std::string&) { return TestHTTPServer::Reply{k.reply}; });
        Client c(server.port());
        TStringStream in("q");
        TMemoryStream out;
        try {
            c.Post("/bin", in, out);
            EXPECT_EQ(k.error, 0) << k.reply;
            EXPECT_EQ(text(out), k.body);
        } catch (const EIdHTTPProtocolException& e) {
            EXPECT_EQ(e.ErrorCode, k.error) << k.reply;
            EXPECT_EQ(e.ErrorMessage, k.body);
            EXPECT_EQ(out.Size(), 0);
            EXPECT_EQ(c.ResponseCode(), k.error);
        }
        // Every case ends with no open connection, whether the post succeeded or not.
        EXPECT_FALSE(c.Connected());
    }
}

TEST(HTTPClient, ProtocolErrorTextIsTheStatusLine) {
    TestHTTPServer server([](const std::string&) {
        return TestHTTPServer::Reply{TestHTTPServer::reply(404, "Not Found", "")};
    });
    Client c(server.port());
    try {
        c.post("q");
        FAIL();
    } catch (const EIdHTTPProtocolException& e) {
        // what() is the status line as received.
        EXPECT_STREQ(e.what(), "HTTP/1.0 404 Not Found");
    }
}

TEST(HTTPClient, BadRepliesRaiseAndCloseTheConnection) {
    struct Case {
        const char* name;
        std::string reply;
        int64_t cap;
        std::string className;
        std::string text;
    } cases[] = {
        {"truncated body", "HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\nonly ten..", kMaxMessageBytes,
         "EConnClosedGracefully", "Connection closed gracefully."},
        {"nothing at all", "", kMaxMessageBytes, "EConnClosedGracefully", "Connection closed gracefully."},
        {"truncated header", "HTTP/1.0 200 OK\r\nContent-Le", kMaxMessageBytes, "EConnClosedGracefully",
         "Connection closed gracefully."},
        {"announced too large", TestHTTPServer::reply(200, "OK", std::string(2000, 'x')), 1000,
         "EHTTPClientError", "HTTP reply too large"},
        {"grows too large", "HTTP/1.0 200 OK\r\n\r\n" + std::string(2000, 'x'), 1000, "EHTTPClientError",
         "HTTP reply too large"},
        {"error page too large", TestHTTPServer::reply(500, "Error", std::string(2000, 'x')), 1000,
         "EHTTPClientError", "HTTP reply too large"},
        {"no HTTP", "<html>hello</html>\r\n\r\n", kMaxMessageBytes, "EHTTPClientError", ""},
    };
    // With MaxReplySize 1000, a 2000-byte body fails whether announced by Content-Length or
    // reached while reading; error pages are capped too. An empty expected text means only the
    // class is checked.
    for (const auto& k : cases) {
        TestHTTPServer server([&](const std::string&) { return TestHTTPServer::Reply{k.reply}; });
        Client c(server.port());
        c.MaxReplySize = k.cap;
        try {
            c.post("q");
            ADD_FAILURE() << k.name;
        } catch (const Exception& e) {
            EXPECT_EQ(e.className(), k.className) << k.name;
            if (!k.text.empty()) {
                EXPECT_EQ(e.Message, k.text) << k.name;
            }
        }
        EXPECT_FALSE(c.Connected());
    }
}

TEST(HTTPClient, SilentServerFailsWithReadTimeoutWithinBounds) {
    TestHTTPServer server([](const std::string&) { return TestHTTPServer::Reply{"", 0, true}; });
    Client c(server.port());
    c.ReadTimeout = 300;
    auto t0 = Clock::now();
    EXPECT_THROW(c.post("q"), EReadTimeout);
    auto ms = msSince(t0);
    // 290 rather than 300 allows for timer granularity; under 2000 shows the wait ended near the
    // time-out.
    EXPECT_GE(ms, 290);
    EXPECT_LT(ms, 2000);
    EXPECT_FALSE(c.Connected());
}

// A request that waits on a silent server ends as soon as its cancel descriptor becomes readable,
// long before its time-outs.
TEST(HTTPClient, ACancelDescriptorEndsTheRequestUnderWay) {
    TestHTTPServer server([](const std::string&) { return TestHTTPServer::Reply{"", 0, true}; });
    Client c(server.port());
    c.ReadTimeout = 20000;
    int cancel[2];
    ASSERT_EQ(::pipe(cancel), 0);
    // The client watches the read end of a pipe; the byte written after 200 ms makes it readable.
    c.CancelFd = cancel[0];
    std::thread later([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        [[maybe_unused]] auto n = ::write(cancel[1], "x", 1);
    });
    auto t0 = Clock::now();
    EXPECT_THROW(c.post("q"), ECallCancelled);
    EXPECT_LT(msSince(t0), 2000);
    EXPECT_FALSE(c.Connected());
    later.join();
    EXPECT_THROW(c.post("q"), ECallCancelled) << "it stays readable: no new request waits";
    ::close(cancel[0]);
    ::close(cancel[1]);
}

TEST(HTTPClient, ReadTimeoutIsReArmedForEveryRead) {
    // 8 pieces 150 ms apart: 1.2 s in all, never 400 ms without data.
    std::string reply = TestHTTPServer::reply(200, "OK", "0123456789abcdefghijklmnopqrstuv");
    TestHTTPServer server([&](const std::string&) {
        TestHTTPServer::Reply r{reply};
        // Rounding up splits the reply into 8 pieces, each 150 ms after the last, under the 400 ms
        // read time-out.
        r.pieceSize = (reply.size() + 7) / 8;
        r.pieceDelayMs = 150;
        return r;
    });
    Client c(server.port());
    c.ReadTimeout = 400;
    EXPECT_EQ(c.post("q"), "0123456789abcdefghijklmnopqrstuv");
}

// A peer that trickles: every piece comes within the read time-out, yet the request ends at its
// deadline. Interim replies count against the deadline and their number is bounded.
TEST(HTTPClient, CallTimeoutEndsTheWholeRequest) {
    const std::string body = TestHTTPServer::reply(200, "OK", std::string(200, 'x'));
    const std::string interim = "HTTP/1.1 100 Continue\r\n\r\n";
    std::string many, eight;
    // eight holds exactly MaxInterimReplies interim replies, and many holds one more.
    for (int i = 0; i < THTTPClient::MaxInterimReplies; ++i)
        eight += interim;
    many = eight + interim;
    struct Case {
        const char* name;
        std::string bytes;
        size_t pieceSize;
        int pieceDelayMs;
        const char* failure; // nullptr: the reply arrives
    } cases[] = {
        {"TrickledReply", body, 1, 100, "EReadTimeout"},
        {"TrickledInterimReplies", many + many + body, interim.size(), 150, "EReadTimeout"},
        {"TooManyInterimReplies", many + body, 0, 0, "EHTTPClientError"},
        {"InterimRepliesWithinTheBound", eight + body, 0, 0, nullptr},
    };
    // TrickledReply would take over 20 s at one byte per 100 ms, and TrickledInterimReplies sends
    // an interim reply every 150 ms, so the 700 ms deadline ends both with EReadTimeout. Without
    // delays, one interim reply too many raises EHTTPClientError, while the bound itself passes.
    for (const auto& k : cases) {
        TestHTTPServer server([&](const std::string&) {
            TestHTTPServer::Reply r{k.bytes};
            r.pieceSize = k.pieceSize;
            r.pieceDelayMs = k.pieceDelayMs;
            return r;
        });
        Client c(server.port());
        c.ReadTimeout = 400;
        c.CallTimeout = 700;
        auto t0 = Clock::now();
        try {
            EXPECT_EQ(c.post("q"), std::string(200, 'x')) << k.name;
            EXPECT_EQ(k.failure, nullptr) << k.name;
        } catch (const Exception& e) {
            ASSERT_NE(k.failure, nullptr) << k.name << ": " << e.what();
            EXPECT_EQ(e.className(), std::string(k.failure)) << k.name;
        }
        // Every case ends well under 1700 ms, and the delayed ones last at least to the 700 ms
        // deadline, less 10 ms of slack.
        EXPECT_LT(msSince(t0), 1700) << k.name;
        if (k.pieceDelayMs) {
            EXPECT_GE(msSince(t0), 690) << k.name;
        }
        EXPECT_FALSE(c.Connected()) << k.name;
    }
}

TEST(HTTPClient, RefusedConnectionRaisesSocketError) {
    // No server listens on closedPort, so the connect is refused and LastError carries
    // ECONNREFUSED.
    Client c(TestHTTPServer::closedPort());
    try {
        c.post("q");
        FAIL();
    } catch (const ESocketError& e) {
        EXPECT_STREQ(e.className(), "ESocketError");
        EXPECT_EQ(e.LastError, ECONNREFUSED);
    }
    EXPECT_FALSE(c.Connected());
}

TEST(HTTPClient, ConnectTimeoutIsTheReadTimeoutCappedAt3000) {
    // The connect time-out is the read time-out up to 3000 ms; zero or negative read time-outs get
    // 3000.
    EXPECT_EQ(THTTPClient::ConnectTimeoutFor(500), 500);
    EXPECT_EQ(THTTPClient::ConnectTimeoutFor(3000), 3000);
    EXPECT_EQ(THTTPClient::ConnectTimeoutFor(20000), 3000);
    EXPECT_EQ(THTTPClient::ConnectTimeoutFor(-1), 3000);
    EXPECT_EQ(THTTPClient::ConnectTimeoutFor(0), 3000);
}

TEST(HTTPClient, ConnectToAFullBacklogTimesOut) {
    // A listener that never accepts: once its queue is full, further connection attempts hang.
    sockaddr_in a;
    // Backlog 0 plus four non-blocking connects that are never accepted fill the queue, so the
    // client's connect gets no answer.
    const int fd = LoopbackListener(a, 0);
    std::vector<int> fillers;
    for (int i = 0; i < 4; ++i) {
        int f = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        ::connect(f, reinterpret_cast<sockaddr*>(&a), sizeof a);
        fillers.push_back(f);
    }
    Client c(ntohs(a.sin_port));
    // A 300 ms read time-out gives a 300 ms connect time-out.
    c.ReadTimeout = 300;
    auto t0 = Clock::now();
    EXPECT_THROW(c.post("q"), EConnectTimeout);
    auto ms = msSince(t0);
    EXPECT_GE(ms, 290);
    EXPECT_LT(ms, 2000);
    // A call deadline shorter than the connect time-out ends the connect attempt.
    c.ReadTimeout = 20000;
    // The connect time-out is now 3000 ms, but the 300 ms call deadline ends the attempt first.
    c.CallTimeout = 300;
    t0 = Clock::now();
    EXPECT_THROW(c.post("q"), EConnectTimeout);
    ms = msSince(t0);
    EXPECT_GE(ms, 290);
    EXPECT_LT(ms, 2000);
    for (int f : fillers)
        ::close(f);
    ::close(fd);
}

TEST(HTTPClient, WorkEventsBeginCountAndEndEachDirection) {
    std::string big(40000, 'r');
    TestHTTPServer server([&](const std::string&) { return ok(big); });
    Client c(server.port());
    std::vector<std::string> events;
    // Event texts start with "write " (6 characters) or "read "; substr(6) below strips "write "
    // to get the count.
    auto name = [](TWorkMode m) {
        return m == TWorkMode::wmRead ? std::string("read ") : std::string("write ");
    };
    c.OnWorkBegin = [&](TWorkMode m, int64_t n) { events.push_back(name(m) + "begin " + std::to_string(n)); };
    c.OnWork = [&](TWorkMode m, int64_t n) { events.push_back(name(m) + std::to_string(n)); };
    c.OnWorkEnd = [&](TWorkMode m) { events.push_back(name(m) + "end"); };
    EXPECT_EQ(c.post(std::string(40000, 'w')), big);
    // Counts grow with each write the socket takes, up to the whole body.
    auto writeEnd = std::find(events.begin(), events.end(), "write end");
    ASSERT_NE(writeEnd, events.end());
    // end is the index of "write end"; before it come "write begin" and the growing counts, the
    // last of which is 40000.
    const size_t end = size_t(writeEnd - events.begin());
    ASSERT_GE(end, 2u);
    ASSERT_GE(events.size(), end + 4);
    EXPECT_EQ(events[0], "write begin 40000");
    for (size_t i = 2; i < end; ++i)
        EXPECT_LT(std::stoll(events[i - 1].substr(6)), std::stoll(events[i].substr(6))) << events[i];
    EXPECT_EQ(events[end - 1], "write 40000");
    // Reading begins right after writing ends, announcing the 40000-byte Content-Length, and its
    // last count before "read end" is the whole body.
    EXPECT_EQ(events[end + 1], "read begin 40000");
    EXPECT_EQ(events[events.size() - 2], "read 40000");
    EXPECT_EQ(events.back(), "read end");
}

TEST(HTTPClient, WorkEndsAlsoWhenTheReadFails) {
    TestHTTPServer server([](const std::string&) {
        return TestHTTPServer::Reply{"HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\nabc"};
    });
    Client c(server.port());
    std::vector<std::string> events;
    // Only begin and end are hooked, so the list holds no counts.
    c.OnWorkBegin = [&](TWorkMode m, int64_t n) { events.push_back("begin " + std::to_string(n)); };
    c.OnWorkEnd = [&](TWorkMode m) { events.push_back(m == TWorkMode::wmRead ? "read end" : "write end"); };
    EXPECT_THROW(c.post("q"), EConnClosedGracefully);
    // Writing begins with the 1-byte body "q"; reading begins with the announced 10 bytes and
    // still ends though only 3 of them arrive.
    EXPECT_EQ(events, (std::vector<std::string>{"begin 1", "write end", "begin 10", "read end"}));
}

TEST(HTTPClient, ReplyHeadersAreReadable) {
    TestHTTPServer server([](const std::string&) {
        return TestHTTPServer::Reply{
            TestHTTPServer::reply(200, "OK", "x", "Accept-Encoding: gzip, identity\r\n")};
    });
    Client c(server.port());
    c.post("q");
    // Header names match without regard to case, and a missing header reads as empty.
    EXPECT_EQ(c.ResponseHeader("accept-encoding"), "gzip, identity");
    EXPECT_EQ(c.ResponseHeader("Content-Encoding"), "");
}

TEST(HTTPClient, GetSendsNoBody) {
    TestHTTPServer server([](const std::string&) { return ok("desc"); });
    Client c(server.port());
    TMemoryStream out;
    c.Get("/bin", out);
    EXPECT_EQ(text(out), "desc");
    EXPECT_EQ(server.lastRequest().substr(0, 20), "GET /bin HTTP/1.0\r\nH");
    // A GET carries neither a body nor Content-Length.
    EXPECT_EQ(server.lastRequest().find("Content-Length"), std::string::npos);
}

// A file mapped for sending that another program shrinks while it goes out: the post fails as a
// broken connection does, and the program lives on (the kernel, not the program, touches the
// pages that are gone).
TEST(HTTPClient, AMappedFileThatShrinksWhileItIsSentFailsThePostWithoutACrash) {
    const std::string path = (std::filesystem::temp_directory_path() /
                              ("corvane-shrinking-" + std::to_string(::getpid()) + ".bin"))
                                 .string();
    {
        TFileStream f(path, fmCreate);
        // 64 pieces of 1 MiB make a 64 MiB file, far more than the socket buffers take while the
        // peer is not reading.
        const std::string piece(1 << 20, 's');
        for (int i = 0; i < 64; ++i)
            f.WriteBuffer(piece.data(), int64_t(piece.size()));
    }
    sockaddr_in a;
    const int listener = LoopbackListener(a);
    std::atomic<bool> shrunk{false};
    std::thread peer([&] {
        const int s = ::accept(listener, nullptr, nullptr);
        // The peer accepts but reads nothing until the file is cut, so sending stalls with most of
        // the body unsent; it then drains until the client stops.
        while (!shrunk)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        char scrap[65536];
        while (::read(s, scrap, sizeof scrap) > 0) {
        }
        ::close(s);
    });
    {
        TFileMapping mapped(path);
        ASSERT_TRUE(mapped.mapped());
        TMemoryStream body;
        body.BorrowMemory(mapped.data(), mapped.size());
        Client c(ntohs(a.sin_port));
        c.ReadTimeout = 5000;
        c.OnWork = [&](TWorkMode mode, int64_t sent) {
            // At the first write progress, the file is truncated to 0 bytes once with the shell's
            // truncate.
            if (mode == TWorkMode::wmWrite && sent > 0 && !shrunk) {
                EXPECT_EQ(std::system(("truncate -s 0 " + path).c_str()), 0);
                shrunk = true; // the peer reads on, so the rest goes out from the pages that are gone
            }
        };
        TMemoryStream reply;
        EXPECT_THROW(c.Post("/bin", body, reply), ESocketError);
        EXPECT_TRUE(shrunk);
    }
    peer.join();
    ::close(listener);
    std::filesystem::remove(path);
}

// Each bound of a reply, at it and one past it: its header fields (after the status line, with
// their line ends and the empty line that ends them) and its body.
TEST(HTTPClient, EachBoundOfAReplyHoldsAtItAndFailsOnePast) {
    // Builds a reply whose header fields, from after the status line through the blank line, are
    // exactly bytes long: a 27-byte start, 'f' padding and the 4-byte end, then a 2-byte body.
    auto fieldsOf = [](size_t bytes) {
        const std::string start = "Content-Length: 2\r\nX-Fill: ", end = "\r\n\r\n";
        return "HTTP/1.0 200 OK\r\n" + start + std::string(bytes - start.size() - end.size(), 'f') + end +
               "ok";
    };
    struct Case {
        const char* name;
        std::string reply;
        bool fails;
    } cases[] = {
        {"header fields of the limit", fieldsOf(kMaxHeaderBytes), false},
        {"header fields one past the limit", fieldsOf(kMaxHeaderBytes + 1), true},
        {"a body of the largest size", TestHTTPServer::reply(200, "OK", std::string(1000, 'b')), false},
        {"a body one past the largest size", TestHTTPServer::reply(200, "OK", std::string(1001, 'b')), true},
    };
    for (const Case& c : cases) {
        TestHTTPServer server([&](const std::string&) { return TestHTTPServer::Reply{c.reply}; });
        Client client(server.port());
        // The body cap is 1000 bytes, so 1000 holds and 1001 fails; kMaxHeaderBytes bounds the
        // header fields on its own.
        client.MaxReplySize = 1000;
        bool failed = false;
        try {
            client.post("q");
        } catch (const EHTTPClientError&) {
            failed = true;
        }
        EXPECT_EQ(failed, c.fails) << c.name;
    }
}
