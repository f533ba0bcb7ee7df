// The messenger core without any window: the start-up, the activation and the nickname, presence
// and the address claims over the real answer calls, what arrives and whom it counts for, the unread
// counts and balloons, the conversations, and the exit. Peers are scripted on loopback addresses.
#include "Messenger.h"

#include "AnswerCalls.h"
#include "ChatHandOver.h"
#include "Conversation.h"
#include "ExitFailures.h"
#include "FakeServices.h"
#include "FriendListFile.h"
#include "KMemoView.h"
#include "LoggedLines.h"
#include "LoopbackPresence.h"
#include "MemoryTable.h"
#include "PresenceSocket.h"
#include "ProgramUnits.h"
#include "ROtvchat_Intf.h"
#include "RecordingHandOver.h"
#include "ScriptedPeer.h"
#include "SilentListener.h"
#include "TestSupport.h"
#include "Unicode.h"
#include "uROBinMessage.h"
#include "uROExceptions.h"
#include "uROIndyHTTPChannel.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QNetworkDatagram>
#include <QRegularExpression>
#include <QTcpServer>
#include <QUdpSocket>

#include <algorithm>
#include <atomic>
#include <memory>
#include <set>
#include <thread>

#include <sys/socket.h>

using namespace testsupport;
using namespace std::chrono_literals;

namespace {

using Row = FriendRow;

class Messenger : public LoopbackTest {
  protected:
    std::unique_ptr<TMessenger> core;
    int ended = 0, leaving = 0;
    std::vector<PresenceDatagram> handled; // by the core, in order
    std::function<void(const PresenceDatagram&)> onHandled;

    void TearDown() override { core.reset(); }

    void create() { create(fake.Build()); }
    void create(AppServices services) {
        core = std::make_unique<TMessenger>(std::move(services));
        QObject::connect(core.get(), &TMessenger::ended, [this] { ++ended; });
        QObject::connect(core.get(), &TMessenger::leaving, [this] { ++leaving; });
        handled.clear();
        // After the core's own handler.
        QObject::connect(core->presence, &TPresenceSocket::received, [this](const PresenceDatagram& d) {
            handled.push_back(d);
            if (onHandled)
                onHandled(d);
        });
    }
    // Automatic saving of chat logs as the settings file says it.
    void settings(const QByteArray& lines) { fake.folder.write("myname.ini", "[talvik]\n" + lines); }

    // A datagram, and the answer call it asks for made and handled.
    void receive(const std::string& text, const char* from) {
        LoopbackPresence::ReceiveAnswered(*core, text, from);
    }
    // The datagram only: its answer call is still to come.
    void receiveOnly(const std::string& text, const char* from) {
        LoopbackPresence::Receive(*core, text, from);
    }
    // Every answer call asked for so far has ended, and what it learnt has been handled.
    bool callsSettled(std::chrono::milliseconds timeout = 5s) {
        return LoopbackPresence::Answered(*core, timeout);
    }
    void addFriend(const std::string& ip, const std::string& cname, const std::string& mid) {
        TMemoryTable& t = *core->kbmuser;
        t.Open();
        t.Append();
        t.FieldByName("IPstr")->SetAsString(ip);
        t.FieldByName("cname")->SetAsString(cname);
        t.FieldByName("status")->SetAsInteger(1);
        t.FieldByName("mid")->SetAsString(mid);
        t.Post();
    }
    std::vector<Row> friends() { return rowsOf(*core->kbmuser); }
    // Texts naming alice's machine id m5: hers from 127.0.0.5 show, the host's from 127.0.0.9 do not;
    // then the exit, and the rows of the friend list it saved.
    std::vector<Row> herTextsShowThenSaved() {
        core->HandleQueuedMessage({"from the host", "alice", "127.0.0.9", "m5"});
        core->HandleQueuedMessage({"from alice", "alice", "127.0.0.5", "m5"});
        EXPECT_TRUE(memoText("m5").contains("from alice"));
        EXPECT_FALSE(memoText("m5").contains("from the host"));
        core->ExitWithoutQuestion();
        TMemoryTable saved;
        saved.LoadFromFile(fake.folder.file("friendlist.txt").toStdString());
        return rowsOf(saved);
    }
    QString memoText(const std::string& mid) {
        TConversation* c = core->Conversation(mid);
        if (!c)
            return "<no conversation>";
        QString text;
        for (auto& p : c->Contents().Document().Paragraphs)
            for (auto& b : p.Blocks)
                if (auto* t = std::get_if<TKMemoTextBlock>(&b))
                    text += QString::fromStdString(t->Text) + "\n";
        return text;
    }
};

// Scripted peers that answer calls at several loopback addresses on one port, as hosts of a segment
// listen on theirs.
struct Peers {
    explicit Peers(const std::vector<std::string>& addresses) {
        for (const std::string& a : addresses) {
            at.emplace(a, std::make_unique<ScriptedPeer>(a, port));
            if (!port)
                port = at[a]->port();
        }
    }
    ScriptedPeer& operator[](const std::string& a) { return *at.at(a); }
    uint16_t port = 0;
    std::map<std::string, std::unique_ptr<ScriptedPeer>> at;
};

} // namespace

// ---- Start-up, activation and the nickname -------------------------------------------------

TEST_F(Messenger, StartsWithoutFilesUsingTheAddressAsNickname) {
    create();
    EXPECT_EQ(core->hostinfo.ip, "10.0.0.1");
    EXPECT_EQ(core->hostinfo.mid, "02420a000001");
    EXPECT_EQ(core->hostinfo.nickname, "10.0.0.1");
    EXPECT_FALSE(core->kbmuser->Active());
    EXPECT_EQ(core->kbmuser->FieldDefs().Count(), 5);
    EXPECT_TRUE(core->vt_chatlist->Active());
    EXPECT_TRUE(core->ServerActive());
    core->Activated();
    EXPECT_TRUE(core->kbmuser->Active());
    EXPECT_EQ(sent(), QStringList{"on;10.0.0.1;10.0.0.1;02420a000001"});
    EXPECT_TRUE(ui->lines.isEmpty()) << ui->lines.join('\n').toStdString();
}

TEST_F(Messenger, NicknameFromTheSettingsFile) {
    std::string wide, wideCut; // 20 characters of 3 bytes: cut to 13 within 40 bytes
    for (int i = 0; i < 20; ++i)
        (i < 13 ? wideCut : wide) += "小";
    wide = "[talvik]\nmyname=" + wideCut + wide + "\n";
    const std::string huge = "[talvik]\nmyname=" + std::string(1 << 20, 'a') + "\n", hugeCut(40, 'a');
    struct Case {
        const char* name;
        const char* ini; // nullptr: no file
        const char* want;
    } cases[] = {
        {"NoFile", nullptr, "10.0.0.1"},
        {"EmptyFile", "", "10.0.0.1"},
        {"Damaged", "\x01\xff\xfe[tal\nmyname\n=x", "10.0.0.1"},
        {"KeyMissing", "[talvik]\nsavechatlog=1\n", "10.0.0.1"},
        {"OtherSection", "[other]\nmyname=bob\n", "10.0.0.1"},
        {"EmptyValue", "[talvik]\nmyname=\n", ""},
        {"Valid", "[talvik]\nmyname=小明\n", "小明"},
        {"NamesInOtherCase", "[TALVIK]\nMyName = bob \n", "bob"},
        {"CutOnACharacterBoundary", wide.c_str(), wideCut.c_str()},
        {"CutToFortyBytes", huge.c_str(), hugeCut.c_str()},
    };
    for (auto& c : cases) {
        QFile::remove(fake.folder.file("myname.ini"));
        if (c.ini)
            fake.folder.write("myname.ini", c.ini);
        create();
        EXPECT_EQ(core->hostinfo.nickname, c.want) << c.name;
        if (std::string(c.name).starts_with("Cut")) {
            sent();
            core->Activated();
            EXPECT_EQ(sent(), QStringList{QString::fromStdString("on;" + std::string(c.want) +
                                                                 ";10.0.0.1;02420a000001")})
                << c.name << ": the announcement goes out";
        }
        core.reset();
    }
}

TEST_F(Messenger, MissingIfconfigGivesTheAddressAsMachineIdAndStartUpGoesOn) {
    fake.net->ifconfig.reset();
    settings("myname=bob\n");
    writeFriendList(fake.folder.file("friendlist.txt"), {{"127.0.0.7", "amy", "0", "1", "m7"}});
    create();
    EXPECT_EQ(core->hostinfo.mid, "10.0.0.1");
    EXPECT_EQ(core->hostinfo.nickname, "bob");
    EXPECT_EQ(rowsOf(*core->kbmuser), (std::vector<Row>{{"127.0.0.7", "amy", 0, 0, "m7"}}));
}

TEST_F(Messenger, EmptyNicknameAsksForOneAndSendsNothing) {
    settings("myname=\n");
    create();
    EXPECT_EQ(core->hostinfo.nickname, "");
    core->Activated();
    EXPECT_EQ(ui->lines, QStringList{"box: 请先设置自己呢称"});
    EXPECT_TRUE(sent().isEmpty());
}

TEST_F(Messenger, FailedBroadcastShowsNoNetwork) {
    fake.config.ports.broadcast = QHostAddress("::1"); // the IPv4 socket cannot send there
    create();
    core->Activated();
    EXPECT_EQ(ui->lines, QStringList{"box: 找不到有效的网络连接!"});
}

TEST_F(Messenger, SavingANicknameStoresItTrimmedAndAnnouncesItAsTyped) {
    fake.folder.write("myname.ini", "; mine\n[talvik]\nmyname=old\nsavechatlog=0\n");
    create();
    core->SaveNickname("  小明 ");
    EXPECT_EQ(core->hostinfo.nickname, "  小明 ");
    EXPECT_EQ(fake.folder.read("myname.ini"), QByteArray("; mine\n[talvik]\nmyname=小明\nsavechatlog=0\n"));
    EXPECT_EQ(sent(), QStringList{"on;  小明 ;10.0.0.1;02420a000001"}) << "whole, as UTF-8";

    core->SaveNickname("   ");
    EXPECT_EQ(ui->lines, QStringList{"box: 呢称不能空"});
    EXPECT_EQ(core->hostinfo.nickname, "  小明 ");
    EXPECT_TRUE(sent().isEmpty());
}

TEST_F(Messenger, FailedBindsAreReportedAndStartUpGoesOn) {
    QUdpSocket taken;
    ASSERT_TRUE(taken.bind(QHostAddress("127.0.0.2"), listener.localPort(), QUdpSocket::DontShareAddress));
    QTcpServer server; // the remote-call port, taken by another program
    ASSERT_TRUE(server.listen(QHostAddress::AnyIPv4, 0));
    fake.config.ports.httpPort = server.serverPort();
    writeFriendList(fake.folder.file("friendlist.txt"), {{"127.0.0.7", "amy", "0", "1", "m7"}});
    create();
    ASSERT_EQ(ui->lines.size(), 2);
    EXPECT_TRUE(ui->lines[0].startsWith("box: 无法绑定 UDP 端口")) << ui->lines[0].toStdString();
    EXPECT_TRUE(ui->lines[1].startsWith("box: 无法在 TCP 端口")) << ui->lines[1].toStdString();
    EXPECT_EQ(rowsOf(*core->kbmuser).size(), 1u);
    ui->lines.clear();
    core->Activated(); // the server is tried again; the announcement still goes out
    ASSERT_EQ(ui->lines.size(), 1);
    EXPECT_TRUE(ui->lines[0].startsWith("box: 无法在 TCP 端口")) << ui->lines[0].toStdString();
    EXPECT_FALSE(core->ServerActive());
    EXPECT_EQ(sent(), QStringList{"on;10.0.0.1;10.0.0.1;02420a000001"});
}

// Rows past the limit are dropped when the file is read; the first ones stay.
TEST_F(Messenger, AFriendListLoadsAtMostItsLimitOfRows) {
    std::vector<std::vector<std::string>> listed;
    for (size_t i = 0; i < kMaxFriends + 10; ++i)
        listed.push_back({"10.1." + std::to_string(i / 200) + "." + std::to_string(i % 200), "f", "", "0",
                          "f" + std::to_string(i)});
    writeFriendList(fake.folder.file("friendlist.txt"), listed);
    create();
    EXPECT_EQ(core->kbmuser->RecordCount(), int64_t(kMaxFriends));
    EXPECT_FALSE(core->kbmuser->Lookup("mid", Variant("f0"), "cname").IsNull());
    EXPECT_FALSE(
        core->kbmuser->Lookup("mid", Variant("f" + std::to_string(kMaxFriends - 1)), "cname").IsNull());
    EXPECT_TRUE(core->kbmuser->Lookup("mid", Variant("f" + std::to_string(kMaxFriends)), "cname").IsNull());
}

// ---- Presence ----------------------------------------------------------------------------

TEST_F(Messenger, OnAnnouncementAddsOrUpdatesTheFriendAndCallsItBack) {
    Peers peers({"127.0.0.5", "127.0.0.9"});
    fake.config.ports.peerPort = peers.port;
    create();
    core->Activated();
    sent();
    receive("on;bob;127.0.0.5;m5", "127.0.0.5");
    EXPECT_EQ(rowsOf(*core->kbmuser), (std::vector<Row>{{"127.0.0.5", "bob", 0, 1, "m5"}}));
    EXPECT_TRUE(core->kbmuser->FieldByName("count")->IsNull());
    ASSERT_TRUE(callsSettled());
    EXPECT_EQ(peers["127.0.0.5"].received(),
              std::vector<std::string>{"getanswer|10.0.0.1|10.0.0.1|02420a000001"})
        << "called back with the own identity";
    // Same machine id, new address and nickname, and the old address no longer answers: the row
    // follows once the answer call to the old address has failed.
    peers.at.erase("127.0.0.5");
    receive("on;bobby;127.0.0.9;m5", "127.0.0.9");
    ASSERT_TRUE(waitUntil([&] {
        return friends() == std::vector<Row>{{"127.0.0.9", "bobby", 0, 1, "m5"}};
    })) << ::testing::PrintToString(friends());
    EXPECT_EQ(ui->lines,
              (QStringList{"balloon: 消息提醒: bob已经上线了", "balloon: 消息提醒: bobby已经上线了"}));
}

// Bob said "off" and announces himself again; his own answer call to us (to an announcement of
// ours) comes while ours to him is under way and puts his row online without a word. That he is
// back is still told once, when our call has answered: it was news when his announcement came.
TEST_F(Messenger, AFriendBackAfterHisOffIsToldWhenHisAnswerCallCameMeanwhile) {
    Peers peers({"127.0.0.5"});
    fake.config.ports.peerPort = peers.port;
    create();
    core->Activated();
    receive("on;bob;127.0.0.5;m5", "127.0.0.5");
    ASSERT_TRUE(callsSettled());
    receive("off;bob;127.0.0.5;m5", "127.0.0.5");
    peers["127.0.0.5"].script("getanswer", {.delayMs = 300, .result = "", .exception = ""});
    ui->lines.clear();
    receiveOnly("on;bob;127.0.0.5;m5", "127.0.0.5");
    ASSERT_TRUE(core->AnswerCalls().Calling("127.0.0.5"));
    core->HandleQueuedAnswer({"", "bob", "127.0.0.5", "m5"});
    EXPECT_EQ(friends(), (std::vector<Row>{{"127.0.0.5", "bob", 0, 1, "m5"}}));
    ASSERT_TRUE(callsSettled());
    EXPECT_EQ(ui->lines.join('\n').toStdString(), "balloon: 消息提醒: bob已经上线了");
}

// Another host names bob's machine id from its own address, by an announcement or an answer call.
// The row moves only once a call to bob's old address has failed; an "off" from there (anyone can
// forge one) only puts that call first. While it answers, nothing of the row changes and no balloon
// shows.
TEST_F(Messenger, ARowMovesToANewAddressOnlyWhenItsOldAddressNoLongerAnswers) {
    struct Case {
        const char* name;
        bool saidOff;    // bob's "off" from his address came first
        bool byAnswer;   // the claim is an answer call, not an announcement
        bool oldAnswers; // bob's address answers its answer calls
        bool moves;
    } cases[] = {
        {"announcement, bob answers", false, false, true, false},
        {"answer call, bob answers", false, true, true, false},
        {"announcement, bob silent", false, false, false, true},
        {"answer call, bob silent", false, true, false, true},
        {"announcement after a forged off, bob answers", true, false, true, false},
        {"answer call after a forged off, bob answers", true, true, true, false},
        {"announcement after bob's off, bob silent", true, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Mallory's host answers; bob's answers his first call, and then as the case says.
        auto peers = std::make_unique<Peers>(std::vector<std::string>{"127.0.0.5", "127.0.0.9"});
        Peers* bob = peers.get();
        fake.config.ports.peerPort = peers->port;
        create();
        core->Activated();
        receive("on;bob;127.0.0.5;m5", "127.0.0.5");
        ASSERT_TRUE(callsSettled());
        if (!c.oldAnswers) {
            peers->at.erase("127.0.0.5");
            bob = nullptr;
        }
        if (c.saidOff)
            receive("off;bob;127.0.0.5;m5", "127.0.0.5");
        if (bob)
            (*bob)["127.0.0.5"].script(
                "getanswer",
                {.delayMs = 300, .result = "", .exception = ""}); // long enough to look meanwhile
        ui->lines.clear();
        const int bobStatus = c.saidOff ? 0 : 1;
        for (int i = 0; i < 2; ++i) { // a second claim while the first waits makes no second call
            if (c.byAnswer)
                core->HandleQueuedAnswer({"", "mallory", "127.0.0.9", "m5"});
            else
                receiveOnly("on;mallory;127.0.0.9;m5", "127.0.0.9");
        }
        EXPECT_EQ(friends(), (std::vector<Row>{{"127.0.0.5", "bob", 0, bobStatus, "m5"}}))
            << "unchanged while the call runs";
        ASSERT_TRUE(callsSettled());
        const Row want =
            c.moves ? Row{"127.0.0.9", "mallory", 0, 1, "m5"} : Row{"127.0.0.5", "bob", 0, bobStatus, "m5"};
        EXPECT_EQ(friends(), std::vector<Row>{want});
        if (bob) {
            EXPECT_EQ((*bob)["127.0.0.5"].calls().size(), 2u)
                << "the announcement's call, and one for the claims";
        }
        // The row's move is news; mallory's second claim, from where the row now is, is not.
        EXPECT_EQ(ui->lines.filter("mallory已经上线了").size(), c.moves ? 1 : 0);
        // Bob himself is credited as ever.
        receive("on;bob;127.0.0.5;m5", "127.0.0.5");
        if (!c.moves) {
            EXPECT_EQ(friends()[0].status, 1);
        }
        // Where bob's address failed, his announcement's call is made once its back-off is over.
        ASSERT_TRUE(callsSettled(TAnswerBackoff::kAnswerBackoff + 10s));
        core.reset();
    }
}

// The attack of a host at .6 on alice at .5, who answers her calls: its answer call naming alice's
// machine id, a forged "off" from her address, then the answer call again. Alice keeps her row, the
// host's texts in her name show nowhere, hers still show, and the friend list keeps her address.
TEST_F(Messenger, AForgedOffHandsAFriendsRowToNobody) {
    Peers alice({"127.0.0.5"});
    fake.config.ports.peerPort = alice.port;
    create();
    core->Activated();
    receive("on;alice;127.0.0.5;m5", "127.0.0.5");
    ASSERT_TRUE(callsSettled());
    const Row aliceRow{"127.0.0.5", "alice", 0, 1, "m5"};
    core->HandleQueuedAnswer({"", "alice", "127.0.0.6", "m5"});
    ASSERT_TRUE(callsSettled());
    EXPECT_EQ(friends(), std::vector<Row>{aliceRow});
    receive("off;alice;127.0.0.5;m5", "127.0.0.5"); // its source forged
    core->HandleQueuedAnswer({"", "alice", "127.0.0.6", "m5"});
    ASSERT_TRUE(callsSettled());
    EXPECT_EQ(friends(), (std::vector<Row>{{"127.0.0.5", "alice", 0, 0, "m5"}})) << "only offline";
    EXPECT_EQ(alice["127.0.0.5"].calls().size(), 3u) << "her announcement's call and one per claim";
    ui->lines.clear();
    core->HandleQueuedMessage({"from the host", "alice", "127.0.0.6", "m5"});
    EXPECT_TRUE(ui->lines.isEmpty()) << ui->lines.join('\n').toStdString();
    core->HandleQueuedMessage({"from alice", "alice", "127.0.0.5", "m5"});
    EXPECT_EQ(ui->lines, QStringList{"balloon: 消息提醒: alice向你发来信息!"});
    EXPECT_TRUE(memoText("m5").contains("from alice"));
    EXPECT_FALSE(memoText("m5").contains("from the host"));
    core->ExitWithoutQuestion();
    TMemoryTable saved;
    saved.LoadFromFile(fake.folder.file("friendlist.txt").toStdString());
    EXPECT_EQ(rowsOf(saved), (std::vector<Row>{{"127.0.0.5", "alice", 1, 0, "m5"}})) << "her text unread";
}

// Announcements from addresses nobody answers from (forged, or a host that is gone) make no row,
// show no balloon, make no friend and are not saved, however many come; the hosts that answer are
// listed past them. A row loaded from the file counts as a friend once its address has answered.
TEST_F(Messenger, ADatagramAloneMakesNoRowAndNothingOfItIsSaved) {
    Peers peers({"127.0.0.5", "127.0.0.6"}); // the only hosts that answer
    fake.config.ports.peerPort = peers.port;
    writeFriendList(fake.folder.file("friendlist.txt"),
                    {{"127.0.0.6", "amy", "0", "1", "m6"}, {"127.0.0.7", "gone", "0", "1", "m7"}});
    create();
    core->Activated();
    const TFriendAddresses& friendsNow = *core->store.FriendAddresses();
    EXPECT_EQ(friendsNow.Count(), 0u) << "loaded rows have not answered in this run";
    for (int i = 0; i < 300; ++i) { // fresh machine ids from 300 addresses
        const std::string ip = "127.0." + std::to_string(3 + i / 200) + "." + std::to_string(i % 200 + 1);
        receiveOnly("on;ghost" + std::to_string(i) + ";" + ip + ";g" + std::to_string(i), ip.c_str());
    }
    receiveOnly("on;gone;127.0.0.7;m7", "127.0.0.7"); // a loaded row's address, nobody there
    ASSERT_TRUE(callsSettled(30s));
    const std::vector<Row> loaded{{"127.0.0.6", "amy", 0, 0, "m6"}, {"127.0.0.7", "gone", 0, 0, "m7"}};
    EXPECT_EQ(friends(), loaded);
    EXPECT_TRUE(ui->lines.isEmpty()) << ui->lines.join('\n').toStdString();
    EXPECT_EQ(friendsNow.Count(), 0u);

    receive("on;bob;127.0.0.5;m5", "127.0.0.5");
    receive("on;amy;127.0.0.6;m6", "127.0.0.6");
    std::vector<Row> listed = loaded;
    listed[0].status = 1;
    listed.push_back({"127.0.0.5", "bob", 0, 1, "m5"});
    EXPECT_EQ(friends(), listed);
    EXPECT_EQ(ui->lines,
              (QStringList{"balloon: 消息提醒: bob已经上线了", "balloon: 消息提醒: amy已经上线了"}));
    EXPECT_TRUE(friendsNow.Has("127.0.0.5"));
    EXPECT_TRUE(friendsNow.Has("127.0.0.6"));
    EXPECT_FALSE(friendsNow.Has("127.0.0.7"));
    core->ExitWithoutQuestion();
    TMemoryTable saved;
    saved.LoadFromFile(fake.folder.file("friendlist.txt").toStdString());
    EXPECT_EQ(rowsOf(saved), listed);
}

// Hosts that accept answer calls and never answer hold the workers of calls to strangers; an
// announcement forged from alice's address under another machine id waits behind them and is dropped
// unmade, and just then another host names her machine id. No call made to her address failed: her
// row stays, with her texts, and the user is told once that two hosts claim her.
TEST_F(Messenger, AFriendsRowStaysWhenTheCallToHerAddressWasDroppedUnmade) {
    for (bool loaded : {false, true}) {
        SCOPED_TRACE(loaded ? "her row loaded from the file" : "her row made in this run");
        Peers peers({"127.0.0.5", "127.0.0.9"});
        fake.config.ports.peerPort = peers.port;
        std::vector<std::unique_ptr<SilentListener>> silent;
        for (int i = 1; i <= 4; ++i) {
            silent.push_back(
                std::make_unique<SilentListener>("127.0.2." + std::to_string(i), peers.port, 128, false));
            ASSERT_TRUE(silent.back()->ok());
        }
        QFile::remove(fake.folder.file("friendlist.txt"));
        if (loaded)
            writeFriendList(fake.folder.file("friendlist.txt"), {{"127.0.0.5", "alice", "0", "0", "m5"}});
        create();
        core->Activated();
        if (!loaded)
            receive("on;alice;127.0.0.5;m5", "127.0.0.5");
        ASSERT_EQ(core->store.AddressOf("m5"), "127.0.0.5");
        ui->lines.clear();
        for (int i = 1; i <= 3; ++i)
            receiveOnly("on;s;127.0.2." + std::to_string(i) + ";s" + std::to_string(i),
                        ("127.0.2." + std::to_string(i)).c_str());
        receiveOnly("on;alice;127.0.0.5;forged", "127.0.0.5");
        std::this_thread::sleep_for(TAnswerCalls::kMaxOtherWait + 500ms); // nothing handled meanwhile
        receiveOnly("on;s;127.0.2.4;s4", "127.0.2.4"); // finds the calls waiting past their bound
        core->HandleQueuedAnswer({"", "mallory", "127.0.0.9", "m5"});
        ASSERT_TRUE(callsSettled(15s));
        EXPECT_EQ(core->store.AddressOf("m5"), "127.0.0.5");
        EXPECT_EQ(ui->lines.filter("balloon: 消息提醒: 两台主机都自称是alice: 127.0.0.5 和 127.0.0.9").size(),
                  1)
            << ui->lines.join('\n').toStdString();
        EXPECT_TRUE(ui->lines.filter("mallory").isEmpty()) << ui->lines.join('\n').toStdString();
        const std::vector<Row> saved = herTextsShowThenSaved();
        const auto her = std::find_if(saved.begin(), saved.end(), [](const Row& r) { return r.mid == "m5"; });
        ASSERT_NE(her, saved.end());
        EXPECT_EQ(her->ip, "127.0.0.5");
        core.reset();
    }
}

// Alice restarts: her "off", a moment without her listener, and a host claims her machine id and
// answers, so her row moves there (a call made to her address failed). Back at her address, she has
// it back whichever way she answers, also when the run restarted meanwhile (the friend list keeps
// the address her row had before it moved); the user is told once that two hosts claim her, and the
// host's claims change nothing more.
TEST_F(Messenger, AFriendWhoRestartsGetsHerRowBackFromAHostThatClaimedIt) {
    enum class Back { ByHerAnswer, ByHerAnnouncement, AfterTheRunRestarted };
    const struct {
        const char* name;
        Back back;
    } cases[] = {
        {"her answer call", Back::ByHerAnswer},
        {"her announcement, within the back-off of the failed call", Back::ByHerAnnouncement},
        {"the run restarted, then her announcement", Back::AfterTheRunRestarted},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(fake.folder.file("friendlist.txt"));
        Peers peers({"127.0.0.5", "127.0.0.9"});
        fake.config.ports.peerPort = peers.port;
        create();
        core->Activated();
        receive("on;alice;127.0.0.5;m5", "127.0.0.5");
        receive("off;alice;127.0.0.5;m5", "127.0.0.5");
        peers.at.erase("127.0.0.5");
        core->HandleQueuedAnswer({"", "alice", "127.0.0.9", "m5"});
        ASSERT_TRUE(callsSettled());
        ASSERT_EQ(core->store.AddressOf("m5"), "127.0.0.9") << "a call made to her address failed";
        if (c.back == Back::AfterTheRunRestarted) {
            core->ExitWithoutQuestion();
            core.reset();
            create();
            core->Activated();
            EXPECT_EQ(core->store.AddressOf("m5"), "127.0.0.5")
                << "saved at the address it had before the move";
        }
        peers.at.emplace("127.0.0.5", std::make_unique<ScriptedPeer>("127.0.0.5", peers.port)); // she is back
        ui->lines.clear();
        switch (c.back) {
        case Back::ByHerAnswer:
            core->HandleQueuedAnswer({"", "alice", "127.0.0.5", "m5"});
            break;
        case Back::ByHerAnnouncement:
            receiveOnly("on;alice;127.0.0.5;m5", "127.0.0.5");
            break;
        case Back::AfterTheRunRestarted:
            receive("on;alice;127.0.0.5;m5", "127.0.0.5");
            core->HandleQueuedAnswer({"", "alice", "127.0.0.9", "m5"}); // the host claims her again
            break;
        }
        ASSERT_TRUE(callsSettled(std::chrono::milliseconds(TAnswerBackoff::kAnswerBackoff) + 5s));
        EXPECT_EQ(friends(), (std::vector<Row>{{"127.0.0.5", "alice", 0, 1, "m5"}}));
        const QString twoHosts = "balloon: 消息提醒: 两台主机都自称是alice: 127.0.0.5 和 127.0.0.9";
        EXPECT_EQ(ui->lines.filter(twoHosts).size(), 1) << ui->lines.join('\n').toStdString();
        core->HandleQueuedAnswer({"", "alice", "127.0.0.9", "m5"});
        receive("on;alice;127.0.0.9;m5", "127.0.0.9");
        ASSERT_TRUE(callsSettled());
        EXPECT_EQ(core->store.AddressOf("m5"), "127.0.0.5");
        EXPECT_EQ(ui->lines.filter("两台主机").size(), 1) << "told once";
        EXPECT_TRUE(core->store.Shows("m5", "127.0.0.5"));
        EXPECT_FALSE(core->store.Shows("m5", "127.0.0.9"));
        EXPECT_EQ(herTextsShowThenSaved(), (std::vector<Row>{{"127.0.0.5", "alice", 1, 1, "m5"}}))
            << "her text unread";
        core.reset();
    }
}

// A nickname is listed, saved, told and names its chat log as it is shown, whichever way it came; one
// saved by an older run is shown (and saved again) the same way.
TEST_F(Messenger, ANicknameIsListedSavedAndNamesItsChatLogAsItIsShown) {
    settings("savechatlog=1\n");
    writeFriendList(fake.folder.file("friendlist.txt"), {{"127.0.0.6", "amy\u202E\n", "0", "0", "m6"}});
    const std::string sent = "\u202Eadmin\ngpj.exe\u200B\xFF", shown = "admingpj.exe?";
    create();
    core->Activated();
    receive("on;" + sent + ";127.0.0.5;m5", "127.0.0.5");
    core->HandleQueuedAnswer({"",
                              "\xE2\x81\xA6"
                              "cat\xE2\x81\xA9",
                              "127.0.0.7", "m7"});
    core->HandleQueuedMessage({"hi", sent, "127.0.0.5", "m5"});
    EXPECT_EQ(friends(), (std::vector<Row>{{"127.0.0.6", "amy", 0, 0, "m6"},
                                           {"127.0.0.5", shown, 1, 1, "m5"},
                                           {"127.0.0.7", "cat", 0, 1, "m7"}}));
    EXPECT_EQ(ui->lines,
              (QStringList{QString::fromStdString("balloon: 消息提醒: " + shown + "已经上线了"),
                           QString::fromStdString("balloon: 消息提醒: " + shown + "向你发来信息!")}));
    core->ExitWithoutQuestion();
    EXPECT_EQ(QDir(fake.folder.file("chatlog")).entryList(QDir::Dirs | QDir::NoDotAndDotDot),
              QStringList{QString::fromStdString(shown)});
    TMemoryTable saved;
    saved.LoadFromFile(fake.folder.file("friendlist.txt").toStdString());
    EXPECT_EQ(rowsOf(saved), friends());
}

TEST_F(Messenger, OffAnnouncementMarksOnlyTheRowOfThatAddressOffline) {
    create();
    core->Activated();
    receive("on;bob;127.0.0.5;m5", "127.0.0.5");
    ui->lines.clear();
    receive("off;bob;127.0.0.6;m5", "127.0.0.6"); // another host claiming bob's machine id
    EXPECT_EQ(friends()[0].status, 1);
    receive("off;bob;127.0.0.5;m5", "127.0.0.5");
    EXPECT_EQ(friends()[0].status, 0);
    EXPECT_EQ(ui->lines, QStringList{"balloon: 消息提醒: bob已经下线了"})
        << "one balloon, from bob's address";
    receive("off;bob;127.0.0.5;m5", "127.0.0.5");
    EXPECT_EQ(ui->lines.size(), 1) << "nothing new";
}

// "X已经上线了" is news only: a friend that was offline or unknown, not one that was online at that
// address already, as every activation of its main window announces it again.
TEST_F(Messenger, OnlyAFriendThatWasNotOnlineIsToldComingOnline) {
    writeFriendList(fake.folder.file("friendlist.txt"), {{"127.0.0.6", "amy", "0", "1", "m6"}});
    create();
    core->Activated();
    for (int i = 0; i < 3; ++i) {
        receive("on;bob;127.0.0.5;m5", "127.0.0.5");
        receive("on;amy;127.0.0.6;m6", "127.0.0.6");
    }
    ASSERT_TRUE(callsSettled());
    EXPECT_EQ(ui->lines,
              (QStringList{"balloon: 消息提醒: bob已经上线了", "balloon: 消息提醒: amy已经上线了"}));
    receive("off;bob;127.0.0.5;m5", "127.0.0.5");
    receive("on;bob;127.0.0.5;m5", "127.0.0.5");
    // Answered by a friend it did not know: listed without a balloon, and its announcement is no news.
    core->HandleQueuedAnswer({"", "cat", "127.0.0.7", "m7"});
    receive("on;cat;127.0.0.7;m7", "127.0.0.7");
    ASSERT_TRUE(callsSettled());
    EXPECT_EQ(ui->lines,
              (QStringList{"balloon: 消息提醒: bob已经上线了", "balloon: 消息提醒: amy已经上线了",
                           "balloon: 消息提醒: bob已经下线了", "balloon: 消息提醒: bob已经上线了"}));
}

// A nickname learnt whole, from an answer call or a datagram of UTF-8, stays when a peer that sends
// 7-bit ASCII gives it with question marks; a new nickname is taken, and the balloon names the
// friend as it is listed.
TEST_F(Messenger, ANicknameLearntWholeIsNeverReplacedByItsAsciiForm) {
    create();
    core->Activated();
    receive("on;小明;127.0.0.5;m5", "127.0.0.5");
    EXPECT_EQ(rowsOf(*core->kbmuser), (std::vector<Row>{{"127.0.0.5", "小明", 0, 1, "m5"}}));
    receive("off;??;127.0.0.5;m5", "127.0.0.5");
    receive("on;??;127.0.0.5;m5", "127.0.0.5");
    core->HandleQueuedAnswer({"", "??", "127.0.0.5", "m5"});
    EXPECT_EQ(rowsOf(*core->kbmuser), (std::vector<Row>{{"127.0.0.5", "小明", 0, 1, "m5"}}));
    core->FindOrCreateConversation("m5");
    receive("on;??;127.0.0.5;m5", "127.0.0.5");
    EXPECT_EQ(core->vt_chatlist->FieldByName("cname")->AsString(), "小明");
    receive("on;xiaoming;127.0.0.5;m5", "127.0.0.5");
    EXPECT_EQ(rowsOf(*core->kbmuser), (std::vector<Row>{{"127.0.0.5", "xiaoming", 0, 1, "m5"}}));
    ASSERT_TRUE(callsSettled());
    EXPECT_EQ(ui->lines,
              (QStringList{"balloon: 消息提醒: 小明已经上线了", "balloon: 消息提醒: 小明已经下线了",
                           "balloon: 消息提醒: 小明已经上线了"}));
}

TEST_F(Messenger, DroppedDatagramsChangeNothingAndCallNoPeer) {
    Peers peers({"127.0.0.5"});
    fake.config.ports.peerPort = peers.port;
    create();
    core->Activated();
    struct Case {
        const char* name;
        std::string text;
        const char* from;
    } cases[] = {
        {"Short", "on;bob;127.0.0.5", "127.0.0.5"},
        {"Empty", "", "127.0.0.5"},
        {"OwnAddress", "on;me;10.0.0.1;m1", "10.0.0.1"},
        {"Capitals", "ON;bob;127.0.0.5;m5", "127.0.0.5"},
        {"AddressNotTheSource", "on;bob;127.0.0.5;m5", "127.0.0.66"},
        {"AddressWithPortAndPath", "on;bob;127.0.0.5:22/x?;m5", "127.0.0.5"},
        {"HostName", "on;bob;evil.example;m5", "127.0.0.5"},
        {"EmptyMachineId", "on;bob;127.0.0.5;", "127.0.0.5"},
        {"LongMachineId", "on;bob;127.0.0.5;" + std::string(41, 'a'), "127.0.0.5"},
    };
    for (auto& c : cases)
        receive(c.text, c.from);
    EXPECT_EQ(core->AnswerCalls().Pending(), 0u);
    waitUntil([] { return false; }, 200ms);
    EXPECT_TRUE(peers["127.0.0.5"].calls().empty());
    EXPECT_TRUE(friends().empty());
    EXPECT_TRUE(ui->lines.isEmpty()) << ui->lines.join('\n').toStdString();
}

TEST_F(Messenger, DatagramsArriveThroughTheSocket) {
    create();
    QUdpSocket other;
    ASSERT_TRUE(other.bind(QHostAddress("127.0.0.3"), 0));
    other.writeDatagram(QByteArray("on;amy;127.0.0.3;m3"), QHostAddress("127.0.0.2"), listener.localPort());
    ASSERT_TRUE(waitUntil([&] { return core->kbmuser->Active() && core->kbmuser->RecordCount() == 1; }));
    EXPECT_EQ(friends(), (std::vector<Row>{{"127.0.0.3", "amy", 0, 1, "m3"}}));
}

TEST_F(Messenger, RefreshEmptiesOrMarksOfflineThenAnnounces) {
    create();
    core->Activated();
    receive("on;bob;127.0.0.5;m5", "127.0.0.5");
    sent();
    ui->answers = {false};
    core->Refresh();
    EXPECT_EQ(friends(), (std::vector<Row>{{"127.0.0.5", "bob", 0, 0, "m5"}}));
    EXPECT_EQ(sent(), QStringList{"on;10.0.0.1;10.0.0.1;02420a000001"});
    ui->answers = {true};
    core->Refresh();
    EXPECT_TRUE(friends().empty());
    EXPECT_EQ(ui->lines.filter("ask:"),
              (QStringList{"ask: 提示: 是否清空好友名单?", "ask: 提示: 是否清空好友名单?"}));
    // Neither answer (Escape, the box's close button): nothing happens.
    receive("on;bob;127.0.0.5;m5", "127.0.0.5");
    sent();
    ui->answers = {TAnswer::Cancel};
    core->Refresh();
    EXPECT_EQ(friends(), (std::vector<Row>{{"127.0.0.5", "bob", 0, 1, "m5"}}));
    EXPECT_TRUE(sent().isEmpty());
}

TEST_F(Messenger, TheCurrentFriendIsOpenedWithItsCountClearedOrDeleted) {
    create();
    core->Activated();
    EXPECT_EQ(core->OpenCurrentFriend(), std::nullopt);
    EXPECT_EQ(ui->lines, QStringList{"box: 没有在线好友"});
    LoopbackPresence::BobUnreadAmyOffline(*core);
    core->kbmuser->First();
    EXPECT_EQ(core->OpenCurrentFriend(), std::optional<std::string>("m5"));
    EXPECT_EQ(friends()[0].count, 0);
    core->FindOrCreateConversation("m5");
    core->kbmuser->First();
    core->DeleteCurrentFriend();
    EXPECT_EQ(friends(), (std::vector<Row>{{"127.0.0.6", "amy", 0, 0, "m6"}}));
    EXPECT_NE(core->Conversation("m5"), nullptr) << "the conversation stays";
}

// Each fresh machine id would be a new row, a call and a balloon: the friend table stops at its
// limits per address and in all, and past them a datagram does nothing at all.
TEST_F(Messenger, FreshMachineIdsGrowTheFriendListOnlyToItsLimits) {
    Peers peers({"127.0.0.5", "127.0.0.6", "127.0.0.7"});
    fake.config.ports.peerPort = peers.port;
    std::vector<std::vector<std::string>> listed;
    for (size_t i = 0; i + 1 < kMaxFriends - kMaxFriendsPerAddress; ++i)
        listed.push_back({"10.1." + std::to_string(i / 200) + "." + std::to_string(i % 200), "f", "", "0",
                          "f" + std::to_string(i)});
    writeFriendList(fake.folder.file("friendlist.txt"), listed);
    create();
    core->Activated();
    for (size_t i = 0; i < kMaxFriendsPerAddress + 5; ++i)
        receiveOnly("on;x;127.0.0.5;fresh" + std::to_string(i), "127.0.0.5");
    ASSERT_TRUE(callsSettled());
    EXPECT_EQ(core->kbmuser->RecordCount(), int64_t(listed.size() + kMaxFriendsPerAddress));
    EXPECT_EQ(ui->lines.size(), int(kMaxFriendsPerAddress));
    // An answer counts the same way; a known friend still updates its row.
    core->HandleQueuedAnswer({"", "x", "127.0.0.5", "another"});
    core->HandleQueuedAnswer({"", "renamed", "127.0.0.5", "fresh0"});
    EXPECT_EQ(VarToStr(core->kbmuser->Lookup("mid", Variant("fresh0"), "cname")), "renamed");
    // The table's last row goes to another address; then nobody new gets in.
    receive("on;y;127.0.0.6;last", "127.0.0.6");
    receive("on;z;127.0.0.7;late", "127.0.0.7");
    core->HandleQueuedAnswer({"", "z", "127.0.0.7", "late"});
    EXPECT_EQ(core->kbmuser->RecordCount(), int64_t(kMaxFriends));
    EXPECT_TRUE(core->kbmuser->Lookup("mid", Variant("late"), "cname").IsNull());
    // Each listed address was called back (once: its call was under way for the rest); the address
    // past the table's limit never.
    ASSERT_TRUE(callsSettled());
    EXPECT_EQ(peers["127.0.0.5"].calls(), std::vector<std::string>{"getanswer"});
    EXPECT_EQ(peers["127.0.0.6"].calls(), std::vector<std::string>{"getanswer"});
    EXPECT_TRUE(peers["127.0.0.7"].calls().empty());
}

// A flood is handled a few datagrams per turn of the event loop (answer calls are only queued
// there): an event queued meanwhile runs before the flood is through.
TEST_F(Messenger, ADatagramFloodLetsQueuedEventsRunMeanwhile) {
    struct Case {
        const char* name;
        std::string datagram;
        int mostBeforeTheEvent;
    } cases[] = {
        {"Offline", "off;amy;127.0.0.3;m3", kDatagramsPerTurn},
        {"OnlineAndAnswered", "on;amy;127.0.0.3;m3", kDatagramsPerTurn},
    };
    constexpr int kFlood = 200;
    for (const auto& c : cases) {
        create();
        core->IdUDPServer1->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 1 << 20);
        int handled = 0, handledWhenTheEventRan = -1;
        onHandled = [&](const PresenceDatagram&) {
            if (handled++ == 0)
                QMetaObject::invokeMethod(
                    qApp, [&] { handledWhenTheEventRan = handled; }, Qt::QueuedConnection);
        };
        QUdpSocket flooder;
        ASSERT_TRUE(flooder.bind(QHostAddress("127.0.0.3"), 0));
        for (int i = 0; i < kFlood; ++i)
            flooder.writeDatagram(QByteArray::fromStdString(c.datagram), QHostAddress("127.0.0.2"),
                                  listener.localPort());
        EXPECT_TRUE(waitUntil([&] { return handled == kFlood; })) << c.name << ": " << handled;
        EXPECT_GE(handledWhenTheEventRan, 1) << c.name;
        EXPECT_LE(handledWhenTheEventRan, c.mostBeforeTheEvent) << c.name;
        onHandled = nullptr;
        ui->lines.clear();
        core.reset();
    }
}

// However many datagrams arrive at once, and whatever they hold, every one is read: afterwards a
// fresh announcement is still handled within a second. During a long burst a queued event runs.
TEST_F(Messenger, ABurstOfDatagramsNeverLeavesPresenceDeaf) {
    const std::string valid = "on;amy;127.0.0.3;m3";
    struct Case {
        const char* name;
        std::string datagram;
        int count;
    } cases[] = {
        {"SixteenRefused", "junk", 16},
        {"SeventeenRefused", "junk", 17},
        {"SeventeenLarge", std::string(3000, 'x'), 17},
        {"TwoHundredMidsize", std::string(1400, 'x'), 200},
        {"ThousandRefused", "off;amy;127.0.0.9;m3", 1000},
        {"SixteenValid", valid, 16},
        {"SeventeenValid", valid, 17},
        {"ThousandValid", valid, 1000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        create();
        core->IdUDPServer1->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 1 << 20);
        bool eventRan = false, lateHandled = false;
        int handled = 0;
        onHandled = [&](const PresenceDatagram& d) {
            if (d.nickname == "zed")
                lateHandled = true;
            else if (handled++ == 0)
                QMetaObject::invokeMethod(
                    qApp, [&] { eventRan = true; }, Qt::QueuedConnection);
        };
        QUdpSocket flooder, late;
        ASSERT_TRUE(flooder.bind(QHostAddress("127.0.0.3"), 0));
        ASSERT_TRUE(late.bind(QHostAddress("127.0.0.4"), 0));
        for (int i = 0; i < c.count; ++i)
            flooder.writeDatagram(QByteArray::fromStdString(c.datagram), QHostAddress("127.0.0.2"),
                                  listener.localPort());
        // Whatever the burst left is read and handled first: the late one alone is timed.
        waitUntil(
            [&] { return !core->IdUDPServer1->hasPendingDatagrams() && core->presence->Waiting() == 0; },
            std::chrono::seconds(10));
        late.writeDatagram(QByteArray("on;zed;127.0.0.4;m4"), QHostAddress("127.0.0.2"),
                           listener.localPort());
        EXPECT_TRUE(waitUntil([&] { return lateHandled; }, std::chrono::seconds(1))) << handled;
        if (c.datagram == valid) {
            EXPECT_TRUE(eventRan);
            if (c.count <= 17) {
                EXPECT_EQ(handled, c.count);
            }
        }
        onHandled = nullptr;
        core.reset();
    }
}

// More datagrams than the queue holds arrive before many are handled: the oldest waiting ones are
// dropped and counted, and the newest is still handled.
TEST_F(Messenger, AFullPresenceQueueDropsItsOldestAndKeepsTheNewest) {
    create();
    // Room in the kernel for the whole burst, past the system's usual cap (root only).
    const int room = 32 << 20;
    if (::setsockopt(int(core->IdUDPServer1->socketDescriptor()), SOL_SOCKET, SO_RCVBUFFORCE, &room,
                     sizeof room) != 0)
        GTEST_SKIP() << "no receive buffer large enough for the burst";
    constexpr int kBurst = 3 * int(TPresenceSocket::kMaxWaitingDatagrams);
    QUdpSocket flooder;
    ASSERT_TRUE(flooder.bind(QHostAddress("127.0.0.3"), 0));
    for (int i = 0; i < kBurst; ++i)
        ASSERT_GT(flooder.writeDatagram(QByteArray("off;n") + QByteArray::number(i) + ";127.0.0.3;m3",
                                        QHostAddress("127.0.0.2"), listener.localPort()),
                  0);
    // The socket's reader takes the whole burst before the GUI thread, held here, handles any.
    const auto readUntil = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while ((core->presence->Waiting() + core->presence->Dropped() < uint64_t(kBurst) ||
            core->presence->Waiting() > TPresenceSocket::kMaxWaitingDatagrams) && // some read, not queued
           std::chrono::steady_clock::now() < readUntil)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(core->presence->Waiting(), TPresenceSocket::kMaxWaitingDatagrams);
    ASSERT_TRUE(waitUntil(
        [&] { return !core->IdUDPServer1->hasPendingDatagrams() && core->presence->Waiting() == 0; },
        std::chrono::seconds(20)));
    EXPECT_GT(core->presence->Dropped(), 0u);
    EXPECT_EQ(uint64_t(handled.size()) + core->presence->Dropped(), uint64_t(kBurst));
    ASSERT_FALSE(handled.empty());
    EXPECT_EQ(handled.back().nickname, "n" + std::to_string(kBurst - 1));
}

// Each announcement is answered, and the next one arrives a few milliseconds after the answer call
// reached its peer: the socket keeps being read, and a fresh announcement is handled at the end.
TEST_F(Messenger, AnnouncementsJustAfterEachAnswerCallAreAllHandled) {
    // Four hosts take turns, so that each announcement finds the last call to its host over.
    const std::vector<std::string> hosts = {"127.0.0.3", "127.0.0.4", "127.0.0.5", "127.0.0.6"};
    std::vector<std::string> answering = hosts;
    answering.push_back("127.0.0.8"); // the late one
    Peers peers(answering);
    fake.config.ports.peerPort = peers.port;
    create();
    const QHostAddress to("127.0.0.2");
    const quint16 port = listener.localPort();
    constexpr int kRounds = 20;
    std::atomic<int> calls{0};
    std::vector<std::thread> senders;
    std::mutex sendersLock;
    auto announceFrom = [to, port](const std::string& host) {
        QUdpSocket s;
        s.bind(QHostAddress(QString::fromStdString(host)), 0);
        s.writeDatagram(
            QByteArray::fromStdString("on;h" + host.substr(8) + ";" + host + ";m" + host.substr(8)), to,
            port);
    };
    for (const std::string& host : hosts)
        peers[host].onCall = [&](const std::string&) {
            const int n = ++calls;
            if (n >= kRounds)
                return;
            std::lock_guard l(sendersLock);
            senders.emplace_back([&, next = hosts[size_t(n) % hosts.size()]] {
                std::this_thread::sleep_for(std::chrono::milliseconds(3));
                announceFrom(next);
            });
        };
    announceFrom(hosts[0]);
    EXPECT_TRUE(waitUntil([&] { return calls == kRounds; }, std::chrono::seconds(10))) << calls;
    {
        std::lock_guard l(sendersLock);
        for (auto& t : senders)
            t.join();
    }
    QUdpSocket late;
    ASSERT_TRUE(late.bind(QHostAddress("127.0.0.8"), 0));
    late.writeDatagram(QByteArray("on;zed;127.0.0.8;m8"), to, port);
    EXPECT_TRUE(waitUntil([&] { return ui->lines.contains("balloon: 消息提醒: zed已经上线了"); },
                          std::chrono::seconds(1)));
    ASSERT_TRUE(callsSettled());
    for (const std::string& host : hosts)
        peers[host].onCall = nullptr;
}

// ---- Conversations and what arrives ------------------------------------------------------

TEST_F(Messenger, ConversationRowsFollowThePeer) {
    create();
    core->Activated();
    receive("on;bob;127.0.0.5;m5", "127.0.0.5");
    std::vector<TConversation*> made;
    QObject::connect(core.get(), &TMessenger::conversationMade, [&](TConversation* c) { made.push_back(c); });
    EXPECT_EQ(core->FindOrCreateConversation("nobody"), nullptr);
    TConversation* c = core->FindOrCreateConversation("m5");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(core->FindOrCreateConversation("m5"), c);
    EXPECT_EQ(made, std::vector<TConversation*>{c}) << "its window is made once";
    EXPECT_EQ(std::make_tuple(c->mid(), c->IPstr(), c->cname(), c->peerstatus(), c->showstate()),
              std::make_tuple(std::string("m5"), std::string("127.0.0.5"), std::string("bob"),
                              TPeerStatus::Online, TShowState::New));
    EXPECT_EQ(core->vt_chatlist->RecordCount(), 1);
    EXPECT_TRUE(core->vt_chatlist->FieldByName("status")->IsNull());

    receive("off;bob;127.0.0.5;m5", "127.0.0.5");
    EXPECT_EQ(core->vt_chatlist->FieldByName("status")->AsString(), "0");
    EXPECT_EQ(c->peerstatus(), TPeerStatus::Online); // an open conversation is not told
    c->SetOffline();
    receive("on;bob;127.0.0.5;m5", "127.0.0.5");
    EXPECT_EQ(core->vt_chatlist->FieldByName("status")->AsString(), "1");
    EXPECT_EQ(c->peerstatus(), TPeerStatus::Online);

    std::vector<std::string> closed;
    QObject::connect(core.get(), &TMessenger::conversationClosed,
                     [&](const std::string& mid) { closed.push_back(mid); });
    core->CloseConversation("m5");
    EXPECT_EQ(closed, std::vector<std::string>{"m5"});
    EXPECT_TRUE(core->Conversations().empty());
    EXPECT_EQ(core->vt_chatlist->RecordCount(), 0);
}

// What arrives: to which conversation it goes, whether it counts as unread and shows a balloon, by
// who sends it, from where, and whether its conversation has been shown.
TEST_F(Messenger, ArrivalsCountAndNotifyOnlyForTheirFriendWhileItsConversationIsUnseen) {
    QImage img(4, 4, QImage::Format_RGB32);
    img.fill(Qt::red);
    struct Arrival {
        bool picture;
        std::string cname, cip, cmid;
    };
    struct Case {
        const char* name;
        bool shown; // the conversation's window was shown before
        std::vector<Arrival> arrivals;
        int count;            // amy's unread count afterwards
        QStringList balloons; // what the user is told
        bool conversation;    // amy's conversation is open afterwards
    } cases[] = {
        {"TwoTextsUnseen",
         false,
         {{false, "amy", "127.0.0.5", "m5"}, {false, "amy", "127.0.0.5", "m5"}},
         2,
         {"balloon: 消息提醒: amy向你发来信息!", "balloon: 消息提醒: amy向你发来信息!"},
         true},
        {"APictureUnseen",
         false,
         {{true, "amy", "127.0.0.5", "m5"}},
         1,
         {"balloon: 消息提醒: amy向你发来图片!"},
         true},
        {"TextAndPictureSeen",
         true,
         {{false, "amy", "127.0.0.5", "m5"}, {true, "amy", "127.0.0.5", "m5"}},
         0,
         {},
         true},
        {"FromSomeoneWithoutARow",
         false,
         {{false, "stranger", "127.0.0.9", "m9"}, {true, "stranger", "127.0.0.9", "m9"}},
         0,
         {},
         false},
        {"NamingAFriendFromAnotherAddress",
         false,
         {{false, "amy", "127.0.0.6", "m5"}, {true, "amy", "127.0.0.6", "m5"}},
         0,
         {},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        create();
        addFriend("127.0.0.5", "amy", "m5");
        addFriend("127.0.0.6", "bob", "m6");
        if (c.shown)
            core->FindOrCreateConversation("m5")->SetOnScreen(true); // as its window's showing sets it
        for (const Arrival& a : c.arrivals) {
            if (a.picture)
                core->HandleQueuedPicture({img, a.cname, a.cip, a.cmid, {}, {}});
            else
                core->HandleQueuedMessage({"hello", a.cname, a.cip, a.cmid});
        }
        EXPECT_EQ(friends()[0].count, c.count);
        EXPECT_EQ(friends()[1], (Row{"127.0.0.6", "bob", 0, 1, "m6"}));
        EXPECT_EQ(ui->lines, c.balloons);
        EXPECT_EQ(core->Conversation("m5") != nullptr, c.conversation);
        EXPECT_EQ(core->Conversation("m9"), nullptr);
        EXPECT_EQ(core->Conversation("m6"), nullptr);
        ui->lines.clear();
        core.reset();
    }
}

TEST_F(Messenger, TextsGoIntoTheConversationInTheirOrder) {
    create();
    addFriend("127.0.0.5", "amy", "m5");
    core->HandleQueuedMessage({"第一条", "amy", "127.0.0.5", "m5"});
    core->HandleQueuedMessage({"second", "amy", "127.0.0.5", "m5"});
    EXPECT_EQ(core->Conversations().size(), 1u);
    EXPECT_EQ(memoText("m5"), "amy 2026-12-14 09:05:07\n  第一条\namy 2026-12-14 09:05:07\n  second\n");
}

// An open conversation whose row was deleted takes only what comes from its own address.
TEST_F(Messenger, AConversationWithoutARowTakesOnlyItsOwnAddress) {
    create();
    addFriend("127.0.0.5", "amy", "m5");
    core->FindOrCreateConversation("m5");
    core->kbmuser->First();
    core->kbmuser->Delete();
    core->HandleQueuedMessage({"forged", "amy", "127.0.0.6", "m5"});
    core->HandleQueuedMessage({"genuine", "amy", "127.0.0.5", "m5"});
    EXPECT_FALSE(memoText("m5").contains("forged"));
    EXPECT_TRUE(memoText("m5").contains("genuine"));
}

TEST_F(Messenger, APictureGoesUnderTheSendersNameFittedToTheConversationsWidth) {
    create();
    addFriend("127.0.0.5", "amy", "m5");
    QImage img(1500, 751, QImage::Format_RGB32);
    img.fill(Qt::green);
    core->HandleQueuedPicture({img, "amy", "127.0.0.5", "m5", "\xFF\xD8 as it came", "jpeg"});
    TConversation* c = core->Conversation("m5");
    ASSERT_NE(c, nullptr);
    const TKMemoDocument& lines = c->Contents().Document();
    ASSERT_EQ(lines.Paragraphs.size(), 2u);
    EXPECT_EQ(memoText("m5"), "amy>\n");
    const auto& shown = std::get<TKMemoImageBlock>(lines.Paragraphs[1].Blocks.at(0));
    EXPECT_EQ(std::make_pair(shown.Width, shown.Height), std::make_pair(1500, 751));
    EXPECT_EQ(shown.DisplayWidth, c->PictureWidth());
    EXPECT_EQ(shown.Format, TKMemoImageFormat::JPEG);
    EXPECT_EQ(shown.Data, "\xFF\xD8 as it came") << "the chat log keeps the picture as it came";
}

TEST_F(Messenger, AnAnswerListsTheCallerOnlineWithoutABalloon) {
    create();
    addFriend("127.0.0.5", "amy", "m5");
    core->HandleQueuedAnswer({"", "bob", "127.0.0.6", "m6"});
    EXPECT_EQ(friends(),
              (std::vector<Row>{{"127.0.0.5", "amy", 0, 1, "m5"}, {"127.0.0.6", "bob", 0, 1, "m6"}}));
    core->HandleQueuedAnswer({"", "amy2", "127.0.0.5", "m5"});
    EXPECT_EQ(friends()[0], (Row{"127.0.0.5", "amy2", 0, 1, "m5"}));
    EXPECT_TRUE(ui->lines.isEmpty());
}

// The whole road on one host: a call to the core's server ends in its conversation.
TEST_F(Messenger, ACallToTheServerEndsInTheConversation) {
    InitProgramUnits();
    create();
    ASSERT_TRUE(core->ServerActive());
    addFriend("127.0.0.1", "loop", "m1");
    TROBinMessage message;
    TROIndyHTTPChannel channel;
    channel.SetTargetURL("http://127.0.0.1:" + std::to_string(core->ServerPort()) + "/bin");
    EXPECT_EQ(CoROchat::Create(message, channel)->getmessage("over the wire", "loop", u"127.0.0.1", u"m1"),
              u"");
    EXPECT_EQ(CoROchat::Create(message, channel)->getanswer("loop", u"127.0.0.1", u"m1"), "");
    waitUntil([&] { return core->Conversation("m1") != nullptr; }, std::chrono::milliseconds(3000));
    EXPECT_TRUE(memoText("m1").contains("over the wire"));
    EXPECT_EQ(ui->lines, QStringList{"balloon: 消息提醒: loop向你发来信息!"});
}

// A text over the limit gets an exception reply and shows nothing; the next one gets through.
TEST_F(Messenger, AnOversizedTextGetsAnExceptionReplyAndShowsNothing) {
    InitProgramUnits();
    create();
    addFriend("127.0.0.1", "loop", "m1");
    TROBinMessage message;
    TROIndyHTTPChannel channel;
    channel.SetTargetURL("http://127.0.0.1:" + std::to_string(core->ServerPort()) + "/bin");
    channel.SetTimeout(20000);
    EXPECT_ANY_THROW(CoROchat::Create(message, channel)
                         ->getmessage(std::string(kMaxTextBytes + 1, 'x'), "loop", u"127.0.0.1", u"m1"));
    EXPECT_EQ(CoROchat::Create(message, channel)->getmessage("short", "loop", u"127.0.0.1", u"m1"), u"");
    waitUntil([&] { return core->Conversation("m1") != nullptr; }, std::chrono::milliseconds(3000));
    EXPECT_TRUE(memoText("m1").contains("short"));
    EXPECT_FALSE(memoText("m1").contains("xxxx"));
    EXPECT_EQ(ui->lines, QStringList{"balloon: 消息提醒: loop向你发来信息!"});
}

// Over the wire: a text or picture that is not shown (no friend of that machine id at the caller's
// address, and no open conversation there) gets a failure reply, never the OK result.
TEST_F(Messenger, ATextOrPictureThatIsNotShownGetsAFailureReply) {
    InitProgramUnits();
    create();
    addFriend("127.0.0.1", "loop", "m1");
    addFriend("127.0.0.5", "amy", "m5");
    addFriend("127.0.0.1", "left", "m2");
    core->FindOrCreateConversation("m2");
    ASSERT_TRUE(core->store.Choose("m2"));
    core->DeleteCurrentFriend(); // its conversation stays open
    TROBinMessage message;
    TROIndyHTTPChannel channel;
    channel.SetTargetURL("http://127.0.0.1:" + std::to_string(core->ServerPort()) + "/bin");
    const QByteArray jpeg = EncodedPicture(8, 8, "JPEG");
    const struct {
        const char* name;
        std::u16string mid;
        bool shown;
    } cases[] = {
        {"AFriendAtItsAddress", u"m1", true},
        {"AnOpenConversationWithoutItsRow", u"m2", true},
        {"AFriendsMachineIdFromAnotherAddress", u"m5", false},
        {"AMachineIdOfNobody", u"m9", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TROBinaryMemoryStream img(std::string_view(jpeg.constData(), size_t(jpeg.size())));
        auto text = [&] {
            return CoROchat::Create(message, channel)->getmessage(c.name, "x", u"127.0.0.1", c.mid);
        };
        auto picture = [&] {
            return CoROchat::Create(message, channel)
                ->sendimage(u"", &img, "x", u"127.0.0.1", UTF8Encode(c.mid));
        };
        if (c.shown) {
            EXPECT_EQ(text(), u"");
            EXPECT_EQ(picture(), u"");
        } else {
            EXPECT_THROW(text(), EROException);
            EXPECT_THROW(picture(), EROException);
        }
    }
    ASSERT_TRUE(waitUntil([&] {
        return memoText("m1").contains("AFriendAtItsAddress") &&
               memoText("m2").contains("AnOpenConversationWithoutItsRow");
    }));
    waitUntil([] { return false; }, 200ms);
    EXPECT_EQ(core->Conversation("m5"), nullptr);
    EXPECT_EQ(core->Conversation("m9"), nullptr);
    EXPECT_EQ(core->Conversations().size(), 2u);
}

// Two runs in one process keep apart: what is sent to one's server reaches its conversations only.
TEST_F(Messenger, TwoRunsInOneProcessKeepTheirCallsApart) {
    InitProgramUnits();
    create();
    FakeServices otherFake;
    TMessenger other(otherFake.Build());
    addFriend("127.0.0.1", "loop", "m1");
    TROBinMessage message;
    TROIndyHTTPChannel channel;
    channel.SetTargetURL("http://127.0.0.1:" + std::to_string(other.ServerPort()) + "/bin");
    EXPECT_EQ(CoROchat::Create(message, channel)->getanswer("loop", u"127.0.0.1", u"m1"), "");
    ASSERT_TRUE(waitUntil([&] { return other.kbmuser->Active() && other.kbmuser->RecordCount() == 1; }));
    EXPECT_EQ(rowsOf(*other.kbmuser), (std::vector<Row>{{"127.0.0.1", "loop", 0, 1, "m1"}}));
    EXPECT_EQ(friends(), (std::vector<Row>{{"127.0.0.1", "loop", 0, 1, "m1"}}))
        << "this run's own row, unchanged";
}

// ---- The exit ----------------------------------------------------------------------------

TEST_F(Messenger, ExitSaysOffSavesTheListAndAsksAboutChatLogs) {
    settings("savechatlog=0\n");
    create();
    core->Activated();
    receive("on;bob;127.0.0.5;m5", "127.0.0.5");
    sent();
    ui->lines.clear();
    ui->answers = {false};
    core->Exit();
    EXPECT_EQ(sent(), QStringList{"off;10.0.0.1;10.0.0.1;02420a000001"});
    EXPECT_EQ(ui->lines, QStringList{"ask: 提示: 是否保存会话记录?"});
    EXPECT_EQ(ui->buttons, "保存/放弃*");
    EXPECT_EQ(std::make_pair(leaving, ended), std::make_pair(1, 1));
    TMemoryTable saved;
    saved.LoadFromFile(fake.folder.file("friendlist.txt").toStdString());
    EXPECT_EQ(rowsOf(saved), (std::vector<Row>{{"127.0.0.5", "bob", 0, 1, "m5"}}));
}

// Neither answer to the exit's question (Escape, the box's close button): nothing is said, saved or
// ended, and the next exit asks again. A termination while the question is open withdraws it: the
// exit goes on as after "放弃".
TEST_F(Messenger, AnExitCancelledAtItsQuestionDoesNotHappen) {
    settings("savechatlog=0\n");
    create();
    core->Activated();
    sent();
    ui->answers = {TAnswer::Cancel};
    core->Exit();
    EXPECT_TRUE(sent().isEmpty());
    EXPECT_FALSE(QFile::exists(fake.folder.file("friendlist.txt")));
    EXPECT_EQ(std::make_pair(leaving, ended), std::make_pair(0, 0));
    ui->answers = {TAnswer::Cancel};
    ui->onQuestion = [&] { core->ExitWithoutQuestion(); };
    core->Exit();
    EXPECT_EQ(ui->lines.filter("ask:").size(), 2);
    EXPECT_EQ(sent(), QStringList{"off;10.0.0.1;10.0.0.1;02420a000001"});
    EXPECT_TRUE(QFile::exists(fake.folder.file("friendlist.txt")));
    EXPECT_EQ(ended, 1);
    EXPECT_FALSE(QDir(fake.folder.file("chatlog")).exists());
}

// The exit reads automatic saving from the settings file by the settings' rule: on exactly when the
// value begins with "1"; a missing or empty value is on. Asked or automatic, every open
// conversation's log is saved; "放弃" saves none.
TEST_F(Messenger, ExitSavesTheChatLogsWhenTheSettingBeginsWithOneOrTheUserSaysSo) {
    const struct {
        const char* line;
        bool asks;
        bool answer; // to the question
        bool saves;
    } cases[] = {
        {"savechatlog=10\n", false, false, true},
        {"savechatlog=1\n", false, false, true},
        {"savechatlog=true\n", true, false, false},
        {"savechatlog=0\n", true, false, false},
        {"savechatlog=0\n", true, true, true},
        {"savechatlog=\n", false, false, true},
        {"", false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        QDir(fake.folder.file("chatlog")).removeRecursively();
        settings(QByteArray("myname=bob\n") + c.line);
        create();
        addFriend("127.0.0.5", "amy", "m5");
        addFriend("127.0.0.6", "ben", "m6");
        core->HandleQueuedMessage({"hi", "amy", "127.0.0.5", "m5"});
        core->FindOrCreateConversation("m6");
        ui->lines.clear();
        ui->answers = {c.answer};
        core->Exit();
        EXPECT_EQ(ui->lines.contains("ask: 提示: 是否保存会话记录?"), c.asks);
        EXPECT_EQ(ended, 1);
        EXPECT_TRUE(QFile::exists(fake.folder.file("friendlist.txt")));
        const QStringList logs =
            QDir(fake.folder.file("chatlog")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        EXPECT_EQ(logs, c.saves ? QStringList({"amy", "ben"}) : QStringList());
        core.reset();
        ended = 0;
    }
}

TEST_F(Messenger, TerminationExitsWithoutTheQuestion) {
    settings("savechatlog=0\n");
    create();
    core->ExitWithoutQuestion();
    EXPECT_TRUE(ui->lines.isEmpty());
    EXPECT_EQ(ended, 1);
    EXPECT_TRUE(QFile::exists(fake.folder.file("friendlist.txt")));
    // A second request during the exit only hides the windows again.
    core->ExitWithoutQuestion();
    EXPECT_EQ(std::make_pair(leaving, ended), std::make_pair(2, 1));
}

// The exit command shows the failure in a box. A signal's exit shows none: the failure is logged
// and noted, and the next start shows the note (once).
TEST_F(Messenger, FailedSaveAtExitIsReportedAndTheProgramStillEnds) {
    for (bool asked : {true, false}) {
        SCOPED_TRACE(asked);
        fake.programFolder = fake.folder.path() + (asked ? "asked/" : "signal/");
        ASSERT_TRUE(QDir().mkpath(fake.programFolder));
        create();
        ASSERT_TRUE(QDir().mkpath(fake.programFolder + "friendlist.txt/in-the-way")); // the rename fails
        ui->lines.clear();
        if (asked)
            core->Exit();
        else
            core->ExitWithoutQuestion();
        EXPECT_EQ(ui->lines.filter(QRegularExpression("^box: ")).size(), asked ? 1 : 0);
        EXPECT_EQ(ended, 1);
        core.reset();
        ended = 0;
        create();
        ui->lines.clear();
        core->ShowExitFailures();
        core->ShowExitFailures();
        if (asked) {
            EXPECT_TRUE(ui->lines.isEmpty()) << ui->lines.join('\n').toStdString();
        } else {
            ASSERT_EQ(ui->lines.size(), 1);
            EXPECT_TRUE(ui->lines[0].startsWith("box: 上次退出时未能保存:\nfriendlist.txt: "))
                << ui->lines[0].toStdString();
        }
        core.reset();
    }
}

// A signal's exit saves the friend list, then the chat logs smallest first while its time lasts: the
// log the time runs out on, in the middle of its write, is absent, not cut, and each log left is
// named in the log and in the note for the next start.
TEST_F(Messenger, ASignalsExitSavesTheSmallestLogsFirstWithinItsTime) {
    settings("savechatlog=1\n");
    const QString bigLogs = fake.folder.file("chatlog/big/");
    AppServices s = fake.Build();
    auto timeUp = std::make_shared<bool>(false);
    s.world.clock = [this, bigLogs, timeUp] {
        // The time is up once the big log's first piece is written, and stays up after its file has
        // gone: the logs after it are not saved.
        for (const QFileInfo& f : QDir(bigLogs).entryInfoList(QDir::Files | QDir::Hidden))
            *timeUp = *timeUp || f.size() > 0;
        return *timeUp ? fake.now.addSecs(3600) : fake.now;
    };
    create(s);
    addFriend("127.0.0.5", "big", "m5");
    addFriend("127.0.0.6", "amy", "m6");
    addFriend("127.0.0.7", "ben", "m7");
    core->FindOrCreateConversation("m5")->ShowPeerMessage(std::string(size_t(12) << 20, 'x'));
    core->FindOrCreateConversation("m6")->ShowPeerMessage("hello amy");
    core->FindOrCreateConversation("m7")->ShowPeerMessage("hello ben");
    LoggedLines log;
    core->ExitWithoutQuestion();
    EXPECT_EQ(ended, 1);
    EXPECT_TRUE(QFile::exists(fake.folder.file("friendlist.txt")));
    for (const char* name : {"amy", "ben"}) {
        const QFileInfoList logs = QDir(fake.folder.file(QString("chatlog/") + name)).entryInfoList(QDir::Files);
        ASSERT_EQ(logs.size(), 1) << name;
        QFile f(logs[0].absoluteFilePath());
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray rtf = f.readAll();
        EXPECT_TRUE(rtf.contains(QByteArray("hello ") + name) && rtf.trimmed().endsWith('}')) << name;
    }
    EXPECT_TRUE(QDir(bigLogs).entryList(QDir::Files | QDir::Hidden).isEmpty())
        << QDir(bigLogs).entryList(QDir::Files | QDir::Hidden).join(' ').toStdString();
    EXPECT_EQ(log.with("at exit: 会话记录 big: not saved: the exit's 5000 ms were over").size(), 1)
        << log.lines().join('\n').toStdString();
    EXPECT_EQ(log.with("not saved").size(), 1) << log.lines().join('\n').toStdString();
    EXPECT_TRUE(TakeExitFailures(fake.folder.path()).contains("会话记录 big: not saved"));
}

// With every conversation at its bound and the total of all of them full, a signal's exit still
// ends within its time (and one log's write); every log is complete or absent.
TEST_F(Messenger, ASignalsExitWithEveryConversationFullEndsInItsTime) {
    settings("savechatlog=1\n");
    create();
    const std::string paragraph(size_t(1) << 20, 'x');
    const int64_t perConversation = fake.config.conversationBytes;
    const int64_t conversations = fake.config.allConversationsBytes / perConversation;
    for (int64_t i = 0; i < conversations; ++i) {
        const std::string mid = "m" + std::to_string(i);
        addFriend("127.0.1." + std::to_string(i / 16 + 1), "f" + std::to_string(i), mid);
        TConversation* c = core->FindOrCreateConversation(mid);
        while (c->Contents().HeldBytes() + int64_t(paragraph.size()) + 8192 < perConversation)
            c->ShowPeerMessage(paragraph);
    }
    LoggedLines log;
    const auto start = std::chrono::steady_clock::now();
    core->ExitWithoutQuestion();
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    int saved = 0;
    QDirIterator it(fake.folder.file("chatlog"), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo f(it.next());
        EXPECT_TRUE(f.fileName().endsWith(".rtf")) << f.filePath().toStdString();
        QFile file(f.filePath());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        file.seek(file.size() - 4);
        EXPECT_TRUE(file.readAll().contains('}')) << f.filePath().toStdString();
        ++saved;
    }
    const int unsaved = log.with("not saved: the exit's").size();
    std::printf("[ measured ] a signal's exit with %lld conversations of %lld MiB: %lld ms, %d logs saved, "
                "%d left\n",
                (long long)conversations, (long long)(perConversation >> 20), (long long)ms, saved, unsaved);
    EXPECT_EQ(saved + unsaved, conversations);
    EXPECT_LT(ms, 10 * fake.config.signalExitSaveMs);
    EXPECT_EQ(ended, 1);
}

// A signal's exit whose time runs out as a large log is being made leaves that log there and then,
// absent: it does not first make the whole of it, which takes seconds for a full conversation.
TEST_F(Messenger, ASignalsExitWhoseTimeRunsOutInALargeLogLeavesItAtOnce) {
    settings("savechatlog=1\n");
    const QString friendList = fake.folder.file("friendlist.txt");
    AppServices s = fake.Build();
    auto asked = std::make_shared<int>(0);
    s.world.clock = [this, friendList, asked] {
        // Once the friend list is saved, the log's own question before it begins is answered in
        // time, and every later one is past the time.
        return QFile::exists(friendList) && ++*asked > 1 ? fake.now.addSecs(3600) : fake.now;
    };
    create(s);
    addFriend("127.0.0.5", "big", "m5");
    TConversation* c = core->FindOrCreateConversation("m5");
    const std::string paragraph(size_t(1) << 20, 'x');
    for (int i = 0; i < 48; ++i)
        c->ShowPeerMessage(paragraph);
    auto start = std::chrono::steady_clock::now();
    const size_t whole = c->Contents().ToRTF().size();
    const auto making = std::chrono::steady_clock::now() - start;
    ASSERT_GT(whole, paragraph.size() * 48);

    LoggedLines log;
    start = std::chrono::steady_clock::now();
    core->ExitWithoutQuestion();
    const auto exit = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(ended, 1);
    EXPECT_GT(*asked, 1) << "the time ran out in the log";
    EXPECT_TRUE(QDir(fake.folder.file("chatlog/big")).entryList(QDir::Files | QDir::Hidden).isEmpty());
    EXPECT_EQ(log.with("at exit: 会话记录 big: not saved: the exit's 5000 ms were over").size(), 1)
        << log.lines().join('\n').toStdString();
    using ms = std::chrono::milliseconds;
    EXPECT_LT(exit, making / 4) << "exit " << std::chrono::duration_cast<ms>(exit).count()
                                << " ms, making the log " << std::chrono::duration_cast<ms>(making).count()
                                << " ms";
}

TEST_F(Messenger, ReceivedFilesFolderOpensInPeonyOrIsLeftToTheCaller) {
    create();
    const QString dir = fake.folder.path() + "receivedfiles/";
    EXPECT_EQ(core->OpenReceivedFiles(), QString());
    EXPECT_TRUE(QDir(dir).exists());
    EXPECT_EQ(fake.launcher->calls, QStringList{"peony " + dir});
    fake.launcher->works = false;
    EXPECT_EQ(core->OpenReceivedFiles(), dir);
}
