#include "Settings.h"
#include "TestSupport.h"
#include "UserInterface.h"
#include "ufile.h"
#include "uhelp.h"
#include "uset.h"

#include <gtest/gtest.h>

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTextDocument>
#include <QTimer>

using namespace testsupport;

namespace {

class SettingsWindowTest : public ::testing::Test {
  protected:
    TempProgramFolder folder;
    LoggingUserInterface ui;

    QString ini() const { return QString::fromUtf8(folder.read("myname.ini")); }
};

} // namespace

// The box shows the setting from the window's creation on and takes the file again at every showing
// (the rule by which the file is read: SettingsTest).
TEST_F(SettingsWindowTest, CheckBoxFollowsTheFileFromCreationOn) {
    struct Case {
        const char* name;
        const char* file; // nullptr: no settings file
        bool checked;
    } cases[] = {
        {"NoFile", nullptr, true},
        {"Zero", "[talvik]\nsavechatlog=0\n", false},
        {"Ten", "[talvik]\nsavechatlog=10\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(folder.file("myname.ini"));
        if (c.file)
            folder.write("myname.ini", c.file);
        TSettings settings(folder.path());
        Tfset w(settings, ui);
        // Read at creation already, so the exit and the chat windows see the file before any showing.
        EXPECT_EQ(w.ck_log->isChecked(), c.checked);
        EXPECT_EQ(settings.SaveChatLog(), c.checked);
        w.ck_log->setChecked(!c.checked);
        w.show();
        EXPECT_EQ(w.ck_log->isChecked(), c.checked);
        w.close();
    }
}

TEST_F(SettingsWindowTest, EveryClosingWritesTheBoxAndKeepsTheOtherLines) {
    folder.write("myname.ini", "; mine\n[talvik]\nmyname=小明 \nsavechatlog=yes\n\n[other]\nx = y\n");
    TSettings settings(folder.path());
    Tfset w(settings, ui);
    w.show();
    w.ck_log->setChecked(true);
    w.btnclose->click();
    EXPECT_FALSE(w.isVisible());
    EXPECT_EQ(ini(), "; mine\n[talvik]\nmyname=小明 \nsavechatlog=1\n\n[other]\nx = y\n");

    w.show();
    w.ck_log->setChecked(false);
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(&w, &escape);
    EXPECT_FALSE(w.isVisible());
    EXPECT_TRUE(ini().contains("savechatlog=0\n"));
    EXPECT_FALSE(settings.SaveChatLog());

    QFile::remove(folder.file("myname.ini"));
    w.show();
    EXPECT_TRUE(w.ck_log->isChecked()); // no file: on
    w.close();
    EXPECT_EQ(ini(), "[talvik]\nsavechatlog=1\n");
}

// What the box shows is the setting in force; the file holds what a closing wrote, which is what
// the next run reads.
TEST_F(SettingsWindowTest, TheBoxIsTheSettingInForceAndTheFileWhatItsClosingWrote) {
    folder.write("myname.ini", "[talvik]\nsavechatlog=0\n");
    TSettings settings(folder.path());
    EXPECT_FALSE(settings.SaveChatLog());
    {
        Tfset w(settings, ui);
        w.ck_log->setChecked(true);
        EXPECT_TRUE(settings.SaveChatLog());
    }
    EXPECT_FALSE(TSettings(folder.path()).SaveChatLog()) << "never closed: not written";
}

TEST_F(SettingsWindowTest, HelpAndAboutWindows) {
    Tfhelp help;
    EXPECT_EQ(help.windowTitle(), "帮助");
    EXPECT_TRUE(help.Memo1->isReadOnly());
    const QStringList lines = help.Memo1->toPlainText().split('\n');
    ASSERT_EQ(lines.size(), 9);
    EXPECT_TRUE(lines[0].isEmpty());
    EXPECT_EQ(lines[5], "5 点击“刷新”按钮可，获得好友的最新上线状态，修改呢称后也需要点击“刷新”按钮通知好友");
    EXPECT_EQ(lines[6], "5 会话中的截图可通过双击放大或保存为文件");

    ShowHelp(help, false); // the chat window's way: shown without waiting
    EXPECT_TRUE(help.isVisible());
    // Its long lines wrap: all of the text is read without scrolling sideways.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&help));
    EXPECT_EQ(help.Memo1->horizontalScrollBar()->maximum(), 0);
    EXPECT_GT(help.Memo1->document()->documentLayout()->documentSize().height(), lines.size())
        << "more lines on the screen than in the text";
    help.close();

    Tfabout about;
    EXPECT_EQ(about.windowTitle(), "关于");
    QTimer::singleShot(0, [&] {
        EXPECT_EQ(QApplication::activeModalWidget(), &about);
        about.btn_close->click();
    });
    ShowAbout(about);
    EXPECT_FALSE(about.isVisible());
}
