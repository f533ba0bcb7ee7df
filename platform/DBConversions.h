// What the DB sources share: the texts' helpers and the value model that reads stored bytes and
// writes typed values. Only the DB sources include it.
#pragma once

#include "DB.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace db_detail {

constexpr int kBcdSize = sizeof(TBcd);

[[noreturn]] void convertError(const std::string& text);

enum class VK { Null, Int, Float, Curr, Bool, Text, Wide, Bytes, Date, Decimal };

struct Val {
    VK k = VK::Null;
    int64_t i = 0; // Int, Curr (units), Bool
    double f = 0;  // Float, Date
    std::string s; // Text, Bytes, Decimal (as text)
    std::u16string w;
    TFieldType dateType = ftDateTime;
};

// A value of an integer kind (Int, Curr, Bool) or a floating one (Float, Date).
Val intVal(VK k, int64_t i);
Val floatVal(VK k, double f);

template <typename T> T rd(std::string_view b, size_t off = 0) {
    T v{};
    if (off < b.size())
        std::memcpy(&v, b.data() + off, std::min(sizeof(T), b.size() - off));
    return v;
}

template <typename T> std::string wr(T v) {
    return std::string(reinterpret_cast<const char*>(&v), sizeof v);
}

std::string_view untilZero(std::string_view b);
std::string wideBytes(const std::u16string& w);

Val decode(TFieldType t, std::optional<std::string_view> data);
std::string toText(const Val& v);
int64_t toInt(const Val& v);
double toFloat(const Val& v);
int64_t toUnits(const Val& v);
bool toBool(const Val& v);
TDateTime toDate(const Val& v);

// The field a value is written for.
struct Target {
    TFieldType type;
    int size;
    int precision;
    const std::string& name;
    TFieldType DataType() const { return type; }
    int Size() const { return size; }
    int Precision() const { return precision; }
    const std::string& FieldName() const { return name; }
};

// The stored bytes of v in field f; nullopt for null.
std::optional<std::string> encode(const Target& f, const Val& v, bool emptyStrToNull);
Target tgt(const TField& f);

} // namespace db_detail
