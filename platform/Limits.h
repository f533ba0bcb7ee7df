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
// The largest picture any decode may make, in megabytes of pixel memory (set for the whole process
// at start-up, and given to each reader of a peer's or a log's picture).
inline constexpr int kPictureAllocationLimitMB = 256;
// Pixel memory that all decodes of received pictures may hold at once; a picture that would pass it
// is refused. Each is charged at the size its header declares, four bytes a pixel, to the budget and
// to its caller's share of it (a quarter: 128 MiB, an 8K screen's capture).
inline constexpr int64_t kMaxDecodingPictureBytes = int64_t(512) << 20;
// A received picture is decoded to at most this many pixels a side, keeping its proportions; the chat
// window keeps a copy of the size it shows.
inline constexpr int kMaxPictureCopySide = 2048;
// The pixels (as their headers declare them) the chat-log viewer decodes of one log; pictures past
// them are shown as placeholders.
inline constexpr int64_t kMaxLogPicturePixels = int64_t(128) << 20;
// Texts and pictures one conversation holds (text bytes, pictures' bytes as they came and their
// shown copies); past it a peer's further texts and pictures are refused.
inline constexpr int64_t kMaxConversationBytes = int64_t(64) << 20;
// And all conversations of a run together.
inline constexpr int64_t kMaxAllConversationsBytes = int64_t(1) << 30;
// What each paragraph counts for in these bounds beside what it shows (its layout when the window
// first shows), so a full conversation has at most 16,384 paragraphs: a text or picture takes two.
inline constexpr int64_t kConversationParagraphBytes = 4096;
// A text is shown with at most this many UTF-16 units, line breaks and changes of script or
// direction, and at most this many combining marks on one letter; the whole text stays in the
// conversation and its log.
inline constexpr int kMaxShownTextUnits = 2048;
inline constexpr int kMaxShownTextLines = 256;
inline constexpr int kMaxShownTextRuns = 256;
inline constexpr int kMaxShownMarks = 8;
