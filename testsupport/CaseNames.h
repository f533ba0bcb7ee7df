// Names of parameterised test cases, made from their text: what ctest and gtest show, stable as long
// as the case is, never a dump of its bytes.
//
//     INSTANTIATE_TEST_SUITE_P(Cases, UriParse, testing::Values(...),
//                              testsupport::NamedBy(&ParseCase::uri));
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <string>
#include <string_view>

namespace testsupport {

// The text as a test name: letters and digits as they are, a letter after anything else in capitals;
// blanks and punctuation spelled out ("a/b 1.txt" -> "ASlashBSpace1DotTxt"), other bytes in hex
// ("\n" -> "X0A"); "Empty" for nothing. (gtest refuses two cases of one table named alike.)
inline std::string CaseName(std::string_view text) {
    static constexpr struct {
        char c;
        const char* name;
    } kSpelled[] = {{' ', "Space"},       {'-', "Dash"},       {'_', "_"},          {'.', "Dot"},
                    {'/', "Slash"},       {'\\', "Backslash"}, {':', "Colon"},      {'@', "At"},
                    {'%', "Percent"},     {'[', "Bracket"},    {']', "EndBracket"}, {'?', "Query"},
                    {'#', "Hash"},        {'&', "And"},        {'=', "Eq"},         {';', "Semi"},
                    {',', "Comma"},       {'$', "Dollar"},     {'+', "Plus"},       {'*', "Star"},
                    {'\'', "Apostrophe"}, {'"', "Quote"},      {'(', "Paren"},      {')', "EndParen"},
                    {'<', "Less"},        {'>', "Greater"},    {'!', "Bang"},       {'~', "Tilde"},
                    {'|', "Bar"},         {'{', "Brace"},      {'}', "EndBrace"},   {'^', "Caret"}};
    std::string out;
    bool upper = true;
    for (unsigned char c : text) {
        if (std::isalnum(c)) {
            out += upper ? char(std::toupper(c)) : char(c);
            upper = false;
            continue;
        }
        upper = true;
        const char* spelled = nullptr;
        for (const auto& s : kSpelled)
            if (s.c == char(c))
                spelled = s.name;
        if (spelled) {
            out += spelled;
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "X%02X", c);
            out += hex;
        }
    }
    return out.empty() ? "Empty" : out;
}

// A name generator for INSTANTIATE_TEST_SUITE_P: each case named by one of its text fields.
template <class Case, class Field> auto NamedBy(Field Case::*field) {
    return [field](const ::testing::TestParamInfo<Case>& info) {
        return CaseName(std::string_view(info.param.*field));
    };
}

} // namespace testsupport
