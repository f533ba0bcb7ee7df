/*
 * Keeps the locators' Enabled flags current by probing each server through a second channel of the
 * same class, either on demand or from a timer. Timed rounds are posted to the main thread, or
 * they run on the timer's thread over a copy kept in a locked share. shareLocators refreshes that
 * copy, and probeSharedCopy writes its changes back to the share.
 */
#include "uROTransportChannel.h"

#include "uROBinaryMemoryStream.h"
#include "uROProbeTimer.h"

#include <algorithm>

// ---- Probing

void TROTransportChannel::SetProbeServers(bool aValue) {
    // While loading, the value is only stored, for Loaded to apply.
    if (loading_) {
        pendingProbeServers_ = aValue;
        return;
    }
    if (aValue == probeServers_)
        return;
    probeServers_ = aValue;
    if (aValue) {
        startProbing();
    } else {
        // Results already gathered by timer rounds still reach the locators after the timer stops.
        probeTimer_.reset();
        shareLocators();
    }
}

void TROTransportChannel::StopProbing() {
    probeTimer_.reset();
}

void TROTransportChannel::startProbing() {
    ProbeChannel(); // made here, on the owner's thread
    if (!probeShare_)
        probeShare_ = std::make_unique<ProbeShare>();
    shareLocators();
    // A posted probe runs only while alive_, and so the channel, still exists.
    std::weak_ptr<int> alive = alive_;
    probeTimer_ = std::make_unique<TROProbeTimer>(
        [this, alive] {
            // With synchronized probing and no PostToMain set, a tick does nothing.
            if (!synchronizedProbing_)
                probeSharedCopy();
            else if (PostToMain)
                PostToMain([this, alive] {
                    if (!alive.expired() && probeServers_)
                        ProbeAllServers();
                });
        },
        probeFrequency_);
}

void TROTransportChannel::shareLocators() {
    if (!probeShare_)
        return;
    std::lock_guard lock(probeShare_->m);
    for (const auto& r : probeShare_->results) {
        int i = serverLocators_.IndexOf(r.origin);
        // A result applies only while its item is still present and still has the URI it was
        // probed at, so an edited locator keeps its own flag.
        if (i >= 0 && serverLocators_[i].Uri() == r.uri)
            serverLocators_[i].Enabled = r.enabled;
    }
    probeShare_->results.clear();
    // origins maps each copied index back to the owner's item.
    probeShare_->copy = serverLocators_;
    probeShare_->origins.clear();
    for (int i = 0; i < serverLocators_.Count(); ++i)
        probeShare_->origins.push_back(&serverLocators_[i]);
}

void TROTransportChannel::probeSharedCopy() {
    TROServerLocatorCollection locators;
    std::vector<const TROServerLocator*> origins;
    {
        std::lock_guard lock(probeShare_->m);
        locators = probeShare_->copy;
        origins = probeShare_->origins;
    }
    // Only flags the probes flipped go back, so an unchanged result never overwrites a change the
    // owner made meanwhile.
    std::vector<bool> before;
    for (int i = 0; i < locators.Count(); ++i)
        before.push_back(locators[i].Enabled);
    probeRound(locators);
    std::lock_guard lock(probeShare_->m);
    // True when the share still names the same items in the same order, so indexes into copy still
    // match.
    const bool sameCopy = origins == probeShare_->origins;
    for (int i = 0; i < locators.Count(); ++i) {
        const TROServerLocator& l = locators[i];
        if (l.Enabled == before[size_t(i)])
            continue;                         // only what the probes changed goes back
        auto& results = probeShare_->results; // the latest for each item
        auto r = std::find_if(results.begin(), results.end(),
                              [&](const ProbeShare::Result& x) { return x.origin == origins[size_t(i)]; });
        if (r == results.end())
            results.push_back({origins[size_t(i)], l.Uri(), l.Enabled});
        else
            *r = {origins[size_t(i)], l.Uri(), l.Enabled};
        if (sameCopy) // the next round goes on from here
            probeShare_->copy[i].Enabled = l.Enabled;
    }
}

void TROTransportChannel::Loaded() {
    if (!loading_)
        return;
    // Cleared first so that SetProbeServers applies the value rather than storing it again.
    loading_ = false;
    SetProbeServers(pendingProbeServers_);
}

void TROTransportChannel::SetProbeFrequency(uint32_t aValue) {
    probeFrequency_ = aValue;
    if (probeTimer_)
        probeTimer_->SetInterval(aValue);
}

void TROTransportChannel::SetSynchronizedProbing(bool aValue) {
    if (aValue == synchronizedProbing_)
        return;
    // The timer reads the setting at each tick; restart it so the change is seen at once.
    probeTimer_.reset();
    synchronizedProbing_ = aValue;
    if (probeServers_)
        startProbing();
}

TROTransportChannel& TROTransportChannel::ProbeChannel() {
    if (!probeChannelObject_) {
        // The encryption is copied once, when the probe channel is made.
        probeChannelObject_ = ClassType()->Create(this);
        probeChannelObject_->probeChannel_ = true;
        probeChannelObject_->SetEncryption(Encryption());
    }
    return *probeChannelObject_;
}

bool TROTransportChannel::ProbeServer(TROServerLocator* aServerLocator) {
    ProbeChannel();
    PrepareProbeChannel();
    probeChannelObject_->SetTargetURL(aServerLocator->Uri());
    DoBeforeProbingServer(aServerLocator);
    // The probe fails on any exception or on any reply other than exactly "PROBEDOK".
    bool failed = true;
    try {
        TROBinaryMemoryStream request("PROBE");
        TROBinaryMemoryStream reply;
        probeChannelObject_->DispatchStreams(request, reply);
        failed = reply.AsString() != "PROBEDOK";
    } catch (const std::exception&) {
        failed = true;
    }
    // Without the matching option, Enabled is kept, though the result still counts as failed or
    // succeeded.
    if (!failed && aServerLocator->ProbingOptions.Contains(poEnableIfProbeSucceeded))
        aServerLocator->Enabled = true;
    if (failed && aServerLocator->ProbingOptions.Contains(poDisableIfProbeFailed))
        aServerLocator->Enabled = false;
    PrepareProbeChannel();
    DoAfterProbingServer(aServerLocator, failed);
    return !failed;
}

void TROTransportChannel::ProbeAllServers() {
    // Takes in pending timer results first; the second share hands the timer a copy that includes
    // this round's outcome.
    shareLocators();
    probeRound(serverLocators_);
    shareLocators();
}

void TROTransportChannel::probeRound(TROServerLocatorCollection& aLocators) {
    if (aLocators.Count() == 0)
        return;
    DoBeforeProbingServers();
    int probed = 0, enabled = 0, disabled = 0;
    for (int i = 0; i < aLocators.Count(); ++i) {
        TROServerLocator& l = aLocators[i];
        // Skipped items are not counted; probed counts the rest, even when no probe is sent for
        // their current state.
        if (l.ProbingOptions.Empty())
            continue;
        ++probed;
        // Counts follow probe results, not changes of Enabled: a failed probe of an enabled
        // locator adds to disabled even if the locator stays enabled.
        if (l.Enabled && l.ProbingOptions.Contains(poProbeWhenEnabled)) {
            if (!ProbeServer(&l))
                ++disabled;
        } else if (!l.Enabled && l.ProbingOptions.Contains(poProbeWhenDisabled)) {
            if (ProbeServer(&l))
                ++enabled;
        }
    }
    DoAfterProbingServers(probed, enabled, disabled);
}
