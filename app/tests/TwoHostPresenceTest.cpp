// Two program copies on two test hosts (network namespaces joined by a veth pair): presence over the
// real ports and broadcast address. Needs root; skipped without it.
#include "MemoryTable.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <csignal>
#include <map>
#include <unistd.h>

using namespace testsupport;

namespace {

const QString kPairTool = QStringLiteral(CORVANE_SOURCE_DIR "/tools/netns-pair.sh");

// Named namespaces are seen by every test run on the machine: each run takes its own names.
QStringList pairEnv() {
    static const QString prefix = "cv" + QString::number(::getpid(), 36);
    return {"NETNS_PREFIX=" + prefix, "NETNS_SUBNET=10.213.8"};
}

// The hosts for one test; removed again at the end.
class HostPair {
public:
    bool up() {
        QProcess p;
        p.setEnvironment(QProcess::systemEnvironment() + pairEnv());
        p.start(kPairTool, {"up"});
        if (!p.waitForFinished(30000) || p.exitCode() != 0) {
            error_ = p.readAllStandardError();
            return false;
        }
        for (const QString& line : QString::fromUtf8(p.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts)) {
            int eq = line.indexOf('=');
            if (eq > 0) env_[line.left(eq)] = line.mid(eq + 1);
        }
        return true;
    }
    ~HostPair() {
        QProcess p;
        p.setEnvironment(QProcess::systemEnvironment() + pairEnv());
        p.start(kPairTool, {"down"});
        p.waitForFinished(30000);
    }
    QString operator[](const QString& key) const { return env_.count(key) ? env_.at(key) : QString(); }
    QByteArray error() const { return error_; }

private:
    std::map<QString, QString> env_;
    QByteArray error_;
};

// One copy of the program in its own program folder and temporary folder, run inside a namespace.
class Host {
public:
    Host(const QString& ns, const QString& nickname) : ns_(ns), copy_(CORVANE_BINARY, folder_) {
        folder_.write("myname.ini", ("[talvik]\nmyname=" + nickname + "\n").toUtf8());
        proc_.setProcessChannelMode(QProcess::MergedChannels);
    }
    ~Host() {
        if (proc_.state() != QProcess::NotRunning) {
            proc_.kill();
            proc_.waitForFinished(3000);
        }
    }
    bool start() {
        proc_.setEnvironment(QProcess::systemEnvironment()
                             << "QT_QPA_PLATFORM=offscreen" << "TMPDIR=" + tmp_.path() << "CORVANE_TEST_UI=1"
                             << "QT_LOGGING_RULES=corvane.ui.info=true");
        out_.clear();
        proc_.start("ip", {"netns", "exec", ns_, copy_.programPath()});
        if (!proc_.waitForStarted(5000)) return false;
        // Started once it listens for announcements.
        return waitUntil([&] { return listening(); }, std::chrono::seconds(20));
    }
    bool listening() {
        QProcess ss;
        ss.start("ip", {"netns", "exec", ns_, "ss", "-Hunl", "sport = :8000"});
        return ss.waitForFinished(5000) && !ss.readAllStandardOutput().trimmed().isEmpty();
    }
    // Waits for a line of the corvane.ui log.
    bool logged(const QString& text, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
        return waitUntil([&] {
            out_ += proc_.readAll();
            return QString::fromUtf8(out_).contains(text);
        }, timeout);
    }
    bool stop() {
        ::kill(static_cast<pid_t>(proc_.processId()), SIGTERM);
        bool ok = proc_.waitForFinished(10000);
        out_ += proc_.readAll();
        return ok && proc_.exitCode() == 0;
    }
    QString log() const { return QString::fromUtf8(out_); }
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
    QString ns_;
    TempProgramFolder folder_;
    QTemporaryDir tmp_;
    ProgramCopy copy_;
    QProcess proc_;
    QByteArray out_;
};

} // namespace

TEST(TwoHostPresence, CopiesOnTwoHostsSeeEachOtherComeAndGo) {
    if (::geteuid() != 0) GTEST_SKIP() << "network namespaces need root";
    HostPair net;
    if (!net.up()) GTEST_SKIP() << "no test hosts: " << net.error().constData();
    const QString ipA = net["NETNS_IP_1"], ipB = net["NETNS_IP_2"];

    Host a(net["NETNS_NS_1"], "alice"), b(net["NETNS_NS_2"], "bob");
    auto both = [&] {
        a.logged("", std::chrono::milliseconds(10));
        b.logged("", std::chrono::milliseconds(10));
        return ("--- alice:\n" + a.log() + "--- bob:\n" + b.log()).toStdString();
    };
    ASSERT_TRUE(a.start());
    ASSERT_TRUE(b.start());
    // B's announcement reaches A.
    ASSERT_TRUE(a.logged("balloon: 消息提醒: bob已经上线了")) << both();
    // A leaves and comes back: B hears both.
    ASSERT_TRUE(a.stop()) << both();
    ASSERT_TRUE(b.logged("balloon: 消息提醒: alice已经下线了")) << both();
    ASSERT_TRUE(a.start());
    ASSERT_TRUE(b.logged("balloon: 消息提醒: alice已经上线了")) << both();
    // B leaves: A hears it, and each saved list holds the other.
    ASSERT_TRUE(b.stop()) << both();
    ASSERT_TRUE(a.logged("balloon: 消息提醒: bob已经下线了")) << both();
    ASSERT_TRUE(a.stop());

    const QRegularExpression mac("^[0-9a-fA-F]{12}$");
    auto fa = a.friends();
    ASSERT_EQ(fa.count("bob"), 1u);
    EXPECT_EQ(std::get<0>(fa["bob"]), ipB.toStdString());
    EXPECT_EQ(std::get<1>(fa["bob"]), 0);
    EXPECT_TRUE(mac.match(QString::fromStdString(std::get<2>(fa["bob"]))).hasMatch()) << std::get<2>(fa["bob"]);
    auto fb = b.friends();
    ASSERT_EQ(fb.count("alice"), 1u);
    EXPECT_EQ(std::get<0>(fb["alice"]), ipA.toStdString());
    EXPECT_EQ(std::get<1>(fb["alice"]), 1); // online when B left
    EXPECT_TRUE(mac.match(QString::fromStdString(std::get<2>(fb["alice"]))).hasMatch());
    EXPECT_NE(std::get<2>(fa["bob"]), std::get<2>(fb["alice"]));
}
