/*
 * Tests the RTF reader and writer for TKMemoDocument. Documents built from text and image blocks
 * must survive SaveToRTF followed by LoadFromRTF, and the writer's exact output is pinned. The
 * reader is also fed RTF it must partly skip or reject. The helpers text, image and doc build
 * paragraphs of blocks, and load reads RTF into a fresh document. On bad input LoadFromRTF throws
 * ERTFError and leaves in the document what it had read up to the error; limits on group depth,
 * item count and picture size are checked against the library's own constants.
 */
#include "KMemo.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Color is a 0xRRGGBB value: the writer test shows 0x0000FF written as \red0\green0\blue255.
TKMemoBlock text(std::string s, uint32_t color = 0, double size = 11) {
    return TKMemoTextBlock{std::move(s), color, size};
}

// The numbers after the data are pixel width and height, then display width and height; the reader
// derives the display pair from \picwgoal/\pichgoal or from scaling.
TKMemoBlock image(TKMemoImageFormat f, std::string data, int w, int h, int dw, int dh) {
    return TKMemoImageBlock{f, std::move(data), w, h, dw, dh};
}

TKMemoDocument doc(std::vector<std::vector<TKMemoBlock>> paragraphs) {
    TKMemoDocument d;
    for (auto& p : paragraphs)
        d.AddParagraph().Blocks = std::move(p);
    return d;
}

// LoadFromRTF fills the document passed in; starting from an empty one keeps earlier content out
// of the comparison.
TKMemoDocument load(std::string_view rtf) {
    TKMemoDocument d;
    LoadFromRTF(rtf, d);
    return d;
}

// Bytes that begin like the two formats; the memo keeps them as they are.
const std::string kJpeg =
    std::string("\xFF\xD8\xFF\xE0\0\x10JFIF\0", 11) + std::string(300, '\x7F') + "\xFF\xD9";
// The last bytes are RTF's own special characters, so the picture path must carry them as plain
// data.
const std::string kPng = std::string("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16) + std::string(1, '\0') + "{}\\";

} // namespace

// Each case is saved, loaded back and compared whole. Together they cover escaping, line breaks
// and tabs inside a paragraph, control characters, text beyond the 16-bit range, several runs per
// paragraph, empty paragraphs and pictures.
TEST(KMemoRTF, EveryParagraphKindComesBackAsItWasWritten) {
    struct Case {
        const char* name;
        TKMemoDocument doc;
    } cases[] = {
        {"Empty", doc({})},
        {"OwnLine", doc({{text("bob 2026-12-14 09:05:07", 0x0000FF, 10)}, {text("  你好，世界")}})},
        {"PeerLine", doc({{text("鲍勃 2026-12-14 09:05:07", 0x008000, 10)}, {text("  hi")}})},
        {"BracesAndBackslashes", doc({{text("{\\rtf1 \\par} \\'41 \\u20320? }{")}})},
        {"LineBreaksAndTabsInsideAParagraph", doc({{text("one\ntwo\r\n\tthree\n")}, {text("\n")}})},
        {"ControlCharactersAndDelete", doc({{text(std::string("a\x01\x1f\x7f", 4) + "b")}})},
        {"OutsideTheBasicPlane", doc({{text("😀 𠀀 ok")}})},
        {"LatinAndSymbols", doc({{text("é ß — “quoted” ~ \xC2\xA0")}})},
        {"TextStartingWithBlanksAndDigits", doc({{text("   42"), text("7", 0x123456, 9.5)}})},
        {"SeveralRunsInOneParagraph",
         doc({{text("a", 0xFF0000, 8), text("b", 0xFF0000, 8), text("c", 0, 72)}})},
        {"EmptyParagraphs", doc({{}, {text("x")}, {}, {}})},
        {"JpegPicture",
         doc({{text("bob>", 0, 10)}, {image(TKMemoImageFormat::JPEG, kJpeg, 1500, 751, 1000, 501)}})},
        {"PngPictureBesideText",
         doc({{text("see "), image(TKMemoImageFormat::PNG, kPng, 3, 2, 3, 2), text(" here")}})},
        {"ZeroSizedDisplay", doc({{image(TKMemoImageFormat::PNG, kPng, 0, 0, 0, 0)}})},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string rtf = SaveToRTF(c.doc);
        // Printing the RTF on failure shows what the writer produced for that case.
        EXPECT_EQ(load(rtf), c.doc) << rtf;
    }
}

TEST(KMemoRTF, WriterOutput) {
    const TKMemoDocument d =
        doc({{text("amy 2026-12-14 09:05:07", 0x0000FF, 10)},
             {text("  你好 {x}\\", 0, 11)},
             {text("x", 0x0000FF, 11),
              image(TKMemoImageFormat::JPEG, std::string("\xFF\xD8\x01", 3), 4, 2, 2, 1)}});
    EXPECT_EQ(SaveToRTF(d),
              "{\\rtf1\\ansi\\deff0\\uc1{\\fonttbl{\\f0\\fnil Sans;}}"
              "{\\colortbl ;\\red0\\green0\\blue255;\\red0\\green0\\blue0;}\n"
              "{\\fs20\\cf1 amy 2026-12-14 09:05:07}\\par\n"
              "{\\fs22\\cf2   \\u20320?\\u22909? \\{x\\}\\\\}\\par\n"
              "{\\fs22\\cf1 x}{\\pict\\jpegblip\\picw4\\pich2\\picwgoal30\\pichgoal15 FFD801}\\par\n"
              "}\n");
}

// Where the RTF sets no size or color the reader gives 12 and 0. Header tables, info, ignorable
// destinations and unknown words are dropped.
TEST(KMemoRTF, ReaderSkipsWhatItDoesNotShow) {
    struct Case {
        const char* name;
        std::string rtf;
        TKMemoDocument want;
    } cases[] = {
        {"HeaderTablesAndInfo",
         "{\\rtf1\\ansi\\ansicpg936{\\fonttbl{\\f0\\fswiss Arial;}}{\\stylesheet{\\s0 Normal;}}"
         "{\\info{\\title hidden}{\\author x}}{\\*\\generator Writer 1.0;}\\viewkind4\\pard\\f0 Hello\\par}",
         doc({{text("Hello", 0, 12)}})},
        {"UnknownIgnorableDestinationAndWords",
         "{\\rtf1{\\*\\unknowndest {nested} text}\\frobnicate42 \\b shown\\b0\\par}",
         doc({{text("shown", 0, 12)}})},
        {"ColourTableWithAutoAndOutOfRangeIndex",
         "{\\rtf1{\\colortbl;\\red255\\green0\\blue0;}\\cf1 red\\cf9 none\\cf0 auto\\par}",
         doc({{text("red", 0xFF0000, 12), text("none", 0, 12), text("auto", 0, 12)}})},
        {"HexCharactersAndUnicodeFallbacks",
         "{\\rtf1\\'e9t\\'E9 \\uc2\\u20320\\'c4\\'e3!\\uc0\\u22909 ok\\par}",
         doc({{text("été 你!好ok", 0, 12)}})},
        {"SurrogatePairAndLoneHalves", "{\\rtf1\\u-10179?\\u-8704?|\\u-10179?x|\\u-8704?\\par}",
         doc({{text("😀|\xEF\xBF\xBDx|\xEF\xBF\xBD", 0, 12)}})},
        {"NamedCharactersAndSymbols",
         "{\\rtf1 a\\emdash b\\~c\\_d\\-e\\lquote\\rquote\\ldblquote\\rdblquote\\bullet\\tab\\line\\par}",
         doc({{text("a—b\xC2\xA0"
                    "c-de‘’“”•\t\n",
                    0, 12)}})},
        {"PlainResetsAndGroupsRestore",
         "{\\rtf1{\\colortbl;\\red1\\green2\\blue3;}\\fs30\\cf1 a{\\fs10 b}c\\plain d\\par}",
         doc({{text("a", 0x010203, 15), text("b", 0x010203, 5), text("c", 0x010203, 15), text("d", 0, 12)}})},
        {"ParagraphByEscapedLineBreakAndLastParagraphWithoutPar", "{\\rtf1 one\\\ntwo}",
         doc({{text("one", 0, 12)}, {text("two", 0, 12)}})},
        {"LineBreaksInTheFileAreNotText", "{\\rtf1 a\r\nb\\par}", doc({{text("ab", 0, 12)}})},
        {"FieldResultShownInstructionSkipped",
         "{\\rtf1{\\field{\\*\\fldinst HYPERLINK \"x\"}{\\fldrslt link}}\\par}",
         doc({{text("link", 0, 12)}})},
        {"WordPictureWrappers",
         "{\\rtf1{\\*\\shppict{\\pict{\\*\\picprop{\\sp "
         "x}}\\pngblip\\picw10\\pich4\\picscalex50\\picscaley200 "
         "89 50\n4e 47}}{\\nonshppict{\\pict\\wmetafile8 0102}}\\par}",
         doc({{image(TKMemoImageFormat::PNG, "\x89PNG", 10, 4, 5, 8)}})},
        {"BinaryPictureData",
         std::string("{\\rtf1{\\pict\\jpegblip\\picwgoal150\\pichgoal75\\bin3 \xFF}\x01}\\par}"),
         doc({{image(TKMemoImageFormat::JPEG, "\xFF}\x01", 0, 0, 10, 5)}})},
        {"UnsupportedPictureAndEmptyPicture", "{\\rtf1{\\pict\\emfblip 0102}{\\pict\\pngblip}x\\par}",
         doc({{text("x", 0, 12)}})},
        {"TrailingBytesAfterTheDocument", std::string("{\\rtf1 a\\par}\0garbage}}{", 24),
         doc({{text("a", 0, 12)}})},
        {"LeadingBlanks", "\r\n {\\rtf1 a}", doc({{text("a", 0, 12)}})},
        {"LatinBytes", "{\\rtf1 caf\xE9}", doc({{text("café", 0, 12)}})},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(load(c.rtf), c.want);
    }
}

TEST(KMemoRTF, BadInputRaisesAClearErrorKeepingWhatWasRead) {
    // One more closing brace than opening after the outer group keeps the braces balanced; the
    // depth limit is hit while opening, after "kept" has been read.
    const std::string deep =
        "{\\rtf1 kept\\par" + std::string(kMaxRTFDepth, '{') + "x" + std::string(kMaxRTFDepth + 1, '}');
    // After "a\par" come kMaxRTFItems more paragraph ends, more than the item limit allows, so the
    // read must stop.
    std::string many = "{\\rtf1 a\\par";
    for (int64_t i = 0; i < kMaxRTFItems; ++i)
        many += "\\par";
    many += "}";
    struct Case {
        const char* name;
        std::string rtf;
        const char* error;
        TKMemoDocument kept;
    } cases[] = {
        {"Empty", "", "不是 RTF 文档", doc({})},
        {"PlainText", "hello {\\rtf1}", "不是 RTF 文档", doc({})},
        {"TruncatedInText", "{\\rtf1 one\\par tw", "RTF 文档不完整",
         doc({{text("one", 0, 12)}, {text("tw", 0, 12)}})},
        {"TruncatedAfterBackslash", "{\\rtf1 one\\", "RTF 文档不完整", doc({{text("one", 0, 12)}})},
        {"TruncatedHexCharacter", "{\\rtf1 a\\'4", "RTF 文档不完整", doc({{text("a", 0, 12)}})},
        {"TruncatedPicture", "{\\rtf1 a\\par{\\pict\\pngblip 8950", "RTF 文档不完整",
         doc({{text("a", 0, 12)}})},
        {"BinaryLongerThanTheFile", "{\\rtf1 a{\\pict\\pngblip\\bin1000 xy}}", "RTF 文档不完整",
         doc({{text("a", 0, 12)}})},
        {"NotHexInAPicture", "{\\rtf1 a\\par{\\pict\\jpegblip ffd8zz}b\\par}", "RTF 图片数据已损坏",
         doc({{text("a", 0, 12)}})},
        {"OddHexDigits", "{\\rtf1{\\pict\\jpegblip ffd}\\par}", "RTF 图片数据已损坏", doc({})},
        {"NestedTooDeep", deep, "RTF 组嵌套超过 128 层", doc({{text("kept", 0, 12)}})},
    };
    // Each case starts from a document holding "old" and must end with only what was read before
    // the error. The old paragraph is gone, a paragraph cut short keeps its text, and a truncated
    // or broken picture adds nothing. The error text is compared exactly.
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        TKMemoDocument d = doc({{text("old")}});
        try {
            LoadFromRTF(c.rtf, d);
            ADD_FAILURE() << "no error";
        } catch (const ERTFError& e) {
            EXPECT_EQ(std::string(e.what()), c.error);
        }
        EXPECT_EQ(d, c.kept);
    }

    TKMemoDocument d;
    EXPECT_THROW(LoadFromRTF(many, d), ERTFError);
    // Items are counted as paragraphs plus blocks; the reader stops with exactly kMaxRTFItems of
    // them kept.
    int64_t items = static_cast<int64_t>(d.Paragraphs.size());
    for (auto& p : d.Paragraphs)
        items += static_cast<int64_t>(p.Blocks.size());
    EXPECT_EQ(items, kMaxRTFItems);
}

TEST(KMemoRTF, PictureSizeIsBoundedBeforeItIsTaken) {
    // The \bin count is one byte over kMaxRTFPictureBytes and the bytes really follow, so the
    // error comes from the count itself, not from running out of input.
    std::string rtf = "{\\rtf1 a\\par{\\pict\\pngblip\\bin" + std::to_string(kMaxRTFPictureBytes + 1) + " ";
    rtf.append(static_cast<size_t>(kMaxRTFPictureBytes + 1), 'x');
    rtf += "}}";
    TKMemoDocument d;
    try {
        LoadFromRTF(rtf, d);
        ADD_FAILURE() << "no error";
    } catch (const ERTFError& e) {
        EXPECT_EQ(std::string(e.what()), "RTF 图片大于 " + std::to_string(kMaxRTFPictureBytes) + " 字节");
    }
    // The paragraph read before the picture is kept.
    EXPECT_EQ(d, doc({{text("a", 0, 12)}}));
}
