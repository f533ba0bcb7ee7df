// Two test hosts: a program copy (alice) on host 1, and the windows linked into this test (bob) on
// host 2. Each learns the other through the presence handshake's answer call, and a text and a file
// that bob's client module sends arrive at alice. Needs root; skipped without it.
#include "AppServices.h"
#include "ChatRuntime.h"
#include "FriendListFile.h"
#include "ProgramUnits.h"
#include "TwoHosts.h"
#include "Unit1.h"
#include "serverm.h"
#include "uROBinaryMemoryStream.h"

#include <gtest/gtest.h>

using namespace twohosts;

namespace {

// Every box, question and balloon of the in-process host, as its log line.
class LinesUi : public LoggingUserInterface {
  public:
    QStringList lines;

  protected:
    void doMessage(QWidget*, const QString& text) override { lines << "box: " + text; }
    void doBalloon(QSystemTrayIcon*, const QString& title, const QString& text, int) override {
        lines << "balloon: " + title + ": " + text;
    }
};

} // namespace

TEST(TwoHostChat, EachLearnsTheOtherByTheAnswerAndATextAndAFileArrive) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "network namespaces need root";
    HostPair net("cvchat", "10.213.9");
    if (!net.up())
        GTEST_SKIP() << "no test hosts: " << net.error().constData();
    const QString ipA = net["NETNS_IP_1"];

    TempProgramFolder outbox;
    const QByteArray contents = QByteArray("第一行\n") + QByteArray(300000, 'x') + QByteArray("\0end", 4);
    outbox.write("报告.txt", contents);

    Host a(net["NETNS_NS_1"], "alice");
    ASSERT_TRUE(a.start());

    TempProgramFolder folderB;
    folderB.write("myname.ini", "[talvik]\nmyname=bob\n");
    {
        NetnsScope onB("/run/netns/" + net["NETNS_NS_2"]);
        ASSERT_TRUE(onB.entered());
        InitProgramUnits();
        auto ui = std::make_shared<LinesUi>();
        AppServices s = AppServices::Defaults();
        s.ui = ui;
        s.programFolder = folderB.path();
        SetServices(s);
        TChatRuntime chat;
        TForm1::Hooks hooks;
        hooks.serverActivate = [&chat] { chat.StartServer(); };
        hooks.serverDeactivate = [&chat] { chat.StopServer(); };
        hooks.getAnswer = [&chat](const std::string& peerIp) { chat.GetAnswer(peerIp); };
        hooks.terminate = [] {};
        auto form = std::make_unique<TForm1>(nullptr, hooks);
        chat.CreateClientModule();
        ASSERT_EQ(hostinfo.ip, net["NETNS_IP_2"].toStdString());

        // B comes second: A hears B's announcement and answers; B hears nothing from A but that answer.
        form->FormActivate();
        ASSERT_TRUE(a.logged("balloon: 消息提醒: bob已经上线了")) << a.log().toStdString();
        ASSERT_TRUE(waitUntil([&] {
            const auto rows = rowsOf(*form->kbmuser);
            return rows.size() == 1 && rows[0].cname == "alice" && rows[0].status == 1;
        })) << ui->lines.join('\n').toStdString();
        EXPECT_FALSE(ui->lines.join('\n').contains("alice已经上线了"))
            << "learnt from the answer, not a datagram";

        EXPECT_EQ(Dataserverm->send_message("你好 alice", hostinfo.nickname, hostinfo.ip, hostinfo.mid,
                                            ipA.toStdString()),
                  "");
        TROBinaryMemoryStream file;
        file.LoadFromFile(outbox.file("报告.txt").toStdString());
        EXPECT_EQ(Dataserverm->send_file(&file, ipA.toStdString(), "报告.txt", hostinfo.nickname, hostinfo.ip,
                                         hostinfo.mid),
                  "");
        ASSERT_TRUE(a.logged("balloon: 消息提醒: bob向你发来信息!")) << a.log().toStdString();

        form->ExitWithoutQuestion();
        form.reset();
        chat.StopServer();
        FinalizeProgramUnits();
    }
    QFile received(a.file("receivedfiles/报告.txt"));
    ASSERT_TRUE(received.open(QIODevice::ReadOnly));
    EXPECT_EQ(received.readAll(), contents);
    ASSERT_TRUE(a.logged("balloon: 消息提醒: bob已经下线了")) << a.log().toStdString();
    ASSERT_TRUE(a.stop()) << a.log().toStdString();

    TMemoryTable savedB;
    savedB.LoadFromFile(folderB.file("friendlist.txt").toStdString());
    const auto fb = rowsOf(savedB);
    ASSERT_EQ(fb.size(), 1u);
    EXPECT_EQ(fb[0].ip, ipA.toStdString());
    EXPECT_EQ(fb[0].status, 1);
    auto fa = a.friends();
    ASSERT_EQ(fa.count("bob"), 1u);
    EXPECT_FALSE(std::get<2>(fa["bob"]).empty());
}
