#include "uROTransportChannel.h"

#include "uROBinaryMemoryStream.h"
#include "uROProbeTimer.h"

// ---- Probing

void TROTransportChannel::SetProbeServers(bool aValue) {
    if (loading_) {
        pendingProbeServers_ = aValue;
        return;
    }
    if (aValue == probeServers_)
        return;
    probeServers_ = aValue;
    if (aValue)
        startProbing();
    else
        probeTimer_.reset();
}

void TROTransportChannel::startProbing() {
    probeTimer_ = std::make_unique<TROProbeTimer>(
        [this] {
            if (!synchronizedProbing_)
                ProbeAllServers();
            else if (PostToMain)
                PostToMain([this] {
                    if (probeServers_)
                        ProbeAllServers();
                });
        },
        probeFrequency_);
}

void TROTransportChannel::Loaded() {
    if (!loading_)
        return;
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

bool TROTransportChannel::ProbeServer(TROServerLocator* aServerLocator) {
    if (!probeChannelObject_) {
        probeChannelObject_ = ClassType()->Create(this);
        probeChannelObject_->probeChannel_ = true;
        probeChannelObject_->SetEncryption(Encryption());
    }
    PrepareProbeChannel();
    probeChannelObject_->SetTargetURL(aServerLocator->Uri());
    DoBeforeProbingServer(aServerLocator);
    bool failed = true;
    try {
        TROBinaryMemoryStream request("PROBE");
        TROBinaryMemoryStream reply;
        probeChannelObject_->DispatchStreams(request, reply);
        failed = reply.AsString() != "PROBEDOK";
    } catch (const std::exception&) {
        failed = true;
    }
    if (!failed && aServerLocator->ProbingOptions.Contains(poEnableIfProbeSucceeded))
        aServerLocator->Enabled = true;
    if (failed && aServerLocator->ProbingOptions.Contains(poDisableIfProbeFailed))
        aServerLocator->Enabled = false;
    PrepareProbeChannel();
    DoAfterProbingServer(aServerLocator, failed);
    return !failed;
}

void TROTransportChannel::ProbeAllServers() {
    if (serverLocators_.Count() == 0)
        return;
    DoBeforeProbingServers();
    int probed = 0, enabled = 0, disabled = 0;
    for (int i = 0; i < serverLocators_.Count(); ++i) {
        TROServerLocator& l = serverLocators_[i];
        if (l.ProbingOptions.Empty())
            continue;
        ++probed;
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
