/*
 * Tests server-side handling: MainProcessMessage with a fake message and a recording transport,
 * the global class factory registry, invokers, role checks, retained objects, activation events,
 * dispatchers and event broker calls. ServerSteps feeds one request body through
 * MainProcessMessage and captures the result, the response bytes and the response options. failure
 * decodes an exception reply into its class and text. Many tests also check that liveServices is
 * 0, so the service instance made for a call is gone whether the call succeeded or failed.
 * Factories registered inside a test are unregistered before it ends, because the registry
 * outlives the test.
 */
#include "ServerTestSupport.h"

#include <gtest/gtest.h>

#include <thread>

using namespace servertest;

namespace {

// A transport that answers the HTTP method and records the content type.
struct TestTransport : IROHTTPTransport, IROHTTPRequest {
    // The defaults describe a POST to /bin. contentType and agent record what the server sets on
    // the reply.
    std::string method = "POST", contentType, agent, path = "/bin";
    void* GetTransportObject() override { return this; }
    std::string GetClientAddress() override { return "127.0.0.1"; }
    void SetHeaders(const std::string&, const std::string&) override {}
    std::string GetHeaders(const std::string&) override { return {}; }
    std::string GetContentType() override { return contentType; }
    void SetContentType(const std::string& v) override { contentType = v; }
    std::string GetUserAgent() override { return {}; }
    void SetUserAgent(const std::string& v) override { agent = v; }
    std::string GetTargetURL() override { return path; }
    void SetTargetURL(const std::string&) override {}
    void SetPathInfo(const std::string& v) override { path = v; }
    std::string GetPathInfo() override { return path; }
    std::string GetQueryString() override { return {}; }
    std::string GetLocation() override { return "http://h"; }
    std::string GetQueryParameter(const std::string&) override { return {}; }
    std::string GetPassword() override { return {}; }
    std::string GetUserName() override { return {}; }
    std::string GetRequestContentType() override { return {}; }
    // Tests change method to reach the OPTIONS branch.
    std::string GetMethod() override { return method; }
    bool GetHasAuthentication() override { return false; }
};

struct Outcome {
    bool result;
    std::string bytes;
    TROResponseOptions options;
};

struct ServerSteps : ::testing::Test {
    RegisteredTestService service;
    TestTransport transport;

    // serveRodl is passed straight to MainProcessMessage. Only the four-byte test turns it off.
    Outcome run(const std::string& body, bool serveRodl = true) {
        TFakeMessage message;
        TConstMemoryStream request(body.data(), int64_t(body.size()));
        TMemoryStream response;
        Outcome o;
        // The options start empty for each run, so every flag seen in an Outcome comes from this
        // call.
        o.result = MainProcessMessage(&message, &transport, request, response, o.options, serveRodl);
        o.bytes.assign(reinterpret_cast<const char*>(response.Memory()), size_t(response.Size()));
        return o;
    }
    // The class and text of an exception reply.
    static std::pair<std::string, std::string> failure(const Outcome& o) {
        auto m = FakeReply(o.bytes);
        EXPECT_EQ(m.type, mtException);
        return {m.params["Class"], m.params["Text"]};
    }
};

} // namespace

// The reply echoes the Chinese text under "Result" as an EchoResponse. The server sets the binary
// content type and its user agent on the transport.
TEST_F(ServerSteps, CallIsServedThroughFactoryAndInvoker) {
    auto o = run(FakeRequest("TestService", "Echo", {{"Text", "你好"}}));
    EXPECT_TRUE(o.result);
    auto reply = FakeReply(o.bytes);
    EXPECT_EQ(reply.type, mtResponse);
    EXPECT_EQ(reply.op, "EchoResponse");
    EXPECT_EQ(reply.params["Result"], "你好");
    EXPECT_EQ(transport.contentType, "application/binary");
    EXPECT_EQ(transport.agent, "Remote Call SDK");
    EXPECT_EQ(liveServices, 0); // the instance went with the call
}

// Interface and method names are matched without regard to ASCII case.
TEST_F(ServerSteps, NamesIgnoreAsciiCase) {
    auto o = run(FakeRequest("testSERVICE", "eCHO", {{"Text", "x"}}));
    EXPECT_TRUE(o.result);
    EXPECT_EQ(FakeReply(o.bytes).params["Result"], "x");
}

// Each bad request makes MainProcessMessage return false and write an exception message with the
// listed class and text. A failure from outside the library comes back as class "Exception", and
// user errors keep their own class. An empty body and the bare "RODL" body both end in
// EResNotFound, because no service description resource exists. After every case the service
// instance has been released.
TEST_F(ServerSteps, FailuresBecomeExceptionMessages) {
    struct Case {
        std::string body;
        std::string cls, text;
    } cases[] = {
        {FakeRequest("Nobody", "Echo"), "EROException", "Class factory for interface Nobody not found"},
        {FakeRequest("TestService", "Nope"), "EROException", "Unknown method Nope for interface TestService"},
        {FakeRequest("", "Echo"), "EROException", "The message does not have an interface name"},
        {FakeRequest("TestService", ""), "EROException", "The message does not have a name"},
        {FakeRequest("TestService", "Fail", {{"Text", "boom"}}), "EROUserError", "boom"},
        {FakeRequest("TestService", "Fail", {{"Text", "foreign"}}), "Exception", "foreign failure"},
        {FakeRequest("TestService", "Echo"), "EROException", "Error reading parameter Text: missing"},
        {FakeRequest("TestService", "RegisterEventClient", {{"ClientID", "a"}, {"EventTypes", "b"}}),
         "EInvalidCast", "Invalid type cast"},
        {FakeRequest("TestService", "GetEventsData", {{"ClientID", "a"}}), "EInvalidCast",
         "Invalid type cast"},
        {FakeRequest("TestService", "Echo", {}, mtEvent), "EROServerException",
         "Unsupported message type 5."},
        {FakeRequest("TestService", "", {}, mtPoll, GUID_NULL), "EROServerException",
         "Poll messages may not be sent with empty Client ID."},
        {FakeRequest("TestService", "Echo", {{"Class", "EROSendNoResponse"}, {"Text", "sent"}}, mtException),
         "EROSendNoResponse", "sent"},
        {"garbage that is no message", "EROInvalidStream", "Invalid fake message"},
        {std::string(), "EResNotFound", "Resource \"RODLFILE\" not found"},
        {"RODL", "EResNotFound", "Resource \"RODLFILE\" not found"},
    };
    for (auto& c : cases) {
        auto o = run(c.body);
        EXPECT_FALSE(o.result) << c.text;
        EXPECT_EQ(failure(o), std::make_pair(c.cls, c.text));
        EXPECT_EQ(liveServices, 0) << "instance released: " << c.text;
    }
}

// With serveRodl false, the same four bytes get no special handling and are rejected with their
// length in the text.
TEST_F(ServerSteps, FourByteBodyWithoutServiceDescriptionsIsAnInvalidStream) {
    auto o = run("RODL", false);
    EXPECT_FALSE(o.result);
    EXPECT_EQ(failure(o).second, "Invalid request stream (4 bytes)");
}

// Any body of five bytes, whatever its content, is answered with the text PROBEDOK and reported as
// a success.
TEST_F(ServerSteps, ProbeOfAnyFiveBytesAnswersProbedOk) {
    for (const std::string& probe : {std::string("PROBE"), std::string("\0\1\2\3\4", 5)}) {
        auto o = run(probe);
        EXPECT_TRUE(o.result);
        EXPECT_EQ(o.bytes, "PROBEDOK");
    }
}

// The method is matched without regard to case. An empty OPTIONS request gets an empty text/xml
// reply marked roDontEncrypt.
TEST_F(ServerSteps, EmptyOptionsRequestAnswersNothingAsXml) {
    transport.method = "options";
    auto o = run("");
    EXPECT_TRUE(o.result);
    EXPECT_EQ(o.bytes, "");
    EXPECT_EQ(transport.contentType, "text/xml");
    EXPECT_TRUE(o.options.Contains(roDontEncrypt));
}

// A zero client ID in a request is replaced with a new nonzero one in the reply. A nonzero ID
// comes back unchanged.
TEST_F(ServerSteps, ZeroClientIdIsReplacedOtherIdsAreKept) {
    auto fresh =
        FakeReply(run(FakeRequest("TestService", "Echo", {{"Text", "a"}}, mtRequest, GUID_NULL)).bytes);
    EXPECT_NE(fresh.clientID, GUID_NULL);
    TGUID id = CreateGUID();
    EXPECT_EQ(
        FakeReply(run(FakeRequest("TestService", "Echo", {{"Text", "a"}}, mtRequest, id)).bytes).clientID,
        id);
    // The name check comes first: that error goes back with the zero ID.
    EXPECT_EQ(FakeReply(run(FakeRequest("", "Echo", {}, mtRequest, GUID_NULL)).bytes).clientID, GUID_NULL);
}

// The poll reply reports no messages sent and none left.
TEST_F(ServerSteps, PollAnswersNoMessages) {
    auto o = run(FakeRequest("", "", {}, mtPoll));
    EXPECT_TRUE(o.result);
    auto reply = FakeReply(o.bytes);
    EXPECT_EQ(reply.type, mtPollResponse);
    EXPECT_EQ(reply.params["MessageCount"], "0");
    EXPECT_EQ(reply.params["MessagesLeft"], "0");
}

// The service raises EROSendNoResponse. The call still counts as failed, but roNoResponse is set
// in the options.
TEST_F(ServerSteps, SendNoResponseIsMarkedInTheOptions) {
    auto o = run(FakeRequest("TestService", "Fail", {{"Text", "norespond"}}));
    EXPECT_FALSE(o.result);
    EXPECT_TRUE(o.options.Contains(roNoResponse));
    EXPECT_EQ(failure(o).first, "EROSendNoResponse");
}

// Lookup ignores case, and of two factories for the same name the first registered is found. Once
// both are unregistered, Exists is false, TryFind gives null and Find throws.
TEST(ClassFactories, FirstRegisteredWinsAndUnregisteringRemoves) {
    auto a = TROClassFactory::Create(
        "Dup", [] { return std::make_shared<TRORemotable>(); }, nullptr);
    auto b = TROClassFactory::Create(
        "DUP", [] { return std::make_shared<TRORemotable>(); }, nullptr);
    EXPECT_EQ(FindClassFactory("dup"), a);
    UnregisterClassFactory(a.get());
    EXPECT_EQ(FindClassFactory("dup"), b);
    UnregisterClassFactory(b.get());
    EXPECT_FALSE(ClassFactoryExists("Dup"));
    EXPECT_EQ(TryFindClassFactory("Dup"), nullptr);
    try {
        FindClassFactory("Dup");
        FAIL();
    } catch (const EROException& e) {
        EXPECT_EQ(e.Message, "Class factory for interface Dup not found");
    }
}

// AddZeroConfigName turns "chat" into "_chat_rcsdk._tcp.". FindClassFactory also finds the factory
// by that name, ignoring case, and removing the name makes it unknown again.
TEST(ClassFactories, ZeroConfigNamesAreFoundAfterInterfaceNames) {
    auto f = TROClassFactory::Create("Real", nullptr, nullptr);
    f->AddZeroConfigName("chat");
    EXPECT_EQ(f->GetZeroConfigNames(), std::vector<std::string>{"_chat_rcsdk._tcp."});
    f->AddZeroConfigName("_x._udp.");
    EXPECT_EQ(FindClassFactory("_CHAT_rcsdk._tcp."), f);
    f->RemoveZeroConfigName("_chat_rcsdk._tcp.");
    EXPECT_FALSE(ClassFactoryExists("_chat_rcsdk._tcp."));
    UnregisterClassFactory(f.get());
}

// Eight threads ask for the invoker at the same time. invokersMade counts constructions, and
// exactly one invoker is made and shared by all of them.
TEST(ClassFactories, InvokerIsMadeOnceUnderConcurrentFirstCalls) {
    invokersMade = 0;
    auto f = std::make_shared<TROClassFactory>("Once", nullptr, InvokerClassOf<TTestService_Invoker>());
    std::vector<std::shared_ptr<IROInvoker>> seen(8);
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] { seen[i] = f->GetInvoker(); });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(invokersMade, 1);
    for (auto& s : seen)
        EXPECT_EQ(s, seen[0]);
}

namespace {
// An invoker flagged as abstract, to check that such a service is refused.
struct AbstractInvoker : TROInvoker {
    AbstractInvoker() { FAbstract = true; }
};
} // namespace

// Both setups are refused with an EROException before any call reaches a service.
TEST(Invokers, RefusalsBeforeAnyInstanceIsMade) {
    TFakeMessage m;
    m.op = "Echo";
    m.intf = "Svc";
    TROResponseOptions opts;
    struct Case {
        TROInvokerClass invoker;
        TRORemotableCreatorFunc creator;
        std::string text;
    } cases[] = {
        {InvokerClassOf<AbstractInvoker>(), [] { return std::make_shared<TTestService>(); },
         "Interface \"Svc\" is declared as an abstract service."},
        {InvokerClassOf<TTestService_Invoker>(), [] { return IInterfacePtr(); },
         "Class factory did not return an instance of \"Svc\""},
    };
    for (auto& c : cases) {
        TROClassFactory f("Svc", c.creator, c.invoker);
        try {
            f.GetInvoker()->HandleMessage(f, m, nullptr, opts);
            ADD_FAILURE() << c.text;
        } catch (const EROException& e) {
            EXPECT_EQ(e.Message, c.text);
        }
    }
}

// MethodAddress ignores case. RegisterClient resolves to the same method as RegisterEventClient. A
// name without the "Invoke_" prefix is not found.
TEST(Invokers, BuiltInMethodsAreFoundInAnyCase) {
    TTestService_Invoker inv;
    EXPECT_NE(inv.MethodAddress("invoke_registerclient"), nullptr);
    EXPECT_EQ(inv.MethodAddress("Invoke_RegisterClient"), inv.MethodAddress("Invoke_RegisterEventClient"));
    EXPECT_NE(inv.MethodAddress("INVOKE_ECHO"), nullptr);
    EXPECT_EQ(inv.MethodAddress("Echo"), nullptr);
}

// An empty role list passes for any service. A nonempty list on a service without role support
// throws.
TEST(Invokers, RolesNeedARoleAwareService) {
    TTestService_Invoker inv;
    IInterfacePtr plain = std::make_shared<TTestService>();
    EXPECT_NO_THROW(CheckRoles(inv, plain, {}));
    try {
        CheckRoles(inv, plain, {"admin"});
        FAIL();
    } catch (const SessionDoesNotHaveRequiredRolesException& e) {
        EXPECT_EQ(e.Message, "Session does not have all the required roles for this action.");
    }
}

// Objects are tracked by address, and releasing one makes IsRetained false again.
TEST(Remotable, RetainsObjects) {
    TRORemotable r;
    int a = 0, b = 0;
    EXPECT_FALSE(r.IsRetained(&a));
    r.RetainObject(&a);
    EXPECT_TRUE(r.IsRetained(&a));
    EXPECT_FALSE(r.IsRetained(&b));
    r.ReleaseObject(&a);
    EXPECT_FALSE(r.IsRetained(&a));
}

namespace {
// SetActive calls IntSetActive, which logs each call. refuse lets activation be asked for but
// leaves the server inactive. The destructor switches the server off.
struct TestServer : TROServer {
    TestServer() : TROServer(nullptr) {}
    ~TestServer() override { SetActive(false); }
    void IntSetActive(bool v) override {
        log += v ? "on;" : "off;";
        active = v && !refuse;
    }
    bool IntGetActive() override { return active; }
    bool active = false, refuse = false;
    std::string log;
};
struct PlainComponent : TROComponent {};
} // namespace

// A second SetActive(true) on an active server does nothing, since the log shows a single
// activation. When the transport stays inactive, the after-activate event is skipped.
TEST(Server, ActiveRunsItsEventsInOrder) {
    TestServer s;
    s.OnBeforeServerActivate = [&](TROServer&) { s.log += "before-on;"; };
    s.OnAfterServerActivate = [&](TROServer&) { s.log += "after-on;"; };
    s.OnBeforeServerDeactivate = [&](TROServer&) { s.log += "before-off;"; };
    s.OnAfterServerDeactivate = [&](TROServer&) { s.log += "after-off;"; };
    s.SetActive(true);
    s.SetActive(true);
    s.SetActive(false);
    EXPECT_EQ(s.log, "before-on;on;after-on;before-off;off;after-off;");
    s.log.clear();
    s.refuse = true;
    s.SetActive(true); // the transport did not start: no after-event
    EXPECT_EQ(s.log, "before-on;on;");
}

// A new dispatcher is named "[Unassigned]" and refuses a component that is not a message. Once it
// has a message, it takes that message's Name, which FindDispatcherByName matches without regard
// to case. The same message cannot be given to a second dispatcher. When the message is destroyed,
// the dispatcher drops it and is unassigned again.
TEST(Server, DispatcherMessageRules) {
    TestServer s;
    auto& d = s.Dispatchers().Add();
    EXPECT_EQ(d.GetName(), "[Unassigned]");
    PlainComponent plain;
    try {
        d.SetMessage(&plain);
        FAIL();
    } catch (const EROException& e) {
        EXPECT_EQ(e.Message, "Class \"TROComponent\" does not support IROMessage");
    }
    {
        TFakeMessage m;
        m.Name = "ROMessage1";
        d.SetMessage(&m);
        EXPECT_EQ(d.GetName(), "ROMessage1");
        EXPECT_EQ(s.Dispatchers().FindDispatcherByName("romessage1"), &d);
        auto& other = s.Dispatchers().Add();
        try {
            other.SetMessage(&m);
            FAIL();
        } catch (const EROException& e) {
            EXPECT_EQ(e.Message, "Dispatcher for ROMessage1 already assigned");
        }
    }
    // The message went away: the dispatcher forgets it.
    EXPECT_EQ(d.GetMessage(), nullptr);
    EXPECT_EQ(d.GetName(), "[Unassigned]");
}

// Both stream events find their stream at 0. The request event reads the body exactly as sent, and
// the response event reads the whole reply. The response is rewound to 0 afterwards.
TEST(Server, StreamEventsSeeTheStreamsAtZero) {
    RegisteredTestService service;
    TestServer s;
    TFakeMessage m;
    s.Dispatchers().Add().SetMessage(&m);
    std::string seenRequest, seenResponse;
    auto grab = [](std::string& into) {
        return [&into](TStream& st) {
            EXPECT_EQ(st.Position(), 0);
            into.resize(size_t(st.Size()));
            st.ReadBuffer(into.data(), st.Size());
        };
    };
    s.OnReadFromStream = grab(seenRequest);
    s.OnWriteToStream = grab(seenResponse);
    std::string body = FakeRequest("TestService", "Echo", {{"Text", "t"}});
    TConstMemoryStream request(body.data(), int64_t(body.size()));
    TMemoryStream response;
    TROResponseOptions opts;
    EXPECT_TRUE(s.DispatchMessage(s.Dispatchers().Items(0), nullptr, request, response, opts));
    EXPECT_EQ(seenRequest, body);
    EXPECT_EQ(FakeReply(seenResponse).params["Result"], "t");
    EXPECT_EQ(response.Position(), 0);
}

namespace {
// A service that is also an event broker. It records registrations in log and returns fixed event
// data.
struct BrokerService : TRORemotable, IROServerEventsBroker {
    std::string log;
    void RegisterEventClient(const std::string& c, const std::string& t) override {
        log += "reg " + c + " " + t;
    }
    void UnregisterEventClient(const std::string& c, const std::string& t) override {
        log += "unreg " + c + " " + t;
    }
    // Writes two bytes and returns 2, the values the event test expects back.
    int32_t GetEventsData(const std::string& c, TStream& data) override {
        data.WriteBuffer("ev", 2);
        return 2;
    }
    bool IsEventsBrokerActive() override { return true; }
};
} // namespace

// RegisterClient calls the broker's RegisterEventClient, turns the message into a
// RegisterEventClientResponse and sets roNoResponse. After GetEventsData the same options object
// is empty again, so the flag from the first call does not carry over.
TEST(Invokers, EventMethodsWorkOnABroker) {
    auto broker = std::make_shared<BrokerService>();
    TROClassFactory f(
        "Events", [&] { return broker; }, InvokerClassOf<TROInvoker>());
    TFakeMessage m;
    m.intf = "Events";
    m.op = "RegisterClient";
    m.params = {{"ClientID", "c1"}, {"EventTypes", "all"}};
    TROResponseOptions opts;
    EXPECT_TRUE(f.GetInvoker()->HandleMessage(f, m, nullptr, opts));
    EXPECT_EQ(broker->log, "reg c1 all");
    EXPECT_EQ(m.op, "RegisterEventClientResponse");
    EXPECT_TRUE(opts.Contains(roNoResponse));

    m.op = "GetEventsData";
    m.params = {{"ClientID", "c1"}};
    EXPECT_TRUE(f.GetInvoker()->HandleMessage(f, m, nullptr, opts));
    EXPECT_EQ(m.op, "GetEventsDataResponse");
    EXPECT_EQ(m.params["Result"], "2");
    EXPECT_EQ(m.params["EventsData"], "ev");
    EXPECT_TRUE(opts.Empty());
}

namespace {

// An invoker with a published method whose name is as long as a published name can be.
const std::string kLongOperation(255 - 7, 'L');
// kLongOperation has 255 - 7 = 248 characters, so "Invoke_" plus it fills the full 255 bytes of a
// published name.
struct LongNameInvoker : TROInvoker {
    void Invoke_Long(const IInterfacePtr&, IROMessage& aMessage, IROTransport* aTransport,
                     TROResponseOptions&) {
        aMessage.InitializeResponseMessage(aTransport, "", "Svc", "LongResponse");
    }

  protected:
    // The name and the table are static, so the c_str pointer stays valid for as long as the table
    // is used.
    std::span<const TROInvokeEntry> PublishedMethods() const override {
        static const std::string name = "Invoke_" + kLongOperation;
        static const TROInvokeEntry table[] = {
            {name.c_str(), static_cast<TMessageInvokeMethod>(&LongNameInvoker::Invoke_Long)}};
        return table;
    }
};

} // namespace

// "Invoke_" and the operation name are cut to the 255 bytes a published name holds.
TEST(Invokers, TheMethodNameIsCutTo255Bytes) {
    TROClassFactory f(
        "Svc", [] { return std::make_shared<TTestService>(); }, InvokerClassOf<LongNameInvoker>());
    TROResponseOptions opts;
    // A 248-character name gives "Invoke_" plus 248 = 255 bytes. Adding "beyond" would give 261
    // bytes, which are cut back to the same 255, so both reach Invoke_Long.
    for (const std::string& op : {kLongOperation, kLongOperation + "beyond"}) {
        TFakeMessage m;
        m.op = op;
        m.intf = "Svc";
        EXPECT_TRUE(f.GetInvoker()->HandleMessage(f, m, nullptr, opts)) << op.size();
        EXPECT_EQ(m.GetMessageName(), "LongResponse");
    }
    // With 247 characters the lookup name has 254 bytes, which matches no published method, so
    // HandleMessage throws.
    TFakeMessage shorter;
    shorter.op = kLongOperation.substr(1);
    shorter.intf = "Svc";
    EXPECT_THROW(f.GetInvoker()->HandleMessage(f, shorter, nullptr, opts), EROException);
}

// A zero-configuration name gets "_" before it and "_rcsdk._tcp." after it, unless it has them.
TEST(ClassFactories, ZeroConfigNamesGetTheirPrefixAndSuffixOnce) {
    auto f = TROClassFactory::Create("ZeroConf", nullptr, nullptr);
    for (const char* name :
         {"chat", "_chat", "chat_rcsdk.", "_chat_rcsdk.", "_chat_rcsdk._tcp.", "chat._udp."})
        f->AddZeroConfigName(name);
    // Every spelling of "chat" ends up as the same full name, and all six entries are kept,
    // duplicates included. A name already ending in "._udp." gains only the leading "_".
    EXPECT_EQ(f->GetZeroConfigNames(),
              (std::vector<std::string>{"_chat_rcsdk._tcp.", "_chat_rcsdk._tcp.", "_chat_rcsdk._tcp.",
                                        "_chat_rcsdk._tcp.", "_chat_rcsdk._tcp.", "_chat._udp."}));
    UnregisterClassFactory(f.get());
}
