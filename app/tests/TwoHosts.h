// Two test hosts: named network namespaces joined by a veth pair (tools/netns-pair.sh). Needs root.
//
//     HostPair net("cvxyz", "10.213.N");          // a prefix and subnet no other test uses
//     if (!net.up()) GTEST_SKIP() << net.error().constData();
//     Host a(net["NETNS_NS_1"], "alice");         // a program copy on host 1 (ProgramCopy)
//     ASSERT_TRUE(a.start());
//
// The windows linked into the test can be the other host instead: hold a
// NetnsScope in("/run/netns/" + net["NETNS_NS_2"]) for the whole test, before they are made, so
// their sockets, server threads and client calls all live on host 2 (NETNS_IP_2).
#pragma once

#include "MemoryTable.h"
#include "TestSupport.h"

#include <QFile>
#include <QProcess>

#include <map>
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

// On x, in the conversation list window `list` of the given size: the chat window's file tool is
// clicked until the open dialog (打开) shows, then path is typed into it and taken. False when a step
// fails.
inline bool PickFileToSend(const XServer& x, const QString& list, const QSize& size, const QString& path) {
    QStringList dialogs;
    return retryUntil(
               [&] {
                   return x.xdotool({"mousemove", "--window", list, QString::number(224 + 53),
                                     QString::number(size.height() - 280), "click", "1"});
               },
               [&] { return !(dialogs = x.windows("^打开$")).isEmpty(); }) &&
           x.xdotool({"windowfocus", dialogs.first()}) &&
           x.xdotool({"type", "--delay", "30", path}, nullptr, 30000) && x.xdotool({"key", "Return"});
}

} // namespace twohosts
