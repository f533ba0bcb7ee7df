// A real X server's keys and clicks: a private Xvfb, a probe program with a combo on it, and keys and
// clicks sent through the server (xdotool), which carry what the server gives them.
#include "ProgramCopy.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

using testsupport::XServer;

namespace {

// The probe on the test's X server, read line by line.
class Probe {
  public:
    Probe(const XServer& x, const QStringList& args) {
        QStringList env = QProcess::systemEnvironment().filter(
            QRegularExpression("^(?!DISPLAY=|QT_QPA_PLATFORM=|XAUTHORITY=)"));
        env << "DISPLAY=" + x.display() << "QT_QPA_PLATFORM=xcb";
        p_.setEnvironment(env);
        p_.start(KEY_PROBE, args);
    }
    ~Probe() {
        if (p_.state() != QProcess::NotRunning) {
            p_.kill();
            p_.waitForFinished(3000);
        }
    }
    // The next line that starts with the prefix; empty when none came within the time.
    QString line(const QString& prefix, int ms = 30000) {
        QDeadlineTimer deadline(ms);
        while (!deadline.hasExpired()) {
            while (out_.contains('\n')) {
                QString l = QString::fromUtf8(out_.left(out_.indexOf('\n')));
                out_.remove(0, out_.indexOf('\n') + 1);
                all_ += l + "\n";
                if (l.startsWith(prefix))
                    return l;
            }
            if (p_.state() == QProcess::NotRunning && !p_.bytesAvailable())
                return {};
            p_.waitForReadyRead(200);
            out_ += p_.readAllStandardOutput();
        }
        return {};
    }
    // Waits for the end; true when it ended by itself with 0.
    bool ended(int ms = 30000) { return p_.waitForFinished(ms) && p_.exitCode() == 0; }
    std::string seen() const { return all_.toStdString(); }

  private:
    QProcess p_;
    QByteArray out_;
    QString all_;
};

bool desktopTools() {
    return !QStandardPaths::findExecutable("Xvfb").isEmpty() &&
           !QStandardPaths::findExecutable("xdotool").isEmpty();
}

} // namespace

TEST(RealKeys, DeleteInAComboDeletesAndOpensNoPickList) {
    if (!desktopTools())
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
        Probe probe(x, {});
        ASSERT_FALSE(probe.line("ready").isEmpty()) << probe.seen();
        EXPECT_TRUE(x.pressKeys("^KeyProbe$", {r.key})) << r.key.toStdString();
        EXPECT_EQ(probe.line("text="), r.line) << r.key.toStdString() << ": " << probe.seen();
        EXPECT_TRUE(probe.ended()) << probe.seen();
    }
}

// The pick list under real keys and a real double click: Enter and Escape close it, the arrows move
// through it with wrap-around, a double click picks the item under the mouse and closes it. A list that
// stays open is reported by the probe after its own deadline.
TEST(RealKeys, ThePickListClosesByEnterEscapeAndADoubleClick) {
    if (!desktopTools())
        GTEST_SKIP() << "Xvfb or xdotool is not installed: real keys are not tested";
    XServer x;
    ASSERT_TRUE(x.running()) << x.error().toStdString();
    struct Row {
        std::string name;
        QStringList keys; // in the open list; none: a double click in its middle
        QString text;     // the combo's text once closed ("": the item under the mouse)
    };
    const std::vector<Row> rows = {
        {"down and enter", {"Down", "Return"}, "item01"},
        {"down twice and escape", {"Down", "Down", "Escape"}, "item02"},
        {"up on the first goes to the last", {"Up", "Return"}, "item29"},
        {"a double click", {}, ""},
    };
    for (const Row& r : rows) {
        Probe probe(x, {"picklist"});
        ASSERT_FALSE(probe.line("ready").isEmpty()) << probe.seen();
        ASSERT_TRUE(x.pressKeys("^KeyProbe$", {"i"})) << r.name; // opens the list on item00
        QString open = probe.line("open middle=");
        ASSERT_FALSE(open.isEmpty()) << r.name << ": " << probe.seen();
        QString middle = open.mid(QString("open middle=").size());
        if (r.keys.isEmpty()) {
            ASSERT_FALSE(middle.isEmpty()) << r.name;
            EXPECT_TRUE(x.doubleClick("^fdropdown$")) << r.name;
        } else {
            EXPECT_TRUE(x.pressKeys("^fdropdown$", r.keys)) << r.name;
        }
        QString want = r.text.isEmpty() ? middle : r.text;
        EXPECT_EQ(probe.line("text="), "text=" + want + " lists=1") << r.name << ": " << probe.seen();
        EXPECT_TRUE(probe.ended()) << r.name << ": " << probe.seen();
    }
}
