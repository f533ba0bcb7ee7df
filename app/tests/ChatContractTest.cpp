// The chat contract over the real remote call layer on loopback: the proxy writes each operation,
// the server finds "ROchat", the invoker reads it and calls the service, and the result comes back.
#include "../../remote/tests/PeakMemory.h"
#include "ChatHandOver.h"
#include "FileMapping.h"
#include "Limits.h"
#include "ROchat_Impl.h"
#include "ROtvchat_Intf.h"
#include "RecordingHandOver.h"
#include "TestSupport.h"

#include "HttpServerCore.h"
#include "TypInfo.h"
#include "Unicode.h"
#include "uROBinMessage.h"
#include "uROClient.h"
#include "uROIndyHTTPChannel.h"
#include "uROIndyHTTPServer.h"
#include "uROSerializer.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <filesystem>

#include <map>
#include <mutex>
#include <thread>

namespace {

std::string hex(const std::string& bytes) {
    static const char* d = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += d[c >> 4];
        out += d[c & 15];
    }
    return out;
}

std::string streamBytes(TStream& s) {
    std::string out(size_t(s.Size()), '\0');
    const int64_t at = s.Position();
    s.SetPosition(0);
    if (!out.empty())
        s.ReadBuffer(out.data(), int64_t(out.size()));
    s.SetPosition(at);
    return out;
}

// The program's server side: the HTTP server with the binary dispatcher and the "ROchat" factory,
// its message carrying the run's context to the calls.
class ChatServer {
  public:
    explicit ChatServer(IChatHandOver* handOver) : message(context(folder, handOver)) {
        InitROtvchat_Intf();
        InitROchat_Impl();
        server.Dispatchers().Add().SetMessage(&message);
        server.SetPort(0);
        QDir().mkpath(folder.path() + "/tmp");
        // On the file system of receivedfiles/, as the program has.
        server.TempFolder = QFile::encodeName(folder.path() + "/tmp").toStdString();
        server.OnReadFromStream = [this](TStream& s) {
            std::lock_guard l(m);
            requests.push_back(streamBytes(s));
        };
        server.OnWriteToStream = [this](TStream& s) {
            std::lock_guard l(m);
            responses.push_back(streamBytes(s));
        };
        server.SetActive(true);
    }
    ~ChatServer() { server.SetActive(false); }
    static std::shared_ptr<const TROchatContext> context(const QTemporaryDir& folder,
                                                         IChatHandOver* handOver) {
        auto c = std::make_shared<TROchatContext>();
        c->programFolder = folder.path() + "/";
        c->handOver = handOver;
        // The caller is a friend: its files are not held to strangers' total.
        auto friends = std::make_shared<TFriendAddresses>();
        friends->SetDotted({"127.0.0.1"});
        c->friends = friends;
        return c;
    }
    int port() { return server.GetPort(); }
    std::string lastRequest() {
        std::lock_guard l(m);
        return requests.empty() ? "" : requests.back();
    }
    std::string lastResponse() {
        std::lock_guard l(m);
        return responses.empty() ? "" : responses.back();
    }

    QTemporaryDir folder;
    TChatMessage message;
    TROIndyHTTPServer server;
    std::mutex m;
    std::vector<std::string> requests, responses;
};

// The calling side: one message and one channel, as the client module holds them.
struct Caller {
    explicit Caller(int port) {
        message.UseCompression = false;
        channel.SetTargetURL("http://127.0.0.1:" + std::to_string(port) + "/bin");
        channel.SetTimeout(5000);
    }
    std::unique_ptr<IROchat> proxy() { return CoROchat::Create(message, channel); }
    TROBinMessage message;
    TROIndyHTTPChannel channel;
};

class ChatContract : public ::testing::Test {
  protected:
    RecordingHandOver handOver;
    ChatServer server{&handOver};
    Caller caller{server.port()};
    // The body after the 28-byte header.
    std::string requestBody() { return server.lastRequest().substr(28); }
    std::string responseBody() { return server.lastResponse().substr(28); }
};

TEST_F(ChatContract, EachOperationReachesTheServiceAndReturnsItsResult) {
    EXPECT_EQ(caller.proxy()->getmessage("你好", "小明", u"127.0.0.1", u"a1b2"), u"");
    EXPECT_EQ(caller.proxy()->getanswer("小明", u"127.0.0.1", u"a1b2"), "");
    const QByteArray jpeg = EncodedPicture(40, 30, "JPEG");
    TROBinaryMemoryStream img(std::string_view(jpeg.constData(), size_t(jpeg.size())));
    EXPECT_EQ(caller.proxy()->sendimage(u"127.0.0.1", &img, "小明", u"127.0.0.1", "a1b2"), u"");
    TROBinaryMemoryStream file("file contents");
    EXPECT_EQ(caller.proxy()->sendfile(&file, "docs/报告.txt", "小明", u"127.0.0.1", u"a1b2"), "");
    EXPECT_EQ(caller.proxy()->sendfile(&file, "..", "小明", u"127.0.0.1", u"a1b2"), "error");
    EXPECT_EQ(caller.proxy()->downloadFile("x"), nullptr);
    EXPECT_EQ(caller.proxy()->OnlyUploadFile(u"x", &file), "");
    EXPECT_EQ(caller.proxy()->online_notice("小明", u"127.0.0.1", u"a1b2"), "");
    EXPECT_EQ(handOver.lines(),
              (std::vector<std::string>{"message|你好|小明|127.0.0.1|a1b2", "answer|小明|127.0.0.1|a1b2",
                                        "picture|40x30|小明|127.0.0.1|a1b2|jpeg"}));
    QFile stored(server.folder.path() + "/receivedfiles/报告.txt");
    ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
    EXPECT_EQ(stored.readAll(), QByteArray("file contents"));
    EXPECT_EQ(file.Size(), 13) << "the caller's stream stays the caller's";
}

// The receiver holds a file once: the file's parameter reads the request's bytes in place and is
// gone before the response replaces the request.
TEST_F(ChatContract, AReceivedFileIsHeldOnceByTheReceiver) {
    server.server.OnReadFromStream = nullptr; // the recorded copies aside
    server.server.OnWriteToStream = nullptr;
    const int64_t size = int64_t(64) << 20;
    TROBinaryMemoryStream file;
    file.SetSize(size);
    std::memset(file.Memory(), 'f', size_t(size));
    const int64_t peak = servertest::PeakMemoryGrowth(
        [&] { EXPECT_EQ(caller.proxy()->sendfile(&file, "big.bin", "小明", u"127.0.0.1", u"a1b2"), ""); });
    EXPECT_EQ(QFileInfo(server.folder.path() + "/receivedfiles/big.bin").size(), size);
    EXPECT_LT(peak, size * 3 / 2);
}

// A file at the limit is stored whole and one a byte over is refused by the receiver. Neither side
// holds the file in memory of its own: the sender's is mapped, the receiver's body lies in an
// unlinked file of the temporary folder, and nothing of it is left there afterwards.
TEST_F(ChatContract, AFileAtTheLimitIsStoredAndOneAByteOverIsRefusedAndNeitherIsHeldInMemory) {
    server.server.OnReadFromStream = nullptr; // the recorded copies aside
    server.server.OnWriteToStream = nullptr;
    caller.channel.SetTimeout(300000); // a loaded machine may take long over 2 GiB of page cache
    const QString source = server.folder.path() + "/source.bin";
    const QString stored = server.folder.path() + "/receivedfiles/limit.bin";
    const std::string temp = server.server.TempFolder;
    struct Case {
        const char* name;
        int64_t size;
        std::string result;
    } cases[] = {{"at the limit", kMaxFileBytes, ""}, {"a byte over", kMaxFileBytes + 1, "error"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            QFile f(source);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("head");
            ASSERT_TRUE(f.resize(c.size)); // sparse between the two ends
            f.seek(c.size - 4);
            f.write("tail");
        }
        int64_t anon = 0;
        {
            TFileMapping mapped(QFile::encodeName(source).toStdString());
            TROBinaryMemoryStream file;
            file.BorrowMemory(mapped.data(), mapped.size());
            anon = servertest::PeakAnonGrowth([&] {
                EXPECT_EQ(caller.proxy()->sendfile(&file, "limit.bin", "小明", u"127.0.0.1", u"a1b2"),
                          c.result);
            });
        }
        EXPECT_LT(anon, int64_t(64) << 20);
        if (c.result.empty()) {
            QFile f(stored);
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            EXPECT_EQ(f.size(), c.size);
            EXPECT_EQ(f.read(4), "head");
            f.seek(c.size - 4);
            EXPECT_EQ(f.read(4), "tail");
        } else {
            EXPECT_FALSE(QFile::exists(stored));
        }
        EXPECT_EQ(servertest::OpenFilesIn(temp), 0);
        EXPECT_TRUE(std::filesystem::is_empty(temp));
        QFile::remove(stored);
        QFile::remove(source);
    }
}

// A large file arrives in a temporary file of its own on the program folder's file system, which
// then becomes the stored file: no byte of it is copied. A second file of the name takes the next
// free name the same way.
TEST_F(ChatContract, ALargeReceivedFileIsStoredAsTheFileItArrivedIn) {
    server.server.OnWriteToStream = nullptr;
    std::atomic<uint64_t> arrivedIn{0};
    server.server.OnReadFromStream = [&](TStream& s) {
        if (auto* m = dynamic_cast<TCustomMemoryStream*>(&s); m && m->Size() > 0)
            arrivedIn = servertest::MappedInodeOf(m->Memory() + m->Size() / 2);
    };
    const QString received = server.folder.path() + "/receivedfiles";
    for (char fill : {'a', 'b'}) {
        SCOPED_TRACE(fill);
        TROBinaryMemoryStream file;
        file.SetSize(int64_t(16) << 20); // past the size kept in memory
        std::memset(file.Memory(), fill, size_t(file.Size()));
        std::memcpy(file.Memory(), "head", 4);
        std::memcpy(file.Memory() + file.Size() - 4, "tail", 4);
        arrivedIn = 0;
        EXPECT_EQ(caller.proxy()->sendfile(&file, "big.bin", "小明", u"127.0.0.1", u"a1b2"), "");
        const QString name = fill == 'a' ? "/big.bin" : "/big_1.bin";
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(received + name).constData(), &st), 0);
        EXPECT_NE(arrivedIn.load(), 0u);
        EXPECT_EQ(uint64_t(st.st_ino), arrivedIn.load());
        EXPECT_EQ(st.st_mode & 0777, 0644u);
        QFile stored(received + name);
        ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
        const QByteArray bytes = stored.readAll();
        EXPECT_TRUE(bytes ==
                    QByteArray(reinterpret_cast<const char*>(file.Memory()), qsizetype(file.Size())));
    }
    EXPECT_EQ(QDir(received).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              (QStringList{"big.bin", "big_1.bin"}));
    EXPECT_TRUE(std::filesystem::is_empty(server.server.TempFolder));
}

TEST_F(ChatContract, GetmessageBytesOnTheWire) {
    ASSERT_EQ(caller.proxy()->getmessage("hi", "bob", u"127.0.0.1", u"m"), u"");
    // "ROchat", "getmessage", msg "hi", cname "bob", cip and cmid as UTF-16LE.
    EXPECT_EQ(hex(requestBody()), "06000000" + hex("ROchat") + "0a000000" + hex("getmessage") + "02000000" +
                                      hex("hi") + "03000000" + hex("bob") + "09000000" +
                                      "3100320037002e0030002e0030002e003100" + "01000000" + "6d00");
    EXPECT_EQ(server.lastRequest().substr(0, 5), "RO107");
    // "ROchat", "getmessageResponse", the empty WideString result.
    EXPECT_EQ(hex(responseBody()),
              "06000000" + hex("ROchat") + "12000000" + hex("getmessageResponse") + "00000000");
}

TEST_F(ChatContract, EmptyTextsEmptyFilesAndNilStreamsOnTheWire) {
    ASSERT_EQ(caller.proxy()->getmessage("", "", u"127.0.0.1", u""), u"");
    EXPECT_EQ(hex(requestBody()).substr(2 * (4 + 6 + 4 + 10)), "00000000"
                                                               "00000000"
                                                               "09000000"
                                                               "3100320037002e0030002e0030002e003100"
                                                               "00000000");
    EXPECT_EQ(handOver.lines().back(), "message|||127.0.0.1|");

    TROBinaryMemoryStream empty;
    ASSERT_EQ(caller.proxy()->sendfile(&empty, "e.txt", "b", u"127.0.0.1", u"m"), "");
    // afile first: presence byte 1 and a size of 0.
    EXPECT_EQ(hex(requestBody()).substr(2 * (4 + 6 + 4 + 8), 10), "0100000000");
    EXPECT_TRUE(QFile::exists(server.folder.path() + "/receivedfiles/e.txt"));

    // A nil stream is the single byte 0; the service then fails the call.
    EXPECT_THROW(caller.proxy()->sendfile(nullptr, "n.txt", "b", u"127.0.0.1", u"m"), EROException);
    EXPECT_EQ(hex(requestBody()).substr(2 * (4 + 6 + 4 + 8), 10), "00" + hex(std::string("\x05\0\0\0", 4)));
    // downloadFile's nil result is the single byte 0 in the response.
    EXPECT_EQ(caller.proxy()->downloadFile("x"), nullptr);
    EXPECT_EQ(hex(responseBody()),
              "06000000" + hex("ROchat") + "14000000" + hex("downloadFileResponse") + "00");
}

TEST_F(ChatContract, SendimageCarriesTheMachineIdAsEightBitText) {
    const QByteArray jpeg = EncodedPicture(4, 4, "JPEG");
    TROBinaryMemoryStream img(std::string_view(jpeg.constData(), size_t(jpeg.size())));
    ASSERT_EQ(caller.proxy()->sendimage(u"1", &img, "b", u"127.0.0.1", "a1"), u"");
    const std::string body = requestBody();
    EXPECT_EQ(hex(body.substr(body.size() - 6)), "02000000" + hex("a1"));
    EXPECT_EQ(hex(body.substr(4 + 6 + 4 + 9, 6)), "01000000"
                                                  "3100")
        << "Ipstr first, as UTF-16";
}

TEST_F(ChatContract, ACallerClaimingAnotherAddressIsRefusedWithAnExceptionReply) {
    try {
        caller.proxy()->getmessage("hi", "mallory", u"10.0.0.5", u"m5");
        FAIL();
    } catch (const EROException& e) {
        EXPECT_NE(std::string(e.Message).find("10.0.0.5"), std::string::npos) << e.Message;
    }
    TROBinaryMemoryStream file("x");
    EXPECT_THROW(caller.proxy()->sendfile(&file, "x.txt", "m", u"10.0.0.5", u"m5"), EROException);
    EXPECT_TRUE(handOver.lines().empty());
    EXPECT_FALSE(QFile::exists(server.folder.path() + "/receivedfiles/x.txt"));
    // The channel is free again afterwards.
    EXPECT_EQ(caller.proxy()->getanswer("b", u"127.0.0.1", u"m"), "");
}

TEST_F(ChatContract, AnOperationOutsideTheContractIsAnUnknownMethod) {
    caller.message.InitializeRequestMessage(&caller.channel, "ROtvchat", "ROchat", "deleteEverything");
    caller.message.Finalize();
    try {
        caller.channel.Dispatch(caller.message);
        FAIL();
    } catch (const EROException& e) {
        EXPECT_NE(e.Message.find("Unknown method deleteEverything for interface ROchat"), std::string::npos)
            << e.Message;
    }
}

TEST(ChatContractReply, AResultLongerThanTheReplyIsAStreamReadError) {
    // A peer whose "Result" claims 100 bytes and sends 2.
    HttpServerCore peer([](const HttpServerRequest&, HttpServerReply& rp) {
        TROBinMessage m;
        m.InitializeResponseMessage(nullptr, "ROtvchat", "ROchat", "getanswerResponse");
        m.Finalize();
        TMemoryStream out;
        m.WriteToStream(out);
        rp.body.assign(reinterpret_cast<const char*>(out.Memory()), size_t(out.Size()));
        rp.body += std::string("\x64\0\0\0ab", 6);
    });
    peer.start("127.0.0.1", 0);
    Caller c(peer.port());
    try {
        c.proxy()->getanswer("b", u"127.0.0.1", u"m");
        FAIL();
    } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()).find("Invalid string length \"100\""), std::string::npos) << e.what();
    }
    EXPECT_FALSE(c.channel.Busy());
    peer.stop();
}

TEST(ChatContractRegistry, ProxyThenFactoryRegisteredOnce) {
    InitROtvchat_Intf();
    InitROtvchat_Intf();
    InitROchat_Impl();
    ASSERT_NE(FindProxyClass("{cef98dea-11e2-4a73-b6f5-8c767b2d01d0}", true), nullptr);
    EXPECT_STREQ(FindProxyClass(IID_IROchat)->Name, "TROchat_Proxy");
    auto factory = FindClassFactory("rochat");
    EXPECT_EQ(factory->GetInterfaceName(), "ROchat");
    std::vector<std::string> names;
    GetClassFactoryNames(names);
    EXPECT_EQ(std::count(names.begin(), names.end(), "ROchat"), 1);
}

// Several peers calling at once: every text reaches the GUI thread, in order per sender.
TEST(ChatServiceConcurrency, ManyCallersAtOnceKeepTheOrderOfEachSender) {
    constexpr int kCallers = 4, kTexts = 25;
    std::vector<TMsgData> seen;
    TQueuedHandOver handOver(
        {.message = [&](const TMsgData& d) { seen.push_back(d); }, .answer = {}, .picture = {}});
    ChatServer server(&handOver);
    std::atomic<int> failures{0};
    std::vector<std::thread> callers;
    for (int c = 0; c < kCallers; ++c)
        callers.emplace_back([&, c] {
            Caller me(server.port());
            for (int i = 0; i < kTexts; ++i)
                if (me.proxy()->getmessage(std::to_string(i), "p", u"127.0.0.1",
                                           UTF8Decode("m" + std::to_string(c))) != u"")
                    ++failures;
        });
    for (auto& t : callers)
        t.join();
    testsupport::waitUntil([&] { return seen.size() == size_t(kCallers * kTexts); });
    EXPECT_EQ(failures, 0);
    ASSERT_EQ(seen.size(), size_t(kCallers * kTexts));
    std::map<std::string, int> next;
    for (const TMsgData& d : seen)
        EXPECT_EQ(d.msg, std::to_string(next[d.cmid]++)) << d.cmid;
}

} // namespace
