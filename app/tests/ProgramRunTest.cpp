// The real program, run as a copy in a network namespace of its own with its real ports, and driven
// from outside: signals, raw requests, and key and mouse events on a private X server.
#include "Classes.h"
#include "FriendListFile.h"
#include "MemoryTable.h"
#include "TestSupport.h"
#include "uROBinMessage.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QThread>

#include <csignal>
#include <cstring>
#include <sys/stat.h>

using namespace testsupport;

namespace {

// Started once its single-instance lock is in its temporary folder, before the window exists.
bool locked(const QString& tmp) {
    return waitUntil(
        [&] { return !QDir(tmp).entryList({"corvane*lock"}, QDir::Files | QDir::Hidden).isEmpty(); });
}

// One friend, amy, at the address of scripted peers, with the given status and no message count.
void writeFriend(const QString& path, int status) {
    writeFriendList(path, {{ProgramCopy::kPeerAddress, "amy", "", std::to_string(status), "m7"}});
}

// Starts a copy in folder, lets it settle and ends it with the signal; false when it did not end
// cleanly.
bool runUntilTerminated(const TempProgramFolder& folder, int signal = SIGTERM) {
    ProgramCopy prog(CORVANE_BINARY, folder);
    if (!prog.start())
        return false;
    QThread::msleep(300);
    ::kill(pid_t(prog.process().processId()), signal);
    bool ended = prog.waitForExit(10000);
    EXPECT_TRUE(prog.endedCleanly()) << prog.log().toStdString();
    return ended && prog.endedCleanly();
}

// An exception of any class name, as a peer may send one.
class NamedException : public EROException {
  public:
    NamedException(std::string cls, const std::string& text) : EROException(text), cls_(std::move(cls)) {}
    const char* className() const override { return cls_.c_str(); }

  private:
    std::string cls_;
};

QByteArray exceptionMessage(const std::string& cls) {
    TROBinMessage msg;
    msg.UseCompression = false;
    TMemoryStream out;
    msg.WriteException(out, NamedException(cls, "from a peer"));
    return QByteArray(reinterpret_cast<const char*>(out.Memory()), qsizetype(out.Size()));
}

// The class name of an exception message: after the 28-byte header, a length and the name.
QByteArray exceptionClassOf(const QByteArray& message) {
    int32_t n = 0;
    if (message.size() < 32)
        return {};
    std::memcpy(&n, message.constData() + 28, 4);
    return n < 0 || n > message.size() - 32 ? QByteArray() : message.mid(32, n);
}

} // namespace

// A SIGTERM right after start, before the window exists, still ends through the exit path.
TEST(ProgramRun, EndsCleanlyOnTermination) {
    TempProgramFolder folder;
    ProgramCopy prog(CORVANE_BINARY, folder);
    ASSERT_TRUE(prog.start({}, false));
    ASSERT_TRUE(locked(prog.tempFolder())) << prog.log().toStdString();
    prog.terminate();
    ASSERT_TRUE(prog.waitForExit(10000)) << prog.log().toStdString();
    EXPECT_TRUE(prog.endedCleanly()) << prog.log().toStdString();
}

// SIGTERM and SIGINT (Ctrl-C) both end through the exit path.
TEST(ProgramRun, TerminationSavesTheFriendListWithEveryFriendOffline) {
    for (int signal : {SIGTERM, SIGINT}) {
        TempProgramFolder folder;
        writeFriend(folder.file("friendlist.txt"), 1);
        ASSERT_TRUE(runUntilTerminated(folder, signal)) << signal;
        TMemoryTable t;
        t.LoadFromFile(folder.file("friendlist.txt").toStdString());
        t.Open();
        ASSERT_EQ(t.RecordCount(), 1) << signal;
        EXPECT_EQ(t.FieldByName("cname")->AsString(), "amy") << signal;
        EXPECT_EQ(t.FieldByName("status")->AsInteger(), 0) << signal;
    }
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

// FIFOs stand in place of the settings file, the friend list and the exit note: the program starts
// (it listens) and ends on a SIGTERM as ever, saying why it took none of them, where each used to
// hold it before any window or socket, deaf to the signal. The friend list's FIFO is kept aside.
TEST(ProgramRun, FifosInPlaceOfItsFilesHoldNeitherTheStartNorTheEnd) {
    TempProgramFolder folder;
    for (const char* name : {"myname.ini", "friendlist.txt", "exitfailures.txt"})
        ASSERT_EQ(::mkfifo(folder.file(name).toLocal8Bit().constData(), 0600), 0) << name;
    ProgramCopy prog(CORVANE_BINARY, folder);
    ASSERT_TRUE(prog.start({}, false));
    EXPECT_TRUE(waitUntil([&] { return !prog.running() || (prog.udpBound(8000) && prog.tcpListening(8002)); },
                          std::chrono::seconds(20)))
        << prog.log().toStdString();
    prog.terminate();
    ASSERT_TRUE(prog.waitForExit(10000)) << prog.log().toStdString();
    EXPECT_TRUE(prog.endedCleanly()) << prog.log().toStdString();
    const QString log = prog.log();
    EXPECT_EQ(log.count("it is a FIFO"), 3) << log.toStdString();
    EXPECT_TRUE(QFileInfo(folder.file("friendlist.txt.bak")).exists());
    TMemoryTable t;
    t.LoadFromFile(folder.file("friendlist.txt").toStdString());
    EXPECT_EQ(t.FieldDefs().Count(), 5);
}

// A first copy running, and a second one in the same temporary folder on the test's X server, not
// started yet.
class SecondCopy : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(x.running()) << x.error().toStdString();
        folder.write("myname.ini", "[talvik]\nmyname=first\n");
        ASSERT_TRUE(first.start()) << first.log().toStdString();
        second.setTempFolder(first.tempFolder());
        second.setDisplay(&x);
    }
    // The second copy started, until it shows its box.
    void startToItsBox() {
        ASSERT_TRUE(second.start({}, false));
        ASSERT_TRUE(second.logged("box: 程序已经在运行,请在系统托盘中打开界面!", std::chrono::seconds(60)))
            << second.log().toStdString();
    }
    XServer x;
    TempProgramFolder folder;
    ProgramCopy first{CORVANE_BINARY, folder};
    ProgramCopy second{CORVANE_BINARY, folder};
};

// The second copy's box is answered with the Enter key.
TEST_F(SecondCopy, InTheSameTemporaryFolderSaysSoAndEndsTouchingNothing) {
    const QStringList filesBefore = QDir(folder.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    const QStringList tmpBefore =
        QDir(first.tempFolder()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);

    startToItsBox();
    EXPECT_TRUE(second.running()) << "the box waits for its answer";
    // Again until the box has taken it; a copy that is already ending has no box left to answer.
    ASSERT_TRUE(retryUntil([&] { return !second.running() || x.pressKeys("^Corvane$", {"Return"}); },
                           [&] { return !second.running(); }))
        << second.log().toStdString();
    EXPECT_TRUE(second.endedCleanly());
    EXPECT_FALSE(second.udpBound(8000));
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), filesBefore);
    EXPECT_EQ(QDir(first.tempFolder()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              tmpBefore);
    EXPECT_EQ(folder.read("myname.ini"), QByteArray("[talvik]\nmyname=first\n"));
    EXPECT_TRUE(first.running());
    first.terminate();
    EXPECT_TRUE(first.waitForExit(10000));
    EXPECT_TRUE(first.endedCleanly());
}

// A SIGTERM while the second copy's box waits ends the box and the copy, as it ends the first.
TEST_F(SecondCopy, ASigtermEndsItsBox) {
    startToItsBox();
    second.terminate();
    EXPECT_TRUE(second.waitForExit(10000)) << "the box held the copy past a SIGTERM";
    EXPECT_TRUE(second.endedCleanly());
    EXPECT_TRUE(first.running());
    first.terminate();
    EXPECT_TRUE(first.waitForExit(10000));
}

// An exception message sent to the program's server is read by its registry of exception classes
// and answered with the class it found: a registered name whatever its case, the default otherwise.
TEST(ProgramRun, ExceptionMessageIsAnsweredWithTheRegisteredClassOfItsName) {
    TempProgramFolder folder;
    folder.write("myname.ini", "[talvik]\nmyname=bob\n");
    ProgramCopy prog(CORVANE_BINARY, folder);
    ASSERT_TRUE(prog.start()) << prog.log().toStdString();
    const struct {
        std::string sent;
        std::string answered;
    } cases[] = {
        {"erounknowntype", "EROUnknownType"},
        {"EROSESSIONEXPIRED", "EROSessionExpired"},
        {"eropoolnofreeobjects", "EROPoolNoFreeObjects"},
        {"Exception", "EROUnregisteredServerException"},
    };
    for (const auto& c : cases) {
        std::optional<RawReply> reply;
        ASSERT_TRUE(prog.inNamespace([&] {
            reply =
                rawExchange(ProgramCopy::kProgramAddress, 8002, httpPost("/bin", exceptionMessage(c.sent)));
        }));
        ASSERT_TRUE(reply) << c.sent;
        EXPECT_EQ(reply->status, 500) << c.sent;
        EXPECT_EQ(exceptionClassOf(reply->body).toStdString(), c.answered) << c.sent;
    }
    prog.terminate();
    EXPECT_TRUE(prog.waitForExit(10000));
    EXPECT_TRUE(prog.endedCleanly()) << prog.log().toStdString();
}

// A SIGTERM while a chat window is on screen completes the exit: the friend list is saved and the
// program ends, whatever the windows would answer a close. The chat window is opened as a user does,
// by a double click on the friend grid.
TEST(ProgramRun, TerminationWithAChatWindowOnScreenEndsTheProgram) {
    XServer x;
    ASSERT_TRUE(x.running()) << x.error().toStdString();
    for (const char* setting : {"10", "true"}) {
        TempProgramFolder folder;
        folder.write("myname.ini", QByteArray("[talvik]\nmyname=bob\nsavechatlog=") + setting + "\n");
        writeFriend(folder.file("friendlist.txt"), 0);
        ProgramCopy prog(CORVANE_BINARY, folder);
        prog.setDisplay(&x);
        ASSERT_TRUE(prog.start()) << prog.log().toStdString();
        // The double click opens the conversation inside the conversation list.
        ASSERT_TRUE(retryUntil([&] { return x.doubleClick("^Corvane$"); },
                               [&] { return !x.windows("^所有会话$").isEmpty(); }))
            << setting << prog.log().toStdString();
        prog.terminate();
        ASSERT_TRUE(prog.waitForExit(10000)) << setting << prog.log().toStdString();
        EXPECT_TRUE(prog.endedCleanly()) << setting << prog.log().toStdString();
        EXPECT_FALSE(prog.log().contains("ask:")) << setting;
        // Only a setting that begins with "1" saves the chat log without asking.
        const bool saved = !QDir(folder.file("chatlog/amy")).entryList({"amy_*.rtf"}, QDir::Files).isEmpty();
        EXPECT_EQ(saved, setting[0] == '1') << setting;
        TMemoryTable t;
        t.LoadFromFile(folder.file("friendlist.txt").toStdString());
        t.Open();
        EXPECT_EQ(t.RecordCount(), 1) << setting;
    }
}
