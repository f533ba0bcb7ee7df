// Sizes, times and rates a peer can make the program hold or spend, defined once for every layer.
#pragma once

#include <cstddef>
#include <cstdint>

// The largest file sent or received.
inline constexpr int64_t kMaxFileBytes = int64_t(1) << 30;
// The largest message body: a file of kMaxFileBytes plus the message around it. It caps HTTP bodies in
// both directions and every inflation of a body.
inline constexpr int64_t kMaxMessageBytes = kMaxFileBytes + (int64_t(1) << 20);

// HTTP, both sides: a header (and each chunk-size line and the trailer) at most this long.
inline constexpr size_t kMaxHeaderBytes = 16 * 1024;

// Friends and strangers. A friend is an address of the run's friend rows (FriendAddresses.h), every
// other address a stranger's. Of every budget peers share, strangers together hold at most their part,
// which is named beside the budget (a divisor of it), and take nothing a friend holds; within their
// part each stranger's address holds at most its share, as before.

// The HTTP server's live connections: at most kMaxLiveConnections (and never more than a quarter of
// the process's descriptor limit), one source address at most its share of them, so that no host
// on the segment can hold them all; strangers together at most 1/kStrangersConnectionsDivisor of
// them. A friend's connection never gives way to a stranger's.
inline constexpr size_t kMaxLiveConnections = 256;
inline constexpr size_t kMaxConnectionsPerAddress = 32;
inline constexpr size_t kStrangersConnectionsDivisor = 2;
// From accept to the end of the header, and then without progress.
inline constexpr int64_t kHeaderTimeoutMs = 10000;
inline constexpr int64_t kIdleTimeoutMs = 30000;
// The whole body within kBodyTimeoutMs + its length at kBodyBytesPerSecond (see TimeAtRateMs): the
// slowest link a file may take. The client's file deadline grants the same rate.
inline constexpr int64_t kBodyTimeoutMs = 30000;
inline constexpr int64_t kBodyBytesPerSecond = int64_t(1) << 20;
// A request body must come at least this fast on average once its first seconds are over: a peer
// that trickles is closed long before the whole-body deadline its declared length would allow.
inline constexpr int64_t kBodyRateGraceMs = 5000;
inline constexpr int64_t kMinBodyBytesPerSecond = 64 * 1024;
// After a refusal the server reads (and drops) at most this much for at most this long, so that the
// peer sees the reply before the connection closes.
inline constexpr int64_t kDrainMs = 500;
inline constexpr int64_t kDrainBytes = int64_t(1) << 20;
// A client's connect time-out is its read time-out, at most this.
inline constexpr int64_t kMaxConnectTimeoutMs = 3000;
// A channel's probe waits for an answer as long as its calls do, and this long when they wait for ever.
inline constexpr int64_t kProbeTimeoutMs = 5000;
// After an accept failed for want of descriptors or memory, the server tries again this much later.
inline constexpr int64_t kAcceptRetryMs = 50;

// The time bytes take at bytesPerSecond, in milliseconds: the one formula of every deadline that
// grows with a transfer's size.
inline constexpr int64_t TimeAtRateMs(uint64_t bytes, uint64_t bytesPerSecond) {
    const uint64_t rate = bytesPerSecond > 0 ? bytesPerSecond : 1;
    return int64_t(bytes / rate * 1000 + bytes % rate * 1000 / rate);
}

// Request bodies: in memory up to kSpillAboveBytes, past it in an unnamed file beside the received
// files. Such a file claims the disk room as its bytes are written, at most kBodyLookAheadBytes
// beyond what has arrived. Strangers' bodies together hold at most 1/kStrangersDiskDivisor of the room
// that bodies under way may use, one stranger's address at most 1/kDiskShareDivisor of it once others
// need it; a friend's body may take all the room that no other friend's holds.
inline constexpr uint64_t kSpillAboveBytes = uint64_t(8) << 20;
inline constexpr uint64_t kBodyLookAheadBytes = uint64_t(4) << 20;
inline constexpr uint64_t kDiskShareDivisor = 4;
inline constexpr uint64_t kStrangersDiskDivisor = 2;
// A claim that finds its budget short waits at most this long for the claims that give way to it
// (strangers' for a friend's; among strangers, those of addresses past their share) to give theirs back.
inline constexpr int64_t kGiveWayMs = 2000;
// Bodies and inflated bodies of all requests together, in memory: two of the largest.
inline constexpr uint64_t kMaxHeldRequestBytes = 2 * uint64_t(kMaxMessageBytes);

// Lines of the network log (refused and dropped connections, failed calls): at most kLogBurstLines
// at once, kLogLinesPerSecond in the long run; the lines left out are counted in the next one.
inline constexpr int kLogBurstLines = 100;
inline constexpr int kLogLinesPerSecond = 10;

// Received files leave free on their folder's file system this share of it, but never need more
// than kFreeSpaceMarginMaxBytes: past it a file is refused before a byte is written.
inline constexpr int kFreeSpaceMarginPercent = 5;
inline constexpr int64_t kFreeSpaceMarginMaxBytes = int64_t(256) << 20;
// That margin for a file system of capacity bytes.
inline constexpr int64_t FreeSpaceMarginBytes(int64_t capacity) {
    capacity = capacity > 0 ? capacity : 0;
    const int64_t share =
        capacity / 100 * kFreeSpaceMarginPercent + capacity % 100 * kFreeSpaceMarginPercent / 100;
    return share < kFreeSpaceMarginMaxBytes ? share : kFreeSpaceMarginMaxBytes;
}
// The same share of its files (inodes), at least kFreeInodesMarginMin and never more than
// kFreeInodesMarginMax: room for the friend list, the chat logs and their folders at exit.
inline constexpr int64_t kFreeInodesMarginMin = 16;
inline constexpr int64_t kFreeInodesMarginMax = 4096;
inline constexpr int64_t FreeInodesMargin(int64_t files) {
    files = files > 0 ? files : 0;
    const int64_t share = files / 100 * kFreeSpaceMarginPercent + files % 100 * kFreeSpaceMarginPercent / 100;
    return share < kFreeInodesMarginMin   ? kFreeInodesMarginMin
           : share < kFreeInodesMarginMax ? share
                                          : kFreeInodesMarginMax;
}
// What calls of strangers' addresses store in receivedfiles/ during a run, together: kept there until
// the user deletes it, it never passes these.
inline constexpr int64_t kMaxStrangersReceivedBytes = int64_t(256) << 20;
inline constexpr int64_t kMaxStrangersReceivedFiles = 64;
// The room kept beside the friend list file (blocks beyond its end), so that the list can be written
// in place of its old copy at exit when no new file can be made: a list of the most rows fits.
inline constexpr int64_t kFriendListRoomBytes = int64_t(1) << 20;
// The largest picture any decode may make, in megabytes of pixel memory (set for the whole process
// at start-up, and given to each reader of a peer's or a log's picture).
inline constexpr int kPictureAllocationLimitMB = 256;
// Pixel memory that all decodes of received pictures may hold at once; a picture that would pass it
// is refused. Each is charged at the size its header declares, four bytes a pixel, to the budget and
// to its caller's share of it (a quarter: one decode of the largest picture); strangers' decodes
// together hold at most 1/kStrangersDecodeDivisor of it.
inline constexpr int64_t kMaxDecodingPictureBytes = int64_t(1) << 30;
inline constexpr int64_t kStrangersDecodeDivisor = 2;
// A received picture is decoded to at most this many pixels a side, keeping its proportions; the chat
// window keeps a copy of the size it shows.
inline constexpr int kMaxPictureCopySide = 2048;
// The pixels (as their headers declare them) the chat-log viewer decodes of one log; pictures past
// them are shown as placeholders.
inline constexpr int64_t kMaxLogPicturePixels = int64_t(128) << 20;
// Texts and pictures one conversation holds (text bytes, pictures' bytes as they came and their
// shown copies); past it a peer's further texts and pictures are refused.
inline constexpr int64_t kMaxConversationBytes = int64_t(64) << 20;
// And all conversations of a run together, of which what strangers' calls have on its way and
// conversations with strangers' addresses hold at most 1/kStrangersConversationsDivisor.
inline constexpr int64_t kMaxAllConversationsBytes = int64_t(1) << 30;
inline constexpr int64_t kStrangersConversationsDivisor = 2;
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

// Answer calls of the presence handshake run on at most kMaxAnswerWorkers threads. Calls to strangers
// (addresses without a friend row that answered) hold at most kStrangerAnswerWorkers of them
// together, so that the rest is always there for friends' calls.
inline constexpr size_t kMaxAnswerWorkers = 4;
inline constexpr size_t kStrangerAnswerWorkers = kMaxAnswerWorkers / 2;
