// Sizes a peer can make the program hold, defined once for every layer.
#pragma once

#include <cstdint>

// The largest file sent or received.
inline constexpr int64_t kMaxFileBytes = int64_t(1) << 30;
// The largest message body: a file of kMaxFileBytes plus the message around it. It caps HTTP bodies in
// both directions and every inflation of a body.
inline constexpr int64_t kMaxMessageBytes = kMaxFileBytes + (int64_t(1) << 20);

// The largest picture any decode may make, in megabytes of pixel memory (set for the whole process
// at start-up, and given to each reader of a peer's or a log's picture).
inline constexpr int kPictureAllocationLimitMB = 256;
// Pixel memory that all decodes of received pictures may hold at once; a picture that would pass it
// is refused. Each is charged at the size its header declares, four bytes a pixel.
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
// A text is shown with at most this many UTF-16 units, line breaks and changes of script or
// direction, and at most this many combining marks on one letter; the whole text stays in the
// conversation and its log.
inline constexpr int kMaxShownTextUnits = 2048;
inline constexpr int kMaxShownTextLines = 256;
inline constexpr int kMaxShownTextRuns = 256;
inline constexpr int kMaxShownMarks = 8;
