// Deflate and inflate in the zlib (RFC 1950) and gzip (RFC 1952) formats, at the default level.
#pragma once

#include "Classes.h"
#include "SysUtils.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

class EZLibError : public Exception {
  public:
    using Exception::Exception;
    const char* className() const override { return "EZLibError"; }
};

class EZCompressionError : public EZLibError {
  public:
    using EZLibError::EZLibError;
    const char* className() const override { return "EZCompressionError"; }
};

class EZDecompressionError : public EZLibError {
  public:
    using EZLibError::EZLibError;
    const char* className() const override { return "EZDecompressionError"; }
};

enum class TZFormat { zlib, gzip };

inline constexpr uint64_t kZInflatePieceBytes = uint64_t(1) << 20;

// The gzip form has time 0, no file name and no comment.
std::string ZCompressBytes(std::string_view data, TZFormat format);
// Corrupt or truncated data, or more than maxSize bytes of output, raise EZDecompressionError;
// the output grows only with the bytes actually inflated.
std::string ZDecompressBytes(std::string_view data, TZFormat format, uint64_t maxSize);
// The same, appended to out straight in its memory (no other copy): out's capacity grows
// with the output, never past maxSize bytes more, and reserve is told each growth in bytes
// before it happens (it may raise to stop). out ends at its end.
void ZDecompressToStream(std::string_view data, TZFormat format, uint64_t maxSize, TMemoryStream& out,
                         const std::function<void(uint64_t)>& reserve = {});
// The same, handed to piece in order through one buffer of at most kZInflatePieceBytes (piece may
// raise to stop). Returns the bytes produced.
uint64_t ZDecompressInPieces(std::string_view data, TZFormat format, uint64_t maxSize,
                             const std::function<void(const uint8_t* bytes, size_t count)>& piece);
