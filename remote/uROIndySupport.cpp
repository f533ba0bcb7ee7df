/*
 * Adapter that turns the HTTP client's work callbacks into channel progress events. The
 * constructor binds three lambdas that capture this, so the adapter must outlive the client's use
 * of them. Each callback goes through report, which filters by direction, tracks the largest known
 * size in Total and forwards counts clamped to 32 bits.
 */
#include "uROIndySupport.h"

#include "uROTransportChannel.h"

#include <algorithm>
#include <limits>

namespace {

int32_t clamp32(int64_t v) {
    // Values outside the int32 range saturate; 5,000,000,000 bytes is reported as 2147483647.
    return static_cast<int32_t>(
        std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

} // namespace

TROIndyProgress::TROIndyProgress(TROTransportChannel* aChannel, THTTPClient* aClient,
                                 TProgressDirection aFilter)
    : Filter(aFilter), channel_(aChannel) {
    // Without a client nothing is wired, but the three methods can still be called directly.
    if (!aClient)
        return;
    aClient->OnWorkBegin = [this](TWorkMode m, int64_t n) { WorkBegin(m, n); };
    aClient->OnWork = [this](TWorkMode m, int64_t n) { Work(m, n); };
    aClient->OnWorkEnd = [this](TWorkMode m) { WorkEnd(m); };
}

void TROIndyProgress::WorkBegin(TWorkMode aMode, int64_t anExpected) {
    report(ptStart, aMode, 0, anExpected);
}

void TROIndyProgress::Work(TWorkMode aMode, int64_t aCount) {
    report(ptInProgress, aMode, aCount, -1);
}

void TROIndyProgress::WorkEnd(TWorkMode aMode) {
    report(ptDone, aMode, -1, -1);
    // Total is reset for the next transfer unless reporting was switched off with -2.
    if (Total != -2)
        Total = 0;
}

void TROIndyProgress::report(TProgressType aType, TWorkMode aMode, int64_t aTransferred, int64_t aSize) {
    TProgressDirection direction = aMode == TWorkMode::wmRead ? pdReceiving : pdSending;
    // A Total of -2 silences every report; a set Filter drops events in the other direction.
    if (Total == -2 || (Filter != pdUnknown && Filter != direction))
        return;
    // A start with unknown size (-1) keeps the current Total, and progress past Total raises it.
    // For example, 4096 bytes read with Total 0 sets Total to 4096.
    if (aType == ptStart && aSize != -1)
        Total = clamp32(aSize);
    else if (aType == ptInProgress && aTransferred > Total)
        Total = clamp32(aTransferred);
    // Nothing is sent while no size is known, so a start of unknown size with Total 0 stays
    // silent.
    if (Total == 0)
        return;
    // A done event reports Total as the transferred count, so it always shows completion.
    int32_t transferred = aType == ptDone ? Total : clamp32(aTransferred);
    if (channel_)
        channel_->DoProgress(aType, direction, transferred, Total);
}
