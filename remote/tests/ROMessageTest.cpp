/*
 * Tests the shared message behaviour through the binary message class and a small second subclass.
 * The areas covered are client IDs, request and response setup, parameter round trips with their
 * events, stream handlers, Assign and Clone, envelopes, the gzip permission on HTTP transports,
 * and the registry that maps class names and URI paths to message classes. Most tests write one
 * message into a memory stream and read it back into another. They rely on WriteToStream leaving
 * the stream at position 0. The registry tests call InitROBinMessage first, and calling it again
 * adds no second entry.
 */
#include "uROBinMessage.h"
#include "uROSerializer.h"
#include "uROStreamSerializer.h"

#include <gtest/gtest.h>

namespace {

// A second concrete message class, for what the base does on its own.
class TFakeMessage : public TROMessage {
  public:
    // The cross-class Assign test expects this name in its error text.
    static constexpr const char* ClassName = "TFakeMessage";
    const char* className() const override { return ClassName; }
    // There is no exception to report and no buffer is recognised, so this class can only be built
    // and set up, never parsed.
    std::unique_ptr<EROException> ReadException() override { return nullptr; }
    bool IsValidMessage(const void*, int32_t) override { return false; }

  protected:
    // A stream serializer is enough for these tests, which call Write and Read only on
    // TROBinMessage.
    std::unique_ptr<TROSerializer> CreateSerializer() override {
        return std::make_unique<TROStreamSerializer>();
    }
    std::unique_ptr<TROMessage> NewInstance() const override { return std::make_unique<TFakeMessage>(); }
    // The dynamic_cast result converts to bool, so only a TFakeMessage or a subclass of it is
    // accepted as a source.
    bool AcceptsAssignFrom(const TROMessage& s) const override {
        return dynamic_cast<const TFakeMessage*>(&s);
    }
};

// A transport with the gzip-permitted flag.
struct GzipTransport : IROTransport, IROHTTPTransportEx {
    // It starts false, so the gzip test can see the message set it to true.
    bool allow = false;
    // Returns the object itself, which also implements IROHTTPTransportEx, the interface that
    // carries the gzip flag.
    void* GetTransportObject() override { return this; }
    bool GetAllowGzipEncoding() override { return allow; }
    void SetAllowGzipEncoding(bool v) override { allow = v; }
};

// Each message gets a nonzero client ID of its own when it is built. Assign copies neither that ID
// nor InterfaceName, so b keeps its old ID and an empty interface name.
TEST(Message, ClientIDsAreRandomAndNotAssigned) {
    TROBinMessage a, b;
    EXPECT_NE(a.GetClientID(), GUID_NULL);
    EXPECT_NE(a.GetClientID(), b.GetClientID());
    TGUID before = b.GetClientID();
    a.InterfaceName = "X";
    b.Assign(&a);
    EXPECT_EQ(b.GetClientID(), before);
    EXPECT_EQ(b.InterfaceName, "");
}

// Of the last three arguments, only the interface and message names can be read back. The message
// type follows which initialise call was made last.
TEST(Message, RequestInitialisationDropsTheLibraryName) {
    TROBinMessage m;
    m.InitializeRequestMessage(nullptr, "ROtvchat", "ROchat", "getmessage");
    EXPECT_EQ(m.GetInterfaceName(), "ROchat");
    EXPECT_EQ(m.GetMessageName(), "getmessage");
    EXPECT_EQ(m.GetMessageType(), mtRequest);
    m.InitializeResponseMessage(nullptr, "ROtvchat", "ROchat", "getmessageResponse");
    EXPECT_EQ(m.GetMessageType(), mtResponse);
}

// The response has no parameters, so reading "Result" runs off the end of the stream. The stream
// error is rethrown as a plain EROException with the parameter name put in front.
TEST(Message, ReadFailureNamesTheParameter) {
    TROBinMessage server, client;
    server.UseCompression = false;
    server.InitializeResponseMessage(nullptr, "", "ROchat", "getmessageResponse");
    TMemoryStream reply;
    server.WriteToStream(reply);
    client.ReadFromStream(reply);
    std::u16string result;
    try {
        client.Read("Result", &TypeInfo_WideString, &result, {});
        FAIL();
    } catch (const EROException& e) {
        EXPECT_STREQ(e.className(), "EROException");
        EXPECT_STREQ(e.what(), "Error reading parameter Result: Stream read error");
    }
}

// Write handlers run once per Write, in call order, and the finalize handler runs once. Read
// handlers run on the reading message only. The init event gets the interface and message names
// but not the library argument "L".
TEST(Message, ParametersRoundTripAndEventsFire) {
    TROBinMessage w, r;
    std::vector<std::string> seen;
    w.OnInitializeMessage = [&](TROMessage&, IROTransport*, const std::string& i, const std::string& m) {
        seen.push_back("init " + i + "." + m);
    };
    w.OnWriteMessageParameter = [&](TROMessage&, const std::string& n, PTypeInfo, void*, TParamAttributes) {
        seen.push_back("write " + n);
    };
    w.OnFinalizeMessage = [&](TROMessage&) { seen.push_back("finalize"); };
    r.OnReadMessageParameter = [&](TROMessage&, const std::string& n, PTypeInfo, void*, TParamAttributes) {
        seen.push_back("read " + n);
    };
    // The Chinese wide string and the negative integer check that encoding keeps non-ASCII text
    // and the sign.
    w.InitializeRequestMessage(nullptr, "L", "ROchat", "sendimage");
    std::string ip = "10.0.0.7";
    std::u16string text = u"你好";
    int32_t n = -5;
    w.Write("cip", &TypeInfo_UTF8String, &ip, {});
    w.Write("cmsg", &TypeInfo_WideString, &text, {});
    w.Write("n", &TypeInfo_Integer, &n, {});
    w.Finalize();
    TMemoryStream s;
    w.WriteToStream(s);
    r.ReadFromStream(s);
    std::string ip2;
    std::u16string text2;
    int32_t n2 = 0;
    r.Read("cip", &TypeInfo_UTF8String, &ip2, {});
    r.Read("cmsg", &TypeInfo_WideString, &text2, {});
    r.Read("n", &TypeInfo_Integer, &n2, {});
    EXPECT_EQ(ip2, ip);
    EXPECT_EQ(text2, text);
    EXPECT_EQ(n2, -5);
    EXPECT_EQ(r.GetMessageName(), "sendimage");
    EXPECT_EQ(seen, (std::vector<std::string>{"init ROchat.sendimage", "write cip", "write cmsg", "write n",
                                              "finalize", "read cip", "read cmsg", "read n"}));
}

// Each handler finds the stream at 0 even though the write handler left it at 5. The moves the
// handlers make change neither where the message is written nor where it is parsed, since the name
// "M" still reads back.
TEST(Message, StreamHandlersSeeTheStreamAtItsStart) {
    TROBinMessage m;
    m.UseCompression = false;
    std::vector<int64_t> positions;
    m.OnWriteToStream = [&](TStream& s) {
        positions.push_back(s.Position());
        s.SetPosition(5);
    };
    m.OnReadFromStream = [&](TStream& s) {
        positions.push_back(s.Position());
        s.SetPosition(7);
    };
    m.InitializeRequestMessage(nullptr, "", "I", "M");
    TMemoryStream s;
    m.WriteToStream(s);
    // WriteToStream rewinds the stream afterwards, so the same stream can be read straight away.
    EXPECT_EQ(s.Position(), 0);
    m.ReadFromStream(s);
    EXPECT_EQ(positions, (std::vector<int64_t>{0, 0}));
    EXPECT_EQ(m.GetMessageName(), "M");
}

// The error names the receiver's class first and the source's second. A null source is ignored
// without an error.
TEST(Message, AssignAcrossClassesNamesReceiverFirst) {
    TROBinMessage bin;
    TFakeMessage fake;
    try {
        bin.Assign(&fake);
        FAIL();
    } catch (const EROException& e) {
        EXPECT_STREQ(e.what(), "Cannot Assign a TROBinMessage to a TFakeMessage");
    }
    EXPECT_NO_THROW(bin.Assign(nullptr));
}

// Assign copies the compression and exception settings, the event handlers and the envelope list.
// Calling Finalize on the destination runs the handler that was set on the source.
TEST(Message, AssignCopiesSettingsHandlersAndEnvelopes) {
    TROBinMessage src, dst;
    src.AddServerExceptionPrefix = false;
    src.UseCompression = false;
    src.MinSizeForCompression = 10;
    src.CompressionBufferSize = 99;
    src.SendExceptionInUnicode = true;
    int fired = 0;
    src.OnFinalizeMessage = [&](TROMessage&) { ++fired; };
    // Adding with false leaves the envelope disabled, as the gzip test shows.
    src.Envelopes.Add(std::make_shared<TROMessageEnvelope>(), false);
    dst.Assign(&src);
    EXPECT_FALSE(dst.AddServerExceptionPrefix);
    EXPECT_FALSE(dst.UseCompression);
    EXPECT_EQ(dst.MinSizeForCompression, 10);
    EXPECT_EQ(dst.CompressionBufferSize, 99);
    EXPECT_TRUE(dst.SendExceptionInUnicode);
    EXPECT_EQ(dst.Envelopes.Count(), 1);
    dst.Finalize();
    EXPECT_EQ(fired, 1);
}

// Clone returns a shared_ptr to a new object that reports IsClone. It copies settings such as
// UseCompression but gets its own client ID. It stays alive while any copy of the pointer exists
// and is destroyed with the last one.
TEST(Message, CloneFreesItselfWithItsLastReference) {
    TROBinMessage proto;
    proto.UseCompression = false;
    std::weak_ptr<IROMessage> watch;
    {
        std::shared_ptr<IROMessage> clone = proto.Clone();
        watch = clone;
        auto* bin = dynamic_cast<TROBinMessage*>(clone.get());
        ASSERT_NE(bin, nullptr);
        EXPECT_TRUE(bin->IsClone());
        EXPECT_FALSE(bin->UseCompression);
        EXPECT_NE(bin->GetClientID(), proto.GetClientID());
        std::shared_ptr<IROMessage> second = clone;
        clone.reset();
        EXPECT_FALSE(watch.expired());
    }
    EXPECT_TRUE(watch.expired());
    EXPECT_FALSE(proto.IsClone());
}

// Initialising a request sets the transport's gzip flag to true when there are no envelopes or
// only disabled ones. Adding one enabled envelope makes it false.
TEST(Message, GzipPermittedOnlyWithoutEnabledEnvelope) {
    GzipTransport t;
    TFakeMessage fake;
    fake.InitializeRequestMessage(&t, "", "I", "M");
    EXPECT_TRUE(t.allow);
    fake.Envelopes.Add(std::make_shared<TROMessageEnvelope>(), false);
    fake.InitializeRequestMessage(&t, "", "I", "M");
    EXPECT_TRUE(t.allow);
    fake.Envelopes.Add(std::make_shared<TROMessageEnvelope>(), true);
    fake.InitializeRequestMessage(&t, "", "I", "M");
    EXPECT_FALSE(t.allow);
    // The binary message never lets the HTTP layer gzip it.
    TROBinMessage bin;
    t.allow = true;
    // The binary message turns the flag off even when it was set to true beforehand.
    bin.InitializeRequestMessage(&t, "", "I", "M");
    EXPECT_FALSE(t.allow);
}

// The stream starts with an envelope header that names "abc", and no envelope with that marker is
// in Envelopes. ReadFromStream therefore throws, and the error carries the marker text.
TEST(Message, EnvelopeHeaderWithoutItemFailsTheRead) {
    TROBinMessage m;
    TStringStream s("ROENV\x03"
                    "abc");
    try {
        m.ReadFromStream(s);
        FAIL();
    } catch (const EROException& e) {
        EXPECT_STREQ(e.what(), "abc envelope isn't found");
    }
}

// The same envelope object is added to both messages. Adding without a second argument leaves it
// enabled, so the written bytes start with the envelope header and the marker "M".
TEST(Message, EnabledEnvelopeWrapsTheWrittenMessage) {
    auto env = std::make_shared<TROMessageEnvelope>();
    env->SetEnvelopeMarker("M");
    TROBinMessage w, r;
    w.UseCompression = false;
    w.Envelopes.Add(env);
    r.Envelopes.Add(env);
    w.InitializeRequestMessage(nullptr, "", "I", "Op");
    TMemoryStream s;
    w.WriteToStream(s);
    char head[7] = {};
    s.ReadBuffer(head, 7);
    EXPECT_EQ(std::string(head, 7), "ROENV\x01M");
    // The stream is at 7 after the peek, yet the message still parses. ReadFromStream therefore
    // reads from the start of the stream, not from where it finds it.
    r.ReadFromStream(s);
    EXPECT_EQ(r.GetMessageName(), "Op");
}

// Without a RODLFILE resource, GetModuleInfo throws EResNotFound rather than writing an empty
// description.
TEST(Message, NoServiceDescription) {
    TROBinMessage m;
    TMemoryStream s;
    std::string format;
    try {
        m.GetModuleInfo(s, nullptr, format);
        FAIL();
    } catch (const EResNotFound& e) {
        EXPECT_STREQ(e.what(), "Resource \"RODLFILE\" not found");
    }
}

// Destroying the reader component clears the message's link to it, so the getter never returns a
// dangling pointer.
TEST(Message, RODLReaderLinkClearedWhenReaderGoes) {
    TROBinMessage m;
    {
        TROComponent reader;
        m.SetRODLReader(&reader);
        EXPECT_EQ(m.GetRODLReader(), &reader);
    }
    EXPECT_EQ(m.GetRODLReader(), nullptr);
}

// Class lookup ignores case. Passing true as the second argument returns null for an unknown name
// instead of throwing. A URI path with no registered scheme still gets a message.
TEST(MessageClasses, RegistryAndSchemes) {
    InitROBinMessage();
    InitROBinMessage();
    EXPECT_EQ(GetMessageClassCount(), 1);
    EXPECT_EQ(FindMessageClass("trobinmessage"), MessageClass<TROBinMessage>());
    EXPECT_EQ(FindMessageClass("TSoapMessage", true), nullptr);
    try {
        FindMessageClass("TSoapMessage");
        FAIL();
    } catch (const EROException& e) {
        EXPECT_STREQ(e.what(), "Unknown message class \"TSoapMessage\"");
    }
    std::vector<std::string> names;
    GetMessageClasses(names);
    EXPECT_EQ(names, std::vector<std::string>{"TROBinMessage"});
    auto m = TROMessage::CreateMessageForUri("http://10.0.0.7:8002/bin");
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(m->className(), "TROBinMessage");
    EXPECT_NE(TROMessage::CreateMessageForUri("http://h/other"), nullptr);
}

// The read handler finds the stream at its start, also when an envelope handler moved it.
TEST(Message, ReadHandlerSeesTheStreamAtItsStartAfterTheEnvelopes) {
    TROBinMessage m;
    m.UseCompression = false;
    m.InitializeRequestMessage(nullptr, "", "I", "M");
    TMemoryStream s;
    m.WriteToStream(s);
    int64_t seen = -1;
    // This envelope hook moves the stream to 3, but the read handler below still sees 0.
    m.OnAfterProcessIncomingEnvelopes = [](TStream& st) { st.SetPosition(3); };
    m.OnReadFromStream = [&](TStream& st) { seen = st.Position(); };
    m.ReadFromStream(s);
    EXPECT_EQ(seen, 0);
    EXPECT_EQ(m.GetMessageName(), "M");
}

// A URI's path picks the message class registered for it, ignoring ASCII case; any other path
// the default class.
TEST(MessageClasses, SchemesIgnoreCase) {
    InitROBinMessage();
    RegisterMessageScheme("fake", MessageClass<TFakeMessage>(), false);
    EXPECT_STREQ(TROMessage::CreateMessageForUri("http://h:1/FAKE")->className(), "TFakeMessage");
    EXPECT_STREQ(TROMessage::CreateMessageForUri("http://h:1/bin")->className(), "TROBinMessage");
    // After unregistering the class, its path falls back to the default binary message.
    UnregisterMessageScheme(MessageClass<TFakeMessage>());
    EXPECT_STREQ(TROMessage::CreateMessageForUri("http://h:1/fake")->className(), "TROBinMessage");
}

} // namespace
