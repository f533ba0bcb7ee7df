/*
 * Converts a TKMemoDocument, made of paragraphs of text and image blocks, to RTF and back.
 * SaveToRTF first gathers a colour table, then writes each paragraph as groups carrying font size
 * and colour index, with escaped text and hex pictures. LoadFromRTF runs Reader, a single pass
 * that keeps a stack of group properties. Each control word acts according to the current
 * destination. Shown text collects in a run that becomes a block when properties, groups or
 * paragraphs change. Limits on items, nesting and picture size raise ERTFError and keep what was
 * read so far.
 */
#include "KMemo.h"

#include "HexText.h"
#include "Unicode.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <optional>
#include <unordered_map>

// AddParagraph is called first when there is no paragraph yet, so back() is valid.
void TKMemoDocument::AddBlock(TKMemoBlock block) {
    if (Paragraphs.empty())
        AddParagraph();
    Paragraphs.back().Blocks.push_back(std::move(block));
}

// ---- Writer ------------------------------------------------------------------------------

namespace {

// RTF font sizes are half points, kept in the range readers accept.
int halfPoints(double points) {
    // For example, 10.5 points gives 21, and 0 points is raised to 1.
    return static_cast<int>(std::clamp<double>(std::llround(points * 2), 1, 32767));
}

void writeText(std::string& out, std::string_view utf8) {
    for (char16_t c : UTF8Decode(utf8)) {
        if (c == '\\' || c == '{' || c == '}') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\t') {
            out += "\\tab ";
        } else if (c == '\n') {
            out += "\\line ";
        } else if (c < 0x20 || c == 0x7F) {
            // Remaining control characters are written as \'hh with upper-case digits; for
            // example, 0x01 becomes \'01.
            out += "\\'" + BinToHex(std::string(1, static_cast<char>(c)));
        } else if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            // One UTF-16 unit as a signed 16-bit number, then the one fallback character of \uc1.
            out += "\\u";
            out += std::to_string(static_cast<int16_t>(c));
            out += '?';
        }
    }
}

void writeImage(std::string& out, const TKMemoImageBlock& img) {
    out += img.Format == TKMemoImageFormat::JPEG ? "{\\pict\\jpegblip" : "{\\pict\\pngblip";
    // Pixels for the picture itself, twips (15 a pixel) for the size it is shown at.
    out += "\\picw" + std::to_string(img.Width) + "\\pich" + std::to_string(img.Height);
    // The value is widened first so that large display sizes cannot overflow int; 100 pixels gives
    // \picwgoal1500.
    out += "\\picwgoal" + std::to_string(int64_t(img.DisplayWidth) * 15);
    out += "\\pichgoal" + std::to_string(int64_t(img.DisplayHeight) * 15);
    out += ' ';
    out += BinToHex(img.Data);
    out += '}';
}

} // namespace

std::string SaveToRTF(const TKMemoDocument& doc) {
    // An empty inTime is never consulted, so the optional always holds a value here.
    return *SaveToRTF(doc, {});
}

std::optional<std::string> SaveToRTF(const TKMemoDocument& doc, const std::function<bool()>& inTime) {
    // The colour table lists each colour once, in order of first use; index 0 is the default.
    std::vector<uint32_t> colors;
    std::unordered_map<uint32_t, size_t> colorIndex;
    for (const TKMemoParagraph& p : doc.Paragraphs)
        for (const TKMemoBlock& b : p.Blocks)
            if (auto* t = std::get_if<TKMemoTextBlock>(&b))
                if (colorIndex.emplace(t->Color & 0xFFFFFF, colors.size() + 1).second)
                    colors.push_back(t->Color & 0xFFFFFF);

    std::string out = "{\\rtf1\\ansi\\deff0\\uc1{\\fonttbl{\\f0\\fnil Sans;}}{\\colortbl ;";
    for (uint32_t c : colors)
        out += "\\red" + std::to_string(c >> 16) + "\\green" + std::to_string((c >> 8) & 0xFF) + "\\blue" +
               std::to_string(c & 0xFF) + ";";
    out += "}\n";
    for (const TKMemoParagraph& p : doc.Paragraphs) {
        // This is checked once per paragraph, before it is written; a false result drops all the
        // partial output.
        if (inTime && !inTime())
            return std::nullopt;
        for (const TKMemoBlock& b : p.Blocks) {
            if (auto* t = std::get_if<TKMemoTextBlock>(&b)) {
                out += "{\\fs" + std::to_string(halfPoints(t->FontSize)) + "\\cf" +
                       std::to_string(colorIndex[t->Color & 0xFFFFFF]) + ' ';
                writeText(out, t->Text);
                out += '}';
            } else {
                writeImage(out, std::get<TKMemoImageBlock>(b));
            }
        }
        out += "\\par\n";
    }
    out += "}\n";
    return out;
}

// ---- Reader ------------------------------------------------------------------------------

namespace {

enum class Dest {
    Text,       // shown text
    Skip,       // a destination that is not shown
    ColorTable, // \colortbl
    Pict,       // the data of a \pict group
};

// Holds the properties of one brace group. openGroup copies the parent's properties, and popping
// on close restores them.
struct Group {
    Dest dest = Dest::Text;
    int color = 0;     // index in the colour table
    int halfSize = 24; // 12 points unless the file says otherwise
    int uc = 1;        // fallback characters after each \u
};

constexpr int kDefaultHalfSize = 24;

// Destinations that hold no shown text, besides those marked with \*.
bool skippedDestination(std::string_view w) {
    // Matched only when the word is the first in its group; see controlWord.
    static const char* const names[] = {"fonttbl",      "filetbl",
                                        "stylesheet",   "info",
                                        "listtable",    "listoverridetable",
                                        "revtbl",       "rsidtbl",
                                        "header",       "headerl",
                                        "headerr",      "headerf",
                                        "footer",       "footerl",
                                        "footerr",      "footerf",
                                        "footnote",     "annotation",
                                        "object",       "objdata",
                                        "fldinst",      "xe",
                                        "tc",           "txe",
                                        "themedata",    "colorschememapping",
                                        "latentstyles", "datastore",
                                        "nonshppict",   "pgdsctbl",
                                        "generator",    "xmlnstbl",
                                        "mmathPr",      "bkmkstart",
                                        "bkmkend",      "author",
                                        "operator",     "title",
                                        "subject",      "comment",
                                        "keywords"};
    for (const char* n : names)
        if (w == n)
            return true;
    return false;
}

// Symbols that stand for one character.
std::optional<char32_t> namedCharacter(std::string_view w) {
    // \line and \tab become newline and tab, and a table \cell is read as a tab.
    static const std::pair<const char*, char32_t> names[] = {
        {"emdash", 0x2014},  {"endash", 0x2013},    {"bullet", 0x2022},    {"lquote", 0x2018},
        {"rquote", 0x2019},  {"ldblquote", 0x201C}, {"rdblquote", 0x201D}, {"emspace", 0x2003},
        {"enspace", 0x2002}, {"qmspace", 0x2005},   {"line", U'\n'},       {"tab", U'\t'},
        {"cell", U'\t'},
    };
    for (auto& [n, c] : names)
        if (w == n)
            return c;
    return std::nullopt;
}

int clampInt(int64_t v, int64_t lo, int64_t hi) {
    return static_cast<int>(std::clamp(v, lo, hi));
}

class Reader {
  public:
    Reader(std::string_view in, TKMemoDocument& doc) : in_(in), doc_(doc) {}

    void Run() {
        doc_.Clear();
        // Leading whitespace is allowed, but the first non-blank text must be "{\rtf".
        size_t start = in_.find_first_not_of(" \t\r\n");
        if (start == std::string_view::npos || in_.substr(start, 5) != "{\\rtf")
            throw ERTFError("不是 RTF 文档");
        pos_ = start;
        while (pos_ < in_.size()) {
            const char c = in_[pos_++];
            if (c == '{') {
                openGroup();
            } else if (c == '}') {
                // The stack is never empty here, because reading starts at the document's '{' and
                // the loop returns once the outermost group closes.
                closeGroup();
                if (stack_.empty()) {
                    finish();
                    return; // whatever follows the document is not read
                }
            } else if (c == '\\') {
                control();
            } else if (c != '\r' && c != '\n') {
                character(static_cast<unsigned char>(c));
            }
        }
        // The input ended before the outermost group closed.
        fail("RTF 文档不完整");
    }

  private:
    Group& top() { return stack_.back(); }

    [[noreturn]] void fail(const std::string& text) {
        // finish runs first, so the document keeps the text read before the failure.
        finish();
        throw ERTFError(text);
    }

    // What was read stays in the document: the open run and paragraph too.
    void finish() {
        flushRun();
        // An unfinished paragraph is kept only when it has blocks, unlike paragraph(), which also
        // keeps empty ones.
        if (!para_.Blocks.empty())
            doc_.Paragraphs.push_back(std::move(para_));
        para_.Blocks.clear();
    }

    void count() {
        // items_ counts text and image blocks, paragraphs and colour-table entries together.
        if (++items_ > kMaxRTFItems)
            fail("RTF 文档的段落和块多于 " + std::to_string(kMaxRTFItems) + " 个");
    }

    void openGroup() {
        // The pending run used the outer group's properties, so it becomes a block before the new
        // group can change them.
        flushRun();
        skipFallback_ = 0;
        if (static_cast<int>(stack_.size()) >= kMaxRTFDepth)
            fail("RTF 组嵌套超过 " + std::to_string(kMaxRTFDepth) + " 层");
        Group g = stack_.empty() ? Group{} : top();
        if (g.dest == Dest::Pict || g.dest == Dest::ColorTable)
            g.dest = Dest::Skip; // properties inside a picture or the colour table
        stack_.push_back(g);
        groupStart_ = true;
    }

    void closeGroup() {
        flushRun();
        skipFallback_ = 0;
        // Only the group where \pict appeared ends the picture, found by matching the stack depth
        // stored in pictDepth_.
        if (top().dest == Dest::Pict && static_cast<int>(stack_.size()) == pictDepth_)
            endPicture();
        stack_.pop_back();
    }

    void flushRun() {
        // A high surrogate left without a low half becomes U+FFFD at the end of the run.
        if (high_) {
            AppendUTF8(run_, 0xFFFD);
            high_ = 0;
        }
        if (run_.empty())
            return;
        count();
        const Group& g = top();
        // A \cf index past the table gives 0; entry 0 is also 0 when the table opens with a bare
        // ";".
        const uint32_t color =
            g.color >= 0 && g.color < static_cast<int>(colors_.size()) ? colors_[g.color] : 0;
        // Converts half points to points: the default 24 gives 12.0.
        para_.Blocks.push_back(TKMemoTextBlock{std::move(run_), color, g.halfSize / 2.0});
        run_.clear();
    }

    void emit(char32_t cp) {
        if (high_) {
            if (cp >= 0xDC00 && cp <= 0xDFFF) {
                AppendUTF8(run_, 0x10000 + ((high_ - 0xD800) << 10) + (cp - 0xDC00));
                high_ = 0;
                return;
            }
            // The waiting high half had no low half after it, so it becomes U+FFFD and cp is then
            // handled on its own.
            AppendUTF8(run_, 0xFFFD);
            high_ = 0;
        }
        if (cp >= 0xD800 && cp <= 0xDBFF)
            high_ = cp;
        else if (cp >= 0xDC00 && cp <= 0xDFFF)
            AppendUTF8(run_, 0xFFFD);
        else
            AppendUTF8(run_, cp);
    }

    // A plain byte of the file, or the byte of a \'hh.
    void character(unsigned char c) {
        groupStart_ = false;
        if (skipFallback_ > 0) {
            --skipFallback_;
            return;
        }
        switch (top().dest) {
        case Dest::Text:
            emit(c); // bytes above 127 read as Latin-1
            break;
        case Dest::ColorTable:
            if (c == ';') {
                count();
                // An entry with no \red, \green or \blue, such as a bare ";", is 0.
                colors_.push_back(colorSet_ ? colorRGB_ : 0);
                colorRGB_ = 0;
                colorSet_ = false;
            }
            break;
        case Dest::Pict:
            pictureDigit(c);
            break;
        case Dest::Skip:
            break;
        }
    }

    void pictureDigit(unsigned char c) {
        const int v = HexDigitValue(static_cast<char>(c));
        if (v < 0) {
            // CR and LF never reach here because Run drops them, so only spaces and tabs may sit
            // between digits.
            if (c == ' ' || c == '\t')
                return;
            fail("RTF 图片数据已损坏");
        }
        // Digits of an unknown format are checked but dropped.
        if (!pictKnown_)
            return;
        if (nibble_ < 0) {
            nibble_ = v;
            return;
        }
        // The first digit is the high one: "8F" gives 0x8F.
        pictureByte(static_cast<char>(nibble_ << 4 | v));
        nibble_ = -1;
    }

    void pictureByte(char b) {
        if (static_cast<int64_t>(pict_.Data.size()) >= kMaxRTFPictureBytes)
            fail("RTF 图片大于 " + std::to_string(kMaxRTFPictureBytes) + " 字节");
        pict_.Data += b;
    }

    void control() {
        if (pos_ >= in_.size())
            fail("RTF 文档不完整");
        const char c = in_[pos_];
        // A backslash followed by one non-letter is a control symbol.
        if (!std::isalpha(static_cast<unsigned char>(c))) {
            ++pos_;
            symbol(c);
            return;
        }
        const size_t wordStart = pos_;
        while (pos_ < in_.size() && std::isalpha(static_cast<unsigned char>(in_[pos_])))
            ++pos_;
        // A word longer than 32 letters is cut short, so it matches none of the names looked for.
        const std::string_view word = in_.substr(wordStart, std::min<size_t>(pos_ - wordStart, 32));
        std::optional<int64_t> param;
        // A '-' belongs to the parameter only when a digit follows it.
        const bool negative = pos_ + 1 < in_.size() && in_[pos_] == '-' &&
                              std::isdigit(static_cast<unsigned char>(in_[pos_ + 1]));
        if (negative)
            ++pos_;
        if (pos_ < in_.size() && std::isdigit(static_cast<unsigned char>(in_[pos_]))) {
            int64_t v = 0;
            while (pos_ < in_.size() && std::isdigit(static_cast<unsigned char>(in_[pos_]))) {
                // The value saturates at 2^40, so long digit strings cannot overflow; clampInt
                // narrows it later.
                v = std::min<int64_t>(v * 10 + (in_[pos_] - '0'), int64_t(1) << 40);
                ++pos_;
            }
            param = negative ? -v : v;
        }
        // One space ends the word and is not text.
        if (pos_ < in_.size() && in_[pos_] == ' ')
            ++pos_;
        // \* and the group start apply to this word only, so they are taken and then cleared.
        const bool ignorable = ignorable_;
        ignorable_ = false;
        const bool first = groupStart_;
        groupStart_ = false;
        // \bin bypasses controlWord, so its raw bytes are stepped over even in a skipped
        // destination and are never parsed as RTF.
        if (word == "bin") {
            binary(param.value_or(0));
            return;
        }
        if (skipFallback_ > 0)
            skipFallback_ = 0; // a control word ends the fallback text
        controlWord(word, param, ignorable, first);
    }

    void symbol(char c) {
        groupStart_ = false;
        switch (c) {
        case '\\':
        case '{':
        case '}':
            // Escaped braces and backslashes are literal text and count against a fallback like
            // any other character.
            character(static_cast<unsigned char>(c));
            return;
        case '\'': {
            const int hi = pos_ < in_.size() ? HexDigitValue(in_[pos_]) : -1;
            const int lo = pos_ + 1 < in_.size() ? HexDigitValue(in_[pos_ + 1]) : -1;
            // Both digit positions must exist in the input, even when they do not hold hex digits.
            if (pos_ + 2 > in_.size())
                fail("RTF 文档不完整");
            if (hi < 0 || lo < 0)
                return; // not a character code: ignored
            pos_ += 2;
            // In a picture, only hex text and \bin carry data.
            if (top().dest == Dest::Pict)
                return;
            character(static_cast<unsigned char>(hi << 4 | lo));
            return;
        }
        case '*':
            ignorable_ = true;
            // groupStart_ stays true so that "{\*\dest" still sees \dest as the group's first
            // word.
            groupStart_ = true;
            return;
        case '~':
            textOnly(0x00A0);
            return;
        case '_':
            // A non-breaking hyphen is read as a plain '-'.
            textOnly(U'-');
            return;
        case '\r':
        case '\n':
            // In shown text, a backslash before a line break is the same as \par.
            if (top().dest == Dest::Text)
                paragraph();
            return;
        default:
            return; // \- optional hyphen and unknown symbols
        }
    }

    void textOnly(char32_t cp) {
        if (skipFallback_ > 0) {
            --skipFallback_;
            return;
        }
        if (top().dest == Dest::Text)
            emit(cp);
    }

    // \binN: N raw bytes follow; picture data inside a picture, skipped elsewhere.
    void binary(int64_t n) {
        // A negative or missing count is 0, and a count past the end of the input fails.
        n = std::max<int64_t>(n, 0);
        if (n > static_cast<int64_t>(in_.size() - pos_))
            fail("RTF 文档不完整");
        if (top().dest == Dest::Pict && pictKnown_) {
            // The size is checked before appending, so Data never exceeds kMaxRTFPictureBytes.
            if (static_cast<int64_t>(pict_.Data.size()) + n > kMaxRTFPictureBytes)
                fail("RTF 图片大于 " + std::to_string(kMaxRTFPictureBytes) + " 字节");
            pict_.Data.append(in_.substr(pos_, static_cast<size_t>(n)));
        }
        pos_ += static_cast<size_t>(n);
    }

    void paragraph() {
        flushRun();
        count();
        // The paragraph is pushed even when empty, so "\par\par" keeps a blank paragraph.
        doc_.Paragraphs.push_back(std::move(para_));
        para_.Blocks.clear();
    }

    void controlWord(std::string_view w, std::optional<int64_t> param, bool ignorable, bool first) {
        Group& g = top();
        switch (g.dest) {
        case Dest::Skip:
            return;
        case Dest::ColorTable:
            if (w == "red" || w == "green" || w == "blue") {
                // For example, \red255\green128 with no \blue gives 0xFF8000, since each word
                // replaces only its own byte.
                const uint32_t v = static_cast<uint32_t>(clampInt(param.value_or(0), 0, 255));
                const int shift = w == "red" ? 16 : w == "green" ? 8 : 0;
                colorRGB_ = (colorRGB_ & ~(0xFFu << shift)) | (v << shift);
                colorSet_ = true;
            }
            return;
        case Dest::Pict:
            pictureWord(w, param);
            return;
        case Dest::Text:
            break;
        }
        // Destination words count only as the group's first word, so a \pict or \colortbl later in
        // a group does nothing.
        if (first && (w == "colortbl")) {
            g.dest = Dest::ColorTable;
            // A later colour table replaces the earlier one.
            colors_.clear();
            colorRGB_ = 0;
            colorSet_ = false;
        } else if (first && w == "pict") {
            g.dest = Dest::Pict;
            // Records this group's stack depth so that closeGroup knows when the picture ends.
            pictDepth_ = static_cast<int>(stack_.size());
            pict_ = TKMemoImageBlock{};
            pictKnown_ = false;
            nibble_ = -1;
            pictW_ = pictH_ = goalW_ = goalH_ = std::nullopt;
            scaleX_ = scaleY_ = 100;
        } else if (w == "fldrslt" || w == "shppict") {
            // shown text, and the picture Word wraps in \*\shppict
        } else if (first && (ignorable || skippedDestination(w))) {
            g.dest = Dest::Skip;
        } else if (w == "par" || w == "sect" || w == "page" || w == "row") {
            paragraph();
        } else if (w == "cf") {
            // A run has one colour and size, so the text so far becomes a block before either
            // changes.
            flushRun();
            g.color = clampInt(param.value_or(0), 0, INT32_MAX);
        } else if (w == "fs") {
            flushRun();
            const int64_t v = param.value_or(kDefaultHalfSize);
            // \fs0, a negative size or a missing parameter means the default of 12 points.
            g.halfSize = v <= 0 ? kDefaultHalfSize : clampInt(v, 1, 32767);
        } else if (w == "plain") {
            flushRun();
            g.color = 0;
            g.halfSize = kDefaultHalfSize;
        } else if (w == "uc") {
            g.uc = clampInt(param.value_or(1), 0, 16);
        } else if (w == "u") {
            int64_t v = param.value_or(0);
            if (v < 0)
                v += 65536;
            emit(static_cast<char32_t>(std::clamp<int64_t>(v, 0, 0xFFFF)));
            skipFallback_ = g.uc;
        } else if (auto cp = namedCharacter(w)) {
            emit(*cp);
        }
    }

    void pictureWord(std::string_view w, std::optional<int64_t> param) {
        const int64_t v = param.value_or(0);
        if (w == "jpegblip") {
            pict_.Format = TKMemoImageFormat::JPEG;
            pictKnown_ = true;
        } else if (w == "pngblip") {
            pict_.Format = TKMemoImageFormat::PNG;
            pictKnown_ = true;
        } else if (w == "wmetafile" || w == "emfblip" || w == "dibitmap" || w == "wbitmap" ||
                   w == "macpict" || w == "pmmetafile") {
            // Other formats are not kept: their data is dropped and later digits are ignored, so
            // only PNG and JPEG become blocks.
            pictKnown_ = false;
            pict_.Data.clear();
        } else if (w == "picw") {
            pictW_ = v;
        } else if (w == "pich") {
            pictH_ = v;
        } else if (w == "picwgoal") {
            goalW_ = v;
        } else if (w == "pichgoal") {
            goalH_ = v;
        } else if (w == "picscalex") {
            scaleX_ = v;
        } else if (w == "picscaley") {
            scaleY_ = v;
        }
    }

    // Shown size in pixels: the goal in twips when given, else the picture's own, then scaled.
    static int displaySize(std::optional<int64_t> goal, std::optional<int64_t> own, int64_t scale) {
        const int64_t base =
            goal ? (std::clamp<int64_t>(*goal, 0, int64_t(1) << 31) + 7) / 15 : own.value_or(0);
        const int64_t s = std::clamp<int64_t>(scale, 1, 10000);
        return clampInt(base * s / 100, 0, 100000);
    }

    void endPicture() {
        // An unknown format or empty data adds no block.
        if (!pictKnown_ || pict_.Data.empty())
            return;
        // A digit left over means the hex data had an odd length.
        if (nibble_ >= 0)
            fail("RTF 图片数据已损坏");
        pict_.Width = clampInt(pictW_.value_or(0), 0, INT32_MAX);
        pict_.Height = clampInt(pictH_.value_or(0), 0, INT32_MAX);
        pict_.DisplayWidth = displaySize(goalW_, pictW_, scaleX_);
        pict_.DisplayHeight = displaySize(goalH_, pictH_, scaleY_);
        count();
        // The picture joins the current paragraph, just like a text block.
        para_.Blocks.push_back(std::move(pict_));
        pict_ = TKMemoImageBlock{};
        pictKnown_ = false;
    }

    std::string_view in_;
    size_t pos_ = 0;
    TKMemoDocument& doc_;
    std::vector<Group> stack_;
    TKMemoParagraph para_;
    std::string run_;
    char32_t high_ = 0; // a high surrogate waiting for its low half
    int skipFallback_ = 0;
    bool ignorable_ = false;  // \* seen
    bool groupStart_ = false; // nothing but \* since the last "{"
    // Checked against kMaxRTFItems by count.
    int64_t items_ = 0;

    // Holds the colour table read so far, indexed by \cf.
    std::vector<uint32_t> colors_;
    uint32_t colorRGB_ = 0;
    bool colorSet_ = false;

    int pictDepth_ = 0;
    TKMemoImageBlock pict_;
    // Set after \pngblip or \jpegblip; picture bytes are kept only while it is true.
    bool pictKnown_ = false;
    // Holds a high hex digit waiting for its low one, or -1 when there is none.
    int nibble_ = -1;
    std::optional<int64_t> pictW_, pictH_, goalW_, goalH_;
    int64_t scaleX_ = 100, scaleY_ = 100;
};

} // namespace

void LoadFromRTF(std::string_view rtf, TKMemoDocument& doc) {
    // Each call uses a fresh Reader. Run calls doc.Clear() first, so when ERTFError is raised, doc
    // holds only what was read before it.
    Reader(rtf, doc).Run();
}
