// Settings files of the "[section]" + "key=value" kind. Names compare without ASCII case; keys and
// values are trimmed; every other line (comments, blanks, unknown text) is kept as it was, so a
// hand-edited UTF-8 file survives a write. Bytes pass through untouched.
#pragma once

#include "SysUtils.h"

#include <cstdint>
#include <string>
#include <vector>

class EIniFileError : public Exception {
  public:
    using Exception::Exception;
    const char* className() const override { return "EIniFileError"; }
};

class TIniFile {
  public:
    // Reads the file when it exists; a missing or unreadable file is an empty one. Only a regular
    // file is read (a FIFO or a device in its place would hold the caller), at most kMaxFileBytes.
    explicit TIniFile(std::string fileName);
    static constexpr int64_t kMaxFileBytes = int64_t(16) << 20;

    // Why the file that is there could not be read; empty when it was read or is missing.
    const std::string& ReadError() const { return readError_; }

    const std::string& FileName() const { return fileName_; }
    bool ValueExists(const std::string& section, const std::string& key) const;
    std::string ReadString(const std::string& section, const std::string& key, const std::string& def) const;
    // True exactly when the value's first character is "1" ("10" too; "true" and "yes" are false); a
    // missing or empty value is def.
    bool ReadBool(const std::string& section, const std::string& key, bool def) const;
    // Each write saves the file at once (temporary file, then rename); a failure raises EIniFileError
    // and leaves the old file as it was. A file there that could not be read is never written.
    void WriteString(const std::string& section, const std::string& key, const std::string& value);
    void WriteBool(const std::string& section, const std::string& key, bool value);

    // Parses text into the lines of a file; exposed for tests.
    void SetText(const std::string& text);
    std::string Text() const;

  private:
    struct Line {
        std::string raw;     // as read, without the line break
        std::string section; // set on "[section]" lines
        std::string key;     // set on "key=value" lines
        std::string value;
        bool isSection = false;
        bool isKey = false;
    };
    // Index of the key's line in the section, or -1.
    int find(const std::string& section, const std::string& key) const;
    void save() const;

    std::string fileName_;
    std::string readError_;
    std::vector<Line> lines_;
    std::string eol_ = "\n";
    bool endsWithEol_ = true;
};
