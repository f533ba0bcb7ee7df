// The in-memory byte stream of the remote call layer, its read-only variant, and small routines
// the layer shares (atomic counters, the millisecond tick, character sets, printable text).
#pragma once

#include "Classes.h"
#include "SysUtils.h"

#include <atomic>
#include <bitset>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

class TROBinaryMemoryStream : public TMemoryStream {
  public:
    TROBinaryMemoryStream() = default;
    // The text's bytes become the contents; position 0.
    explicit TROBinaryMemoryStream(std::string_view text);
    const char* className() const override { return "TROBinaryMemoryStream"; }

    // Set: size := the text's length, the bytes copied, position 0.
    void SetAsString(std::string_view text);
    // Get: the whole contents; the stream is left at its end.
    std::string AsString();
    // Writes the text's bytes at the position; returns the number written.
    int32_t WriteString(std::string_view text);

    // Set: pairs of hexadecimal digits (either case) become bytes; position 0. An odd length raises
    // Exception "String length must be 2n", a non-hex digit EROException "Can't decode hex
    // string: \"%s\""; in both cases the stream is unchanged.
    void SetAsHexString(std::string_view hex);
    // Get: two upper-case hexadecimal digits per byte.
    std::string AsHexString() const;
    // The contents with every byte outside {13, 32-127} shown as ".".
    std::string AsReadableText() const;

    // From a TROBinaryMemoryStream only, else EConvertError "Cannot assign a \"%s\" to a \"%s\".".
    // Both streams end up at their end.
    virtual void Assign(TStream& source);
    // A new stream of the same class, Assign-ed from this one.
    virtual std::unique_ptr<TROBinaryMemoryStream> Clone();

    int32_t CapacityIncrement() const { return capacityIncrement_; }
    void SetCapacityIncrement(int32_t increment) { capacityIncrement_ = increment; }

  protected:
    // Every non-zero capacity asked for while growing is increased by the capacity increment.
    int64_t GrowCapacity(int64_t wanted) const override;
    virtual std::unique_ptr<TROBinaryMemoryStream> NewSameClass() const;

  private:
    int32_t capacityIncrement_ = 0;
};

// A read-only stream holding a private copy of another memory stream's bytes.
class TROConstantMemoryStream : public TROBinaryMemoryStream {
  public:
    // Copies source's Size() bytes; frees source when freeSource is set.
    TROConstantMemoryStream(TCustomMemoryStream* source, bool freeSource);
    const char* className() const override { return "TROConstantMemoryStream"; }

    // Every write raises Exception "Stream is read-only." and writes nothing.
    int64_t Write(const void* buffer, int64_t count) override;
    void SetSize(int64_t newSize) override;
    // A new constant stream over a copy of the bytes, at the same position.
    std::unique_ptr<TROBinaryMemoryStream> Clone() override;
};

// Atomic counters for reference counts.
int32_t InterlockedIncrement(std::atomic<int32_t>& value);
int32_t InterlockedDecrement(std::atomic<int32_t>& value);
void* InterlockedExchange(std::atomic<void*>& target, void* value);

// The current local date-time in milliseconds since 1899-12-30, cut to 32 bits (it wraps).
int32_t ROGetTickCount();

// A set of 8-bit characters.
class TSysCharSet {
  public:
    TSysCharSet() = default;
    TSysCharSet(std::initializer_list<unsigned char> chars);
    static TSysCharSet Range(unsigned char first, unsigned char last);
    TSysCharSet operator+(const TSysCharSet& other) const;
    bool Contains(unsigned char c) const { return bits_.test(c); }

  private:
    std::bitset<256> bits_;
};

bool CharInSet(char c, const TSysCharSet& set);
// The character cut to 8 bits first.
bool CharInSet(char16_t c, const TSysCharSet& set);

// {13, 32-127}
const TSysCharSet& PrintableChars();
// Every byte outside PrintableChars() becomes ".".
std::string MakePrintable(std::string_view text);

// The bytes of a stream from its position to its end: a memory stream's are seen where they lie,
// any other stream's are read into a copy kept here.
class TStreamBytes {
  public:
    explicit TStreamBytes(TStream& stream);
    std::string_view view() const { return view_; }

  private:
    std::string copy_;
    std::string_view view_;
};

// An int32 byte count, then the bytes, with the stream's plain Write.
void WriteLengthPrefixedText(TStream& stream, std::string_view text);
