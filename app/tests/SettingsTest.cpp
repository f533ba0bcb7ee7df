// The settings object over myname.ini: what it reads, what it writes, and that every other line of
// the file stays.
#include "Settings.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QFile>

using namespace testsupport;

// Each case runs in a fresh temporary folder. A value that begins with '1' is on, so "10" is on,
// and "yes", "true" and "0" are off; a missing file, key or value, or the key under another
// section, leave it on.
TEST(Settings, AutomaticSavingIsOnUnlessTheValueBeginsWithAnotherCharacterThanOne) {
    struct Case {
        const char* name;
        const char* file; // nullptr: no settings file
        bool on;
    } cases[] = {
        {"NoFile", nullptr, true},
        {"NoKey", "[talvik]\nmyname=Ann\n", true},
        {"Empty", "[talvik]\nsavechatlog=\n", true},
        {"Zero", "[talvik]\nsavechatlog=0\n", false},
        {"Yes", "[talvik]\nsavechatlog=yes\n", false},
        {"True", "[talvik]\nsavechatlog=true\n", false},
        {"Ten", "[talvik]\nsavechatlog=10\n", true},
        {"OtherSection", "[other]\nsavechatlog=0\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempProgramFolder folder;
        if (c.file)
            folder.write("myname.ini", c.file);
        TSettings settings(folder.path());
        EXPECT_EQ(settings.SaveChatLog(), c.on) << "from the start";
        // The setter changes only the value held in memory: it takes effect at once, a new
        // TSettings on the folder still sees the file's value, and ReadSaveChatLog returns what
        // the file holds.
        settings.SetSaveChatLog(!c.on);
        EXPECT_EQ(settings.SaveChatLog(), !c.on) << "in force at once";
        EXPECT_EQ(TSettings(folder.path()).SaveChatLog(), c.on) << "not written yet";
        EXPECT_EQ(settings.ReadSaveChatLog(), c.on) << "the file again";
    }
}

TEST(Settings, WritesKeepEveryOtherLine) {
    TempProgramFolder folder;
    // The comment line, the blank line, the other section and the trailing space after the name
    // show that later writes replace only the lines they own.
    folder.write("myname.ini", "; mine\n[talvik]\nmyname=小明 \nsavechatlog=yes\n\n[other]\nx = y\n");
    TSettings settings(folder.path());
    // The trailing space is trimmed on reading; the address is the fallback returned when there is
    // no file, as checked further down.
    EXPECT_EQ(settings.ReadNickname("10.0.0.1"), "小明");
    settings.SetSaveChatLog(true);
    settings.WriteSaveChatLog();
    // "yes" comes back as "1", while myname keeps its trailing space because only savechatlog was
    // written.
    EXPECT_EQ(folder.read("myname.ini"), "; mine\n[talvik]\nmyname=小明 \nsavechatlog=1\n\n[other]\nx = y\n");
    settings.WriteNickname("bob");
    settings.SetSaveChatLog(false);
    settings.WriteSaveChatLog();
    EXPECT_EQ(folder.read("myname.ini"), "; mine\n[talvik]\nmyname=bob\nsavechatlog=0\n\n[other]\nx = y\n");

    QFile::remove(folder.file("myname.ini"));
    EXPECT_EQ(settings.ReadNickname("10.0.0.1"), "10.0.0.1") << "no file: the fallback";
    // With the file gone, a write creates one holding just the section and that key.
    settings.WriteSaveChatLog();
    EXPECT_EQ(folder.read("myname.ini"), "[talvik]\nsavechatlog=0\n");
}

TEST(Settings, AFailedWriteRaisesAndLeavesTheFile) {
    TempProgramFolder folder;
    folder.write("myname.ini", "[talvik]\nsavechatlog=0\n");
    // A folder that does not exist makes both writes throw, and the file in its parent folder
    // stays as it was.
    TSettings settings(folder.path() + "missing/");
    EXPECT_ANY_THROW(settings.WriteSaveChatLog());
    EXPECT_ANY_THROW(settings.WriteNickname("bob"));
    EXPECT_EQ(folder.read("myname.ini"), "[talvik]\nsavechatlog=0\n");
}
