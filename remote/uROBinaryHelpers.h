// Plain routines that read and write length-prefixed strings, variants and decimal numbers on
// streams, shared by the binary message and the stream serializer.
#pragma once

#include "Classes.h"
#include "Decimal.h"
#include "Variants.h"
#include "uROBinaryMemoryStream.h"
#include "uROExceptions.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

// Malformed variant data and variant arrays.
RO_EXCEPTION_CLASS(EROBinaryConversionException, EROException);

// ---- Strings

// int32 byte count, then the bytes.
void WriteLengthPrefixed(TStream& aStream, std::string_view aBytes);
// 8-bit texts are UTF-8 already, so the bytes go out unchanged.
void WriteUTF8StringToStream(TStream& aStream, std::string_view aString);
// int32 N, then N bytes. Fewer than 4 bytes for N, or N beyond the bytes that remain: EROException
// "Unexpected end of stream."; aMaxLength >= 0 and N > aMaxLength: EROException "Stream read
// error: Invalid string length \"%d\"". N <= 0 gives "". Nothing is allocated before the checks.
std::string ReadUTF8StringFromStream(TStream& aStream, int aMaxLength = -1);
// The same (8-bit texts are UTF-8 in this program).
std::string ReadStringFromStream(TStream& aStream, int aMaxLength = -1);
// A trailing string, taken only when it ends exactly at the end of the stream; otherwise the
// stream is set back and the result is "".
std::string ReadOptionalUTF8String(TStream& aStream);

// ---- Variants in the element encoding: int32 type code, then the payload.

// The deepest nesting of variant arrays read from a stream.
inline constexpr int MaxVariantArrayDepth = 64;

void WriteVariantToStream(const Variant& aValue, TStream& aStream);
Variant ReadVariantFromStream(TStream& aStream);
// A new stream holding the element encoding, at position 0.
std::unique_ptr<TROBinaryMemoryStream> VariantToBinary(const Variant& aValue);
// Shorter than 4 bytes: EROBinaryConversionException "Invalid binary format for a variant";
// otherwise read from position 0.
Variant BinaryToVariant(TStream& aStream);
// "Variant must be Array, but is %d" / "Variant Array DimCount must be 1 but is %d".
void CheckVariantArray(const Variant& aValue);
// Code 0x2011, int32 count, the bytes.
void WriteByteArrayVariant(const Variant& aValue, TStream& aStream);
// Code, int32 low, int32 high, the elements.
void WriteVariantArray(const Variant& aValue, TStream& aStream);
// The code already read: int32 count then the bytes (bounds 0..count-1). A count beyond the
// bytes that remain: "Invalid binary format for a variant".
Variant ReadByteArrayVariant(TStream& aStream);
// The code already read: int32 low, int32 high, the elements. More elements than 4-byte codes fit
// in what remains, or nesting deeper than MaxVariantArrayDepth: "Invalid binary format for a
// variant".
Variant ReadVariantArray(TStream& aStream, TVarType anElementType);
// The bytes from the position to the end as a byte array 0..count-1.
Variant StreamToByteArrayVariant(TStream& aStream);
// Empty writes nothing; otherwise the checked array's bytes at the stream's position.
void ByteArrayVariantToStream(const Variant& aValue, TStream& aStream);
// Empty leaves aString; byte array: its bytes; wide texts: their UTF-16LE bytes; else its text.
void VariantToByteString(std::string& aString, const Variant& aValue);
// Empty leaves aString; byte array: its bytes; else its text.
void VariantToAnsiString(std::string& aString, const Variant& aValue);

// ---- Decimals (16 bytes as TDecimal lays them out) and BCD numbers

std::string DecimalToString(const TDecimal& aDecimal, char aSeparator = '.');
// Digits accumulate into the 96-bit magnitude, "-" anywhere sets the sign, the first separator
// fixes the scale; other characters are ignored. More than 96 bits or a scale above 28 raise
// EROBinaryConversionException.
TDecimal StringToDecimal(std::string_view aString, char aSeparator = '.');
// A byte array 0..15 holding the 16 bytes.
Variant DecimalToVariant(const TDecimal& aDecimal);
// True only for a one-dimensional byte array of 16 elements (aDecimal then holds them).
bool VariantIsDecimal(const Variant& aValue, TDecimal& aDecimal);
// Null gives 0; a 16-byte array or a varDecimal is taken; a BCD through its text; anything else
// through its text with "," and "." read as the separator.
TDecimal VariantToDecimal(const Variant& aValue);
TBcd DecimalToBcd(const TDecimal& aDecimal);
TDecimal BcdToDecimal(const TBcd& aBcd);
// Empty and Null give NullBcd; a decimal through DecimalToBcd; a BCD is taken; anything else
// through its text.
TBcd VariantToBcd(const Variant& aValue);
// A decimal (16-byte array) variant when asDecimal, else a BCD variant.
Variant BcdToVariant(const TBcd& aBcd, bool asDecimal);
// A decimal variant through DecimalToString, anything else its text.
std::string DecimalVariantToString(const Variant& aValue);

// The 16 bytes of a decimal, as they travel.
void DecimalToBytes(const TDecimal& aDecimal, uint8_t out[16]);
TDecimal DecimalFromBytes(const uint8_t in[16]);
