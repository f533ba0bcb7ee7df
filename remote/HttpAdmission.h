// Which new connections the HTTP server serves: a pure rule over the live ones. The cap holds for
// all, the share for each source address, and strangers' part of the cap for all strangers (addresses
// that are no friend's) together. When a stranger's connection finds no place, a source holding less
// than the stranger that holds the most takes the place of that stranger's slowest connection, so
// that a host with many addresses cannot keep another out; a friend's takes the place of a stranger's
// (of the one holding the most) whenever the cap is full. A friend's connection never gives way.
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
    bool fromFriend = false;
};

struct HttpAdmissionBounds {
    size_t cap = 0;       // the most connections
    size_t share = 0;     // the most from one source
    size_t strangers = 0; // the most from all strangers together
};

struct HttpAdmission {
    enum Verdict {
        Admit,
        Evict,         // admit, and live[victim] gives way
        OverShare,     // its source holds its share already
        StrangersFull, // a stranger's, and strangers hold their part: none gives way
        Full,          // the cap is full and no connection gives way
    };
    Verdict verdict = Admit;
    size_t victim = 0;
};

// A new connection from source (fromFriend: a friend's), beside live, at now. The one that gives way
// is the slowest evictable stranger's connection (the fewest bytes a second since accepted, the older
// of two alike: idle ones oldest first) of the stranger that holds the most connections of those
// with one that can give way: for a friend's whenever the cap is full, for a stranger's when the cap
// or strangers' part is full and that stranger holds more than the new one's source.
HttpAdmission AdmitHttpConnection(std::span<const HttpLiveConnection> live, uint32_t source, bool fromFriend,
                                  const HttpAdmissionBounds& bounds,
                                  std::chrono::steady_clock::time_point now);
