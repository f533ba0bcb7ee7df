/*
 * Compresses and decompresses zlib or gzip data held in memory. ZCompressBytes deflates in one
 * pass into a growing string. The three decompressors share inflateInto, which drives inflate,
 * enforces maxSize and asks a room callback where each next output goes. The callbacks differ only
 * in the target: a string, a TMemoryStream, or a fixed buffer handed out in pieces.
 */
#include "ZLib.h"

#include "ScopeExit.h"

#include <zlib.h>

#include <algorithm>
#include <utility>
#include <vector>

namespace {

int windowBits(TZFormat format) {
    // 15 is zlib's largest window; adding 16 makes zlib write and expect a gzip header and trailer
    // instead of a zlib one.
    return format == TZFormat::gzip ? 15 + 16 : 15;
}

// The text of a zlib result code, as the compression errors report it.
std::string zText(const z_stream&, int rc) {
    switch (rc) {
    case Z_NEED_DICT:
        return "Need dictionary";
    case Z_STREAM_END:
        return "Stream end";
    case Z_OK:
        return "OK";
    case Z_ERRNO:
        return "File error";
    case Z_STREAM_ERROR:
        return "Stream error";
    case Z_DATA_ERROR:
        return "Data error";
    case Z_MEM_ERROR:
        return "Insufficient memory";
    case Z_BUF_ERROR:
        return "Buffer error";
    case Z_VERSION_ERROR:
        return "Incompatible version";
    default:
        // Any other code is reported as its number after "zlib error ".
        return "zlib error " + std::to_string(rc);
    }
}

} // namespace

std::string ZCompressBytes(std::string_view data, TZFormat format) {
    z_stream z{};
    // Any failure to initialise is reported as insufficient memory.
    if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, windowBits(format), 8, Z_DEFAULT_STRATEGY) !=
        Z_OK)
        throw EZCompressionError(zText(z, Z_MEM_ERROR));
    std::string out;
    // The first output size is deflateBound of the input, with the size clamped to 32 bits, plus
    // 64 bytes.
    out.resize(deflateBound(&z, static_cast<uLong>(std::min<size_t>(data.size(), UINT32_MAX))) + 64);
    size_t done = 0;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    int rc;
    do {
        // zlib counts in 32 bits: feed it in slices.
        size_t slice = std::min<size_t>(
            data.size() - (reinterpret_cast<const char*>(z.next_in) - data.data()), UINT32_MAX);
        z.avail_in = static_cast<uInt>(slice);
        // Z_FINISH is used only on the slice that reaches the end of data; empty input is last on
        // the first pass.
        const bool last = reinterpret_cast<const char*>(z.next_in) + slice == data.data() + data.size();
        do {
            // A full output buffer doubles plus 64 bytes, so a zero-sized one still grows.
            if (done == out.size())
                out.resize(out.size() * 2 + 64);
            z.next_out = reinterpret_cast<Bytef*>(out.data() + done);
            z.avail_out = static_cast<uInt>(std::min<size_t>(out.size() - done, UINT32_MAX));
            uInt before = z.avail_out;
            rc = deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
            done += before - z.avail_out;
            if (rc == Z_STREAM_ERROR) {
                deflateEnd(&z);
                throw EZCompressionError(zText(z, rc));
            }
        } while (z.avail_out == 0 || (last && rc != Z_STREAM_END));
    } while (rc != Z_STREAM_END);
    deflateEnd(&z);
    // Trims the string to the bytes deflate actually wrote.
    out.resize(done);
    return out;
}

namespace {

// Inflates data into the memory that room gives: room(produced) returns where the next output
// goes and how much fits there (nothing once maxSize bytes are out). Corrupt or truncated data,
// or more than maxSize bytes, raise EZDecompressionError. Returns the bytes produced.
template <class Room>
uint64_t inflateInto(std::string_view data, TZFormat format, uint64_t maxSize, Room&& room) {
    z_stream z{};
    if (inflateInit2(&z, windowBits(format)) != Z_OK)
        throw EZDecompressionError(zText(z, Z_MEM_ERROR));
    // inflateEnd runs on every exit, including each throw below.
    ScopeExit end{[&] { inflateEnd(&z); }};
    const char* in = data.data();
    size_t inLeft = data.size();
    uint64_t produced = 0;
    int rc = Z_OK;
    while (rc != Z_STREAM_END) {
        if (z.avail_in == 0) {
            // Input used up before stream end leaves the loop and is reported as a buffer error
            // below.
            if (inLeft == 0)
                break;
            size_t slice = std::min<size_t>(inLeft, UINT32_MAX);
            z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in));
            z.avail_in = static_cast<uInt>(slice);
            in += slice;
            inLeft -= slice;
        }
        auto [out, space] = room(produced);
        uint8_t probe;
        // When room reports no space, a one-byte probe shows whether inflate still has output; any
        // byte there would exceed maxSize.
        if (space == 0) {
            // Full: one byte more is too many.
            out = &probe;
            space = 1;
        }
        z.next_out = out;
        z.avail_out = static_cast<uInt>(std::min<size_t>(space, UINT32_MAX));
        const uInt before = z.avail_out;
        rc = inflate(&z, Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END)
            throw EZDecompressionError(zText(z, rc));
        const size_t got = before - z.avail_out;
        if (out == &probe && got > 0)
            throw EZDecompressionError("Decompressed data exceed the size limit");
        produced += got;
        if (produced > maxSize)
            throw EZDecompressionError("Decompressed data exceed the size limit");
    }
    // Input ended inside the stream.
    if (rc != Z_STREAM_END)
        throw EZDecompressionError(zText(z, Z_BUF_ERROR));
    return produced;
}

// First allocation size for outputs that grow.
constexpr size_t kFirstOutput = 64 * 1024;

} // namespace

std::string ZDecompressBytes(std::string_view data, TZFormat format, uint64_t maxSize) {
    std::string out;
    const uint64_t produced =
        inflateInto(data, format, maxSize, [&](uint64_t done) -> std::pair<uint8_t*, size_t> {
            // Grows only when the string is full and below maxSize: to double the output, at least
            // 64 KiB, capped at maxSize. Example: maxSize 100000 and 65536 bytes done gives
            // min(100000, 131072) = 100000.
            if (done == out.size() && done < maxSize)
                out.resize(size_t(std::min<uint64_t>(maxSize, std::max<uint64_t>(done * 2, kFirstOutput))));
            return {reinterpret_cast<uint8_t*>(out.data()) + done, out.size() - size_t(done)};
        });
    out.resize(size_t(produced));
    return out;
}

void ZDecompressToStream(std::string_view data, TZFormat format, uint64_t maxSize, TMemoryStream& out,
                         const std::function<void(uint64_t)>& reserve) {
    // Output is appended after whatever the stream already holds.
    const int64_t start = out.Size();
    const uint64_t produced =
        inflateInto(data, format, maxSize, [&](uint64_t produced) -> std::pair<uint8_t*, size_t> {
            const int64_t size = start + int64_t(produced);
            out.SetSize(size);
            if (produced >= maxSize)
                return {nullptr, 0};
            // With capacity used up, grows by the larger of the current capacity and 64 KiB,
            // limited to what maxSize still allows; reserve hears the amount before the
            // allocation.
            if (size == out.Capacity()) {
                const uint64_t room = std::min<uint64_t>(
                    maxSize - produced, std::max<uint64_t>(uint64_t(out.Capacity()), kFirstOutput));
                if (reserve)
                    reserve(room);
                out.SetCapacity(size + int64_t(room));
            }
            return {out.Memory() + size, size_t(out.Capacity() - size)};
        });
    out.SetSize(start + int64_t(produced));
    // Capacity is trimmed to the final size and the position is left at the end.
    out.SetCapacity(out.Size());
    out.SetPosition(out.Size());
}

uint64_t ZDecompressInPieces(std::string_view data, TZFormat format, uint64_t maxSize,
                             const std::function<void(const uint8_t*, size_t)>& piece) {
    std::vector<uint8_t> buffer(size_t(std::min<uint64_t>(maxSize, kZInflatePieceBytes)));
    uint64_t handed = 0;
    const uint64_t produced =
        inflateInto(data, format, maxSize, [&](uint64_t done) -> std::pair<uint8_t*, size_t> {
            // A full buffer goes to piece and is then reused from its start; done > handed keeps
            // an empty buffer from being handed out.
            if (done - handed == buffer.size() && done > handed) {
                piece(buffer.data(), buffer.size());
                handed = done;
            }
            if (done >= maxSize)
                return {nullptr, 0};
            const size_t held = size_t(done - handed);
            return {buffer.data() + held, buffer.size() - held};
        });
    // The last, partly filled buffer is handed over after the stream ends.
    if (produced > handed)
        piece(buffer.data(), size_t(produced - handed));
    return produced;
}
