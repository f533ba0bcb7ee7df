// A real X server's keys: a private Xvfb, a probe program with a combo on it, and a key typed
// through the server (xdotool), which carries the text the server gives it.
#include "ProgramCopy.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

using testsupport::XServer;

TEST(RealKeys, DeleteInAComboDeletesAndOpensNoPickList) {
    if (QStandardPaths::findExecutable("Xvfb").isEmpty() ||
        QStandardPaths::findExecutable("xdotool").isEmpty())
        GTEST_SKIP() << "Xvfb or xdotool is not installed: real keys are not tested";
    XServer x;
    ASSERT_TRUE(x.running()) << x.error().toStdString();
    struct Row {
        QString key;
        QString line; // what the probe reports
    };
    const std::vector<Row> rows = {
        {"Delete", "text=bc presses= lists=0"},
        {"q", "text=abc presses=113, lists=1"}, // a typed character opens the pick list
    };
    for (const Row& r : rows) {
        QProcess probe;
        QStringList env = QProcess::systemEnvironment().filter(
            QRegularExpression("^(?!DISPLAY=|QT_QPA_PLATFORM=|XAUTHORITY=)"));
        env << "DISPLAY=" + x.display() << "QT_QPA_PLATFORM=xcb";
        probe.setEnvironment(env);
        probe.start(KEY_PROBE, {});
        ASSERT_TRUE(probe.waitForStarted(5000));
        QByteArray out;
        QDeadlineTimer ready(30000);
        while (!out.contains("ready\n") && !ready.hasExpired() && probe.state() == QProcess::Running) {
            probe.waitForReadyRead(200);
            out += probe.readAllStandardOutput();
        }
        ASSERT_TRUE(out.contains("ready\n")) << out.toStdString();
        EXPECT_TRUE(x.pressKeys("^KeyProbe$", {r.key})) << r.key.toStdString();
        const bool ended = probe.waitForFinished(30000);
        out += probe.readAllStandardOutput();
        if (!ended) {
            probe.kill();
            probe.waitForFinished(3000);
        }
        ASSERT_TRUE(ended) << r.key.toStdString() << ": " << out.toStdString();
        EXPECT_EQ(probe.exitCode(), 0) << out.toStdString();
        QString line = QString::fromUtf8(out).split('\n', Qt::SkipEmptyParts).value(1);
        EXPECT_EQ(line, r.line) << r.key.toStdString();
    }
}
