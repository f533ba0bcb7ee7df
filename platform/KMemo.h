// The rich-text memo's contents without any GUI: paragraphs of coloured text runs of given sizes and
// pictures, and their storage as RTF (a writer and a reader of the subset the memo uses; the reader
// skips whatever else an RTF file holds).
#pragma once

#include "SysUtils.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// A run of text in one colour and size. Text is UTF-8; "\n" is a line break inside the paragraph.
struct TKMemoTextBlock {
    std::string Text;
    uint32_t Color = 0;   // 0xRRGGBB
    double FontSize = 10; // points
    bool operator==(const TKMemoTextBlock&) const = default;
};

enum class TKMemoImageFormat { JPEG, PNG };

// A picture: its encoded bytes as they came, its size in pixels and the size it is shown at.
struct TKMemoImageBlock {
    TKMemoImageFormat Format = TKMemoImageFormat::PNG;
    std::string Data;
    int Width = 0, Height = 0;
    int DisplayWidth = 0, DisplayHeight = 0;
    bool operator==(const TKMemoImageBlock&) const = default;
};

using TKMemoBlock = std::variant<TKMemoTextBlock, TKMemoImageBlock>;

struct TKMemoParagraph {
    std::vector<TKMemoBlock> Blocks;
    bool operator==(const TKMemoParagraph&) const = default;
};

struct TKMemoDocument {
    std::vector<TKMemoParagraph> Paragraphs;

    void Clear() { Paragraphs.clear(); }
    // A new paragraph at the end.
    TKMemoParagraph& AddParagraph() { return Paragraphs.emplace_back(); }
    // Appends a block to the last paragraph (making one when there is none).
    void AddBlock(TKMemoBlock block);
    bool operator==(const TKMemoDocument&) const = default;
};

// A file that is no RTF, is cut short, or passes one of the reader's bounds.
class ERTFError : public Exception {
  public:
    using Exception::Exception;
    const char* className() const override { return "ERTFError"; }
};

// The reader's bounds: group nesting, the bytes of one picture, and paragraphs, blocks and colours
// together; and the largest RTF file a caller should read into memory for it.
inline constexpr int kMaxRTFDepth = 128;
inline constexpr int64_t kMaxRTFPictureBytes = int64_t(128) << 20;
inline constexpr int64_t kMaxRTFItems = 1000000;
inline constexpr int64_t kMaxRTFFileBytes = int64_t(1) << 30;

// The document as one RTF text, without indentation or layout.
std::string SaveToRTF(const TKMemoDocument& doc);
// The same, asking inTime before each paragraph whether there is time for it: nothing once it says no.
std::optional<std::string> SaveToRTF(const TKMemoDocument& doc, const std::function<bool()>& inTime);
// Replaces doc by the document in rtf. Unknown control words and destinations are skipped. Raises
// ERTFError for input that is not RTF, truncated, corrupt or beyond a bound; doc then holds what was
// read up to that point.
void LoadFromRTF(std::string_view rtf, TKMemoDocument& doc);
