// Failures that show no box leave a line in their logging category, which is off by default.
#include "AnswerCalls.h"
#include "AppLog.h"
#include "HttpServerCore.h"
#include "LoggedLines.h"
#include "ProgramUnits.h"
#include "SysUtils.h"
#include "TestSupport.h"
#include "UserInterface.h"
#include "serverm.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QStringList>

// Each of the three categories starts with info lines off and warnings on; this test sets no
// logging rules of its own.
TEST(FailureLog, CategoriesAreOffByDefault) {
    for (const QLoggingCategory* c : {&lcUi(), &lcNet(), &lcApp()}) {
        EXPECT_FALSE(c->isInfoEnabled()) << c->categoryName();
        EXPECT_TRUE(c->isWarningEnabled()) << c->categoryName();
    }
}

TEST(FailureLog, FailedCallsAndServerFailuresAreLogged) {
    // A server on a port of the system's choosing, stopped at once, so a call to that port finds
    // nothing listening unless something else takes the port meanwhile.
    HttpServerCore nobody([](const HttpServerRequest&, HttpServerReply&) {});
    nobody.start("127.0.0.1", 0);
    const uint16_t closed = nobody.port();
    nobody.stop(); // nothing listens there now

    // Made before the failing calls, so every line they log is among what lines() returns below.
    LoggedLines log;
    TDataserverm module(closed);
    EXPECT_EQ(module.send_message("hi", "bob", "127.0.0.1", "m1", "127.0.0.1"), "error");
    TAnswerCalls answers([](const std::string&) -> TAnswerCalls::Call {
        return [](int) { return std::string("no answer"); };
    });
    ASSERT_TRUE(answers.Announced("10.0.0.5"));
    ASSERT_TRUE(testsupport::waitUntil([&] { return answers.Pending() == 0; }));
    {
        InitProgramUnits(); // the servers' lines go to corvane.net
        // Its block stops and drops the throwing server before the lines are read; the caller gets
        // a non-empty reply, and the handler's text reaches the log.
        HttpServerCore failing([](const HttpServerRequest&, HttpServerReply&) { throw Exception("broken"); });
        failing.start("127.0.0.1", 0);
        TDataserverm toFailing(failing.port());
        EXPECT_NE(toFailing.send_message("hi", "bob", "127.0.0.1", "m1", "127.0.0.1"), "");
        failing.stop();
    }

    const QStringList lines = log.lines();
    // Exactly one failed call to the closed port, whatever path follows the port number.
    EXPECT_EQ(lines
                  .filter(QRegularExpression("^corvane\\.net: call to http://127\\.0\\.0\\.1:" +
                                             QString::number(closed) + "/\\S* failed: "))
                  .size(),
              1)
        << lines.join('\n').toStdString();
    EXPECT_TRUE(lines.contains("corvane.net: answer call to 10.0.0.5 failed: no answer"))
        << lines.join('\n').toStdString();
    EXPECT_TRUE(lines.contains("corvane.net: HTTP server: request failed: broken"))
        << lines.join('\n').toStdString();
}

// What a slot raises never leaves it, and is logged even where no box can show it; a call that is
// not made says why.
TEST(FailureLog, GuardedSlotsAndCallsNotMadeLeaveALine) {
    LoggedLines log;
    LoggingUserInterface ui;
    // A std::exception and a thrown int are both caught inside the guarded call; the int is logged
    // with a wording of its own.
    EXPECT_NO_THROW(Guarded(ui, nullptr, [] { throw Exception("broken"); })());
    EXPECT_NO_THROW(Guarded(ui, nullptr, [] { throw 42; })());
    TDataserverm module(1);
    // The port does not matter here: a target that is no dotted IPv4 address stops the call before
    // it is made.
    EXPECT_EQ(module.send_message("hi", "bob", "127.0.0.1", "m1", "no.such.host"), "error");
    const QStringList lines = log.lines();
    for (const char* line : {"corvane.app: failed: broken",
                             "corvane.app: failed: an exception that is no std::exception",
                             "corvane.net: call to no.such.host not made: not a dotted IPv4 address"})
        EXPECT_TRUE(lines.contains(line)) << line << "\n" << lines.join('\n').toStdString();
}
