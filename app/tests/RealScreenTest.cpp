// One capture of a real X server's screen: an Xvfb of its own, and a probe program shown on it.
#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

TEST(RealScreen, CaptureOfAnXvfbScreenHoldsTheColoursOfItsWindow) {
    const QString xvfb = QStandardPaths::findExecutable("Xvfb");
    // A missing or failing Xvfb skips the test rather than failing it.
    if (xvfb.isEmpty())
        GTEST_SKIP() << "Xvfb is not installed (package xvfb): the capture of a real screen is not tested";
    QProcess server;
    server.setProcessChannelMode(QProcess::SeparateChannels);
    // -displayfd 1: it picks a free display and writes its number to standard output once it is ready.
    server.start(xvfb,
                 {"-displayfd", "1", "-screen", "0", "640x480x24", "-nolisten", "tcp", "-br", "-noreset"});
    if (!server.waitForStarted(5000))
        GTEST_SKIP() << "Xvfb cannot start: " << server.errorString().toStdString();
    QByteArray display;
    QDeadlineTimer deadline(15000);
    // The display number arrives as one line, so reading goes on until a newline, stopping early
    // after 15 seconds or once Xvfb is no longer running.
    while (!display.contains('\n') && !deadline.hasExpired() && server.state() == QProcess::Running) {
        server.waitForReadyRead(200);
        display += server.readAllStandardOutput();
    }
    display = display.trimmed();
    // No number means Xvfb ended or never reported one; its standard error gives the reason, and
    // it is killed and reaped before the skip.
    if (display.isEmpty()) {
        const QByteArray why = server.readAllStandardError();
        server.kill();
        server.waitForFinished(3000);
        GTEST_SKIP() << "Xvfb cannot start: " << why.toStdString();
    }

    QProcess probe;
    probe.setProcessChannelMode(QProcess::MergedChannels);
    // The lookahead drops any inherited DISPLAY, QT_QPA_PLATFORM and XAUTHORITY entries, so the
    // probe reaches only this Xvfb, through xcb.
    QStringList env = QProcess::systemEnvironment().filter(
        QRegularExpression("^(?!DISPLAY=|QT_QPA_PLATFORM=|XAUTHORITY=)"));
    env << "DISPLAY=:" + QString::fromLatin1(display) << "QT_QPA_PLATFORM=xcb";
    probe.setEnvironment(env);
    probe.start(SCREEN_PROBE, {});
    ASSERT_TRUE(probe.waitForStarted(5000));
    const bool ended = probe.waitForFinished(60000);
    const QByteArray out = probe.readAll();
    if (!ended)
        probe.kill();
    // Both processes are ended before the assertions, so a failed ASSERT leaves no Xvfb or probe
    // running.
    server.terminate();
    server.waitForFinished(5000);
    ASSERT_TRUE(ended) << out.toStdString();
    EXPECT_EQ(probe.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(probe.exitCode(), 0) << out.toStdString();
}
