// The client end of a remote call: writes the message, lets the concrete transport carry the
// bytes (IntDispatch) and reads the reply back into the message, one call at a time, with the
// events, retries, server locators and probing around it. Also the registry of channel classes.
#pragma once

#include "StringList.h"
#include "uROBaseConnection.h"
#include "uROClientIntf.h"
#include "uROUri.h"

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class TROTransportChannel;

enum TRODispatchOption { doFaultTolerant, doLoadBalanced };
using TRODispatchOptions = TROSet<TRODispatchOption>;

enum TROProbingOption {
    poProbeWhenEnabled,
    poProbeWhenDisabled,
    poEnableIfProbeSucceeded,
    poDisableIfProbeFailed
};
using TROProbingOptions = TROSet<TROProbingOption>;

// One server a channel can switch to.
class TROServerLocator {
  public:
    std::string Name;
    // TargetUrl when set, otherwise http://Host:Port/HTTPDispatcher.
    std::string Host;
    int32_t Port = 8099;
    std::string HTTPDispatcher = "bin";
    std::string TargetUrl;
    bool Enabled = true;
    bool DisableOnFailure = false;
    bool LoadBalancingServer = true;
    TROProbingOptions ProbingOptions{poProbeWhenEnabled, poProbeWhenDisabled, poEnableIfProbeSucceeded,
                                     poDisableIfProbeFailed};

    std::string Uri() const;
};

// The owned locator items; items keep their address while they are in the collection.
class TROServerLocatorCollection {
  public:
    TROServerLocatorCollection() = default;
    TROServerLocatorCollection(const TROServerLocatorCollection& aOther) { Assign(aOther); }
    TROServerLocatorCollection& operator=(const TROServerLocatorCollection& aOther) {
        Assign(aOther);
        return *this;
    }
    int Count() const { return static_cast<int>(items_.size()); }
    TROServerLocator& operator[](int index) const { return *items_.at(size_t(index)); }
    TROServerLocator& Add();
    void Delete(int index);
    void Clear() { items_.clear(); }
    int IndexOf(const TROServerLocator* aItem) const;
    // Copies the items.
    void Assign(const TROServerLocatorCollection& aSource);

  private:
    std::vector<std::unique_ptr<TROServerLocator>> items_;
};

using TStreamDispatch = std::function<void(TStream& aStream)>;
using TProgressEvent =
    std::function<void(TROTransportChannel* iSender, TProgressType iType, TProgressDirection iDirection,
                       int32_t iTransferred, int32_t iTotal)>;
using TROExceptionEvent =
    std::function<void(TROTransportChannel* Sender, const std::exception& anException, bool& aRetry)>;
using TServerLocatorAssignment = std::function<void(TROTransportChannel* Sender, TROServerLocator* aLocator,
                                                    const std::exception* aException)>;
using TROProbingServersEvent = std::function<void(TROTransportChannel* Sender)>;
using TROProbingServersEndEvent =
    std::function<void(TROTransportChannel* Sender, int ProbedCount, int EnabledCount, int DisabledCount)>;
using TROProbingServerEvent =
    std::function<void(TROTransportChannel* Sender, TROServerLocator* aServerLocator)>;
using TROProbingServerEndEvent =
    std::function<void(TROTransportChannel* Sender, TROServerLocator* aServerLocator, bool Failed)>;
using TROAsyncExceptionEvent =
    std::function<void(TROTransportChannel* Sender, bool Async, const std::exception& anException)>;

// A channel class reference: its name and how to make one.
struct TROTransportChannelClassInfo {
    const char* Name;
    std::unique_ptr<TROTransportChannel> (*Create)(TROComponent* aOwner);
};
using TROTransportChannelClass = const TROTransportChannelClassInfo*;

template <class C> TROTransportChannelClass TransportChannelClass() {
    static const TROTransportChannelClassInfo info{
        C::ClassName, [](TROComponent* aOwner) -> std::unique_ptr<TROTransportChannel> {
            return std::make_unique<C>(aOwner);
        }};
    return &info;
}

class TROProbeTimer;

class TROTransportChannel : public TROBaseConnection,
                            public IROTransportChannel,
                            public IROMetadataReader,
                            public IROTransportChannelAsyncException {
  public:
    static constexpr const char* ClassName = "TROTransportChannel";
    explicit TROTransportChannel(TROComponent* aOwner = nullptr);
    ~TROTransportChannel() override;
    const char* className() const override { return ClassName; }
    // The class reference of the channel's own class (probe channels are made of it).
    virtual TROTransportChannelClass ClassType() const = 0;

    // ---- IROTransportChannel
    void AssignServerLocator(TROServerLocator* aServerLocator, const std::exception* anException) override;
    bool ProbeServer(TROServerLocator* aServerLocator) override;
    void ProbeAllServers() override;
    void DispatchStreams(TStream& aRequest, TStream& aResponse) override;
    void Dispatch(IROMessage& aMessage) override;
    void BeforeDispatch(IROMessage& aMessage) override {}

    // ---- IROMetadataReader: the "RODL" request; this system has no description reader.
    void GetServiceDescription(std::unique_ptr<TStream>& aStream) override;
    void GetServiceLibrary(std::unique_ptr<TRODLLibrary>& aLibrary) override;

    // ---- IROTransportChannelAsyncException
    void DoAsyncException(bool anAsync, const std::exception& anException) override;

    // ---- Target
    virtual std::string GetTargetURL();
    virtual void SetTargetURL(const std::string& aValue);
    // The channel's own URI object.
    virtual TROUri& GetUri();
    // Copies the URI into the channel's own; every change of it comes back here with the own
    // object, where descendants react.
    virtual void SetUri(TROUri& aUri);
    // "Host must be set." when the target has no host (after offering the failure to the locators).
    virtual void CheckProperties();

    // ---- Settings
    TRODispatchOptions DispatchOptions;
    TROServerLocatorCollection& ServerLocators() { return serverLocators_; }
    void SetServerLocators(const TROServerLocatorCollection& aValue);
    bool ProbeServers() const { return probeServers_; }
    void SetProbeServers(bool aValue);
    uint32_t ProbeFrequency() const { return probeFrequency_; }
    void SetProbeFrequency(uint32_t aValue);
    bool SynchronizedProbing() const { return synchronizedProbing_; }
    void SetSynchronizedProbing(bool aValue);
    // While loading a stored form, ProbeServers is applied by Loaded().
    void BeginLoading() { loading_ = true; }
    virtual void Loaded();
    // How a synchronized probe reaches the main thread; while it is unset, synchronized probing
    // does nothing. Unsynchronized probing runs on the timer's own thread over a copy of the
    // locators that the owner's thread hands over; the owner's locators take the results at its next
    // call (or ProbeAllServers, SetServerLocators, switching probing off). The probing events then
    // run on the timer's thread and name the copies.
    std::function<void(std::function<void()>)> PostToMain;

    // Whether a call is under way.
    bool Busy() const { return busy_; }
    bool IsProbeChannel() const { return probeChannel_; }

    // ---- Events
    TStreamDispatch OnSendStream;
    TStreamDispatch OnReceiveStream;
    TProgressEvent OnProgress;
    TROExceptionEvent OnFailure;
    TROExceptionEvent& OnException = OnFailure; // the same event under a second name
    TROExceptionEvent OnLoginNeeded;
    TServerLocatorAssignment OnServerLocatorAssignment;
    TROProbingServersEvent OnBeforeProbingServers;
    TROProbingServersEndEvent OnAfterProbingServers;
    TROProbingServerEvent OnBeforeProbingServer;
    TROProbingServerEndEvent OnAfterProbingServer;
    TROAsyncExceptionEvent OnAsyncException;

    // Another channel of this one's kind: encryption, the events, options, locators, probing and
    // the target. Another class: EROException "Cannot Assign a %s to a %s" (source first).
    void Assign(const TROComponent* Source) override;

    virtual void DoProgress(TProgressType iType, TProgressDirection iDirection, int32_t iTransferred,
                            int32_t iTotal);

  protected:
    // The transport's round trip: the complete reply must end in aResponse (at any position).
    virtual void IntDispatch(TStream& aRequest, TStream& aResponse) = 0;
    // Whether Source may be assigned to this channel (this class or a descendant).
    virtual bool IsKindOf(const TROComponent* Source) const {
        return dynamic_cast<const TROTransportChannel*>(Source) != nullptr;
    }

    virtual int PrepareLocator();
    virtual void FailOver(int anIndex, bool& aRetry, const std::exception* anException);
    // Called before and after each probe, on the thread that probes.
    virtual void PrepareProbeChannel() {}
    // The channel that probes (made on first use), of the channel's own class.
    TROTransportChannel& ProbeChannel();
    // Stops the probe timer and waits for a probe under way. A concrete channel calls it first in its
    // destructor: the timer must not run while the channel's parts go.
    void StopProbing();
    virtual void SetUriFromLocator(TROServerLocator* aLocator);

    virtual void DoSendStream(TStream& aStream);
    // The event, then the stream rewound.
    virtual void DoReceiveStream(TStream& aStream);
    virtual void DoBeforeProbingServer(TROServerLocator* aServerLocator);
    virtual void DoAfterProbingServer(TROServerLocator* aServerLocator, bool aFailed);
    virtual void DoBeforeProbingServers();
    virtual void DoAfterProbingServers(int aProbedCount, int anEnabledCount, int aDisabledCount);
    virtual void DoServerLocatorAssignment(TROServerLocator* aLocator, const std::exception* anException);
    virtual void DoFailure(const std::exception& anException, bool& aRetry);
    virtual void DoLoginNeeded(const std::exception& anException, bool& aRetry);

  private:
    // Runs anAttempt until it succeeds: a failure goes to OnLoginNeeded (EROSessionNotFound) or
    // OnFailure and propagates unless the handler asks for a retry; with aRefuseBusy,
    // EROChannelBusy propagates at once.
    void untilDone(const std::function<void()>& anAttempt, bool aRefuseBusy);
    // The next enabled locator after anIndex (-1 counts as 0), round robin, the walk ending at
    // anIndex itself; with aLoadBalancing only load-balancing servers. -1 when none.
    int nextLocator(int anIndex, bool aLoadBalancing) const;
    void startProbing();
    // Owner's thread: the results of unsynchronized probing into the locators, and a fresh copy of
    // them for the timer's thread.
    void shareLocators();
    // Timer's thread: one unsynchronized round over the shared copy.
    void probeSharedCopy();
    void probeRound(TROServerLocatorCollection& aLocators);

    TROUri uri_;
    TROServerLocatorCollection serverLocators_;
    TROServerLocator* currentLocator_ = nullptr;
    int loadBalancingPosition_ = -1;
    int currentLocatorIndex_ = -1;
    bool probeServers_ = false;
    bool pendingProbeServers_ = false;
    bool loading_ = false;
    uint32_t probeFrequency_ = 60000;
    bool synchronizedProbing_ = true;
    std::unique_ptr<TROProbeTimer> probeTimer_;
    // A probe posted to the main thread runs only while the channel lives.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    struct ProbeShare;
    std::unique_ptr<ProbeShare> probeShare_;
    std::unique_ptr<TROTransportChannel> probeChannelObject_;
    bool probeChannel_ = false;
    std::atomic<bool> busy_{false};
};

// ---- The registry of channel classes (filled at start-up, read afterwards without a lock).

// Adds the class under its name unless that name is present.
void RegisterTransportChannelClass(TROTransportChannelClass aClass);
void UnregisterTransportChannelClass(TROTransportChannelClass aClass);
// Name compared ignoring a-z case; unknown: nullptr when silent, else EROException
// "Unknown transport channel class \"%s\"".
TROTransportChannelClass FindTransportChannelClass(std::string_view aName, bool aSilent = false);
// The class names, sorted ignoring case.
void GetTransportChannelClasses(TStringList& aDest);

// ---- The URL schemes: the channel class made for a scheme.

void RegisterURLScheme(const std::string& aScheme, TROTransportChannelClass aClass);
void UnregisterURLScheme(const std::string& aScheme);
// A new channel of the class registered for the URI's scheme, pointed at it; nullptr when none.
std::unique_ptr<TROTransportChannel> CreateChannelForUri(TROUri& aUri, TROComponent* aOwner = nullptr);
std::unique_ptr<TROTransportChannel> CreateChannelForUri(const std::string& aUri,
                                                         TROComponent* aOwner = nullptr);
