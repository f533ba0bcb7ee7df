#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QThread>

using namespace testsupport;

TEST(ProgramRun, EndsCleanlyOnTermination) {
    TempProgramFolder folder;
    ProgramCopy prog(CORVANE_BINARY, folder);
    ASSERT_TRUE(prog.start());
    QThread::msleep(700);
    prog.terminate();
    ASSERT_TRUE(prog.waitForExit(10000)) << prog.output().constData();
    EXPECT_EQ(prog.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(prog.exitCode(), 0) << prog.output().constData();
}
