/*
 * Implements the in-memory byte stream of the remote call layer and a read-only subclass, plus
 * small routines the layer shares. The stream can be loaded from text or hex, copied from another
 * stream of the same class, and grown in steps of its capacity increment. The read-only subclass
 * copies another memory stream's bytes once, then refuses every write and resize. The shared
 * routines cover atomic counters, a wrapping millisecond tick, 256-bit character sets, printable
 * text, length-prefixed writes, and a view of a stream's remaining bytes. Each loading method
 * resets the position to 0.
 */
#include "uROBinaryMemoryStream.h"

#include "HexText.h"
#include "uROExceptions.h"

#include <chrono>
#include <cstring>
#include <ctime>

// ---- TROBinaryMemoryStream

TROBinaryMemoryStream::TROBinaryMemoryStream(std::string_view text) {
    SetAsString(text);
}

void TROBinaryMemoryStream::SetAsString(std::string_view text) {
    // SetSize comes first so that Memory() holds text.size() bytes before the copy; an empty text
    // only empties the stream.
    SetSize(static_cast<int64_t>(text.size()));
    if (!text.empty())
        std::memcpy(Memory(), text.data(), text.size());
    SetPosition(0);
}

std::string TROBinaryMemoryStream::AsString() {
    // The buffer is sized to the whole contents and filled from position 0, so the result does not
    // depend on where the position was.
    std::string s(static_cast<size_t>(Size()), '\0');
    SetPosition(0);
    if (!s.empty())
        ReadBuffer(s.data(), static_cast<int64_t>(s.size()));
    return s;
}

int32_t TROBinaryMemoryStream::WriteString(std::string_view text) {
    return static_cast<int32_t>(Write(text.data(), static_cast<int64_t>(text.size())));
}

void TROBinaryMemoryStream::SetAsHexString(std::string_view hex) {
    // Both checks run before SetAsString, so a bad text leaves the old contents and position in
    // place.
    if (hex.size() % 2 != 0)
        throw Exception("String length must be 2n");
    std::string bytes;
    if (!HexToBin(hex, bytes))
        throw EROException(Format("Can't decode hex string: \"%s\"", {std::string(hex)}));
    SetAsString(bytes);
}

std::string TROBinaryMemoryStream::AsHexString() const {
    return BinToHex(std::string_view(reinterpret_cast<const char*>(memory_), static_cast<size_t>(size_)));
}

std::string TROBinaryMemoryStream::AsReadableText() const {
    return MakePrintable(
        std::string_view(reinterpret_cast<const char*>(memory_), static_cast<size_t>(size_)));
}

void TROBinaryMemoryStream::Assign(TStream& source) {
    // Only a TROBinaryMemoryStream or a subclass is accepted. Self-assignment returns early,
    // because Clear() would otherwise empty the source before it is copied.
    auto* src = dynamic_cast<TROBinaryMemoryStream*>(&source);
    if (!src)
        throw EConvertError(Format("Cannot assign a \"%s\" to a \"%s\".",
                                   {std::string(source.className()), std::string(className())}));
    if (src == this)
        return;
    Clear();
    // The capacity increment is carried over along with the bytes. The position is then set to
    // wherever the copy left src.
    capacityIncrement_ = src->capacityIncrement_;
    CopyFrom(*src, 0);
    SetPosition(src->Position());
}

std::unique_ptr<TROBinaryMemoryStream> TROBinaryMemoryStream::Clone() {
    // NewSameClass is virtual, so a subclass can make Clone produce its own type before Assign
    // fills it.
    auto copy = NewSameClass();
    copy->Assign(*this);
    return copy;
}

std::unique_ptr<TROBinaryMemoryStream> TROBinaryMemoryStream::NewSameClass() const {
    return std::make_unique<TROBinaryMemoryStream>();
}

int64_t TROBinaryMemoryStream::GrowCapacity(int64_t wanted) const {
    // A zero request or a zero increment passes through unchanged. Example: wanted 1000 with
    // increment 256 gives 1256; if the sum comes out below wanted, as with a negative increment,
    // wanted is kept.
    if (wanted == 0 || capacityIncrement_ == 0)
        return wanted;
    int64_t grown = wanted + capacityIncrement_;
    return grown < wanted ? wanted : grown;
}

// ---- TROConstantMemoryStream

TROConstantMemoryStream::TROConstantMemoryStream(TCustomMemoryStream* source, bool freeSource) {
    // A null source gives an empty stream at position 0.
    int64_t n = source ? source->Size() : 0;
    if (n > 0) {
        SetCapacity(n);
        // The base SetSize is named explicitly because this class's own SetSize throws, and a
        // virtual call made inside this constructor would reach that override.
        TMemoryStream::SetSize(n);
        std::memcpy(Memory(), source->Memory(), static_cast<size_t>(n));
    }
    SetPosition(0);
    // The source is freed only after its bytes have been copied; a null source with freeSource set
    // deletes nothing.
    if (freeSource)
        delete source;
}

int64_t TROConstantMemoryStream::Write(const void*, int64_t) {
    throw Exception("Stream is read-only.");
}

void TROConstantMemoryStream::SetSize(int64_t) {
    throw Exception("Stream is read-only.");
}

std::unique_ptr<TROBinaryMemoryStream> TROConstantMemoryStream::Clone() {
    // The copy is built through the copying constructor, which never takes ownership of this
    // stream. Both streams are then left at their end.
    auto copy = std::make_unique<TROConstantMemoryStream>(this, false);
    SetPosition(Size());
    copy->SetPosition(copy->Size());
    return copy;
}

// ---- Routines

int32_t InterlockedIncrement(std::atomic<int32_t>& value) {
    // fetch_add returns the old value, so adding 1 gives the new count; the decrement subtracts 1
    // for the same reason, and the exchange returns the previous pointer.
    return value.fetch_add(1) + 1;
}
int32_t InterlockedDecrement(std::atomic<int32_t>& value) {
    return value.fetch_sub(1) - 1;
}
void* InterlockedExchange(std::atomic<void*>& target, void* value) {
    return target.exchange(value);
}

int32_t ROGetTickCount() {
    using namespace std::chrono;
    // 25569 is the number of days from 1970-01-01 back to 1899-12-30. tm_gmtoff is the local
    // offset from UTC in seconds.
    int64_t ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    std::time_t t = static_cast<std::time_t>(ms / 1000);
    std::tm local{};
    localtime_r(&t, &local);
    // Days since 1899-12-30 (the date-time epoch) of the local time, in milliseconds.
    int64_t localMs = ms + static_cast<int64_t>(local.tm_gmtoff) * 1000 + int64_t(25569) * 86400000;
    // Only the low 32 bits survive the casts, so the value wraps about every 49.7 days; a
    // difference taken in unsigned arithmetic stays correct across one wrap.
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(localMs)));
}

TSysCharSet::TSysCharSet(std::initializer_list<unsigned char> chars) {
    for (unsigned char c : chars)
        bits_.set(c);
}

TSysCharSet TSysCharSet::Range(unsigned char first, unsigned char last) {
    TSysCharSet s;
    // The counter is an int so that Range(0, 255) ends; an unsigned char counter would wrap back
    // to 0. If first is greater than last, the set is empty.
    for (int c = first; c <= last; ++c)
        s.bits_.set(static_cast<size_t>(c));
    return s;
}

TSysCharSet TSysCharSet::operator+(const TSysCharSet& other) const {
    TSysCharSet s;
    s.bits_ = bits_ | other.bits_;
    return s;
}

bool CharInSet(char c, const TSysCharSet& set) {
    return set.Contains(static_cast<unsigned char>(c));
}
bool CharInSet(char16_t c, const TSysCharSet& set) {
    return set.Contains(static_cast<unsigned char>(c & 0xFF));
}

const TSysCharSet& PrintableChars() {
    // Built once, on first use. Byte 127 is inside the range, while bytes 128 to 255 are outside
    // it.
    static const TSysCharSet set = TSysCharSet{13} + TSysCharSet::Range(32, 127);
    return set;
}

std::string MakePrintable(std::string_view text) {
    std::string s(text);
    for (char& c : s)
        if (!CharInSet(c, PrintableChars()))
            c = '.';
    return s;
}

void WriteLengthPrefixedText(TStream& stream, std::string_view text) {
    uint32_t n = static_cast<uint32_t>(text.size());
    // The prefix is built byte by byte, low byte first, so it is little-endian on any host: 300
    // gives 2C 01 00 00. Lengths beyond 32 bits keep only their low 32 bits.
    uint8_t prefix[4] = {uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24)};
    stream.Write(prefix, 4);
    stream.Write(text.data(), static_cast<int64_t>(text.size()));
}

TStreamBytes::TStreamBytes(TStream& stream) {
    const int64_t pos = stream.Position(), size = stream.Size();
    // A position past the end gives no bytes rather than a negative count.
    const int64_t rest = size > pos ? size - pos : 0;
    if (auto* memory = dynamic_cast<TCustomMemoryStream*>(&stream)) {
        // A memory stream is neither read nor moved. The view points into its buffer and stays
        // valid only while that buffer is not resized or freed.
        view_ = std::string_view(reinterpret_cast<const char*>(memory->Memory()) + pos, size_t(rest));
    } else {
        copy_.resize(size_t(rest));
        // Any other stream is read to its end, which moves its position, and the view then refers
        // to this object's own copy.
        stream.ReadBuffer(copy_.data(), rest);
        view_ = copy_;
    }
}
