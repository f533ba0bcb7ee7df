#include "FriendListFile.h"
#include "MemoryTable.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>
#include <QThread>
#include <QUdpSocket>

using namespace testsupport;

namespace {

// A UDP and a TCP port nobody uses right now, so copies run side by side under ctest -j.
quint16 freePort() {
    QUdpSocket s;
    s.bind(QHostAddress::LocalHost, 0);
    return s.localPort();
}

// The environment of a test copy: its own temporary folder, boxes only logged, the ports apart and
// broadcasts kept on loopback.
QStringList testEnv(const QString& tmp) {
    return {"TMPDIR=" + tmp,
            "CORVANE_TEST_UI=1",
            "QT_LOGGING_RULES=corvane.ui.info=true",
            "CORVANE_TEST_UDP_PORT=" + QString::number(freePort()),
            "CORVANE_TEST_HTTP_PORT=" + QString::number(freePort()),
            "CORVANE_TEST_BROADCAST=127.0.0.1"};
}

bool started(const QString& tmp) {
    return waitUntil(
        [&] { return !QDir(tmp).entryList({"corvane*lock"}, QDir::Files | QDir::Hidden).isEmpty(); });
}

// One friend, amy, with the given status and no message count.
void writeFriend(const QString& path, int status) {
    writeFriendList(path, {{"10.0.0.7", "amy", "", std::to_string(status), "m7"}});
}

// Starts a copy in folder, lets it settle and ends it with SIGTERM; false when it did not end cleanly.
bool runUntilTerminated(const TempProgramFolder& folder) {
    QTemporaryDir tmp;
    ProgramCopy prog(CORVANE_BINARY, folder);
    if (!prog.start({}, testEnv(tmp.path())) || !started(tmp.path()))
        return false;
    QThread::msleep(300);
    prog.terminate();
    bool ended = prog.waitForExit(10000);
    EXPECT_EQ(prog.exitCode(), 0) << prog.output().constData();
    return ended && prog.exitStatus() == QProcess::NormalExit && prog.exitCode() == 0;
}

} // namespace

// A SIGTERM right after start, before the window exists, still ends through the exit path.
TEST(ProgramRun, EndsCleanlyOnTermination) {
    TempProgramFolder folder;
    QTemporaryDir tmp;
    ProgramCopy prog(CORVANE_BINARY, folder);
    ASSERT_TRUE(prog.start({}, testEnv(tmp.path())));
    ASSERT_TRUE(started(tmp.path())) << prog.output().constData();
    prog.terminate();
    ASSERT_TRUE(prog.waitForExit(10000)) << prog.output().constData();
    EXPECT_EQ(prog.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(prog.exitCode(), 0) << prog.output().constData();
}

TEST(ProgramRun, TerminationSavesTheFriendListWithEveryFriendOffline) {
    TempProgramFolder folder;
    writeFriend(folder.file("friendlist.txt"), 1);
    ASSERT_TRUE(runUntilTerminated(folder));
    TMemoryTable t;
    t.LoadFromFile(folder.file("friendlist.txt").toStdString());
    t.Open();
    ASSERT_EQ(t.RecordCount(), 1);
    EXPECT_EQ(t.FieldByName("cname")->AsString(), "amy");
    EXPECT_EQ(t.FieldByName("status")->AsInteger(), 0);
}

TEST(ProgramRun, DamagedFriendListIsKeptAsBackup) {
    TempProgramFolder folder;
    folder.write("friendlist.txt", "not a table");
    ASSERT_TRUE(runUntilTerminated(folder));
    EXPECT_EQ(folder.read("friendlist.txt.bak"), QByteArray("not a table"));
    TMemoryTable t;
    t.LoadFromFile(folder.file("friendlist.txt").toStdString());
    EXPECT_EQ(t.FieldDefs().Count(), 5);
}

TEST(ProgramRun, SecondCopyInTheSameTemporaryFolderSaysSoAndEndsTouchingNothing) {
    TempProgramFolder folder;
    QTemporaryDir tmp;
    folder.write("myname.ini", "[talvik]\nmyname=first\n");
    ProgramCopy first(CORVANE_BINARY, folder);
    QStringList env = testEnv(tmp.path());
    ASSERT_TRUE(first.start({}, env));
    ASSERT_TRUE(started(tmp.path()));
    const QStringList filesBefore = QDir(folder.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    const QStringList tmpBefore =
        QDir(tmp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);

    QProcess second;
    QStringList secondEnv = QProcess::systemEnvironment();
    secondEnv << "QT_QPA_PLATFORM=offscreen" << env;
    second.setEnvironment(secondEnv);
    second.setProcessChannelMode(QProcess::MergedChannels);
    second.start(first.programPath(), {});
    ASSERT_TRUE(second.waitForFinished(10000));
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_TRUE(second.readAll().contains("box: 程序已经在运行,请在系统托盘中打开界面!"));
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), filesBefore);
    EXPECT_EQ(QDir(tmp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), tmpBefore);
    EXPECT_EQ(folder.read("myname.ini"), QByteArray("[talvik]\nmyname=first\n"));
    EXPECT_EQ(first.process().state(), QProcess::Running);
    first.terminate();
    EXPECT_TRUE(first.waitForExit(10000));
}
