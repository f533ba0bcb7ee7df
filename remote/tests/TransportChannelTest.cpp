#include "FakeMessage.h"
#include "uROBinaryMemoryStream.h"
#include "uROIndyHTTPChannel.h"
#include "uROTransportChannel.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Sizes the buffer from Size() and rewinds first, so it returns every byte whatever the position
// was; the stream is left at its end.
std::string contents(TStream& s) {
    std::string r(size_t(s.Size()), '\0');
    s.SetPosition(0);
    s.ReadBuffer(r.data(), int64_t(r.size()));
    return r;
}

// Writes at the stream's current position, so on a fresh reply stream the bytes become the whole
// reply.
void write(TStream& s, const std::string& bytes) {
    s.WriteBuffer(bytes.data(), int64_t(bytes.size()));
}

// A channel whose round trip is a function of the test: (target URL, request bytes) -> reply bytes.
class TestChannel : public TROTransportChannel {
  public:
    // The same name is returned by className() and found case-insensitively through the class
    // registry in the registry test.
    static constexpr const char* ClassName = "TestChannel";
    explicit TestChannel(TROComponent* aOwner = nullptr) : TROTransportChannel(aOwner) {}
    const char* className() const override { return ClassName; }
    TROTransportChannelClass ClassType() const override { return TransportChannelClass<TestChannel>(); }
    // The channel itself is the transport object, since no underlying connection exists.
    void* GetTransportObject() override { return this; }

    // A probe of a host named "up" succeeds.
    std::function<std::string(const std::string& url, const std::string& request)> Server =
        [](const std::string& url, const std::string& request) -> std::string {
        // A probe's answer depends on the target URL containing "//up/", so the probing tests
        // decide which locators are reachable purely by URL; any other request is echoed with a
        // "reply to " prefix, which proves the bytes reached the server.
        if (request == "PROBE")
            return url.find("//up/") != std::string::npos ? "PROBEDOK" : "PROBEDNOT";
        return "reply to " + request;
    };
    // One entry per IntDispatch call in order, so retries and fail-over attempts appear as
    // repeated entries.
    std::vector<std::string> Requests;

  protected:
    // Unlike PositionalChannel, this reads the request from its start whatever its position,
    // because contents() rewinds.
    void IntDispatch(TStream& aRequest, TStream& aResponse) override {
        std::string request = contents(aRequest);
        Requests.push_back(request);
        write(aResponse, Server(GetTargetURL(), request));
    }
};

struct ChannelTest : ::testing::Test {
    void SetUp() override {
        InitROExceptions();
        channel.SetTargetURL("http://a/bin");
    }
    TestChannel channel;
    FakeMessage message;
};

} // namespace

TEST_F(ChannelTest, DispatchWritesTheRequestAndReadsTheReplyIntoTheMessage) {
    channel.Dispatch(message);
    EXPECT_EQ(channel.Requests, std::vector<std::string>{"REQ:hello"});
    EXPECT_EQ(message.Reply, "reply to REQ:hello");
    EXPECT_TRUE(message.OwnsBody); // the message took the reply over
    // The message applies itself to the request before it reads the reply stream, and only once
    // each.
    EXPECT_EQ(message.Log, (std::vector<std::string>{"apply", "readstream"}));
    EXPECT_FALSE(channel.Busy());
}

TEST_F(ChannelTest, ASecondCallDuringACallIsRefusedAsBusyAndTheFirstCompletes) {
    FakeMessage inner;
    std::string innerError;
    int failures = 0;
    channel.OnFailure = [&](TROTransportChannel*, const std::exception&, bool&) { ++failures; };
    int depth = 0; // a channel that let the inner call through would otherwise recurse for ever
    channel.Server = [&](const std::string&, const std::string& request) {
        // The outer call enters with depth 0 and dispatches the inner message; a busy channel
        // refuses that call before Server is reached again. If the inner call got through, it
        // would meet depth 1 and return "inner reply", leaving innerError empty so the test fails
        // instead of hanging.
        if (depth++ > 0)
            return "inner reply";
        try {
            channel.Dispatch(inner);
        } catch (const EROChannelBusy& e) {
            innerError = e.Message;
        }
        return "outer reply";
    };
    channel.Dispatch(message);
    EXPECT_EQ(innerError, "Channel is busy. Try again later.");
    EXPECT_EQ(message.Reply, "outer reply");
    EXPECT_EQ(failures, 0); // busy is never offered for a retry
    EXPECT_FALSE(channel.Busy());
}

TEST_F(ChannelTest, FailureReachesTheCallerUnchangedAndTheChannelIsFreeAgain) {
    channel.Server = [](const std::string&, const std::string&) -> std::string {
        throw EConvertError("boom");
    };
    // The failure escapes as its own type, and the busy flag is cleared even on this path; the
    // next dispatch proves the channel is usable again.
    EXPECT_THROW(channel.Dispatch(message), EConvertError);
    EXPECT_FALSE(channel.Busy());
    channel.Server = [](const std::string&, const std::string&) { return std::string("ok"); };
    channel.Dispatch(message);
    EXPECT_EQ(message.Reply, "ok");
}

TEST_F(ChannelTest, FailureHandlerThatRetriesOnceSendsTheSameRequestTwice) {
    int calls = 0;
    channel.Server = [&](const std::string&, const std::string&) -> std::string {
        if (++calls == 1)
            throw EROException("first fails");
        return "second";
    };
    int offered = 0;
    channel.OnFailure = [&](TROTransportChannel* sender, const std::exception& e, bool& retry) {
        EXPECT_EQ(sender, &channel);
        EXPECT_STREQ(e.what(), "first fails");
        // retry is true only on the first offer; the second attempt succeeds, so the handler is
        // offered exactly once and the same request bytes are sent twice.
        retry = ++offered == 1;
    };
    channel.Dispatch(message);
    EXPECT_EQ(channel.Requests, (std::vector<std::string>{"REQ:hello", "REQ:hello"}));
    EXPECT_EQ(message.Reply, "second");
    EXPECT_EQ(offered, 1);
}

TEST_F(ChannelTest, ExceptionRepliesGoToLoginNeededOrFailureByClass) {
    // Each case is a reply text, the exception class the caller should see, and how often the
    // login-needed and failure handlers should fire.
    struct Case {
        std::string reply;
        std::string raised;
        int login, failure;
    } cases[] = {
        {"EXC:EROSessionNotFound:no session", "EROSessionNotFound", 1, 0},
        {"EXC:EROSessionExpired:expired", "EROSessionExpired", 1, 0},
        {"EXC:EROUnknownType:odd", "EROUnknownType", 0, 1},
        {"EXC:Exception:plain", "EROUnregisteredServerException", 0, 1},
    };
    for (const auto& k : cases) {
        int login = 0, failure = 0;
        // Handlers are reassigned each pass because they capture this pass's counters by
        // reference.
        channel.OnLoginNeeded = [&](TROTransportChannel*, const std::exception&, bool&) { ++login; };
        channel.OnFailure = [&](TROTransportChannel*, const std::exception&, bool&) { ++failure; };
        channel.Server = [&](const std::string&, const std::string&) { return k.reply; };
        try {
            channel.Dispatch(message);
            // Reached only if the exception reply did not raise; every case here must throw.
            ADD_FAILURE() << k.reply;
        } catch (const EROException& e) {
            EXPECT_EQ(e.className(), k.raised);
        }
        EXPECT_EQ(login, k.login) << k.reply;
        EXPECT_EQ(failure, k.failure) << k.reply;
        EXPECT_FALSE(channel.Busy());
    }
}

TEST_F(ChannelTest, StreamEventsSeeRequestAndReplyAndTheReplyIsRewound) {
    std::string sent, received;
    channel.OnSendStream = [&](TStream& s) { sent = contents(s); };
    channel.OnReceiveStream = [&](TStream& s) {
        received = contents(s);
        // Moving the position inside the handler checks that the channel rewinds the reply again
        // afterwards: the test expects the response at position 0 once DispatchStreams returns.
        s.SetPosition(3);
    };
    TROBinaryMemoryStream request("ping"), response;
    channel.DispatchStreams(request, response);
    EXPECT_EQ(sent, "ping");
    EXPECT_EQ(received, "reply to ping");
    EXPECT_EQ(response.Position(), 0);
}

TEST_F(ChannelTest, SendStreamHandlerFailureEndsTheCallWithoutFailOver) {
    channel.DispatchOptions = {doFaultTolerant};
    channel.ServerLocators().Add().TargetUrl = "http://b/bin";
    // A throwing send handler stops the call before IntDispatch runs: no request is recorded, and
    // even with fail-over on and a second locator the target URL stays at "a".
    channel.OnSendStream = [](TStream&) { throw EROException("refused by handler"); };
    TROBinaryMemoryStream request("ping"), response;
    EXPECT_THROW(channel.DispatchStreams(request, response), EROException);
    EXPECT_TRUE(channel.Requests.empty());
    EXPECT_EQ(channel.GetTargetURL(), "http://a/bin");
    EXPECT_FALSE(channel.Busy());
}

TEST_F(ChannelTest, FaultTolerantChannelTriesEachLocatorOnceThenFails) {
    channel.DispatchOptions = {doFaultTolerant};
    channel.ServerLocators().Add().TargetUrl = "http://b/bin";
    channel.ServerLocators().Add().TargetUrl = "http://c/bin";
    std::vector<std::string> assigned;
    channel.OnServerLocatorAssignment = [&](TROTransportChannel*, TROServerLocator* l,
                                            const std::exception* e) {
        // Records the assigned locator and, if present, the failure that caused the switch; a null
        // exception adds no suffix.
        assigned.push_back(l->TargetUrl + (e ? " after " + std::string(e->what()) : ""));
    };
    channel.Server = [](const std::string& url, const std::string&) -> std::string {
        if (url == "http://c/bin")
            return "from c";
        throw EROException("down " + url);
    };
    channel.Dispatch(message);
    EXPECT_EQ(message.Reply, "from c");
    // Trace: "a" fails so "b" is assigned, "b" fails so "c" is assigned, and "c" answers, giving
    // two assignments.
    EXPECT_EQ(assigned, (std::vector<std::string>{"http://b/bin after down http://a/bin",
                                                  "http://c/bin after down http://b/bin"}));

    channel.Server = [](const std::string& url, const std::string&) -> std::string {
        throw EROException("all down");
    };
    // With every host failing, each locator is tried once and the last failure is thrown, rather
    // than cycling without end.
    EXPECT_THROW(channel.Dispatch(message), EROException); // no endless round
    EXPECT_FALSE(channel.Busy());
}

TEST_F(ChannelTest, LoadBalancedChannelTakesTheLoadBalancingServersInTurn) {
    channel.DispatchOptions = {doLoadBalanced};
    channel.ServerLocators().Add().TargetUrl = "http://b/bin";
    channel.ServerLocators().Add().TargetUrl = "http://c/bin";
    // Locator "c" stays in the list but is left out of the load-balancing walk.
    channel.ServerLocators()[1].LoadBalancingServer = false;
    channel.ServerLocators().Add().TargetUrl = "http://d/bin";
    std::vector<std::string> urls;
    channel.Server = [&](const std::string& url, const std::string&) {
        urls.push_back(url);
        return std::string("ok");
    };
    // Trace: the position is -1, treated as 0 ("b"); the walk goes on to "c", which is skipped,
    // and takes "d". From "d" it wraps to "b", then from "b" skips "c" again and takes "d".
    for (int i = 0; i < 3; ++i)
        channel.Dispatch(message);
    // The walk starts after the position, and the position -1 counts as 0.
    EXPECT_EQ(urls, (std::vector<std::string>{"http://d/bin", "http://b/bin", "http://d/bin"}));
}

TEST_F(ChannelTest, EncryptionOtherThanNoneIsNotSupported) {
    // Any method other than none is rejected when the streams are dispatched, with the method
    // named in the message, and the busy flag is still cleared.
    channel.Encryption().EncryptionMethod = tetBlowfish;
    TROBinaryMemoryStream request("ping"), response;
    try {
        channel.DispatchStreams(request, response);
        FAIL();
    } catch (const EROException& e) {
        EXPECT_EQ(e.Message, "Encryption tetBlowfish Not Supported");
    }
    EXPECT_FALSE(channel.Busy());
}

TEST(BaseConnection, IsEncryptedStreamNeedsMarkerAndASmallMethodCode) {
    struct Case {
        std::string bytes;
        bool encrypted;
    } cases[] = {
        {std::string("rorocks\x03\0\0\0x", 12), true},    {std::string("rorocks\x00\0\0\0x", 12), true},
        {std::string("rorocks\x04\0\0\0x", 12), false},   {std::string("rorocks\x03\0\0\x01x", 12), false},
        {std::string("rorocks\x03\0\0\0", 11), false}, // not more than 11 bytes
        {std::string("RO107\x00\0\0\0\0\0x", 12), false},
    };
    for (const auto& k : cases) {
        TROBinaryMemoryStream s(k.bytes);
        // The marker sits at offset 0 while the position is 5, so the check reads from the
        // stream's start; it must also put the position back to 5.
        s.SetPosition(5);
        EXPECT_EQ(TROBaseConnection::IsEncryptedStream(s), k.encrypted);
        EXPECT_EQ(s.Position(), 5);
    }
}

TEST(BaseConnection, PassThroughCopiesFromThePositionAndFiresTheEvent) {
    TROBaseConnection c;
    int after = 0;
    c.OnAfterEncrypt = [&](TROBaseConnection*, TStream& s) {
        ++after;
        // Moving the destination's position inside the after-encrypt event does not cut what was
        // copied: dest still holds all six bytes.
        s.SetPosition(2);
    };
    TROBinaryMemoryStream source("abcdef"), dest;
    c.Encrypt(source, dest);
    EXPECT_EQ(dest.AsString(), "abcdef");
    EXPECT_EQ(after, 1);
    dest.SetPosition(0);
    TROBinaryMemoryStream plain;
    // Without encryption, Decrypt is the reverse pass-through and gives back the same bytes.
    c.Decrypt(dest, plain);
    EXPECT_EQ(plain.AsString(), "abcdef");
}

TEST(ChannelRegistry, FindsByNameInAnyCaseAndIgnoresASecondRegistration) {
    RegisterTransportChannelClass(TransportChannelClass<TestChannel>());
    // The second registration of the same class is ignored, so the list below holds TestChannel
    // only once.
    RegisterTransportChannelClass(TransportChannelClass<TestChannel>());
    InitROIndyHTTPChannel();
    TStringList names;
    GetTransportChannelClasses(names);
    EXPECT_EQ(names.Items(), (std::vector<std::string>{"TestChannel", "TROIndyHTTPChannel"}));
    // Lookup ignores case; passing true turns an unknown name into nullptr instead of an
    // exception.
    EXPECT_EQ(FindTransportChannelClass("testchannel"), TransportChannelClass<TestChannel>());
    EXPECT_EQ(FindTransportChannelClass("TNoSuchChannel", true), nullptr);
    try {
        FindTransportChannelClass("TNoSuchChannel");
        FAIL();
    } catch (const EROException& e) {
        EXPECT_EQ(e.Message, "Unknown transport channel class \"TNoSuchChannel\"");
    }
    UnregisterTransportChannelClass(TransportChannelClass<TestChannel>());
    // After unregistering, the name is no longer found.
    EXPECT_EQ(FindTransportChannelClass("TestChannel", true), nullptr);

    // An http URI creates the registered HTTP channel class with that URI as its target; a scheme
    // with no channel class gives nullptr.
    auto made = CreateChannelForUri("http://10.0.0.9:8002/bin");
    ASSERT_NE(made, nullptr);
    EXPECT_STREQ(made->className(), "TROIndyHTTPChannel");
    EXPECT_EQ(made->GetTargetURL(), "http://10.0.0.9:8002/bin");
    EXPECT_EQ(CreateChannelForUri("ftp://x/y"), nullptr);
    FinalizeROIndyHTTPChannel();
}

TEST(ChannelAssign, CopiesEventsOptionsAndTargetFromItsOwnKindOnly) {
    TestChannel source;
    source.SetTargetURL("http://b:9/x");
    source.DispatchOptions = {doFaultTolerant};
    source.ServerLocators().Add().Host = "c";
    int progress = 0;
    source.OnProgress = [&](TROTransportChannel*, TProgressType, TProgressDirection, int32_t, int32_t) {
        ++progress;
    };
    TestChannel target;
    // Assign copies the target, dispatch options, locators and event handlers between channels of
    // the same class.
    target.Assign(&source);
    EXPECT_EQ(target.GetTargetURL(), "http://b:9/x");
    EXPECT_EQ(target.DispatchOptions, TRODispatchOptions{doFaultTolerant});
    EXPECT_EQ(target.ServerLocators().Count(), 1);
    // The copied OnProgress handler is the one that fires on the target.
    target.DoProgress(ptStart, pdSending, 0, 1);
    EXPECT_EQ(progress, 1);

    TROIndyHTTPChannel http;
    try {
        // Assigning across channel classes is refused with both class names in the message.
        http.Assign(&source);
        FAIL();
    } catch (const EROException& e) {
        EXPECT_EQ(e.Message, "Cannot Assign a TestChannel to a TROIndyHTTPChannel");
    }
}

TEST(ChannelProbing, ProbeAllServersCountsAndSwitchesLocators) {
    TestChannel channel;
    auto& up = channel.ServerLocators().Add();
    up.TargetUrl = "http://up/bin";
    auto& down = channel.ServerLocators().Add();
    down.TargetUrl = "http://down/bin";
    auto& back = channel.ServerLocators().Add();
    back.TargetUrl = "http://up/bin";
    back.Enabled = false;
    // This fourth locator has empty probing options and is skipped, so only three probes run; the
    // disabled "back" is still probed.
    channel.ServerLocators().Add().ProbingOptions = {}; // never probed
    int probes = 0;
    channel.OnBeforeProbingServer = [&](TROTransportChannel*, TROServerLocator*) { ++probes; };
    std::vector<int> counts;
    channel.OnAfterProbingServers = [&](TROTransportChannel*, int p, int e, int d) { counts = {p, e, d}; };
    channel.ProbeAllServers();
    EXPECT_EQ(probes, 3);
    // Probed 3; the expected 1 and 1 match "back" being switched on and "down" switched off, while
    // "up" was already enabled.
    EXPECT_EQ(counts, (std::vector<int>{3, 1, 1}));
    EXPECT_TRUE(up.Enabled);
    EXPECT_FALSE(down.Enabled);
    EXPECT_TRUE(back.Enabled);
}

TEST(ChannelProbing, TimerProbesOnItsThreadOrPostsToTheMainThread) {
    std::mutex m;
    std::condition_variable cv;
    int rounds = 0;
    std::vector<std::function<void()>> posted;
    TestChannel channel;
    channel.ServerLocators().Add().TargetUrl = "http://up/bin";
    channel.OnBeforeProbingServers = [&](TROTransportChannel*) {
        std::lock_guard l(m);
        ++rounds;
        cv.notify_all();
    };
    channel.PostToMain = [&](std::function<void()> f) {
        std::lock_guard l(m);
        posted.push_back(std::move(f));
        cv.notify_all();
    };
    channel.SetProbeFrequency(50); // runs at 100 ms at the least
    // While loading, SetProbeServers is held back and takes effect only in Loaded.
    channel.BeginLoading();
    channel.SetProbeServers(true);
    EXPECT_FALSE(channel.ProbeServers()); // applied by Loaded
    channel.Loaded();
    ASSERT_TRUE(channel.ProbeServers());
    {
        std::unique_lock l(m);
        ASSERT_TRUE(cv.wait_for(l, std::chrono::seconds(5), [&] { return !posted.empty(); }));
        // With synchronized probing the timer only posts the round to PostToMain; nothing runs
        // until the posted function is called.
        EXPECT_EQ(rounds, 0); // synchronized: nothing ran on the timer thread
    }
    std::function<void()> first;
    {
        std::lock_guard l(m);
        first = posted.front();
    }
    first();
    EXPECT_EQ(rounds, 1);

    // Unsynchronized, the next round runs straight on the timer thread without posting, so rounds
    // reaches 2.
    channel.SetSynchronizedProbing(false);
    {
        std::unique_lock l(m);
        ASSERT_TRUE(cv.wait_for(l, std::chrono::seconds(5), [&] { return rounds >= 2; }));
    }
    channel.SetProbeServers(false);
}

TEST(ChannelProbing, UnsynchronizedRoundsProbeACopyTheOwnerTakesTheResultsAtItsNextCall) {
    std::mutex m;
    std::condition_variable cv;
    int rounds = 0;
    TestChannel channel;
    channel.SetTargetURL("http://a/bin");
    auto& back = channel.ServerLocators().Add();
    back.TargetUrl = "http://up/bin";
    back.Enabled = false;
    channel.OnAfterProbingServers = [&](TROTransportChannel*, int, int, int) {
        std::lock_guard l(m);
        ++rounds;
        cv.notify_all();
    };
    channel.SetSynchronizedProbing(false);
    channel.SetProbeFrequency(100);
    channel.SetProbeServers(true);
    {
        std::unique_lock l(m);
        ASSERT_TRUE(cv.wait_for(l, std::chrono::seconds(5), [&] { return rounds >= 1; }));
    }
    // Unsynchronized rounds probe a copy of the locators, so the owner's "back" stays disabled
    // even though the round enabled its copy.
    EXPECT_FALSE(back.Enabled); // the round enabled its copy
    // The owner's items come and go while rounds run on the timer's thread.
    for (int i = 0; i < 20; ++i) {
        channel.ServerLocators().Add().TargetUrl = "http://down/bin";
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        channel.ServerLocators().Delete(channel.ServerLocators().Count() - 1);
    }
    TROBinaryMemoryStream request("x"), reply;
    // The owner takes the round's results at its next call, which is when "back" becomes enabled.
    channel.DispatchStreams(request, reply);
    EXPECT_TRUE(back.Enabled);
    channel.SetProbeServers(false);
}

TEST(ChannelProbing, AProbePostedToTheMainThreadDoesNothingOnceTheChannelIsGone) {
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::function<void()>> posted;
    int rounds = 0;
    auto channel = std::make_unique<TestChannel>();
    channel->ServerLocators().Add().TargetUrl = "http://up/bin";
    channel->OnBeforeProbingServers = [&](TROTransportChannel*) { ++rounds; };
    channel->PostToMain = [&](std::function<void()> f) {
        std::lock_guard l(m);
        posted.push_back(std::move(f));
        cv.notify_all();
    };
    channel->SetProbeFrequency(100);
    channel->SetProbeServers(true);
    {
        std::unique_lock l(m);
        ASSERT_TRUE(cv.wait_for(l, std::chrono::seconds(5), [&] { return !posted.empty(); }));
    }
    // Destroying the channel stops its timer, but already-posted functions stay in the queue;
    // running them afterwards must not start a round.
    channel.reset(); // the timer stops with it; what it posted is still queued
    for (auto& f : posted)
        f();
    EXPECT_EQ(rounds, 0);
}

namespace {

// A channel that takes the request from where it stands, as a transport sending it does, and
// whose first attempt at the host "a" writes half a reply before it fails.
class PositionalChannel : public TestChannel {
  protected:
    void IntDispatch(TStream& aRequest, TStream& aResponse) override {
        // Reads only what lies after the current position, so a request not rewound between
        // attempts would be recorded as empty.
        std::string rest(size_t(aRequest.Size() - aRequest.Position()), '\0');
        if (!rest.empty())
            aRequest.ReadBuffer(rest.data(), int64_t(rest.size()));
        Requests.push_back(rest);
        if (GetTargetURL() == "http://a/bin") {
            // The half reply is longer than the good one, so a reply stream that was only rewound
            // and not emptied before the retry would keep a leftover tail.
            write(aResponse, "half of a reply longer than the whole one");
            throw EROException("a went down");
        }
        write(aResponse, "reply to " + rest);
    }
};

} // namespace

// Each attempt sends the whole request from its start and starts from an empty reply; the
// reply is rewound before the receive event sees it.
TEST(ChannelAttempts, EachSendsTheWholeRequestIntoAnEmptyReply) {
    InitROExceptions();
    PositionalChannel channel;
    channel.SetTargetURL("http://a/bin");
    channel.DispatchOptions = {doFaultTolerant};
    channel.ServerLocators().Add().TargetUrl = "http://b/bin";
    int64_t receivedAt = -1;
    channel.OnReceiveStream = [&](TStream& s) { receivedAt = s.Position(); };
    TROBinaryMemoryStream request("ping"), response;
    // The request starts at its end; the channel must rewind it before each attempt for both
    // recorded requests to be "ping".
    request.SetPosition(4);
    channel.DispatchStreams(request, response);
    EXPECT_EQ(channel.Requests, (std::vector<std::string>{"ping", "ping"}));
    EXPECT_EQ(response.AsString(), "reply to ping");
    EXPECT_EQ(receivedAt, 0);
}

// The service description is asked for with the four bytes "RODL".
TEST_F(ChannelTest, ServiceDescriptionIsAskedForWithRODL) {
    std::unique_ptr<TStream> description;
    // The description is returned through the pointer argument and holds the server's whole reply.
    channel.GetServiceDescription(description);
    EXPECT_EQ(channel.Requests, std::vector<std::string>{"RODL"});
    ASSERT_NE(description, nullptr);
    EXPECT_EQ(contents(*description), "reply to RODL");
}

// An HTTP channel without a host offers the failure to its locators once before failing: a
// load-balancing locator then gives it a host.
TEST(ChannelHost, AnEmptyHostIsCheckedAgainAfterTheLocatorsWereAsked) {
    InitROExceptions();
    TROIndyHTTPChannel channel;
    channel.SetTargetURL("");
    try {
        // An empty target URL leaves no host, and the check fails with this message.
        channel.CheckProperties();
        ADD_FAILURE() << "an empty host passed";
    } catch (const EROException& e) {
        EXPECT_EQ(e.Message, "Host must be set.");
    }
    channel.DispatchOptions = {doLoadBalanced};
    channel.ServerLocators().Add().TargetUrl = "http://b:8002/bin";
    // With load balancing and a locator, the check offers the failure to the locators, one assigns
    // host "b", and the host is checked again and passes.
    EXPECT_NO_THROW(channel.CheckProperties());
    EXPECT_EQ(channel.GetUri().Host(), "b");
}

// Decrypting fires the event before the bytes are taken, with the source rewound after it.
TEST(BaseConnection, DecryptFiresItsEventFirst) {
    TROBaseConnection c;
    int before = 0;
    c.OnBeforeDecrypt = [&](TROBaseConnection*, TStream& s) {
        ++before;
        // The event sees the source rewound to 0 though it was left at 4; moving it to 3 in the
        // handler does not shorten the output, because the source is rewound again before its
        // bytes are taken.
        EXPECT_EQ(s.Position(), 0);
        s.SetPosition(3);
    };
    TROBinaryMemoryStream source("abcdef"), plain;
    source.SetPosition(4);
    c.Decrypt(source, plain);
    EXPECT_EQ(before, 1);
    EXPECT_EQ(plain.AsString(), "abcdef");
}
