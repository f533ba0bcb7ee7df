/*
 * Checks TIniFile: text given through SetText is parsed, typed reads apply defaults, and writes go
 * straight to the file at the path given to the constructor. Tests that touch disk use TempIni,
 * which gives each test its own directory under the system temp path and removes it afterwards.
 * Files are compared byte for byte after writes, so the tests pin down how lines, line endings and
 * sections are kept or added.
 */
#include "IniFiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace {

struct TempIni {
    // The directory name joins the process id and the current test's name, so parallel runs and
    // different tests do not share a file.
    std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                ("corvane-ini-" + std::to_string(::getpid()) + "-" +
                                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
    TempIni() { std::filesystem::create_directories(dir); }
    ~TempIni() { std::filesystem::remove_all(dir); }
    std::string path() const { return (dir / "myname.ini").string(); }
    // Binary mode keeps \r\n line endings exactly as given, which the write tests compare byte for
    // byte.
    void write(const std::string& s) const { std::ofstream(path(), std::ios::binary) << s; }
    std::string read() const {
        std::ifstream in(path(), std::ios::binary);
        std::ostringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
};

} // namespace

TEST(IniFile, ReadsTrimmedValuesWithNamesInAnyCase) {
    TIniFile ini("");
    // Section and key names match regardless of case, values lose their surrounding blanks, and
    // UTF-8 text passes through unchanged; the same key under [other] is a separate value.
    ini.SetText("; comment\n[Talvik]\n  MyName =  小明 \nsavechatlog=0\n[other]\nmyname=x\n");
    EXPECT_EQ(ini.ReadString("talvik", "myname", "d"), "小明");
    EXPECT_FALSE(ini.ReadBool("talvik", "savechatlog", true));
    EXPECT_EQ(ini.ReadString("talvik", "missing", "d"), "d");
    EXPECT_EQ(ini.ReadString("other", "myname", ""), "x");
    EXPECT_TRUE(ini.ValueExists("TALVIK", "MYNAME"));
}

TEST(IniFile, EmptyValueIsKeptApartFromMissingKey) {
    TIniFile ini("");
    ini.SetText("[talvik]\nmyname=\n");
    EXPECT_TRUE(ini.ValueExists("talvik", "myname"));
    // An empty value is returned as empty, not replaced by the default the caller passes.
    EXPECT_EQ(ini.ReadString("talvik", "myname", "10.0.0.1"), "");
}

// The table shows the rule: any number other than zero reads true, words such as "true" or "yes"
// read false even with a true default, and only an empty value falls back to the default.
TEST(IniFile, ReadBoolValues) {
    struct Case {
        const char* value;
        bool def, want;
    } cases[] = {{"1", false, true},  {"0", true, false},   {"10", false, true},  {"true", true, false},
                 {"yes", true, false}, {"no", true, false}, {"", true, true},     {"", false, false}};
    for (auto& c : cases) {
        TIniFile ini("");
        ini.SetText(std::string("[s]\nk=") + c.value + "\n");
        EXPECT_EQ(ini.ReadBool("s", "k", c.def), c.want) << c.value;
    }
}

TEST(IniFile, WriteReplacesOnlyItsLineAndKeepsTheRest) {
    TempIni t;
    t.write("# 注释\r\n[talvik]\r\nmyname=old\r\nsavechatlog=1\r\n\r\n[x]\r\ny = z\r\n");
    TIniFile ini(t.path());
    // The key is matched without case, so the existing line keeps its spelling "myname"; the value
    // is trimmed and the line keeps its \r\n, while every other line comes back unchanged.
    ini.WriteString("talvik", "MyName", "  新名字 ");
    EXPECT_EQ(t.read(), "# 注释\r\n[talvik]\r\nmyname=新名字\r\nsavechatlog=1\r\n\r\n[x]\r\ny = z\r\n");
    // A fresh TIniFile on the same path sees the new value, so the write reached the file.
    EXPECT_EQ(TIniFile(t.path()).ReadString("talvik", "myname", ""), "新名字");
}

TEST(IniFile, WriteAddsKeyToItsSectionOrANewSection) {
    TempIni t;
    t.write("[talvik]\nsavechatlog=1\n[x]\ny=z");
    TIniFile ini(t.path());
    ini.WriteString("talvik", "myname", "a");
    ini.WriteString("new", "k", "v");
    // A new key goes after the last line of its own section, before [x]; the file's missing final
    // newline is added, and a section not yet present is appended at the end.
    EXPECT_EQ(t.read(), "[talvik]\nsavechatlog=1\nmyname=a\n[x]\ny=z\n[new]\nk=v\n");
}

TEST(IniFile, WriteCreatesMissingFile) {
    TempIni t;
    TIniFile ini(t.path());
    ini.WriteString("talvik", "myname", "bob");
    EXPECT_EQ(t.read(), "[talvik]\nmyname=bob\n");
}

TEST(IniFile, FailedWriteRaisesAndKeepsMemoryAsItWas) {
    TIniFile ini("/nonexistent-dir/myname.ini");
    // When the file cannot be written the call throws EIniFileError, and the value is not left
    // behind in memory either.
    EXPECT_THROW(ini.WriteString("talvik", "myname", "bob"), EIniFileError);
    EXPECT_FALSE(ini.ValueExists("talvik", "myname"));
}
