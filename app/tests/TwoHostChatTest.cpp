// Two test hosts: this test process is one of them (its windows run here, offscreen), a program copy
// the other. Each learns the other through the presence handshake's answer call; a text typed into
// the real chat window and a file sent from it arrive in the other side's window and chat log.
// Needs root; skipped without it.
#include "InProcessHost.h"
#include "KMemoView.h"
#include "TwoHosts.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QInputMethodEvent>
#include <QPlainTextEdit>
#include <QTest>

using namespace twohosts;

namespace {

class TwoHostChat : public TwoHostTest {};

} // namespace

TEST_F(TwoHostChat, ATextAndAFileSentFromTheChatWindowArriveInThePeersWindowAndLog) {
    const QString ipA = ip(1);

    TempProgramFolder outbox;
    // Larger than a body kept in memory: the receiver stores the temporary file it arrived in.
    const QByteArray contents = QByteArray("第一行\n") + QByteArray(12 << 20, 'x') + QByteArray("\0end", 4);
    outbox.write("报告.txt", contents);

    InProcessHost& a = inProcess(1, "alice");
    ASSERT_EQ(a.run.core.hostinfo.ip, ipA.toStdString());

    // B comes second: A hears B's announcement and answers; B hears nothing from A but that answer.
    Host& b = program(2, "bob");
    ASSERT_TRUE(b.start());
    ASSERT_TRUE(waitUntil([&] { return a.online("bob"); }, std::chrono::seconds(20)))
        << b.log().toStdString();

    Tfmessage* w = a.openChat("bob");
    ASSERT_NE(w, nullptr);
    QInputMethodEvent typed; // Chinese comes from the input method, the rest from keys
    typed.setCommitString(QStringLiteral("你好"));
    QCoreApplication::sendEvent(w->mo_msg, &typed);
    QTest::keyClicks(w->mo_msg, " bob");
    QTest::keyClick(w->mo_msg, Qt::Key_Return);
    EXPECT_EQ(w->mo_msg->toPlainText(), "");
    ui().pick = outbox.file("报告.txt");
    w->tb_sendfile->trigger();
    EXPECT_EQ(ui().boxes(), QStringList{"文件发送成功!"});
    EXPECT_EQ(w->KMemo1->Contents().Paragraphs.size(), 3u) << "own text line and own file line";

    ASSERT_TRUE(b.logged("balloon: 消息提醒: alice向你发来信息!")) << b.log().toStdString();
    EXPECT_FALSE(b.log().contains("alice已经上线了")) << "B learnt A from the answer, not from a datagram";
    QFile received(b.file("receivedfiles/报告.txt"));
    ASSERT_TRUE(waitUntil([&] { return received.exists(); }));
    ASSERT_TRUE(received.open(QIODevice::ReadOnly));
    EXPECT_TRUE(received.readAll() == contents);
    EXPECT_EQ(QDir(b.file("receivedfiles")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList{"报告.txt"});

    ASSERT_TRUE(b.stop()) << b.log().toStdString(); // automatic saving is on: B keeps its chat log
    auto lines = logLines(b.file("chatlog/alice"));
    ASSERT_EQ(lines.size(), 4u) << lines.front();
    EXPECT_EQ(lines[1], "  你好 bob");
    EXPECT_EQ(lines[3], "  向你发送了文件:报告.txt");
    auto fb = b.friends();
    ASSERT_EQ(fb.count("alice"), 1u) << b.log().toStdString();
    EXPECT_EQ(std::get<0>(fb["alice"]), ipA.toStdString());
    EXPECT_EQ(std::get<1>(fb["alice"]), 1);
}
