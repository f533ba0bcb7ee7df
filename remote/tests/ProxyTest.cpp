/*
 * Tests the proxy base class, the proxy-class registry, the object disposer, service attributes
 * and the module-info lookup. FakeMessage logs each step a proxy takes, and FakeChannel counts
 * dispatches or throws a given exception. TestProxy's getmessage follows the generated-proxy
 * sequence: initialise the message, write parameters, finalise, dispatch, read the result, then
 * unset and free, with the last two done even when dispatch throws. The registry and attribute
 * tests finish by unregistering or clearing what they added.
 */
#include "FakeMessage.h"
#include "uROClient.h"
#include "uROProxy.h"

#include <gtest/gtest.h>

namespace {

// The identifier TestProxy is registered under; the registry test finds it both by this value and
// by its lower-case text.
const TGUID IID_IROchat = StringToGUID("{CEF98DEA-11E2-4A73-B6F5-8C767B2D01D0}");

class TestProxy : public TROProxy {
  public:
    static constexpr const char* ClassName = "TestProxy";
    using TROProxy::TROProxy;
    // One operation with one parameter and a result, as a generated proxy writes it.
    void getmessage() {
        Call(
            "ROtvchat", "getmessage", [](IROMessage& m) { m.Write("msg", nullptr, nullptr, {}); },
            [](IROMessage& m) { m.Read("Result", nullptr, nullptr, {}); });
    }

  protected:
    // The name sent when no interface name is passed to the constructor.
    std::string DoGetInterfaceName() override { return "ROchat"; }
};

// A channel that only counts, or fails with the exception it is given.
class FakeChannel : public IROTransportChannel {
  public:
    void* GetTransportObject() override { return this; }
    void AssignServerLocator(TROServerLocator*, const std::exception*) override {}
    bool ProbeServer(TROServerLocator*) override { return false; }
    void ProbeAllServers() override {}
    void DispatchStreams(TStream&, TStream&) override {}
    void Dispatch(IROMessage&) override {
        // Every dispatch is counted first, then fail is run when a test set it, so a failing
        // dispatch still counts.
        ++dispatched;
        if (fail)
            fail();
    }
    void BeforeDispatch(IROMessage&) override {}
    int dispatched = 0;
    std::function<void()> fail;
};

} // namespace

// The log shows the exact order of steps; "unset" and "free" come after the result is read.
TEST(Proxy, CallInitialisesWritesDispatchesReadsAndAlwaysReleasesTheStream) {
    FakeMessage message;
    FakeChannel channel;
    TestProxy proxy(message, channel);
    proxy.getmessage();
    EXPECT_EQ(message.Log, (std::vector<std::string>{"init ROchat.getmessage", "write msg", "finalize",
                                                     "read Result", "unset", "free"}));
    EXPECT_EQ(channel.dispatched, 1);
}

// On a failed dispatch "read Result" is skipped but "unset" and "free" still happen, and the
// exception keeps its type and message.
TEST(Proxy, FailedDispatchStillFreesTheStreamAndPropagatesUnchanged) {
    FakeMessage message;
    FakeChannel channel;
    channel.fail = [] { throw EROChannelBusy("Channel is busy. Try again later."); };
    TestProxy proxy(message, channel);
    try {
        proxy.getmessage();
        FAIL();
    } catch (const EROChannelBusy& e) {
        EXPECT_EQ(e.Message, "Channel is busy. Try again later.");
    }
    EXPECT_EQ(message.Log,
              (std::vector<std::string>{"init ROchat.getmessage", "write msg", "finalize", "unset", "free"}));
}

TEST(Proxy, InterfaceNameOverrideIsSentWhateverTheClassAnswers) {
    FakeMessage message;
    FakeChannel channel;
    TestProxy plain(message, channel);
    EXPECT_EQ(plain.GetInterfaceName(), "ROchat");
    // A name given to the constructor is what the message carries, while GetInterfaceName of a
    // proxy built without one still answers "ROchat".
    TestProxy other("Other", message, channel);
    other.getmessage();
    EXPECT_EQ(message.InterfaceName, "Other");
}

// The service asks for cloned messages but its FakeMessage cannot be cloned, so GetMessage throws
// EInvalidCast; a proxy built on a message directly hands back that same message.
TEST(Proxy, CloneMessageNeedsACloneableMessage) {
    struct Service : IRORemoteService {
        FakeMessage m;
        FakeChannel c;
        IROMessage& GetMessage() override { return m; }
        IROTransportChannel& GetTransportChannel() override { return c; }
        bool GetCloneMessage() override { return true; }
    } service;
    TestProxy proxy(service);
    EXPECT_TRUE(proxy.CloneMessage());
    EXPECT_THROW(proxy.GetMessage(), EInvalidCast);

    FakeMessage message;
    TestProxy shared(message, service.c);
    EXPECT_EQ(shared.GetMessage().get(), &message);
}

// Registering the same identifier twice leaves one entry, and lookup ignores letter case. After
// unregistering, passing true returns nullptr, while the default lookup throws naming the
// identifier.
TEST(ProxyRegistry, OneEntryPerIdentifierFoundInAnyLetterCase) {
    RegisterProxyClass(IID_IROchat, ProxyClass<TestProxy>());
    RegisterProxyClass(IID_IROchat, ProxyClass<TestProxy>());
    TStringList ids;
    GetProxyClasses(ids);
    EXPECT_EQ(ids.Items(), std::vector<std::string>{"{CEF98DEA-11E2-4A73-B6F5-8C767B2D01D0}"});
    EXPECT_EQ(FindProxyClass("{cef98dea-11e2-4a73-b6f5-8c767b2d01d0}"), ProxyClass<TestProxy>());
    EXPECT_EQ(FindProxyClass(IID_IROchat), ProxyClass<TestProxy>());

    FakeMessage message;
    FakeChannel channel;
    auto proxy = FindProxyClass(IID_IROchat)->Create(message, channel);
    EXPECT_EQ(proxy->GetInterfaceName(), "ROchat");

    UnregisterProxyClass(IID_IROchat);
    EXPECT_EQ(FindProxyClass(IID_IROchat, true), nullptr);
    try {
        FindProxyClass(IID_IROchat);
        FAIL();
    } catch (const EROException& e) {
        EXPECT_EQ(e.Message, "Unknown proxy interface \"{CEF98DEA-11E2-4A73-B6F5-8C767B2D01D0}\"");
    }
}

namespace {

// Logs its id when destroyed, so the disposer tests can see which objects were freed and in what
// order.
struct Tracked {
    explicit Tracked(std::vector<int>& log, int id) : log_(log), id_(id) {}
    ~Tracked() { log_.push_back(id_); }
    std::vector<int>& log_;
    int id_;
};

struct PlainService : IInterface {};

// Retains one object at a time; IsRetained is true only for the last one retained.
struct RetainingService : IInterface, IROObjectRetainer {
    const void* kept = nullptr;
    void RetainObject(const void* o) override { kept = o; }
    void ReleaseObject(const void*) override { kept = nullptr; }
    bool IsRetained(const void* o) override { return o == kept; }
};

} // namespace

TEST(ObjectDisposer, FreesEachObjectOnceFirstToLast) {
    std::vector<int> freed;
    {
        TROObjectDisposer d(std::make_shared<PlainService>());
        auto* a = new Tracked(freed, 1);
        d.Add(a);
        d.Add(new Tracked(freed, 2));
        d.Add(a);
        d.Add(static_cast<Tracked*>(nullptr));
        // The repeated pointer and the null are not added, so two entries remain, freed in the
        // order they were added.
        EXPECT_EQ(d.Count(), 2);
    }
    EXPECT_EQ(freed, (std::vector<int>{1, 2}));
}

// The retained object is skipped and the others are freed last to first; the test deletes it
// itself afterwards.
TEST(ObjectDisposer, WithARetainerFreesTheOthersLastToFirst) {
    std::vector<int> freed;
    auto service = std::make_shared<RetainingService>();
    auto* kept = new Tracked(freed, 2);
    {
        TROObjectDisposer d(service);
        d.Add(std::make_unique<Tracked>(freed, 1));
        d.Add(kept);
        d.Add(std::make_unique<Tracked>(freed, 3));
        service->RetainObject(kept);
    }
    EXPECT_EQ(freed, (std::vector<int>{3, 1}));
    delete kept;
}

TEST(ServiceAttributes, SetGetAndAbsentGiveEmpty) {
    EXPECT_EQ(GetServiceAttribute("NeverSeen", "x"), "");
    EXPECT_EQ(GetServiceAttributes("NeverSeen"), nullptr);
    SetServiceAttribute("ROchat", "Transport", "http");
    SetServiceAttribute("ROchat", "Transport", "https");
    // Setting a name again replaces its value rather than adding one, and the service name is
    // matched in any letter case.
    EXPECT_EQ(GetServiceAttribute("rochat", "Transport"), "https");
    EXPECT_EQ(GetServiceAttribute("ROchat", "Other"), "");
    ASSERT_NE(GetServiceAttributes("ROchat"), nullptr);
    EXPECT_EQ(GetServiceAttributes("ROchat")->Count(), 1);
    ClearServiceAttributes();
    EXPECT_EQ(GetServiceAttributes("ROchat"), nullptr);
}

// With no description resource, GetModuleInfo throws EResNotFound naming the RODLFILE resource.
TEST(ClientFacade, ModuleInfoFailsWithoutADescriptionResource) {
    TMemoryStream s;
    std::string format;
    try {
        GetModuleInfo(s, nullptr, format);
        FAIL();
    } catch (const EResNotFound& e) {
        EXPECT_EQ(e.Message, "Resource \"RODLFILE\" not found");
    }
}
