// Sizes a peer can make the program hold, defined once for every layer.
#pragma once

#include <cstdint>

// The largest file sent or received.
inline constexpr int64_t kMaxFileBytes = int64_t(1) << 30;
// The largest message body: a file of kMaxFileBytes plus the message around it. It caps HTTP bodies in
// both directions and every inflation of a body.
inline constexpr int64_t kMaxMessageBytes = kMaxFileBytes + (int64_t(1) << 20);
