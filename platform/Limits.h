// Sizes a peer can make the program hold, defined once for every layer.
#pragma once

#include <cstddef>
#include <cstdint>

// The largest file sent or received.
inline constexpr int64_t kMaxFileBytes = int64_t(1) << 30;
// The largest message body: a file of kMaxFileBytes plus the message around it. It caps HTTP bodies in
// both directions and every inflation of a body.
inline constexpr int64_t kMaxMessageBytes = kMaxFileBytes + (int64_t(1) << 20);

// The HTTP server's share of its live connections for one source address: no host on the segment
// can hold them all.
inline constexpr size_t kMaxConnectionsPerAddress = 32;
// A request body must come at least this fast on average once its first seconds are over: a peer
// that trickles is closed long before the whole-body deadline its declared length would allow.
inline constexpr int64_t kBodyRateGraceMs = 5000;
inline constexpr int64_t kMinBodyBytesPerSecond = 64 * 1024;
// Received files leave free on their folder's file system this share of it, but never need more
// than kFreeSpaceMarginMaxBytes: past it a file is refused before a byte is written.
inline constexpr int kFreeSpaceMarginPercent = 5;
inline constexpr int64_t kFreeSpaceMarginMaxBytes = int64_t(256) << 20;
