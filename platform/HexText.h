// Hexadecimal text and bytes (the class library's hex-to-binary and binary-to-hex conversions).
#pragma once

#include <string>
#include <string_view>

// The value of a hexadecimal digit (either case), -1 for any other character.
int HexDigitValue(char c);
// Each pair of digits, first one high, becomes a byte. False (out unchanged) when the length is odd
// or a character is not a hexadecimal digit.
bool HexToBin(std::string_view hex, std::string& out);
// Two upper-case hexadecimal digits per byte.
std::string BinToHex(std::string_view bytes);
