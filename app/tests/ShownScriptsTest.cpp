// What the fonts show, learnt off the GUI thread, and a text of many scripts shown the first time
// without a search through every font (in a process of its own: the first text of a run).
#include "ShownScripts.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QRegularExpression>

TEST(ShownScripts, ATextIsCutWhereItsScriptsChangeBetweenShownAndNot) {
    TShownScripts scripts;
    ASSERT_TRUE(TShownScripts::Learnt(20000));
    EXPECT_TRUE(TShownScripts::Shown(QChar::Script_Latin));
    const bool devanagari = TShownScripts::Shown(QChar::Script_Devanagari);
    const QString text = QString::fromUtf8("ab नमस्ते, cd");
    using Runs = std::vector<std::pair<QString, bool>>;
    if (devanagari) {
        EXPECT_EQ(FontSearchRuns(text), (Runs{{text, true}}));
    } else {
        // The blank and the comma go with the letters before them, the vowel signs with theirs.
        EXPECT_EQ(FontSearchRuns(text), (Runs{{"ab ", true},
                                              {QString::fromUtf8("नमस्ते, "), false},
                                              {"cd", true}}));
    }
    EXPECT_EQ(FontSearchRuns(""), (Runs{{"", true}}));
}

// 200 ms is what a user may wait for a text; the bound here is ten times that (a loaded machine).
// The sure sign is on the GUI thread: it tried no font for a script none shows.
TEST(ShownScripts, AMixOfScriptsIsShownAtOnceTheFirstTime) {
    QProcess probe;
    probe.start(TEXT_PROBE, {"--learn"});
    ASSERT_TRUE(probe.waitForFinished(60000));
    const QString out = QString::fromUtf8(probe.readAllStandardOutput());
    ASSERT_EQ(probe.exitCode(), 0) << out.toStdString() << probe.readAllStandardError().toStdString();
    const QRegularExpressionMatch m = QRegularExpression("shown_ms ([0-9.]+) tried ([0-9]+)").match(out);
    ASSERT_TRUE(m.hasMatch()) << out.toStdString();
    EXPECT_LT(m.captured(1).toDouble(), 2000.0);
    // Fonts tried on the GUI thread for the fourteen scripts that need OpenType: each of them made
    // it try every font (429 here) where no font shows it.
    EXPECT_LT(m.captured(2).toInt(), 14);
}
