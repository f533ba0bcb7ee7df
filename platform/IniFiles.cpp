/*
 * Keeps a settings file as a list of lines, each with its raw text and the section, key and value
 * parsed from it. Lookups go by the parsed fields, and writing joins the raw texts back together.
 * The constructor reads the file through SetText. WriteString edits or inserts a line and calls
 * save, which writes the whole text to a temporary file and renames it over the target, restoring
 * the lines when that fails.
 */
#include "IniFiles.h"

#include "SafeOpen.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

TIniFile::TIniFile(std::string fileName) : fileName_(std::move(fileName)) {
    std::string text, why;
    bool missing = false;
    // Only a file that exists but failed to read leaves readError_ set, and save then refuses to
    // overwrite it.
    if (ReadRegularFile(fileName_, text, &why, kMaxFileBytes, &missing))
        SetText(text);
    else if (!missing)
        readError_ = why;
}

void TIniFile::SetText(const std::string& text) {
    lines_.clear();
    // A single "\r\n" anywhere makes every line be written back with CRLF.
    eol_ = text.find("\r\n") != std::string::npos ? "\r\n" : "\n";
    // For example, "a=1" with no final break is written back as "a=1" again.
    endsWithEol_ = text.empty() || text.back() == '\n';
    std::string section;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        std::string raw = text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
        pos = nl == std::string::npos ? text.size() : nl + 1;
        if (!raw.empty() && raw.back() == '\r')
            raw.pop_back();
        Line l;
        l.raw = raw;
        std::string t = Trim(raw);
        // "[ Net ]" starts section "Net"; lines before any header belong to section "".
        if (t.size() >= 2 && t.front() == '[' && t.back() == ']') {
            section = Trim(t.substr(1, t.size() - 2));
            l.isSection = true;
        } else if (!t.empty() && t[0] != ';' && t[0] != '#') {
            size_t eq = t.find('=');
            // eq > 0 after trimming, so "=x" stays an unparsed line that is kept only as raw text.
            if (eq != std::string::npos && eq > 0) {
                l.isKey = true;
                l.key = Trim(t.substr(0, eq));
                l.value = Trim(t.substr(eq + 1));
            }
        }
        l.section = section;
        lines_.push_back(std::move(l));
    }
}

std::string TIniFile::Text() const {
    std::string out;
    for (size_t i = 0; i < lines_.size(); ++i) {
        out += lines_[i].raw;
        if (i + 1 < lines_.size() || endsWithEol_)
            out += eol_;
    }
    return out;
}

// The first matching line wins, so when a key is duplicated in a section only its first occurrence
// is read or rewritten.
int TIniFile::find(const std::string& section, const std::string& key) const {
    for (size_t i = 0; i < lines_.size(); ++i)
        if (lines_[i].isKey && SameText(lines_[i].section, section) && SameText(lines_[i].key, key))
            return static_cast<int>(i);
    return -1;
}

bool TIniFile::ValueExists(const std::string& section, const std::string& key) const {
    return find(section, key) >= 0;
}

std::string TIniFile::ReadString(const std::string& section, const std::string& key,
                                 const std::string& def) const {
    int i = find(section, key);
    return i < 0 ? def : lines_[i].value;
}

bool TIniFile::ReadBool(const std::string& section, const std::string& key, bool def) const {
    std::string v = ReadString(section, key, "");
    if (v.empty())
        return def;
    return v[0] == '1';
}

void TIniFile::WriteString(const std::string& section, const std::string& key, const std::string& value) {
    // Copies are kept to undo the edit if save throws, so memory still matches the file on disk.
    std::vector<Line> before = lines_;
    bool endsBefore = endsWithEol_;
    std::string k = Trim(key), v = Trim(value);
    int i = find(section, k);
    if (i >= 0) {
        lines_[i].value = v;
        // The line is rebuilt from the stored key spelling, which drops any indentation or spacing
        // around "=".
        lines_[i].raw = lines_[i].key + "=" + v;
    } else {
        Line l;
        l.isKey = true;
        l.section = section;
        l.key = k;
        l.value = v;
        l.raw = k + "=" + v;
        // After the section's last key line, or a new section at the end.
        int at = -1;
        // Only header and key lines move at, so comment and blank lines after the section's last
        // key stay below the new line.
        for (size_t j = 0; j < lines_.size(); ++j)
            if (SameText(lines_[j].section, section) && (lines_[j].isSection || lines_[j].isKey))
                at = static_cast<int>(j);
        if (at >= 0) {
            lines_.insert(lines_.begin() + at + 1, l);
        } else {
            Line s;
            s.isSection = true;
            s.section = section;
            s.raw = "[" + section + "]";
            lines_.push_back(s);
            lines_.push_back(l);
            // The new last line gets a line break, whatever the file had before.
            endsWithEol_ = true;
        }
    }
    try {
        save();
    } catch (...) {
        lines_ = std::move(before);
        endsWithEol_ = endsBefore;
        throw;
    }
}

void TIniFile::WriteBool(const std::string& section, const std::string& key, bool value) {
    WriteString(section, key, value ? "1" : "0");
}

void TIniFile::save() const {
    // What is there and could not be read is not replaced by what was not in it.
    if (!readError_.empty())
        throw EIniFileError("Cannot write file \"" + fileName_ + "\": " + readError_);
    std::string text = Text();
    std::string tmp = fileName_ + ".XXXXXX";
    std::vector<char> name(tmp.begin(), tmp.end());
    name.push_back('\0');
    // The temporary file sits beside the target, so the later rename stays within one directory.
    int fd = ::mkstemp(name.data());
    if (fd < 0)
        throw EIniFileError("Cannot create file \"" + fileName_ + "\": " + std::strerror(errno));
    size_t done = 0;
    bool ok = true;
    while (ok && done < text.size()) {
        // Loops over partial writes and retries on EINTR; a zero-byte write counts as a failure,
        // so the loop cannot spin.
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            ok = false;
        else
            done += static_cast<size_t>(n);
    }
    // errno is saved now, before stat, fchmod and close can change it.
    int err = ok ? 0 : errno;
    struct stat st {};
    // mkstemp creates the file as 0600, so the existing file's permission bits are copied, or 0644
    // for a new file.
    mode_t mode = ::stat(fileName_.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644;
    ok = ok && ::fchmod(fd, mode) == 0;
    if (::close(fd) != 0)
        ok = false;
    if (ok && ::rename(name.data(), fileName_.c_str()) != 0)
        ok = false;
    if (!ok) {
        if (err == 0)
            err = errno;
        ::unlink(name.data());
        throw EIniFileError("Cannot write file \"" + fileName_ + "\": " + std::strerror(err));
    }
}
