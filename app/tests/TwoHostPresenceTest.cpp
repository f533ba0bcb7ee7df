// Two program copies on two test hosts (network namespaces joined by a veth pair): presence over the
// real ports and broadcast address. Needs root; skipped without it.
#include "TwoHosts.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

using namespace twohosts;

TEST(TwoHostPresence, CopiesOnTwoHostsSeeEachOtherComeAndGo) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "network namespaces need root";
    HostPair net("cvpres", "10.213.8");
    if (!net.up())
        GTEST_SKIP() << "no test hosts: " << net.error().constData();
    const QString ipA = net["NETNS_IP_1"], ipB = net["NETNS_IP_2"];

    Host a(net["NETNS_NS_1"], "alice"), b(net["NETNS_NS_2"], "bob");
    ASSERT_TRUE(a.start());
    ASSERT_TRUE(b.start());
    // B's announcement reaches A.
    ASSERT_TRUE(a.logged("balloon: 消息提醒: bob已经上线了")) << a.log().toStdString();
    // A leaves and comes back: B hears both.
    ASSERT_TRUE(a.stop()) << a.log().toStdString();
    ASSERT_TRUE(b.logged("balloon: 消息提醒: alice已经下线了")) << b.log().toStdString();
    ASSERT_TRUE(a.start());
    ASSERT_TRUE(b.logged("balloon: 消息提醒: alice已经上线了")) << b.log().toStdString();
    // B leaves: A hears it, and each saved list holds the other.
    ASSERT_TRUE(b.stop()) << b.log().toStdString();
    ASSERT_TRUE(a.logged("balloon: 消息提醒: bob已经下线了")) << a.log().toStdString();
    ASSERT_TRUE(a.stop());

    const QRegularExpression mac("^[0-9a-fA-F]{12}$");
    auto fa = a.friends();
    ASSERT_EQ(fa.count("bob"), 1u);
    EXPECT_EQ(std::get<0>(fa["bob"]), ipB.toStdString());
    EXPECT_EQ(std::get<1>(fa["bob"]), 0);
    EXPECT_TRUE(mac.match(QString::fromStdString(std::get<2>(fa["bob"]))).hasMatch())
        << std::get<2>(fa["bob"]);
    auto fb = b.friends();
    ASSERT_EQ(fb.count("alice"), 1u);
    EXPECT_EQ(std::get<0>(fb["alice"]), ipA.toStdString());
    EXPECT_EQ(std::get<1>(fb["alice"]), 1); // online when B left
    EXPECT_TRUE(mac.match(QString::fromStdString(std::get<2>(fb["alice"]))).hasMatch());
    EXPECT_NE(std::get<2>(fa["bob"]), std::get<2>(fb["alice"]));
}
