// The client side with the real binary message: proxy -> message -> HTTP channel -> a tiny test
// server that answers with binary messages of its own making.
#include "HTTPClient.h"
#include "TestHTTPServer.h"
#include "TypInfo.h"
#include "ZLib.h"
#include "uROBinMessage.h"
#include "uROIndyHTTPChannel.h"
#include "uROProxy.h"

#include <gtest/gtest.h>

namespace {

using Reply = TestHTTPServer::Reply;

// Sizes the string to the whole stream and rewinds to 0 before reading, so the result holds every
// byte whatever the stream's position was.
std::string contents(TStream& s) {
    std::string r(size_t(s.Size()), '\0');
    s.SetPosition(0);
    s.ReadBuffer(r.data(), int64_t(r.size()));
    return r;
}

// The HTTP body is everything after the first blank line, which ends the header.
std::string bodyOf(const std::string& request) {
    return request.substr(request.find("\r\n\r\n") + 4);
}

// A one-operation proxy as a generated one is written.
class ChatProxy : public TROProxy {
  public:
    using TROProxy::TROProxy;
    // The first lambda writes msg as a UTF-8 string into the outgoing message; the second reads
    // Result from the reply into result, which is then returned.
    std::string getmessage(const std::string& msg) {
        std::string result;
        Call(
            "ROtvchat", "getmessage", [&](IROMessage& m) { m.Write("msg", &TypeInfo_UTF8String, &msg, {}); },
            [&](IROMessage& m) { m.Read("Result", &TypeInfo_UTF8String, &result, {}); });
        return result;
    }

  protected:
    // The interface name the request carries; the first test checks that the server read "ROchat".
    std::string DoGetInterfaceName() override { return "ROchat"; }
};

// What a server sends back: a response holding Result, or an exception message.
std::string responseBytes(const std::string& result, const TGUID& clientID) {
    TROBinMessage m;
    // The reply takes the request's client ID, which readRequest hands each handler.
    m.SetClientID(clientID);
    m.InitializeResponseMessage(nullptr, "ROtvchat", "ROchat", "getmessageResponse");
    m.Write("Result", &TypeInfo_UTF8String, &result, {});
    m.Finalize();
    TMemoryStream s;
    m.WriteToStream(s);
    return contents(s);
}

// The body a failing server sends: the exception written in the binary message's error form, used
// by the status 500 tests.
std::string exceptionBytes(const std::exception& e) {
    TROBinMessage m;
    TMemoryStream s;
    m.WriteException(s, e);
    return contents(s);
}

// The request as the server reads it.
struct Request {
    std::string interfaceName, messageName, msg;
    TGUID clientID;
};

// On the server's thread: a request it cannot read fails the test there and gets an empty
// request back, so that the call goes on and the test reports instead of ending the process.
Request readRequest(const std::string& httpRequest) {
    // Value-initialized, so a request that fails to read yields empty names, an empty text and an
    // empty ID.
    Request r{};
    try {
        TROBinMessage m;
        TROBinaryMemoryStream body(bodyOf(httpRequest));
        m.ReadFromStream(body);
        // The names and ID are stored before msg is read, so a failure reading msg still leaves
        // them in r.
        r = Request{m.GetInterfaceName(), m.GetMessageName(), {}, m.GetClientID()};
        m.Read("msg", &TypeInfo_UTF8String, &r.msg, {});
    } catch (const std::exception& e) {
        ADD_FAILURE() << "the server could not read the request: " << e.what();
    }
    return r;
}

struct BinOverHTTP : ::testing::Test {
    void SetUp() override {
        InitROExceptions();
        message.UseCompression = false; // the client module's stored setting
        // Bounds each call, so a server that never answers fails the test instead of hanging it.
        channel.SetTimeout(5000);
    }
    void pointAt(const TestHTTPServer& server) {
        channel.SetTargetURL("http://127.0.0.1:" + std::to_string(server.port()) + "/bin");
    }
    TROBinMessage message;
    TROIndyHTTPChannel channel;
};

} // namespace

TEST_F(BinOverHTTP, ProxyCallPostsTheBinaryRequestAndReadsTheResult) {
    // The handler answers "got " plus the text it read, so the call's result shows the argument
    // crossed in both directions.
    TestHTTPServer server([](const std::string& request) {
        Request r = readRequest(request);
        return Reply{TestHTTPServer::reply(200, "OK", responseBytes("got " + r.msg, r.clientID))};
    });
    pointAt(server);
    ChatProxy proxy(message, channel);
    EXPECT_EQ(proxy.getmessage("你好"), "got 你好");

    std::string request = server.lastRequest();
    std::string body = bodyOf(request);
    Request r = readRequest(request);
    EXPECT_EQ(r.interfaceName, "ROchat");
    EXPECT_EQ(r.messageName, "getmessage");
    EXPECT_EQ(r.msg, "你好");
    // The binary message's bytes begin with "RO107".
    EXPECT_EQ(body.substr(0, 5), "RO107");
    // Everything before the body must be exactly this header: an HTTP/1.0 POST to /bin, these
    // headers in this order, and a Content-Length equal to the body's size.
    EXPECT_EQ(request.substr(0, request.size() - body.size()),
              "POST /bin HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(server.port()) +
                  "\r\nContent-Type: application/binary\r\nContent-Length: " + std::to_string(body.size()) +
                  "\r\nUser-Agent: Remote Call SDK\r\nAccept-Encoding: identity\r\n\r\n");
    // After a call the message holds no stream and the channel is free; the failure tests check
    // the same.
    EXPECT_EQ(message.GetStream(), nullptr); // released after the call
    EXPECT_FALSE(channel.Busy());
}

// An exception class the client knows comes back as itself, its text prefixed with the server
// notice.
TEST_F(BinOverHTTP, Status500WithAnExceptionMessageRaisesItWithTheServerPrefix) {
    TestHTTPServer server([](const std::string&) {
        return Reply{
            TestHTTPServer::reply(500, "Internal Server Error", exceptionBytes(EROUnknownType("odd")))};
    });
    pointAt(server);
    ChatProxy proxy(message, channel);
    try {
        proxy.getmessage("x");
        FAIL();
    } catch (const EROUnknownType& e) {
        EXPECT_EQ(e.Message, "An exception was raised on the server: odd");
    }
    EXPECT_EQ(message.GetStream(), nullptr);
    EXPECT_FALSE(channel.Busy());
}

// An exception of a class the client does not know, here std::runtime_error, is raised as
// EROUnregisteredServerException.
TEST_F(BinOverHTTP, UnregisteredServerExceptionComesBackAsUnregisteredServerException) {
    TestHTTPServer server([](const std::string&) {
        return Reply{
            TestHTTPServer::reply(500, "Internal Server Error", exceptionBytes(std::runtime_error("plain")))};
    });
    pointAt(server);
    ChatProxy proxy(message, channel);
    EXPECT_THROW(proxy.getmessage("x"), EROUnregisteredServerException);
}

// A 500 reply whose body is an HTML page rather than a binary message fails on reading the header;
// rfind at 0 checks that the text starts with the message.
TEST_F(BinOverHTTP, Status500HTMLPageFailsWithTheInvalidHeaderError) {
    TestHTTPServer server([](const std::string&) {
        return Reply{
            TestHTTPServer::reply(500, "Internal Server Error", "<html><body>Invalid Path</body></html>")};
    });
    pointAt(server);
    ChatProxy proxy(message, channel);
    try {
        proxy.getmessage("x");
        FAIL();
    } catch (const EROInvalidStream& e) {
        EXPECT_EQ(e.Message.rfind("Invalid binary header. Either incompatible or not a binary message.", 0),
                  0u)
            << e.Message;
    }
    EXPECT_FALSE(channel.Busy());
}

// The reply body is gzip-compressed under Content-Encoding: gzip and the result still reads, so
// the channel inflated it first.
TEST_F(BinOverHTTP, GzipEncodedReplyIsInflatedBeforeTheMessageReadsIt) {
    TestHTTPServer server([](const std::string& request) {
        Request r = readRequest(request);
        return Reply{TestHTTPServer::reply(
            200, "OK", ZCompressBytes(responseBytes("packed", r.clientID), TZFormat::gzip),
            "Content-Encoding: gzip\r\n")};
    });
    pointAt(server);
    ChatProxy proxy(message, channel);
    EXPECT_EQ(proxy.getmessage("x"), "packed");
}

TEST_F(BinOverHTTP, TruncatedOrForeignRepliesFailAndTheNextCallWorks) {
    // Counts the server's calls, choosing a different broken reply for each of the first three.
    int call = 0;
    TestHTTPServer server([&](const std::string& request) {
        Request r = readRequest(request);
        std::string good = responseBytes("fine", r.clientID);
        switch (call++) {
        case 0:
            // A good reply cut short by three bytes.
            return Reply{TestHTTPServer::reply(200, "OK", good.substr(0, good.size() - 3))};
        case 1:
            // Bytes that are no binary message at all.
            return Reply{TestHTTPServer::reply(200, "OK", "PROBEDOK")};
        case 2:
            // A 404 with an empty body.
            return Reply{TestHTTPServer::reply(404, "Not Found", "")};
        default:
            return Reply{TestHTTPServer::reply(200, "OK", good)};
        }
    });
    pointAt(server);
    ChatProxy proxy(message, channel);
    // Each failure must leave the channel free and the message without a stream; the fourth call's
    // success then shows that is enough to go on.
    for (int i = 0; i < 3; ++i) {
        EXPECT_ANY_THROW(proxy.getmessage("x")) << i;
        EXPECT_FALSE(channel.Busy());
        EXPECT_EQ(message.GetStream(), nullptr);
    }
    EXPECT_EQ(proxy.getmessage("x"), "fine");
}

// The server announces gzip in its replies' Accept-Encoding; with AllowGzipEncoding set, the
// binary message still turns it off, so the second 10000-byte request goes out uncompressed and
// its text arrives whole.
TEST_F(BinOverHTTP, BinaryMessageTurnsGzipOffForItsRequests) {
    std::string big(10000, 'b');
    TestHTTPServer server([](const std::string& request) {
        Request r = readRequest(request);
        return Reply{TestHTTPServer::reply(200, "OK", responseBytes("", r.clientID),
                                           "Accept-Encoding: gzip, identity\r\n")};
    });
    pointAt(server);
    channel.AllowGzipEncoding = true;
    ChatProxy proxy(message, channel);
    proxy.getmessage(big);
    proxy.getmessage(big); // the server has announced gzip by now
    EXPECT_FALSE(channel.GetAllowGzipEncoding());
    EXPECT_EQ(server.lastRequest().find("Content-Encoding"), std::string::npos);
    EXPECT_EQ(readRequest(server.lastRequest()).msg, big);
}
