/*
 * Drives a real binary-message server and client end to end. Each FullStack test gets a registered
 * test service, a listening BinServer and a BinClient on that server's port. Calls go either
 * through the client proxy or as raw HTTP requests built by hand. The tests check that results and
 * service exceptions come back, and that malformed or probe bodies get well-formed replies. They
 * also check that activation hooks run around a call processed directly by MainProcessMessage, and
 * that large compressed requests stay within memory bounds measured around a single exchange.
 */
#include "FullStackSupport.h"
#include "PeakMemory.h"
#include "RawHttpClient.h"
#include "ZLib.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>

using namespace servertest;

namespace {
// Members are constructed in declaration order, and the client's initializer reads server.port(),
// so server must stay declared before client.
struct FullStack : ::testing::Test {
    RegisteredTestService service;
    BinServer server;
    BinClient client{server.port()};
};
} // namespace

TEST_F(FullStack, DispatcherPathComesFromTheBinaryMessage) {
    // The server's first dispatcher is the one every /bin request in these tests reaches; its
    // PathInfo comes from the binary message class rather than being set by hand.
    EXPECT_EQ(server.server.Dispatchers().Items(0).GetName(), "ROMessage1");
    EXPECT_EQ(static_cast<TROHTTPDispatcher&>(server.server.Dispatchers().Items(0)).PathInfo, "Bin");
}

TEST_F(FullStack, CallReturnsTheServiceResult) {
    // A non-ASCII UTF-8 string and a 100000-byte string must both come back unchanged.
    EXPECT_EQ(client.proxy.Echo("你好, 世界"), "你好, 世界");
    EXPECT_EQ(client.proxy.Echo(std::string(100000, 'x')), std::string(100000, 'x'));
    // liveServices is expected back at zero once the calls have returned.
    EXPECT_EQ(liveServices, 0);
}

TEST_F(FullStack, ServiceExceptionIsRaisedAgainAsItsClass) {
    InitROExceptions();
    try {
        client.proxy.Fail("no such friend");
        // Reached only if Fail returns normally instead of raising the service's error.
        FAIL();
    } catch (const EROException& e) {
        // EROUserError is not registered on the client: it comes back as unregistered, with the
        // server's text.
        EXPECT_STREQ(e.className(), "EROUnregisteredServerException");
        // Checked as a substring because the server's text may be embedded in a longer message.
        EXPECT_NE(e.Message.find("no such friend"), std::string::npos) << e.Message;
    }
    // Once EROUserError is registered, the same kind of server error is raised as that class, so
    // the catch below can name it. It is unregistered afterwards so the registration does not
    // outlive this test.
    RegisterExceptionClass<EROUserError>();
    try {
        client.proxy.Fail("again");
        FAIL();
    } catch (const EROUserError& e) {
        EXPECT_NE(e.Message.find("again"), std::string::npos) << e.Message;
    }
    UnregisterExceptionClass<EROUserError>();
    // The channel is usable at once afterwards.
    EXPECT_EQ(client.proxy.Echo("after"), "after");
}

TEST_F(FullStack, UnknownOperationAndServiceComeBackAsExceptions) {
    // Overrides only the interface name the proxy sends and reuses the client's message and
    // channel. The server therefore looks up a service with no class factory, and that failure
    // must come back as an exception.
    struct Other : TTestService_Proxy {
        using TTestService_Proxy::TTestService_Proxy;
        std::string DoGetInterfaceName() override { return "NoSuchService"; }
    } other(client.message, client.channel);
    try {
        other.Echo("x");
        FAIL();
    } catch (const EROException& e) {
        EXPECT_NE(e.Message.find("Class factory for interface NoSuchService not found"), std::string::npos)
            << e.Message;
    }
}

TEST_F(FullStack, MalformedMessageGetsAnExceptionReplyNotACrash) {
    // Each body is posted raw to /bin: bytes that are no message at all, a bare 28-byte RO107
    // header padded with zeros, and a header whose names are cut short.
    struct Case {
        const char* what;
        std::string body;
    } cases[] = {
        {"not a message", std::string(40, 'z')},
        {"header only", std::string("RO107\0\0\0", 8) + std::string(20, '\0')},
        {"truncated names", std::string("RO107\0\0\0", 8) + std::string(20, '\x01') + "\xff\xff\xff\x7f"},
    };
    for (auto& c : cases) {
        auto r = rawhttp::exchange(server.port(), rawhttp::request("POST", "/bin", c.body));
        // Every case must be answered, not dropped: status 500, the binary content type, and a
        // body that is itself an RO107 message carrying the exception.
        EXPECT_EQ(r.code, 500) << c.what;
        EXPECT_EQ(r.header("Content-Type"), "application/binary") << c.what;
        EXPECT_EQ(r.body.substr(0, 5), "RO107") << c.what;
    }
    // A normal call after the malformed ones shows the server still serves.
    EXPECT_EQ(client.proxy.Echo("still"), "still");
}

TEST_F(FullStack, ProbeAndReplyHeaders) {
    // A PROBE body is answered with PROBEDOK instead of being parsed as a message.
    auto probe = rawhttp::exchange(server.port(), rawhttp::request("POST", "/bin", "PROBE"));
    EXPECT_EQ(probe.body, "PROBEDOK");
    // A real call's reply as it leaves the server.
    TROBinMessage m;
    m.InitializeRequestMessage(nullptr, "TestLibrary", "TestService", "Echo");
    std::string text = "hdr";
    m.Write("Text", &TypeInfo_AnsiString, &text, {});
    m.Finalize();
    TMemoryStream body;
    m.WriteToStream(body);
    // The explicit size is needed because the message bytes contain NULs.
    std::string bytes(reinterpret_cast<const char*>(body.Memory()), size_t(body.Size()));
    auto r = rawhttp::exchange(
        server.port(), rawhttp::request("POST", "/bin", bytes,
                                        "Content-Type: application/binary\r\n"
                                        "User-Agent: Remote Call SDK\r\nAccept-Encoding: identity\r\n"));
    EXPECT_EQ(r.code, 200);
    EXPECT_EQ(r.header("Content-Type"), "application/binary");
    EXPECT_EQ(r.header("Server"), "Remote Call SDK");
    // The reply advertises the encodings the server accepts.
    EXPECT_EQ(r.header("Accept-Encoding"), "gzip, identity");
    // Asking for gzip while refusing identity: the binary message's settings forbid gzip, so the
    // server answers 406 with a page naming the message class instead of compressing.
    auto g = rawhttp::exchange(
        server.port(), rawhttp::request("POST", "/bin", bytes, "Accept-Encoding: gzip, identity;q=0\r\n"));
    EXPECT_EQ(g.code, 406);
    EXPECT_EQ(g.body, "<font size=\"7\">settings of TROBinMessage forbids usage of gzip compression</font>");
}

namespace {
// A service that reads the body in its activation hook and logs both hooks.
struct ActivatedService : TTestService, IROObjectActivation {
    // Static so the test can read it after the per-call service instance is gone; cleared before
    // each operation.
    static inline std::string log;
    void OnActivate(const TGUID&, IROMessage& m) override {
        // Reads up to 64 bytes of the request body to move the stream's position. The test then
        // expects the call to still read its Text parameter, so the position must be put back
        // around the hook.
        if (auto* a = dynamic_cast<IROStreamAccess*>(&m)) {
            char scrap[64];
            a->GetStream()->Read(scrap, sizeof scrap);
        }
        log += "on;";
    }
    void OnDeactivate(const TGUID&) override { log += "off;"; }
};

// Serializes a request for the Activated service with a single Text parameter and returns the raw
// bytes.
std::string binRequest(const std::string& op, const std::string& text) {
    TROBinMessage m;
    m.InitializeRequestMessage(nullptr, "TestLibrary", "Activated", op);
    m.Write("Text", &TypeInfo_AnsiString, &text, {});
    m.Finalize();
    TMemoryStream s;
    m.WriteToStream(s);
    return std::string(reinterpret_cast<const char*>(s.Memory()), size_t(s.Size()));
}
} // namespace

TEST(ActivationHooks, RunAroundTheCallAndLeaveTheBodyWhereItWas) {
    // No HTTP here: the factory is registered under Activated and each request is fed straight to
    // MainProcessMessage.
    InitROBinMessage();
    // Creates a fresh ActivatedService for every call and dispatches it through
    // TTestService_Invoker.
    auto f = TROClassFactory::Create(
        "Activated", [] { return std::make_shared<ActivatedService>(); },
        InvokerClassOf<TTestService_Invoker>());
    for (const char* op : {"Echo", "Fail"}) {
        ActivatedService::log.clear();
        std::string body = binRequest(op, "text");
        TConstMemoryStream request(body.data(), int64_t(body.size()));
        TMemoryStream response;
        TROResponseOptions opts;
        TROBinMessage message;
        // Echo succeeds and Fail raises, so ok is expected only for Echo. Both must log on then
        // off, which means deactivation runs even when the call fails.
        bool ok = MainProcessMessage(&message, nullptr, request, response, opts, true);
        EXPECT_EQ(ok, std::string(op) == "Echo");
        EXPECT_EQ(ActivatedService::log, "on;off;") << op;
        if (ok) {
            std::string result;
            TROBinMessage reply;
            // Getting the original text back shows that the bytes read in OnActivate did not take
            // the parameter away.
            reply.ReadFromStream(response);
            reply.Read("Result", &TypeInfo_AnsiString, &result, {});
            EXPECT_EQ(result, "text");
        }
    }
    // Unregistered so the Activated factory does not stay visible to later tests.
    UnregisterClassFactory(f.get());
}

// kInflated is 64 << 20 = 67108864 bytes, so the bound below is 100663296 bytes (96 MiB). That
// allows one copy of the inflated request plus headroom, but not two copies.
TEST(FullStackMemory, OneInflatedRequestIsHeldOnce) {
    RegisteredTestService service;
    BinServer server;
    constexpr size_t kInflated = size_t(64) << 20;
    // The length is given explicitly because the string has embedded NULs.
    const std::string names = std::string("\x0B\0\0\0TestService\x04\0\0\0Echo", 23);
    std::string plain = names + std::string(kInflated, '\0'); // "Text" is empty, the rest unread
    // A 28-byte header starting with RO107; the copy in zipped has byte 5 set to 1, marking the
    // message as compressed.
    std::string head(28, '\0');
    head.replace(0, 5, "RO107");
    std::string zipped = head;
    zipped[5] = 1;
    struct Case {
        const char* name;
        std::string body, headers;
    } cases[] = {
        {"gzip request body", ZCompressBytes(head + plain, TZFormat::gzip), "Content-Encoding: gzip\r\n"},
        {"compressed message", zipped + ZCompressBytes(plain, TZFormat::zlib), ""},
    };
    // Releases the 64 MiB plain text before measuring so it does not count towards the process's
    // growth; shrink_to_fit asks for its capacity to go too.
    plain = {};
    plain.shrink_to_fit();
    for (const Case& c : cases) {
        rawhttp::Reply r;
        // Growth is measured around one exchange only, after both compressed bodies have been
        // built.
        const int64_t peak = PeakMemoryGrowth([&] {
            r = rawhttp::exchange(server.port(), rawhttp::request("POST", "/bin", c.body, c.headers));
        });
        EXPECT_EQ(r.code, 200) << c.name;
        EXPECT_LT(peak, int64_t(kInflated) * 3 / 2) << c.name;
    }
}

// With a temporary folder, as the program has, a gzip body that inflates past the spill size is
// inflated into a file there instead of memory, and read in place.
TEST(FullStackMemory, AnInflatedRequestPastTheSpillSizeIsHeldInATemporaryFile) {
    RegisteredTestService service;
    ScratchFolder temp;
    BinServer server;
    // TempFolder is assigned between deactivating and reactivating the server, so the listener
    // that serves the request is started with it set.
    server.server.SetActive(false);
    server.server.TempFolder = temp.path;
    server.server.SetActive(true);
    constexpr size_t kInflated = size_t(64) << 20;
    std::string head(28, '\0');
    head.replace(0, 5, "RO107");
    const std::string names = std::string("\x0B\0\0\0TestService\x04\0\0\0Echo", 23);
    // After the names comes a 6-byte Text parameter holding ok, then 64 MiB of one repeated byte,
    // which compresses to a small body on the wire.
    const std::string body =
        ZCompressBytes(head + names + std::string("\x02\0\0\0ok", 6) + std::string(kInflated, 'z'), TZFormat::gzip);
    rawhttp::Reply r;
    const int64_t held = PeakHeldGrowth([&] {
        r = rawhttp::exchange(server.port(), rawhttp::request("POST", "/bin", body, "Content-Encoding: gzip\r\n"));
    });
    EXPECT_EQ(r.code, 200);
    // The reply must still carry the echoed ok.
    EXPECT_NE(r.body.find("ok"), std::string::npos);
    // Held memory must stay under 16 MiB, a quarter of the inflated size.
    EXPECT_LT(held, int64_t(16) << 20);
    // After the call no file in the folder is left open and the folder is empty, so the spilled
    // body was closed and removed.
    EXPECT_EQ(OpenFilesIn(temp.path), 0);
    EXPECT_TRUE(temp.empty());
}

// A message whose compression flag is set, its binary value read by the service as a file sent is:
// what the process holds at its peak is what the request memory counted (the value is read in
// place, not copied), and with a temporary folder, as the program has, the body inflates into a file
// there and holds no more than its spill size in memory.
TEST(FullStackMemory, ACompressedMessageIsCountedAsItIsInflatedAndItsValueReadInPlace) {
    RegisteredTestService service;
    // kValue is 67108864 - 4096 = 67104768 bytes.
    constexpr int64_t kValue = (int64_t(64) << 20) - 4096; // the body just within 64 MiB
    std::string head(28, '\0');
    head.replace(0, 5, "RO107");
    head[5] = 1; // compressed
    const std::string names = std::string("\x0B\0\0\0TestService\x04\0\0\0Size", 23);
    // Five bytes: a present flag of 1, then the 32-bit size copied in the machine's byte order.
    std::string value(5, '\0');
    value[0] = 1; // present, then its size
    const auto size = uint32_t(kValue);
    std::memcpy(&value[1], &size, 4);
    // Only the part after the 28-byte header is compressed, matching the flag set in byte 5.
    const std::string body =
        head + ZCompressBytes(names + value + std::string(size_t(kValue), 'v'), TZFormat::zlib);
    // Runs once in memory and once with a temporary folder, each with a new server and folder.
    for (bool spilling : {false, true}) {
        ScratchFolder temp;
        BinServer server;
        if (spilling) {
            server.server.SetActive(false);
            server.server.TempFolder = temp.path;
            server.server.SetActive(true);
        }
        rawhttp::Reply r;
        const int64_t peak = PeakHeldGrowth(
            [&] { r = rawhttp::exchange(server.port(), rawhttp::request("POST", "/bin", body)); });
        ASSERT_EQ(r.code, 200) << spilling;
        // The reply carries kValue, a space and then the count the request memory recorded; the
        // count is parsed from just after that space.
        const size_t at = r.body.find(std::to_string(kValue) + " ");
        ASSERT_NE(at, std::string::npos) << spilling;
        const int64_t counted = std::stoll(r.body.substr(at + std::to_string(kValue).size() + 1));
        std::printf(
            "[ measured ] a compressed message of %lld MiB, %zu bytes on the wire%s: %lld MiB held at "
            "the peak, %lld MiB counted\n",
            (long long)(kValue >> 20), body.size(), spilling ? ", with a temporary folder" : "",
            (long long)(peak >> 20), (long long)(counted >> 20));
        // The measured peak may exceed what was counted by at most 4 MiB.
        EXPECT_LE(peak, counted + (int64_t(4) << 20)) << spilling;
        if (spilling) {
            // With spilling, memory is bounded by the spill size rather than by the 64 MiB body.
            EXPECT_LT(peak, int64_t(kSpillAboveBytes) * 2);
            EXPECT_EQ(OpenFilesIn(temp.path), 0);
            EXPECT_TRUE(temp.empty());
        }
    }
}
