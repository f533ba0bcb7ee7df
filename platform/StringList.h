// An ordered list of texts with name=value access (the class library's string list).
#pragma once

#include <string>
#include <string_view>
#include <vector>

class TStringList {
  public:
    TStringList() = default;
    virtual ~TStringList() = default;
    virtual const char* className() const { return "TStringList"; }

    int Count() const { return static_cast<int>(items_.size()); }
    const std::string& operator[](int index) const;
    std::string& operator[](int index);
    int Add(std::string s);
    void Insert(int index, std::string s);
    void Delete(int index);
    void Clear() { items_.clear(); }
    // Index of the first equal item (ASCII case ignored unless CaseSensitive), -1 when none.
    int IndexOf(std::string_view s) const;

    // name=value entries: the name is the part before the first NameValueSeparator.
    std::string Names(int index) const;
    std::string ValueFromIndex(int index) const;
    int IndexOfName(std::string_view name) const;
    // The value of the first entry with that name, "" when none.
    std::string Values(std::string_view name) const;
    // Sets the value of the entry with that name (adding it); an empty value removes the entry.
    void SetValues(std::string_view name, std::string_view value);

    // The items each followed by a line break ("\n"); setting splits at CR LF, LF or CR.
    std::string Text() const;
    void SetText(std::string_view text);

    const std::vector<std::string>& Items() const { return items_; }

    bool CaseSensitive = false;
    char NameValueSeparator = '=';

  private:
    bool same(std::string_view a, std::string_view b) const;
    std::vector<std::string> items_;
};
