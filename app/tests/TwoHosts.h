// Test hosts: named network namespaces joined by a veth pair, or on one bridge (tools/netns-pair.sh).
// Needs root. A two-host test is a TEST_F of a TwoHostTest suite, its hosts listed in kHosts:
//
//     TEST_F(TwoHostPresence, X) {
//         Host& a = program(1, "alice");      // a program copy on host 1 (ProgramCopy)
//         ASSERT_TRUE(a.start());
//         InProcessHost& b = inProcess(2, "bob"); // this process's run of the program, on host 2
//
// The run made by inProcess holds the test's thread in its host's namespace for the rest of the
// test, so its sockets, server threads and client calls all live there.
#pragma once

#include "InProcessHost.h"
#include "MemoryTable.h"
#include "TestSupport.h"

#include <QFile>
#include <QProcess>

#include <functional>

#include <gtest/gtest.h>

#include <list>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <unistd.h>

namespace twohosts {

using namespace testsupport;

inline const QString kPairTool = QStringLiteral(CORVANE_SOURCE_DIR "/tools/netns-pair.sh");

// The hosts for one test; removed again at the end. Tests that may run at once use their own prefix
// and subnet. Named namespaces are seen by every test run on the machine, so the names also carry the
// process id: parallel runs never tear down each other's hosts.
class HostPair {
  public:
    // hosts > 2: every host on one bridge (a third host for a stranger on the segment).
    HostPair(const QString& prefix, const QString& subnet, int hosts = 2)
        : prefix_(prefix.left(3) + QString::number(::getpid(), 36)), pairEnv_{"NETNS_PREFIX=" + prefix_,
                                                                              "NETNS_SUBNET=" + subnet,
                                                                              "NETNS_HOSTS=" +
                                                                                  QString::number(hosts)} {}
    bool up() {
        QProcess p;
        p.setEnvironment(QProcess::systemEnvironment() + pairEnv_);
        p.start(kPairTool, {"up"});
        if (!p.waitForFinished(30000) || p.exitCode() != 0) {
            error_ = p.readAllStandardError();
            return false;
        }
        for (const QString& line :
             QString::fromUtf8(p.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts)) {
            int eq = line.indexOf('=');
            if (eq > 0)
                env_[line.left(eq)] = line.mid(eq + 1);
        }
        return true;
    }
    ~HostPair() {
        QProcess p;
        p.setEnvironment(QProcess::systemEnvironment() + pairEnv_);
        p.start(kPairTool, {"down"});
        p.waitForFinished(30000);
        // The tool's lock of this run's names is not needed by anyone after it.
        QFile::remove("/run/lock/netns-pair-" + prefix_ + ".lock");
        QFile::remove("/tmp/netns-pair-" + prefix_ + ".lock");
    }
    QString operator[](const QString& key) const { return env_.count(key) ? env_.at(key) : QString(); }
    QByteArray error() const { return error_; }

  private:
    QString prefix_;
    QStringList pairEnv_;
    std::map<QString, QString> env_;
    QByteArray error_;
};

// One copy of the program in its own program folder and temporary folder, run inside a named
// namespace of the pair (ProgramCopy, testsupport/ProgramCopy.h). Its corvane.ui log is on.
class Host {
  public:
    // settings: further lines of the section of myname.ini ("savechatlog=1\n").
    Host(const QString& ns, const QString& nickname, const QByteArray& settings = {})
        : copy_(CORVANE_BINARY, folder_) {
        folder_.write("myname.ini", ("[talvik]\nmyname=" + nickname + "\n").toUtf8() + settings);
        copy_.setNamespace(ns);
    }
    // Started once it listens for announcements and calls; args are the program's arguments.
    bool start(const QStringList& args = {}) { return copy_.start(args); }
    // Waits for a line of the corvane.ui log.
    bool logged(const QString& text, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
        return copy_.logged(text, timeout);
    }
    bool stop() {
        copy_.terminate();
        return copy_.waitForExit(10000) && copy_.endedCleanly();
    }
    QString log() { return copy_.log(); }
    ProgramCopy& copy() { return copy_; }
    // A file in the copy's program folder.
    QString file(const QString& name) const { return folder_.file(name); }
    // The friend list saved at exit: nickname -> (address, status, machine id).
    std::map<std::string, std::tuple<std::string, int, std::string>> friends() const {
        std::map<std::string, std::tuple<std::string, int, std::string>> out;
        TMemoryTable t;
        t.LoadFromFile(folder_.file("friendlist.txt").toStdString());
        t.Open();
        for (t.First(); !t.Eof(); t.Next())
            out[t.FieldByName("cname")->AsString()] = {t.FieldByName("IPstr")->AsString(),
                                                       t.FieldByName("status")->AsInteger(),
                                                       t.FieldByName("mid")->AsString()};
        return out;
    }

  private:
    TempProgramFolder folder_;
    ProgramCopy copy_;
};

// The hosts of every two-host test: a prefix and a subnet of its own, and how many hosts (more than
// two: every host on one bridge, for a stranger on the segment).
struct TestHosts {
    const char* prefix;
    const char* subnet;
    int hosts = 2;
};
inline const std::map<std::string, TestHosts> kHosts = {
    {"TwoHostPresence.CopiesOnTwoHostsSeeEachOtherComeAndGo", {"cvpres", "10.213.8"}},
    {"TwoHostChat.ATextAndAFileSentFromTheChatWindowArriveInThePeersWindowAndLog", {"cvchat", "10.213.9"}},
    {"TwoHostHostilePeer.ATricklingPeerHoldsTheProgramNoLongerThanTheCallDeadline", {"cvtrk", "10.213.18"}},
    {"TwoHostHostilePeer.AFloodOfFreshMachineIdsKeepsTheProgramResponsiveAndTheListBounded",
     {"cvfld", "10.213.19"}},
    {"TwoHostConversation.TextsAFileAndAPictureReachTheProgramWhichLeavesComesBackAndKeepsItsLog",
     {"cvconv", "10.213.21"}},
    {"TwoHostConversation.APeerThatVanishesFailsTheTextWithinTheTimeOut", {"cvgone", "10.213.22"}},
    {"TwoHostConversation.AFileThePeerCannotStoreFailsAtTheSender", {"cvfile", "10.213.23"}},
    {"TwoHostHostilePeer.DatagramsAndCallsForgedInAFriendsNameChangeNothing", {"cvfrg", "10.213.24", 3}},
    {"TwoHostConversation.TextsTypedIntoTheProgramCountHereAndTheAnswerIsInItsLog", {"cvtype", "10.213.25"}},
    {"TwoHostBusyNetwork.TextsShowAtOnceWhileSilentAndMissingHostsAreCalled", {"cvbsy", "10.213.41", 5}},
    {"TwoHostBusyNetwork.AFileToASlowReaderLeavesTheWindowsResponsive", {"cvslw", "10.213.42"}},
    {"TwoHostBusyNetwork.TheProgressWindowMovesOnTheScreenAndASigtermEndsTheSend", {"cvslx", "10.213.43"}},
    {"TwoHostHostilePeer.OneHostHoldsNoMoreThanItsShareOfTheConnections", {"cvcap", "10.213.61", 3}},
    {"TwoHostHostilePeer.FilesStopShortOfAFullDiskAndAFullDiskDoesNotHoldTheExit", {"cvdsk", "10.213.62"}},
    {"TwoHostHostilePeer.AFriendsRowMovesOnlyWhenItsOldAddressNoLongerAnswers", {"cvtko", "10.213.63", 3}},
    {"TwoHostHostilePeer.AFriendsRowStaysWhileHostsThatNeverAnswerHoldTheAnswerCalls",
     {"cvsil", "10.213.64", 3}},
    {"TwoHostHostilePeer.AFriendWhoRestartsGetsHisRowBackAlsoAfterTheProgramRestarts",
     {"cvrst", "10.213.65", 3}},
    {"TwoHostHostilePeer.ThirtyLargePicturesStayUnderTheMemoryBoundAndNoneIsLostSilently",
     {"cvpic", "10.213.71"}},
    {"TwoHostHostilePeer.AHostileTextInAnOpenWindowHoldsTheProgramNoLonger", {"cvtxt", "10.213.72"}},
    {"TwoHostDesktop.ATextToAConversationOffTheScreenShowsItsBalloonAndCountsUntilSeen",
     {"cvoff", "10.213.137"}},
    {"TwoHostDesktop.EscapeAndTheCloseButtonOfAQuestionCancelWhatTheUserWasDoing", {"cvesc", "10.213.138"}},
    {"TwoHostDesktop.TheKeysGoThroughEveryControlAndDoWhatTheySay", {"cvkey", "10.213.139"}},
    {"TwoHostBusyNetwork.TheTrayIconAndItsMenuAnswerWhileAFileGoes", {"cvtry", "10.213.140"}},
    {"TwoHostConversation.AFileCancelledFromItsProgressWindowLeavesNothingAtThePeer",
     {"cvcnl", "10.213.141"}},
    {"TwoHostPresence.ChineseNicknamesTravelWholeAndOnlyNewsShowsABalloon", {"cvnik", "10.213.142"}},
    {"TwoHostDesktop.TheStartAnnouncesTheUserBeforeTheBoxAboutTheLastExit", {"cvbox", "10.213.143"}},
};

// The fixture of the two-host tests: their hosts up before the test (it is skipped without root or
// hosts) and down after it, program copies on them, and this process as one of them.
class TwoHostTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (::geteuid() != 0)
            GTEST_SKIP() << "network namespaces need root";
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        const auto it = kHosts.find(std::string(test->test_suite_name()) + "." + test->name());
        ASSERT_NE(it, kHosts.end()) << "a two-host test needs its hosts in kHosts";
        net = std::make_unique<HostPair>(it->second.prefix, it->second.subnet, it->second.hosts);
        if (!net->up())
            GTEST_SKIP() << "no test hosts: " << net->error().constData();
    }
    void TearDown() override {
        inProcess_.reset();
        scope_.reset();
        fake_.reset();
    }

    // Host n's namespace and address.
    QString ns(int n) const { return (*net)["NETNS_NS_" + QString::number(n)]; }
    QString ip(int n) const { return (*net)["NETNS_IP_" + QString::number(n)]; }

    // A program copy on host n, not yet started; it lives until the test ends.
    Host& program(int n, const QString& nickname, const QByteArray& settings = {}) {
        return *copies_.emplace_back(std::make_unique<Host>(ns(n), nickname, settings));
    }
    // This process's run of the program on host n (its main window not shown), the test's thread
    // held in the host's namespace from here on; its boxes, questions and balloons in ui().
    InProcessHost& inProcess(int n, const QString& nickname, const QByteArray& settings = {}) {
        scope_ = std::make_unique<NetnsScope>("/run/netns/" + ns(n));
        EXPECT_TRUE(scope_->entered()) << "cannot enter host " << n;
        fake_ = std::make_unique<FakeServices>();
        fake_->folder.write("myname.ini", ("[talvik]\nmyname=" + nickname + "\n").toUtf8() + settings);
        inProcess_ = std::make_unique<InProcessHost>(*fake_);
        return *inProcess_;
    }
    RecorderUi& ui() { return *fake_->ui; }
    const TempProgramFolder& folder() { return fake_->folder; }
    // The in-process run ends (before the test's other hosts, if it asks for it).
    void endInProcess() { inProcess_.reset(); }

    std::unique_ptr<HostPair> net;

  private:
    std::list<std::unique_ptr<Host>> copies_;
    std::unique_ptr<NetnsScope> scope_;
    std::unique_ptr<FakeServices> fake_;
    std::unique_ptr<InProcessHost> inProcess_;
};

// On x, in the conversation list window `list` of the given size: a chat window's tool, the one
// `back` Shift+Tabs before its input (1: 发送文件, 2: 截屏), used from the keyboard until seen().
inline bool UseChatTool(const XServer& x, const QString& list, const QSize& size, int back,
                        const std::function<bool()>& seen) {
    return retryUntil(
        [&] {
            QStringList keys{"key", "--delay", "100"};
            for (int i = 0; i < back; ++i)
                keys << "shift+Tab";
            return x.xdotool({"windowfocus", list}) &&
                   x.xdotool({"mousemove", "--window", list, QString::number(224 + (size.width() - 224) / 2),
                              QString::number(size.height() - 70), "click", "1"}) &&
                   x.xdotool(keys << "space");
        },
        seen);
}

// The chat window's file tool used until the open dialog (打开) shows, then path typed into it and
// taken. False when a step fails.
inline bool PickFileToSend(const XServer& x, const QString& list, const QSize& size, const QString& path) {
    QStringList dialogs;
    return UseChatTool(x, list, size, 1, [&] { return !(dialogs = x.windows("^打开$")).isEmpty(); }) &&
           x.xdotool({"windowfocus", dialogs.first()}) &&
           x.xdotool({"type", "--delay", "30", path}, nullptr, 30000) && x.xdotool({"key", "Return"});
}

} // namespace twohosts
