/*
 * Keeps the items in a vector, and every indexed access, Insert and Delete checks its index and
 * raises Exception when it is out of range. Name lookups go through same, which reads
 * CaseSensitive and NameValueSeparator at the time of each call, so changing either one changes
 * which existing entries match.
 */
#include "StringList.h"

#include "SysUtils.h"

namespace {

[[noreturn]] void badIndex(int index) {
    throw Exception(Format("List index out of bounds (%d)", {int64_t(index)}));
}

// Only ASCII a-z are folded, so non-ASCII bytes such as those of UTF-8 letters must match exactly.
char upper(char c) {
    return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
}

} // namespace

const std::string& TStringList::operator[](int index) const {
    if (index < 0 || index >= Count())
        badIndex(index);
    return items_[static_cast<size_t>(index)];
}

std::string& TStringList::operator[](int index) {
    if (index < 0 || index >= Count())
        badIndex(index);
    return items_[static_cast<size_t>(index)];
}

int TStringList::Add(std::string s) {
    items_.push_back(std::move(s));
    return Count() - 1;
}

void TStringList::Insert(int index, std::string s) {
    // The index may equal Count, which appends: with 3 items, Insert(3, s) puts s last and
    // Insert(4, s) raises.
    if (index < 0 || index > Count())
        badIndex(index);
    items_.insert(items_.begin() + index, std::move(s));
}

void TStringList::Delete(int index) {
    if (index < 0 || index >= Count())
        badIndex(index);
    items_.erase(items_.begin() + index);
}

bool TStringList::same(std::string_view a, std::string_view b) const {
    if (a.size() != b.size())
        return false;
    if (CaseSensitive)
        return a == b;
    for (size_t i = 0; i < a.size(); ++i)
        if (upper(a[i]) != upper(b[i]))
            return false;
    return true;
}

int TStringList::IndexOf(std::string_view s) const {
    for (int i = 0; i < Count(); ++i)
        if (same(items_[static_cast<size_t>(i)], s))
            return i;
    return -1;
}

std::string TStringList::Names(int index) const {
    const std::string& s = (*this)[index];
    // Only the first separator splits: for "a=b=c", Names gives "a" and ValueFromIndex gives
    // "b=c"; an item with no separator has an empty name and an empty value.
    size_t p = s.find(NameValueSeparator);
    return p == std::string::npos ? std::string() : s.substr(0, p);
}

std::string TStringList::ValueFromIndex(int index) const {
    const std::string& s = (*this)[index];
    size_t p = s.find(NameValueSeparator);
    return p == std::string::npos ? std::string() : s.substr(p + 1);
}

int TStringList::IndexOfName(std::string_view name) const {
    for (int i = 0; i < Count(); ++i) {
        const std::string& s = items_[static_cast<size_t>(i)];
        size_t p = s.find(NameValueSeparator);
        if (p != std::string::npos && same(std::string_view(s).substr(0, p), name))
            return i;
    }
    return -1;
}

std::string TStringList::Values(std::string_view name) const {
    int i = IndexOfName(name);
    return i < 0 ? std::string() : ValueFromIndex(i);
}

void TStringList::SetValues(std::string_view name, std::string_view value) {
    int i = IndexOfName(name);
    // An empty value removes the first entry of that name rather than storing "name=", and Values
    // returns "" in either case.
    if (value.empty()) {
        if (i >= 0)
            Delete(i);
        return;
    }
    // The name is stored as given, so a match found ignoring case takes the new spelling: "Key=1"
    // becomes "KEY=2" after SetValues("KEY", "2").
    std::string entry = std::string(name) + NameValueSeparator + std::string(value);
    if (i < 0)
        Add(std::move(entry));
    else
        items_[static_cast<size_t>(i)] = std::move(entry);
}

std::string TStringList::Text() const {
    std::string out;
    for (const auto& s : items_)
        out += s + "\n";
    return out;
}

void TStringList::SetText(std::string_view text) {
    items_.clear();
    size_t i = 0;
    // Each CR, LF or CR LF ends one item, and a final break adds no empty item: "a\r\nb\n" gives
    // "a", "b" (so Text output splits back into the same items), while "a\n\nb" gives "a", "",
    // "b".
    while (i < text.size()) {
        size_t j = text.find_first_of("\r\n", i);
        if (j == std::string_view::npos) {
            items_.emplace_back(text.substr(i));
            break;
        }
        items_.emplace_back(text.substr(i, j - i));
        i = j + 1;
        if (text[j] == '\r' && i < text.size() && text[i] == '\n')
            ++i;
    }
}
