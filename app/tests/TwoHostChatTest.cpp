// Two program copies on two test hosts: each learns the other through the presence handshake's
// answer call, and a text and a file sent by one arrive at the other. Needs root; skipped without it.
#include "TwoHosts.h"

#include <gtest/gtest.h>

using namespace twohosts;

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

    Host a(net["NETNS_NS_1"], "alice"), b(net["NETNS_NS_2"], "bob");
    ASSERT_TRUE(a.start());
    // B comes second: A hears B's announcement and answers; B hears nothing from A but that answer.
    b.copy().addEnvironment("CORVANE_TEST_SEND=你好 alice|" + outbox.file("报告.txt"));
    ASSERT_TRUE(b.start());
    ASSERT_TRUE(a.logged("balloon: 消息提醒: bob已经上线了")) << a.log().toStdString();
    ASSERT_TRUE(b.logged("corvane test-send: text= file=")) << b.log().toStdString();
    ASSERT_TRUE(a.logged("balloon: 消息提醒: bob向你发来信息!")) << a.log().toStdString();
    EXPECT_FALSE(b.log().contains("alice已经上线了")) << "B learnt A from the answer, not from a datagram";

    QFile received(a.file("receivedfiles/报告.txt"));
    ASSERT_TRUE(received.open(QIODevice::ReadOnly));
    EXPECT_EQ(received.readAll(), contents);

    ASSERT_TRUE(b.stop()) << b.log().toStdString();
    ASSERT_TRUE(a.stop()) << a.log().toStdString();
    auto fb = b.friends();
    ASSERT_EQ(fb.count("alice"), 1u) << b.log().toStdString();
    EXPECT_EQ(std::get<0>(fb["alice"]), ipA.toStdString());
    EXPECT_EQ(std::get<1>(fb["alice"]), 1);
    auto fa = a.friends();
    ASSERT_EQ(fa.count("bob"), 1u);
    EXPECT_EQ(std::get<2>(fa["bob"]).empty(), false);
}
