// Turns the HTTP client's work notifications into a channel's progress events.
#pragma once

#include "HTTPClient.h"
#include "uROClientIntf.h"

#include <cstdint>

class TROTransportChannel;

class TROIndyProgress {
  public:
    // Wires itself to the client's three work notifications; aFilter pdUnknown reports both
    // directions, anything else only that one.
    TROIndyProgress(TROTransportChannel* aChannel, THTTPClient* aClient,
                    TProgressDirection aFilter = pdUnknown);

    // The largest size known for the transfer under way; 0 at its start, -2 switches reporting off.
    int32_t Total = 0;
    TProgressDirection Filter;

    void WorkBegin(TWorkMode aMode, int64_t anExpected);
    void Work(TWorkMode aMode, int64_t aCount);
    void WorkEnd(TWorkMode aMode);

  private:
    void report(TProgressType aType, TWorkMode aMode, int64_t aTransferred, int64_t aSize);

    TROTransportChannel* channel_;
};
