// Two test hosts: this test process is one of them (its windows run here, offscreen), a program copy
// the other. Each learns the other through the presence handshake's answer call; a text typed into
// the real chat window and a file sent from it arrive in the other side's window and chat log.
// Needs root; skipped without it.
#include "ChatRuntime.h"
#include "KMemoView.h"
#include "ProgramUnits.h"
#include "TwoHosts.h"
#include "Unit1.h"
#include "uchatlist.h"
#include "umessage.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QInputMethodEvent>
#include <QPlainTextEdit>
#include <QTest>

using namespace twohosts;

namespace {

class LoggedUi : public LoggingUserInterface {
  public:
    QStringList boxes;
    QString pick;

  protected:
    void doMessage(QWidget*, const QString& text) override { boxes << text; }
    QString doOpenFile(QWidget*, const QString&) override { return pick; }
};

// The program's own windows in this process, made as its start-up makes them.
struct InProcessHost {
    explicit InProcessHost(const TempProgramFolder& folder, std::shared_ptr<LoggedUi> ui) {
        AppServices s = AppServices::Defaults();
        s.ui = std::move(ui);
        s.programFolder = folder.path();
        SetServices(s);
        InitProgramUnits();
        TForm1::Hooks hooks;
        hooks.serverActivate = [this] { chat.StartServer(); };
        hooks.serverDeactivate = [this] { chat.StopServer(); };
        hooks.getAnswer = [this](const std::string& ip) { chat.GetAnswer(ip); };
        hooks.openChat = [](const std::string& mid) { frmchatlist->OpenChat(mid); };
        hooks.terminate = [] {};
        form = std::make_unique<TForm1>(nullptr, hooks);
        chat.CreateClientModule();
        chatlist = std::make_unique<Tfrmchatlist>();
        frmchatlist = chatlist.get();
    }
    ~InProcessHost() {
        for (Tfmessage* w : std::vector<Tfmessage*>(form->chatwindows))
            delete w;
        chatlist.reset();
        form.reset();
        chat.StopServer();
    }
    // The friend row of that nickname, online.
    bool online(const std::string& nickname) {
        TMemoryTable& t = *form->kbmuser;
        if (!t.Active())
            return false;
        for (t.First(); !t.Eof(); t.Next())
            if (t.FieldByName("cname")->AsString() == nickname && t.FieldByName("status")->AsInteger() == 1)
                return true;
        return false;
    }

    TChatRuntime chat;
    std::unique_ptr<TForm1> form;
    std::unique_ptr<Tfrmchatlist> chatlist;
};

// The texts of a chat log's paragraphs.
std::vector<std::string> logLines(const QString& folder) {
    std::vector<std::string> out;
    const QStringList files = QDir(folder).entryList({"*.rtf"}, QDir::Files);
    if (files.size() != 1)
        return {"logs: " + files.join(',').toStdString()};
    QFile f(QDir(folder).filePath(files[0]));
    f.open(QIODevice::ReadOnly);
    const QByteArray bytes = f.readAll();
    TKMemoDocument doc;
    LoadFromRTF(std::string_view(bytes.constData(), size_t(bytes.size())), doc);
    for (auto& p : doc.Paragraphs)
        for (auto& b : p.Blocks)
            if (auto* t = std::get_if<TKMemoTextBlock>(&b))
                out.push_back(t->Text);
    return out;
}

} // namespace

TEST(TwoHostChat, ATextAndAFileSentFromTheChatWindowArriveInThePeersWindowAndLog) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "network namespaces need root";
    HostPair net("cvchat", "10.213.9");
    if (!net.up())
        GTEST_SKIP() << "no test hosts: " << net.error().constData();
    const QString ipA = net["NETNS_IP_1"];

    TempProgramFolder outbox;
    const QByteArray contents = QByteArray("第一行\n") + QByteArray(300000, 'x') + QByteArray("\0end", 4);
    outbox.write("报告.txt", contents);

    NetnsScope inHost1("/run/netns/" + net["NETNS_NS_1"]);
    ASSERT_TRUE(inHost1.entered());
    TempProgramFolder folderA;
    folderA.write("myname.ini", "[talvik]\nmyname=alice\n");
    auto ui = std::make_shared<LoggedUi>();
    auto a = std::make_unique<InProcessHost>(folderA, ui);
    ASSERT_EQ(hostinfo.ip, ipA.toStdString());

    // B comes second: A hears B's announcement and answers; B hears nothing from A but that answer.
    Host b(net["NETNS_NS_2"], "bob");
    ASSERT_TRUE(b.start());
    ASSERT_TRUE(waitUntil([&] { return a->online("bob"); }, std::chrono::seconds(20)))
        << b.log().toStdString();

    a->form->kbmuser->First();
    ASSERT_TRUE(a->form->kbmuser->Locate("cname", std::string("bob")));
    a->form->DBGridEh1DblClick();
    Tfmessage* w = frmchatlist->Current();
    ASSERT_NE(w, nullptr);
    QInputMethodEvent typed; // Chinese comes from the input method, the rest from keys
    typed.setCommitString(QStringLiteral("你好"));
    QCoreApplication::sendEvent(w->mo_msg, &typed);
    QTest::keyClicks(w->mo_msg, " bob");
    QTest::keyClick(w->mo_msg, Qt::Key_Return);
    EXPECT_EQ(w->mo_msg->toPlainText(), "");
    ui->pick = outbox.file("报告.txt");
    w->tb_sendfile->trigger();
    EXPECT_EQ(ui->boxes, QStringList{"文件发送成功!"});
    EXPECT_EQ(w->KMemo1->Contents().Paragraphs.size(), 3u) << "own text line and own file line";

    ASSERT_TRUE(b.logged("balloon: 消息提醒: alice向你发来信息!")) << b.log().toStdString();
    EXPECT_FALSE(b.log().contains("alice已经上线了")) << "B learnt A from the answer, not from a datagram";
    QFile received(b.file("receivedfiles/报告.txt"));
    ASSERT_TRUE(waitUntil([&] { return received.exists(); }));
    ASSERT_TRUE(received.open(QIODevice::ReadOnly));
    EXPECT_EQ(received.readAll(), contents);

    ASSERT_TRUE(b.stop()) << b.log().toStdString(); // automatic saving is on: B keeps its chat log
    auto lines = logLines(b.file("chatlog/alice"));
    ASSERT_EQ(lines.size(), 4u) << lines.front();
    EXPECT_EQ(lines[1], "  你好 bob");
    EXPECT_EQ(lines[3], "  向你发送了文件:报告.txt");
    auto fb = b.friends();
    ASSERT_EQ(fb.count("alice"), 1u) << b.log().toStdString();
    EXPECT_EQ(std::get<0>(fb["alice"]), ipA.toStdString());
    EXPECT_EQ(std::get<1>(fb["alice"]), 1);
    a.reset();
}
