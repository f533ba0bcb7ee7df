/*
 * The channel sends a request stream to a server and returns the reply, retrying across a list of
 * server locators. Dispatch writes a message once, then DispatchStreams marks the channel busy,
 * picks a locator, optionally encrypts, calls IntDispatch, and on an error asks FailOver for the
 * next enabled locator. untilDone wraps each stage so OnFailure or OnLoginNeeded handlers can ask
 * for another try. currentLocatorIndex_, currentLocator_ and loadBalancingPosition_ track the
 * chosen locator, and choosing one rewrites the channel URI through SetTargetURL.
 */
#include "uROTransportChannel.h"
#include "Offers.h"

#include "ScopeExit.h"
#include "uROBinaryMemoryStream.h"
#include "uROClasses.h"
#include "uROExceptions.h"
#include "uROProbeTimer.h"

#include <algorithm>

// ---- Server locators

std::string TROServerLocator::Uri() const {
    if (!TargetUrl.empty())
        return TargetUrl;
    std::string uri = "http://" + Host;
    if (Port > 0)
        uri += ":" + std::to_string(Port);
    return uri + "/" + HTTPDispatcher;
}

TROServerLocator& TROServerLocatorCollection::Add() {
    // Items live behind unique_ptr, so the returned reference and any stored locator pointer
    // survive later growth of the vector.
    items_.push_back(std::make_unique<TROServerLocator>());
    return *items_.back();
}

void TROServerLocatorCollection::Delete(int index) {
    // index must be in 0..Count()-1.
    items_.erase(items_.begin() + index);
}

int TROServerLocatorCollection::IndexOf(const TROServerLocator* aItem) const {
    for (size_t i = 0; i < items_.size(); ++i)
        if (items_[i].get() == aItem)
            return static_cast<int>(i);
    return -1;
}

void TROServerLocatorCollection::Assign(const TROServerLocatorCollection& aSource) {
    // Without this guard, clear() would empty the source before it is copied.
    if (&aSource == this)
        return;
    items_.clear();
    // Each locator is copied, so the two collections share no items.
    for (const auto& item : aSource.items_)
        items_.push_back(std::make_unique<TROServerLocator>(*item));
}

// ---- The channel

TROTransportChannel::TROTransportChannel(TROComponent* aOwner) : TROBaseConnection(aOwner) {
    // In-place edits of uri_ route through SetUri, which skips Assign when handed uri_ itself, so
    // this cannot recurse.
    uri_.OnChange = [this](TROUri& aUri) { SetUri(aUri); };
}

TROTransportChannel::~TROTransportChannel() {
    StopProbing();
    // Cleared so that no later change to uri_ calls back into this object.
    uri_.OnChange = nullptr;
}

std::string TROTransportChannel::GetTargetURL() {
    return GetUri().Compose();
}

void TROTransportChannel::SetTargetURL(const std::string& aValue) {
    TROUri temp(aValue);
    SetUri(temp);
}

TROUri& TROTransportChannel::GetUri() {
    return uri_;
}

void TROTransportChannel::SetUri(TROUri& aUri) {
    if (&aUri != &uri_)
        uri_.Assign(&aUri);
}

// Only HTTP transports check the host. The first failure just picks a locator and checks again;
// later failures go to FailOver, and the error is rethrown once no retry is offered.
void TROTransportChannel::CheckProperties() {
    if (!Offers<IROHTTPTransport>(this))
        return;
    bool first = true;
    int index = -1;
    for (;;) {
        try {
            GetUri().CheckHost();
            return;
        } catch (const EROException& e) {
            if (first) {
                first = false;
                index = PrepareLocator();
                continue;
            }
            bool retry = false;
            FailOver(index, retry, &e);
            if (!retry)
                throw;
        }
    }
}

// retry starts false and handlers are optional, so with no handler set every error is rethrown
// after one attempt. Exceptions not derived from std::exception pass straight through.
void TROTransportChannel::untilDone(const std::function<void()>& anAttempt, bool aRefuseBusy) {
    for (;;) {
        bool retry = false;
        try {
            anAttempt();
            return;
        } catch (const EROChannelBusy& e) {
            if (aRefuseBusy)
                throw;
            DoFailure(e, retry);
            if (!retry)
                throw;
        } catch (const EROSessionNotFound& e) {
            DoLoginNeeded(e, retry);
            if (!retry)
                throw;
        } catch (const std::exception& e) {
            DoFailure(e, retry);
            if (!retry)
                throw;
        }
    }
}

void TROTransportChannel::Dispatch(IROMessage& aMessage) {
    // The second stage passes true: a busy channel means another dispatch is running, so that
    // error is rethrown at once instead of going to OnFailure.
    untilDone([&] { BeforeDispatch(aMessage); }, false);
    TSegmentStream request; // a binary message's body goes out without a copy
    // The request is built once and reused by every attempt; DispatchStreams rewinds it each time.
    aMessage.WriteToStream(request);
    untilDone(
        [&] {
            // A new reply per outer attempt, so bytes from a failed attempt are never read as the
            // answer.
            auto response = std::make_unique<TROBinaryMemoryStream>();
            DispatchStreams(request, *response);
            aMessage.ApplyAttributes(this);
            // The message owns the reply from here on, also when reading it fails.
            aMessage.ReadFromStream(std::move(response));
        },
        true);
}

void TROTransportChannel::DispatchStreams(TStream& aRequest, TStream& aResponse) {
    shareLocators();
    // exchange returns the old flag, so only the caller that found it false goes on; ScopeExit
    // clears it on return and on throw alike.
    if (busy_.exchange(true))
        throw EROChannelBusy("Channel is busy. Try again later.");
    ScopeExit clearBusy{[this] { busy_ = false; }};

    // The starting index bounds FailOver's walk, so each locator is tried at most once per call.
    int index = PrepareLocator();
    for (bool again = false;; again = true) {
        // Outside the try, so an error thrown by the OnSendStream handler is not failed over and
        // leaves the call directly.
        DoSendStream(aRequest);
        try {
            aRequest.SetPosition(0);
            if (again) {
                aResponse.SetSize(0); // a new attempt starts from an empty reply
                aResponse.SetPosition(0);
            }
            // When encrypting, aResponse receives only the decrypted bytes; the wire data stays in
            // the local buffers.
            if (Encryption().EncryptionMethod != tetNone) {
                TROBinaryMemoryStream encrypted, reply;
                Encrypt(aRequest, encrypted);
                IntDispatch(encrypted, reply);
                Decrypt(reply, aResponse);
            } else {
                IntDispatch(aRequest, aResponse);
            }
            aResponse.SetPosition(0);
            DoReceiveStream(aResponse);
            return;
        } catch (const std::exception& e) {
            bool retry = false;
            // With doFaultTolerant off, FailOver never sets retry, so the first error is rethrown.
            FailOver(index, retry, &e);
            if (!retry)
                throw;
        }
    }
}

void TROTransportChannel::GetServiceDescription(std::unique_ptr<TStream>& aStream) {
    // The reply stream passes to the caller through aStream.
    TROBinaryMemoryStream request("RODL");
    auto reply = std::make_unique<TROBinaryMemoryStream>();
    DispatchStreams(request, *reply);
    aStream = std::move(reply);
}

void TROTransportChannel::GetServiceLibrary(std::unique_ptr<TRODLLibrary>& aLibrary) {
    std::unique_ptr<TStream> description;
    GetServiceDescription(description);
    RaiseNotSupported("Service description reader");
}

void TROTransportChannel::DoAsyncException(bool anAsync, const std::exception& anException) {
    if (OnAsyncException)
        OnAsyncException(this, anAsync, anException);
}

// ---- Server locators

void TROTransportChannel::SetServerLocators(const TROServerLocatorCollection& aValue) {
    serverLocators_.Assign(aValue);
    shareLocators();
}

// Walks the ring once, starting after anIndex; a negative index counts as 0. With 3 locators and
// anIndex 1 it tests 2, 0, then 1; it returns -1 when none is enabled (and, if asked,
// load-balancing).
int TROTransportChannel::nextLocator(int anIndex, bool aLoadBalancing) const {
    int n = serverLocators_.Count();
    if (n == 0)
        return -1;
    int start = std::max(anIndex, 0) % n;
    int i = start;
    do {
        i = (i + 1) % n;
        const TROServerLocator& l = serverLocators_[i];
        if (l.Enabled && (!aLoadBalancing || l.LoadBalancingServer))
            return i;
    } while (i != start);
    return -1;
}

int TROTransportChannel::PrepareLocator() {
    // Without load balancing the current locator stays, and its index is returned unchanged.
    if (!DispatchOptions.Contains(doLoadBalanced))
        return currentLocatorIndex_;
    int i = nextLocator(loadBalancingPosition_, true);
    if (i >= 0) {
        // Storing the position makes successive dispatches rotate: with 3 balancing locators they
        // get 1, 2, 0, 1 and so on.
        loadBalancingPosition_ = currentLocatorIndex_ = i;
        AssignServerLocator(&serverLocators_[i], nullptr);
        currentLocator_ = &serverLocators_[i];
    }
    return currentLocatorIndex_;
}

void TROTransportChannel::FailOver(int anIndex, bool& aRetry, const std::exception* anException) {
    if (!DispatchOptions.Contains(doFaultTolerant))
        return;
    // A pointer no longer found in the collection is dropped, so it is never dereferenced below.
    if (currentLocator_ && serverLocators_.IndexOf(currentLocator_) < 0)
        currentLocator_ = nullptr;
    if (currentLocator_ && currentLocator_->DisableOnFailure)
        currentLocator_->Enabled = false;
    // The next enabled locator after the current one. Each is tried once per call: the walk ends
    // where the call started (anIndex), or after the last item when it started on none.
    int n = serverLocators_.Count();
    if (n == 0)
        return;
    int i = currentLocatorIndex_ < 0 ? -1 : currentLocatorIndex_ % n; // -1 % 1 would be 0
    // Example: 3 locators, current 0, anIndex 0 tests 1, then 2, then stops at 0. With anIndex -1
    // and current -1 it tests 0, 1, 2 and stops.
    for (;;) {
        ++i;
        if (anIndex < 0) {
            if (i >= n)
                return;
        } else {
            i %= n;
            if (i == anIndex % n)
                return;
        }
        if (serverLocators_[i].Enabled)
            break;
    }
    // Reached only when an enabled locator was found; the URI is switched before the caller
    // retries.
    aRetry = true;
    AssignServerLocator(&serverLocators_[i], anException);
    currentLocator_ = &serverLocators_[i];
    currentLocatorIndex_ = i;
}

void TROTransportChannel::AssignServerLocator(TROServerLocator* aServerLocator,
                                              const std::exception* anException) {
    // The handler runs before the URI changes, so it still sees the failing target.
    DoServerLocatorAssignment(aServerLocator, anException);
    SetUriFromLocator(aServerLocator);
}

void TROTransportChannel::SetUriFromLocator(TROServerLocator* aLocator) {
    // A null locator leaves the URI as it is.
    if (aLocator)
        SetTargetURL(aLocator->Uri());
}

// ---- Assign and events

void TROTransportChannel::Assign(const TROComponent* Source) {
    TROBaseConnection::Assign(Source);
    if (!Source)
        return;
    // After this check dynamic_cast cannot yield null.
    if (!IsKindOf(Source))
        RaiseError("Cannot Assign a %s to a %s", {Source->className(), className()});
    auto* s = dynamic_cast<const TROTransportChannel*>(Source);
    OnSendStream = s->OnSendStream;
    OnReceiveStream = s->OnReceiveStream;
    OnProgress = s->OnProgress;
    OnFailure = s->OnFailure;
    OnLoginNeeded = s->OnLoginNeeded;
    OnServerLocatorAssignment = s->OnServerLocatorAssignment;
    OnBeforeProbingServers = s->OnBeforeProbingServers;
    OnAfterProbingServers = s->OnAfterProbingServers;
    OnBeforeProbingServer = s->OnBeforeProbingServer;
    OnAfterProbingServer = s->OnAfterProbingServer;
    OnAsyncException = s->OnAsyncException;
    DispatchOptions = s->DispatchOptions;
    SetProbeFrequency(s->probeFrequency_);
    SetProbeServers(s->probeServers_);
    serverLocators_.Assign(s->serverLocators_);
    // The old pointer referred to the replaced items, so it is reset.
    currentLocator_ = nullptr;
    shareLocators();
    SetSynchronizedProbing(s->synchronizedProbing_);
    // A copy is passed so SetUri's Assign runs; passing uri_ itself would be skipped.
    TROUri uri;
    uri.Assign(&s->uri_);
    SetUri(uri);
}

void TROTransportChannel::DoProgress(TProgressType iType, TProgressDirection iDirection, int32_t iTransferred,
                                     int32_t iTotal) {
    if (OnProgress)
        OnProgress(this, iType, iDirection, iTransferred, iTotal);
}

void TROTransportChannel::DoSendStream(TStream& aStream) {
    if (OnSendStream)
        OnSendStream(aStream);
}

void TROTransportChannel::DoReceiveStream(TStream& aStream) {
    if (OnReceiveStream)
        OnReceiveStream(aStream);
    // Rewound after the handler so later readers start at 0 whatever the handler read.
    aStream.SetPosition(0);
}

void TROTransportChannel::DoBeforeProbingServer(TROServerLocator* aServerLocator) {
    if (OnBeforeProbingServer)
        OnBeforeProbingServer(this, aServerLocator);
}

void TROTransportChannel::DoAfterProbingServer(TROServerLocator* aServerLocator, bool aFailed) {
    if (OnAfterProbingServer)
        OnAfterProbingServer(this, aServerLocator, aFailed);
}

void TROTransportChannel::DoBeforeProbingServers() {
    if (OnBeforeProbingServers)
        OnBeforeProbingServers(this);
}

void TROTransportChannel::DoAfterProbingServers(int aProbedCount, int anEnabledCount, int aDisabledCount) {
    if (OnAfterProbingServers)
        OnAfterProbingServers(this, aProbedCount, anEnabledCount, aDisabledCount);
}

void TROTransportChannel::DoServerLocatorAssignment(TROServerLocator* aLocator,
                                                    const std::exception* anException) {
    if (OnServerLocatorAssignment)
        OnServerLocatorAssignment(this, aLocator, anException);
}

void TROTransportChannel::DoFailure(const std::exception& anException, bool& aRetry) {
    // Without a handler aRetry keeps the caller's false, and the error is rethrown.
    if (OnFailure)
        OnFailure(this, anException, aRetry);
}

void TROTransportChannel::DoLoginNeeded(const std::exception& anException, bool& aRetry) {
    if (OnLoginNeeded)
        OnLoginNeeded(this, anException, aRetry);
}
