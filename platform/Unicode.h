// UTF-8 <-> UTF-16 conversions. Invalid input never raises: each bad sequence (or lone surrogate)
// becomes U+FFFD.
#pragma once

#include <string>
#include <string_view>

std::u16string UTF8Decode(std::string_view utf8);
std::string UTF8Encode(std::u16string_view utf16);
// Appends the UTF-8 form of one code point (at most U+10FFFF, no surrogate).
void AppendUTF8(std::string& out, char32_t codePoint);
// Whether the bytes are well-formed UTF-8 (no overlongs, surrogates or values above U+10FFFF).
bool IsValidUTF8(std::string_view utf8);
// The longest prefix of at most maxBytes bytes that does not cut a UTF-8 sequence.
std::string_view UTF8Prefix(std::string_view utf8, size_t maxBytes);
