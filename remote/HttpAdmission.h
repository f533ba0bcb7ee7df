// Which new connections the HTTP server serves: a pure rule over the live ones. The cap holds for
// all, the share for each source address; when the cap is full, a source holding less than the
// source that holds the most takes the place of that source's slowest connection, so that a host
// with many addresses cannot keep a friend out.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>

struct HttpLiveConnection {
    uint32_t source = 0; // its peer's IPv4 address
    std::chrono::steady_clock::time_point accepted;
    uint64_t received = 0; // bytes read from it so far
    bool evictable = true; // still reading its request (not in the handler, not replying)
};

struct HttpAdmission {
    enum Verdict {
        Admit,
        Evict,     // admit, and live[victim] gives way
        OverShare, // its source holds its share already
        Full,      // the cap is full and no connection gives way
    };
    Verdict verdict = Admit;
    size_t victim = 0;
};

// A new connection from source, beside live (cap: the most connections; share: the most from one
// source), at now. The one that gives way is the slowest evictable connection (the fewest bytes a
// second since accepted, the older of two alike: idle ones oldest first) of the source that holds
// the most of those with one that can give way, when it holds more than the new one's source.
HttpAdmission AdmitHttpConnection(std::span<const HttpLiveConnection> live, uint32_t source, size_t cap,
                                  size_t share, std::chrono::steady_clock::time_point now);
