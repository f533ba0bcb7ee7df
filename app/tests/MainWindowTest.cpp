#include "AppServices.h"
#include "ChatHandOver.h"
#include "ExitFailures.h"
#include "FriendListFile.h"
#include "MemoryTable.h"
#include "PresenceSocket.h"
#include "RecorderUi.h"
#include "TableModel.h"
#include "TestSupport.h"
#include "Unit1.h"
#include "ufile.h"
#include "uhelp.h"
#include "umessage.h"
#include "uset.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QNetworkDatagram>
#include <QPushButton>
#include <QRegularExpression>
#include <QSystemTrayIcon>
#include <QTableView>
#include <QTimer>
#include <QUdpSocket>

#include <atomic>
#include <map>
#include <set>
#include <thread>

#include <sys/socket.h>

using namespace testsupport;

namespace {

const std::string kIfconfig = "eth0: flags=4163<UP,BROADCAST,RUNNING,MULTICAST>  mtu 1500\n"
                              "        inet 10.0.0.1  netmask 255.255.255.0  broadcast 10.0.0.255\n"
                              "        ether 02:42:0a:00:00:01  txqueuelen 0  (Ethernet)\n";

class FakeNet : public NetEnv {
  public:
    std::string ip = "10.0.0.1";
    std::optional<std::string> ifconfig = kIfconfig;
    std::string LocalAddress() override { return ip; }
    std::optional<std::string> IfconfigOutput() override { return ifconfig; }
};

using Row = FriendRow;

class MainWindowTest : public ::testing::Test {
  protected:
    TempProgramFolder folder;
    std::shared_ptr<RecorderUi> ui = std::make_shared<RecorderUi>();
    std::shared_ptr<FakeNet> net = std::make_shared<FakeNet>();
    std::shared_ptr<FakeLauncher> launcher = std::make_shared<FakeLauncher>();
    QUdpSocket peer; // receives what the window broadcasts
    std::unique_ptr<TForm1> form;
    std::vector<std::string> answered; // peers get_answer was called for
    std::set<std::string> silent;      // peers whose get_answer fails
    bool terminated = false;
    bool autoSave = false;

    void SetUp() override { ASSERT_TRUE(peer.bind(QHostAddress("127.0.0.1"), 0)); }

    void TearDown() override { form.reset(); }

    AppServices services() {
        AppServices s;
        s.ui = ui;
        s.net = net;
        s.launcher = launcher;
        s.clock = [] { return QDateTime(QDate(2026, 12, 14), QTime(9, 5, 7)); };
        s.programFolder = folder.path();
        s.ports.presencePort = peer.localPort();
        s.ports.bindAddress = QHostAddress("127.0.0.2"); // the window's own socket, apart from the peer's
        s.ports.broadcast = QHostAddress("127.0.0.1");
        return s;
    }

    void create() {
        SetServices(services());
        TForm1::Hooks h;
        h.getAnswer = [this](const std::string& ip) {
            answered.push_back(ip);
            if (silent.count(ip))
                throw Exception("no answer");
        };
        h.autoSaveChatLog = [this] { return autoSave; };
        h.terminate = [this] { terminated = true; };
        form = std::make_unique<TForm1>(nullptr, h);
    }

    // Datagrams the window has sent so far.
    QStringList sent() {
        QStringList out;
        waitUntil([&] { return peer.hasPendingDatagrams(); }, std::chrono::milliseconds(300));
        while (peer.hasPendingDatagrams())
            out << QString::fromLatin1(peer.receiveDatagram().data());
        return out;
    }

    void receive(const std::string& text, const char* from) {
        form->IdUDPServer1UDPRead(QByteArray::fromStdString(text), QHostAddress(from));
    }
    // Two friends: bob online with 2 unread, amy offline.
    void bobUnreadAmyOffline() {
        receive("on;bob;10.0.0.5;m5", "10.0.0.5");
        receive("on;amy;10.0.0.6;m6", "10.0.0.6");
        receive("off;amy;10.0.0.6;m6", "10.0.0.6");
        form->kbmuser->First();
        form->kbmuser->Edit();
        form->kbmuser->FieldByName("count")->SetAsInteger(2);
        form->kbmuser->Post();
    }
};

} // namespace

TEST_F(MainWindowTest, StartsWithoutFilesUsingTheAddressAsNickname) {
    create();
    EXPECT_EQ(hostinfo.ip, "10.0.0.1");
    EXPECT_EQ(hostinfo.mid, "02420a000001");
    EXPECT_EQ(hostinfo.nickname, "10.0.0.1");
    EXPECT_EQ(form->myip->text(), "我的IP地址:10.0.0.1");
    EXPECT_EQ(form->windowTitle(), "Corvane");
    EXPECT_FALSE(form->kbmuser->Active());
    EXPECT_EQ(form->kbmuser->FieldDefs().Count(), 5);
    EXPECT_TRUE(form->vt_chatlist->Active());
    form->FormActivate();
    EXPECT_TRUE(form->kbmuser->Active());
    EXPECT_EQ(form->edt_myname->text(), "10.0.0.1");
    EXPECT_EQ(sent(), QStringList{"on;10.0.0.1;10.0.0.1;02420a000001"});
    EXPECT_TRUE(ui->lines.isEmpty()) << ui->lines.join('\n').toStdString();
}

TEST_F(MainWindowTest, NicknameFromTheSettingsFile) {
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
        QFile::remove(folder.file("myname.ini"));
        if (c.ini)
            folder.write("myname.ini", c.ini);
        create();
        EXPECT_EQ(hostinfo.nickname, c.want) << c.name;
        if (std::string(c.name).starts_with("Cut")) {
            sent();
            form->FormActivate();
            EXPECT_EQ(sent(), QStringList{QString::fromStdString("on;" + Utf8ToAscii(c.want) +
                                                                 ";10.0.0.1;02420a000001")})
                << c.name << ": the announcement goes out";
        }
        form.reset();
    }
}

TEST_F(MainWindowTest, MissingIfconfigGivesTheAddressAsMachineIdAndStartUpGoesOn) {
    net->ifconfig.reset();
    folder.write("myname.ini", "[talvik]\nmyname=bob\n");
    writeFriendList(folder.file("friendlist.txt"), {{"10.0.0.7", "amy", "0", "1", "m7"}});
    create();
    EXPECT_EQ(hostinfo.mid, "10.0.0.1");
    EXPECT_EQ(hostinfo.nickname, "bob");
    EXPECT_EQ(rowsOf(*form->kbmuser), (std::vector<Row>{{"10.0.0.7", "amy", 0, 0, "m7"}}));
}

TEST_F(MainWindowTest, EmptyNicknameAsksForOneAndSendsNothing) {
    folder.write("myname.ini", "[talvik]\nmyname=\n");
    create();
    EXPECT_EQ(hostinfo.nickname, "");
    form->FormActivate();
    EXPECT_EQ(ui->lines, QStringList{"box: 请先设置自己呢称"});
    EXPECT_TRUE(sent().isEmpty());
}

TEST_F(MainWindowTest, FailedBroadcastShowsNoNetwork) {
    create();
    form->IdUDPClient1->close();
    ASSERT_TRUE(form->IdUDPClient1->bind(QHostAddress("127.0.0.2"), 0));
    SetServices([&] {
        auto s = services();
        s.ports.broadcast = QHostAddress("::1");
        return s;
    }());
    form->FormActivate();
    EXPECT_EQ(ui->lines, QStringList{"box: 找不到有效的网络连接!"});
}

TEST_F(MainWindowTest, SavingANicknameStoresItTrimmedAndAnnouncesItAsTyped) {
    folder.write("myname.ini", "; mine\n[talvik]\nmyname=old\nsavechatlog=0\n");
    create();
    form->edt_myname->setText("  小明 ");
    form->btn_savenameClick();
    EXPECT_EQ(hostinfo.nickname, "  小明 ");
    EXPECT_EQ(folder.read("myname.ini"), QByteArray("; mine\n[talvik]\nmyname=小明\nsavechatlog=0\n"));
    EXPECT_EQ(sent(), QStringList{"on;  ?? ;10.0.0.1;02420a000001"});

    form->edt_myname->setText("   ");
    form->btn_savenameClick();
    EXPECT_EQ(ui->lines, QStringList{"box: 呢称不能空"});
    EXPECT_EQ(hostinfo.nickname, "  小明 ");
    EXPECT_TRUE(sent().isEmpty());
}

TEST_F(MainWindowTest, OnAnnouncementAddsOrUpdatesTheFriendAndCallsItBack) {
    create();
    form->FormActivate();
    sent();
    receive("on;bob;10.0.0.5;m5", "10.0.0.5");
    EXPECT_EQ(answered, std::vector<std::string>{"10.0.0.5"});
    EXPECT_EQ(rowsOf(*form->kbmuser), (std::vector<Row>{{"10.0.0.5", "bob", 0, 1, "m5"}}));
    EXPECT_TRUE(form->kbmuser->FieldByName("count")->IsNull());
    // Same machine id, new address and nickname, the old address silent: the row follows.
    silent = {"10.0.0.5"};
    receive("on;bobby;10.0.0.9;m5", "10.0.0.9");
    EXPECT_EQ(rowsOf(*form->kbmuser), (std::vector<Row>{{"10.0.0.9", "bobby", 0, 1, "m5"}}));
    EXPECT_EQ(ui->lines,
              (QStringList{"balloon: 消息提醒: bob已经上线了", "balloon: 消息提醒: bobby已经上线了"}));
}

// Another host names bob's machine id from its own address, by an announcement or an answer call.
// The row moves only once bob's old address is known to be silent: its answer call failed, or bob
// said "off" from there. While it answers, nothing of the row changes and no balloon shows.
TEST_F(MainWindowTest, ARowMovesToANewAddressOnlyWhenItsOldAddressNoLongerAnswers) {
    struct Case {
        const char* name;
        bool saidOff;    // bob's "off" from his address came first
        bool byAnswer;   // the claim is an answer call, not an announcement
        bool oldAnswers; // the answer call to bob's address succeeds
        bool moves;
    } cases[] = {
        {"announcement, bob answers", false, false, true, false},
        {"answer call, bob answers", false, true, true, false},
        {"announcement, bob silent", false, false, false, true},
        {"answer call, bob silent", false, true, false, true},
        {"announcement after bob's off", true, false, true, true},
    };
    for (const Case& c : cases) {
        create();
        form->FormActivate();
        std::vector<std::pair<std::string, std::function<void(bool)>>> probes;
        form->hooks.probeAnswer = [&](const std::string& ip, QObject*, std::function<void(bool)> done) {
            probes.emplace_back(ip, std::move(done));
            return true;
        };
        receive("on;bob;10.0.0.5;m5", "10.0.0.5");
        if (c.saidOff)
            receive("off;bob;10.0.0.5;m5", "10.0.0.5");
        ui->lines.clear();
        const int bobStatus = c.saidOff ? 0 : 1;
        for (int i = 0; i < 2; ++i) { // a second claim while the first waits makes no second call
            if (c.byAnswer)
                form->HandleQueuedAnswer({"", "mallory", "10.0.0.9", "m5"});
            else
                receive("on;mallory;10.0.0.9;m5", "10.0.0.9");
        }
        EXPECT_EQ(probes.size(), c.saidOff ? 0u : 1u) << c.name;
        if (!probes.empty()) {
            EXPECT_EQ(probes[0].first, "10.0.0.5") << c.name;
            EXPECT_EQ(rowsOf(*form->kbmuser), (std::vector<Row>{{"10.0.0.5", "bob", 0, bobStatus, "m5"}}))
                << c.name << ": unchanged while the call runs";
            probes[0].second(c.oldAnswers);
        }
        const Row want =
            c.moves ? Row{"10.0.0.9", "mallory", 0, 1, "m5"} : Row{"10.0.0.5", "bob", 0, bobStatus, "m5"};
        EXPECT_EQ(rowsOf(*form->kbmuser), std::vector<Row>{want}) << c.name;
        // After bob's "off" the first claim moves the row and the second is mallory's own.
        EXPECT_EQ(ui->lines.filter("mallory已经上线了").size(), c.moves ? (c.saidOff ? 2 : 1) : 0) << c.name;
        // Bob himself is credited as ever.
        receive("on;bob;10.0.0.5;m5", "10.0.0.5");
        if (!c.moves) {
            EXPECT_EQ(rowsOf(*form->kbmuser)[0].status, 1) << c.name;
        }
        form.reset();
    }
}

TEST_F(MainWindowTest, OffAnnouncementMarksOnlyTheRowOfThatAddressOffline) {
    create();
    form->FormActivate();
    receive("on;bob;10.0.0.5;m5", "10.0.0.5");
    ui->lines.clear();
    receive("off;bob;10.0.0.6;m5", "10.0.0.6"); // another host claiming bob's machine id
    EXPECT_EQ(rowsOf(*form->kbmuser)[0].status, 1);
    receive("off;bob;10.0.0.5;m5", "10.0.0.5");
    EXPECT_EQ(rowsOf(*form->kbmuser)[0].status, 0);
    EXPECT_EQ(ui->lines,
              (QStringList{"balloon: 消息提醒: bob已经下线!", "balloon: 消息提醒: bob已经下线了",
                           "balloon: 消息提醒: bob已经下线!", "balloon: 消息提醒: bob已经下线了"}));
}

TEST_F(MainWindowTest, DroppedDatagramsChangeNothingAndCallNoPeer) {
    create();
    form->FormActivate();
    struct Case {
        const char* name;
        std::string text;
        const char* from;
    } cases[] = {
        {"Short", "on;bob;10.0.0.5", "10.0.0.5"},
        {"Empty", "", "10.0.0.5"},
        {"OwnAddress", "on;me;10.0.0.1;m1", "10.0.0.1"},
        {"Capitals", "ON;bob;10.0.0.5;m5", "10.0.0.5"},
        {"AddressNotTheSource", "on;bob;10.0.0.5;m5", "10.0.0.66"},
        {"AddressWithPortAndPath", "on;bob;10.0.0.5:22/x?;m5", "10.0.0.5"},
        {"HostName", "on;bob;evil.example;m5", "10.0.0.5"},
        {"EmptyMachineId", "on;bob;10.0.0.5;", "10.0.0.5"},
        {"LongMachineId", "on;bob;10.0.0.5;" + std::string(41, 'a'), "10.0.0.5"},
    };
    for (auto& c : cases)
        receive(c.text, c.from);
    EXPECT_TRUE(answered.empty());
    EXPECT_TRUE(rowsOf(*form->kbmuser).empty());
    EXPECT_TRUE(ui->lines.isEmpty()) << ui->lines.join('\n').toStdString();
}

TEST_F(MainWindowTest, DatagramsArriveThroughTheSocket) {
    create();
    QUdpSocket other;
    ASSERT_TRUE(other.bind(QHostAddress("127.0.0.3"), 0));
    other.writeDatagram(QByteArray("on;amy;127.0.0.3;m3"), QHostAddress("127.0.0.2"), peer.localPort());
    ASSERT_TRUE(waitUntil([&] { return form->kbmuser->Active() && form->kbmuser->RecordCount() == 1; }));
    EXPECT_EQ(rowsOf(*form->kbmuser), (std::vector<Row>{{"127.0.0.3", "amy", 0, 1, "m3"}}));
}

TEST_F(MainWindowTest, ConversationRowsAndChatWindowsFollowThePeer) {
    create();
    form->FormActivate();
    receive("on;bob;10.0.0.5;m5", "10.0.0.5");
    EXPECT_EQ(form->FindOrCreateChatWindow("nobody"), nullptr);
    Tfmessage* w = form->FindOrCreateChatWindow("m5");
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(form->FindOrCreateChatWindow("m5"), w);
    EXPECT_EQ(w->windowTitle(), "与bob(10.0.0.5)的会话");
    EXPECT_EQ(w->lb_cname->text(), "bob");
    EXPECT_EQ(w->lb_ipstr->text(), "10.0.0.5");
    EXPECT_EQ(w->peerstatus, "on");
    EXPECT_EQ(form->vt_chatlist->RecordCount(), 1);
    EXPECT_TRUE(form->vt_chatlist->FieldByName("status")->IsNull());

    receive("off;bob;10.0.0.5;m5", "10.0.0.5");
    EXPECT_EQ(form->vt_chatlist->FieldByName("status")->AsString(), "0");
    EXPECT_EQ(w->peerstatus, "on"); // an open window is not told
    w->SetOffline();
    receive("on;bob;10.0.0.5;m5", "10.0.0.5");
    EXPECT_EQ(form->vt_chatlist->FieldByName("status")->AsString(), "1");
    EXPECT_EQ(w->peerstatus, "on");

    w->close();
    EXPECT_TRUE(form->chatwindows.empty());
    EXPECT_EQ(form->vt_chatlist->RecordCount(), 0);
}

TEST_F(MainWindowTest, RefreshEmptiesOrMarksOfflineThenAnnounces) {
    create();
    form->FormActivate();
    receive("on;bob;10.0.0.5;m5", "10.0.0.5");
    sent();
    ui->answers = {false};
    form->btn_refreshClick();
    EXPECT_EQ(rowsOf(*form->kbmuser), (std::vector<Row>{{"10.0.0.5", "bob", 0, 0, "m5"}}));
    EXPECT_EQ(sent(), QStringList{"on;10.0.0.1;10.0.0.1;02420a000001"});
    ui->answers = {true};
    form->btn_refreshClick();
    EXPECT_TRUE(rowsOf(*form->kbmuser).empty());
    EXPECT_EQ(ui->lines.filter("ask:"),
              (QStringList{"ask: 提示: 是否清空好友名单?", "ask: 提示: 是否清空好友名单?"}));
}

TEST_F(MainWindowTest, GridMenuAndDoubleClick) {
    create();
    form->FormActivate();
    form->DBGridEh1DblClick();
    form->MenuchatClick();
    EXPECT_EQ(ui->lines, (QStringList{"box: 没有在线好友", "box: 没有在线好友"}));
    receive("on;bob;10.0.0.5;m5", "10.0.0.5");
    receive("on;amy;10.0.0.6;m6", "10.0.0.6");
    form->kbmuser->First();
    form->kbmuser->Edit();
    form->kbmuser->FieldByName("count")->SetAsInteger(3);
    form->kbmuser->Post();
    form->MenuchatClick();
    EXPECT_EQ(rowsOf(*form->kbmuser)[0].count, 0);
    ASSERT_EQ(form->chatwindows.size(), 1u);
    EXPECT_EQ(form->chatwindows[0]->mid, "m5");
    EXPECT_TRUE(form->chatwindows[0]->isVisible());

    std::string opened;
    form->hooks.openChat = [&](const std::string& mid) { opened = mid; };
    form->kbmuser->Last();
    form->DBGridEh1DblClick();
    EXPECT_EQ(opened, "m6");

    form->kbmuser->First();
    form->MenudelClick();
    EXPECT_EQ(rowsOf(*form->kbmuser), (std::vector<Row>{{"10.0.0.6", "amy", 0, 1, "m6"}}));
    EXPECT_EQ(form->chatwindows.size(), 1u); // the conversation stays
    form->chatwindows[0]->close();
}

TEST_F(MainWindowTest, GridShowsOfflineGreyAndUnreadYellow) {
    create();
    form->FormActivate();
    bobUnreadAmyOffline();
    QAbstractItemModel* m = form->DBGridEh1->model();
    ASSERT_EQ(m->rowCount(), 2);
    EXPECT_EQ(m->headerData(0, Qt::Horizontal).toString(), "在线好友");
    EXPECT_EQ(m->headerData(1, Qt::Horizontal).toString(), "IP地址");
    EXPECT_EQ(m->headerData(2, Qt::Horizontal).toString(), "未读消息");
    EXPECT_EQ(m->index(0, 0).data().toString(), "bob");
    EXPECT_EQ(m->index(0, 1).data().toString(), "10.0.0.5");
    EXPECT_EQ(m->index(0, 2).data().toInt(), 2);
    EXPECT_FALSE(m->index(0, 0).data(Qt::ForegroundRole).isValid());
    EXPECT_EQ(m->index(0, 0).data(Qt::BackgroundRole).value<QColor>(), QColor(255, 255, 0));
    EXPECT_EQ(m->index(1, 0).data(Qt::ForegroundRole).value<QColor>(), QColor(0xD1, 0xD1, 0xD1));
    EXPECT_EQ(m->index(1, 0).data(Qt::BackgroundRole).value<QColor>(), QColor(Qt::white));
    EXPECT_EQ(form->DBGridEh1->columnWidth(0), 120);
    EXPECT_EQ(form->DBGridEh1->columnWidth(2), 60);
    // The view's current row and the table's cursor follow each other.
    form->kbmuser->Last();
    QCoreApplication::processEvents();
    EXPECT_EQ(form->DBGridEh1->currentIndex().row(), 1);
    form->DBGridEh1->setCurrentIndex(m->index(0, 1));
    EXPECT_EQ(form->kbmuser->RecNo(), 1);
}

// The selected row keeps its yellow and its grey; a frame shows which row is selected.
TEST_F(MainWindowTest, TheSelectedRowKeepsItsColoursAndShowsAFrame) {
    create();
    form->show();
    form->FormActivate();
    bobUnreadAmyOffline();
    QTableView* grid = form->DBGridEh1;
    const QColor frame = grid->palette().color(QPalette::Active, QPalette::Highlight);
    auto rowRect = [&](int row) {
        return grid->visualRect(grid->model()->index(row, 0))
            .united(grid->visualRect(grid->model()->index(row, 2)));
    };
    // Pixels of a colour in a row, and the darkest grey of its texts.
    auto count = [&](const QImage& img, const QRect& r, const QColor& c) {
        int n = 0;
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x)
                n += img.pixelColor(x, y).rgb() == c.rgb();
        return n;
    };
    // Inside the cells, away from the frame and the grid's lines.
    auto darkest = [&](const QImage& img, int row) {
        int d = 255;
        for (int column = 0; column < 3; ++column) {
            const QRect r = grid->visualRect(grid->model()->index(row, column)).adjusted(3, 3, -3, -3);
            for (int y = r.top(); y <= r.bottom(); ++y)
                for (int x = r.left(); x <= r.right(); ++x)
                    d = std::min(d, qGray(img.pixel(x, y)));
        }
        return d;
    };
    for (int row : {0, 1}) {
        SCOPED_TRACE(row);
        form->kbmuser->SetRecNo(row + 1);
        QCoreApplication::processEvents();
        ASSERT_TRUE(grid->selectionModel()->isRowSelected(row));
        const QImage img = grid->viewport()->grab().toImage();
        const QRect selected = rowRect(row), other = rowRect(1 - row);
        EXPECT_GT(count(img, selected, frame), selected.width()) << "framed";
        EXPECT_EQ(count(img, other, frame), 0);
        const QRect bob = rowRect(0), amy = rowRect(1);
        EXPECT_GT(count(img, bob, QColor(255, 255, 0)), bob.width() * bob.height() / 2) << "bob unread";
        EXPECT_EQ(count(img, amy, QColor(255, 255, 0)), 0);
        EXPECT_GE(darkest(img, 1), 0xB0) << "amy offline, grey";
        EXPECT_LT(darkest(img, 0), 0x60) << "bob online, black";
    }
}

TEST_F(MainWindowTest, ExitSaysOffSavesTheListAndAsksAboutChatLogs) {
    create();
    form->FormActivate();
    receive("on;bob;10.0.0.5;m5", "10.0.0.5");
    sent();
    ui->lines.clear();
    ui->answers = {false};
    form->MenuexitClick();
    EXPECT_EQ(sent(), QStringList{"off;10.0.0.1;10.0.0.1;02420a000001"});
    EXPECT_EQ(ui->lines, QStringList{"ask: 提示: 是否保存会话记录?"});
    EXPECT_TRUE(terminated);
    TMemoryTable saved;
    saved.LoadFromFile(folder.file("friendlist.txt").toStdString());
    EXPECT_EQ(rowsOf(saved), (std::vector<Row>{{"10.0.0.5", "bob", 0, 1, "m5"}}));
}

TEST_F(MainWindowTest, ExitWithAutomaticSavingAsksNothing) {
    autoSave = true;
    create();
    form->MenuexitClick();
    EXPECT_TRUE(ui->lines.isEmpty());
    EXPECT_TRUE(terminated);
    EXPECT_TRUE(QFile::exists(folder.file("friendlist.txt")));
}

TEST_F(MainWindowTest, TerminationExitsWithoutTheQuestion) {
    create();
    form->ExitWithoutQuestion();
    EXPECT_TRUE(ui->lines.isEmpty());
    EXPECT_TRUE(terminated);
    EXPECT_TRUE(QFile::exists(folder.file("friendlist.txt")));
}

// The exit reads automatic saving from the settings file by the settings' rule: on exactly when
// the value begins with "1"; a missing or empty value is on.
TEST_F(MainWindowTest, ExitAsksAboutChatLogsUnlessTheSettingBeginsWithOne) {
    const struct {
        const char* line;
        bool asks;
    } cases[] = {
        {"savechatlog=10\n", false}, {"savechatlog=1\n", false}, {"savechatlog=true\n", true},
        {"savechatlog=0\n", true},   {"savechatlog=\n", false},  {"", false},
    };
    for (const auto& c : cases) {
        folder.write("myname.ini", QByteArray("[talvik]\nmyname=bob\n") + c.line);
        create();
        form->hooks.autoSaveChatLog = nullptr; // the program's own reading
        ui->lines.clear();
        form->MenuexitClick();
        EXPECT_EQ(ui->lines.contains("ask: 提示: 是否保存会话记录?"), c.asks) << c.line;
        EXPECT_TRUE(terminated);
        form.reset();
    }
}

// Offscreen there is no tray; the icon is shown all the same, to appear when a tray comes.
TEST_F(MainWindowTest, TrayIconIsShownWithoutATray) {
    create();
    EXPECT_TRUE(form->TrayIcon_chat->isVisible());
}

TEST_F(MainWindowTest, ReceivedFilesFolderOpensInPeonyOrTheOpenDialog) {
    create();
    form->MenufileClick();
    const QString dir = folder.path() + "receivedfiles/";
    EXPECT_TRUE(QDir(dir).exists());
    EXPECT_EQ(launcher->calls, QStringList{"peony " + dir});
    EXPECT_TRUE(ui->lines.isEmpty());
    launcher->works = false;
    form->MenufileClick();
    EXPECT_EQ(ui->lines, QStringList{"open: 收件箱: " + dir});
}

TEST_F(MainWindowTest, ClosingHidesAndEveryShowingAnnouncesAgain) {
    create();
    form->show();
    QApplication::setActiveWindow(form.get());
    ASSERT_TRUE(waitUntil([&] { return form->kbmuser->Active(); }));
    EXPECT_EQ(sent(), QStringList{"on;10.0.0.1;10.0.0.1;02420a000001"});
    form->close();
    EXPECT_FALSE(form->isVisible());
    form->MenushowClick();
    QApplication::setActiveWindow(form.get());
    EXPECT_EQ(sent(), QStringList{"on;10.0.0.1;10.0.0.1;02420a000001"});
    EXPECT_TRUE(form->isVisible());
}

// A box that takes the focus from the window and gives it back when closed, as a desktop does.
class FocusTakingUi : public RecorderUi {
  protected:
    void doMessage(QWidget* parent, const QString& text) override {
        RecorderUi::doMessage(parent, text);
        if (!parent)
            return;
        QEvent away(QEvent::WindowDeactivate);
        QCoreApplication::sendEvent(parent, &away);
        QCoreApplication::postEvent(parent, new QEvent(QEvent::WindowActivate));
    }
};

TEST_F(MainWindowTest, ClosingTheActivationBoxDoesNotActivateAgain) {
    ui = std::make_shared<FocusTakingUi>();
    folder.write("myname.ini", "[talvik]\nmyname=\n");
    create();
    QEvent activate(QEvent::WindowActivate);
    QCoreApplication::sendEvent(form.get(), &activate);
    waitUntil([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_EQ(ui->lines, QStringList{"box: 请先设置自己呢称"});
    // A later activation of its own runs the steps again.
    QCoreApplication::sendEvent(form.get(), &activate);
    waitUntil([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_EQ(ui->lines, (QStringList{"box: 请先设置自己呢称", "box: 请先设置自己呢称"}));
}

TEST_F(MainWindowTest, FailedBindsAreReportedAndStartUpGoesOn) {
    QUdpSocket taken;
    ASSERT_TRUE(taken.bind(QHostAddress("127.0.0.2"), peer.localPort(), QUdpSocket::DontShareAddress));
    writeFriendList(folder.file("friendlist.txt"), {{"10.0.0.7", "amy", "0", "1", "m7"}});
    SetServices(services());
    int serverStarts = 0;
    TForm1::Hooks h;
    h.serverActivate = [&] {
        ++serverStarts;
        throw Exception("Could not bind socket. Address and port are already in use.");
    };
    h.terminate = [] {};
    form = std::make_unique<TForm1>(nullptr, h);
    ASSERT_EQ(ui->lines.size(), 2);
    EXPECT_TRUE(ui->lines[0].startsWith("box: Could not bind UDP port")) << ui->lines[0].toStdString();
    EXPECT_EQ(ui->lines[1], "box: Could not bind socket. Address and port are already in use.");
    EXPECT_EQ(rowsOf(*form->kbmuser).size(), 1u);
    ui->lines.clear();
    form->FormActivate(); // the server is tried again; the announcement still goes out
    EXPECT_EQ(serverStarts, 2);
    EXPECT_EQ(ui->lines, QStringList{"box: Could not bind socket. Address and port are already in use."});
    EXPECT_EQ(sent(), QStringList{"on;10.0.0.1;10.0.0.1;02420a000001"});
}

// The exit command shows the failure in a box. A signal's exit shows none: the failure is logged
// and noted, and the next start takes the note (once).
TEST_F(MainWindowTest, FailedSaveAtExitIsReportedAndTheProgramStillEnds) {
    for (bool asked : {true, false}) {
        create();
        const QString failing = folder.path() + (asked ? "asked/" : "signal/");
        ASSERT_TRUE(QDir().mkpath(failing + "friendlist.txt/in-the-way")); // the rename fails
        SetServices([&] {
            auto s = services();
            s.programFolder = failing;
            return s;
        }());
        ui->lines.clear();
        if (asked)
            form->MenuexitClick();
        else
            form->ExitWithoutQuestion();
        EXPECT_EQ(ui->lines.filter(QRegularExpression("^box: ")).size(), asked ? 1 : 0) << asked;
        EXPECT_TRUE(terminated) << asked;
        const QString note = TakeExitFailures(failing);
        if (asked)
            EXPECT_EQ(note, "");
        else
            EXPECT_TRUE(note.startsWith("friendlist.txt: ")) << note.toStdString();
        EXPECT_EQ(TakeExitFailures(failing), "");
        terminated = false;
        form.reset();
    }
}

// A flood is handled a few datagrams per turn of the event loop (answer calls are only queued
// there): an event queued meanwhile runs before the flood is through.
TEST_F(MainWindowTest, ADatagramFloodLetsQueuedEventsRunMeanwhile) {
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
        form->IdUDPServer1->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 1 << 20);
        int handled = 0, handledWhenTheEventRan = -1;
        ui->onBalloon = [&] {
            if (!ui->lines.last().endsWith("已经上线了") && !ui->lines.last().endsWith("已经下线了"))
                return;
            if (handled++ == 0)
                QMetaObject::invokeMethod(
                    qApp, [&] { handledWhenTheEventRan = handled; }, Qt::QueuedConnection);
        };
        QUdpSocket flooder;
        ASSERT_TRUE(flooder.bind(QHostAddress("127.0.0.3"), 0));
        for (int i = 0; i < kFlood; ++i)
            flooder.writeDatagram(QByteArray::fromStdString(c.datagram), QHostAddress("127.0.0.2"),
                                  peer.localPort());
        EXPECT_TRUE(waitUntil([&] { return handled == kFlood; })) << c.name << ": " << handled;
        EXPECT_GE(handledWhenTheEventRan, 1) << c.name;
        EXPECT_LE(handledWhenTheEventRan, c.mostBeforeTheEvent) << c.name;
        ui->onBalloon = nullptr;
        ui->lines.clear();
        form.reset();
    }
}

// However many datagrams arrive at once, and whatever they hold, every one is read: afterwards a
// fresh announcement is still handled within a second. During a long burst a queued event runs.
TEST_F(MainWindowTest, ABurstOfDatagramsNeverLeavesPresenceDeaf) {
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
        form->IdUDPServer1->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 1 << 20);
        bool eventRan = false, lateHandled = false;
        int handled = 0;
        ui->onBalloon = [&] {
            if (ui->lines.last().endsWith("zed已经上线了"))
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
                                  peer.localPort());
        // Whatever the burst left is read and handled first: the late one alone is timed.
        waitUntil(
            [&] { return !form->IdUDPServer1->hasPendingDatagrams() && form->presence->Waiting() == 0; },
            std::chrono::seconds(10));
        late.writeDatagram(QByteArray("on;zed;127.0.0.4;m4"), QHostAddress("127.0.0.2"), peer.localPort());
        EXPECT_TRUE(waitUntil([&] { return lateHandled; }, std::chrono::seconds(1))) << handled;
        if (c.datagram == valid) {
            EXPECT_TRUE(eventRan);
            if (c.count <= 17) {
                EXPECT_EQ(handled, c.count);
            }
        }
        ui->onBalloon = nullptr;
        form.reset();
    }
}

// More datagrams than the queue holds arrive before any is handled: the oldest waiting ones are
// dropped and counted, and the newest is still handled.
TEST_F(MainWindowTest, AFullPresenceQueueDropsItsOldestAndKeepsTheNewest) {
    create();
    // Room in the kernel for the whole burst, past the system's usual cap (root only).
    const int room = 32 << 20;
    if (::setsockopt(int(form->IdUDPServer1->socketDescriptor()), SOL_SOCKET, SO_RCVBUFFORCE, &room,
                     sizeof room) != 0)
        GTEST_SKIP() << "no receive buffer large enough for the burst";
    constexpr int kBurst = 3 * int(TPresenceSocket::kMaxWaitingDatagrams);
    QUdpSocket flooder;
    ASSERT_TRUE(flooder.bind(QHostAddress("127.0.0.3"), 0));
    for (int i = 0; i < kBurst; ++i)
        ASSERT_GT(flooder.writeDatagram(QByteArray("off;n") + QByteArray::number(i) + ";127.0.0.3;m3",
                                        QHostAddress("127.0.0.2"), peer.localPort()),
                  0);
    ASSERT_TRUE(waitUntil(
        [&] { return !form->IdUDPServer1->hasPendingDatagrams() && form->presence->Waiting() == 0; },
        std::chrono::seconds(20)));
    const qsizetype handled = ui->lines.filter("已经下线了").size();
    EXPECT_GT(form->presence->Dropped(), 0u);
    EXPECT_EQ(uint64_t(handled) + form->presence->Dropped(), uint64_t(kBurst));
    EXPECT_TRUE(ui->lines.contains("balloon: 消息提醒: n0已经下线了"));
    EXPECT_TRUE(ui->lines.contains(QStringLiteral("balloon: 消息提醒: n%1已经下线了").arg(kBurst - 1)));
}

// Each announcement answered, the next one sent a few milliseconds after the answer call: the
// socket keeps being read, and a fresh announcement is handled at the end.
TEST_F(MainWindowTest, AnnouncementsJustAfterEachAnswerCallAreAllHandled) {
    create();
    QUdpSocket flooder;
    ASSERT_TRUE(flooder.bind(QHostAddress("127.0.0.3"), 0));
    const QHostAddress to("127.0.0.2");
    const quint16 port = peer.localPort();
    constexpr int kRounds = 20;
    std::vector<std::thread> senders;
    std::atomic<int> calls{0};
    form->hooks.getAnswer = [&](const std::string&) {
        if (++calls >= kRounds)
            return;
        senders.emplace_back([to, port] {
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
            QUdpSocket s;
            s.bind(QHostAddress("127.0.0.3"), 0);
            s.writeDatagram(QByteArray("on;amy;127.0.0.3;m3"), to, port);
        });
    };
    flooder.writeDatagram(QByteArray("on;amy;127.0.0.3;m3"), to, port);
    EXPECT_TRUE(waitUntil([&] { return calls == kRounds; }, std::chrono::seconds(10))) << calls;
    for (auto& t : senders)
        t.join();
    QUdpSocket late;
    ASSERT_TRUE(late.bind(QHostAddress("127.0.0.4"), 0));
    late.writeDatagram(QByteArray("on;zed;127.0.0.4;m4"), to, port);
    EXPECT_TRUE(waitUntil([&] { return ui->lines.contains("balloon: 消息提醒: zed已经上线了"); },
                          std::chrono::seconds(1)));
}

// Rows past the limit are dropped when the file is read; the first ones stay.
TEST_F(MainWindowTest, AFriendListLoadsAtMostItsLimitOfRows) {
    std::vector<std::vector<std::string>> listed;
    for (size_t i = 0; i < kMaxFriends + 10; ++i)
        listed.push_back({"10.1." + std::to_string(i / 200) + "." + std::to_string(i % 200), "f", "", "0",
                          "f" + std::to_string(i)});
    writeFriendList(folder.file("friendlist.txt"), listed);
    create();
    EXPECT_EQ(form->kbmuser->RecordCount(), int64_t(kMaxFriends));
    EXPECT_FALSE(form->kbmuser->Lookup("mid", Variant("f0"), "cname").IsNull());
    EXPECT_FALSE(
        form->kbmuser->Lookup("mid", Variant("f" + std::to_string(kMaxFriends - 1)), "cname").IsNull());
    EXPECT_TRUE(form->kbmuser->Lookup("mid", Variant("f" + std::to_string(kMaxFriends)), "cname").IsNull());
}

// Each fresh machine id would be a new row, a call and a balloon: the friend table stops at its
// limits per address and in all, and past them a datagram does nothing at all.
TEST_F(MainWindowTest, FreshMachineIdsGrowTheFriendListOnlyToItsLimits) {
    std::vector<std::vector<std::string>> listed;
    for (size_t i = 0; i + 1 < kMaxFriends - kMaxFriendsPerAddress; ++i)
        listed.push_back({"10.1." + std::to_string(i / 200) + "." + std::to_string(i % 200), "f", "", "0",
                          "f" + std::to_string(i)});
    writeFriendList(folder.file("friendlist.txt"), listed);
    create();
    form->FormActivate();
    for (size_t i = 0; i < kMaxFriendsPerAddress + 5; ++i)
        receive("on;x;10.0.0.5;fresh" + std::to_string(i), "10.0.0.5");
    EXPECT_EQ(form->kbmuser->RecordCount(), int64_t(listed.size() + kMaxFriendsPerAddress));
    EXPECT_EQ(answered.size(), kMaxFriendsPerAddress);
    EXPECT_EQ(ui->lines.size(), int(kMaxFriendsPerAddress));
    // An answer counts the same way; a known friend still updates its row.
    form->HandleQueuedAnswer({"", "x", "10.0.0.5", "another"});
    receive("on;renamed;10.0.0.5;fresh0", "10.0.0.5");
    EXPECT_EQ(VarToStr(form->kbmuser->Lookup("mid", Variant("fresh0"), "cname")), "renamed");
    // The table's last row goes to another address; then nobody new gets in.
    receive("on;y;10.0.0.6;last", "10.0.0.6");
    receive("on;z;10.0.0.7;late", "10.0.0.7");
    form->HandleQueuedAnswer({"", "z", "10.0.0.7", "late"});
    EXPECT_EQ(form->kbmuser->RecordCount(), int64_t(kMaxFriends));
    EXPECT_TRUE(form->kbmuser->Lookup("mid", Variant("late"), "cname").IsNull());
    EXPECT_EQ(answered.back(), "10.0.0.6");
}

// The user opens the grid menu on amy; meanwhile bob and carl announce themselves and a text
// arrives (each moves the friend table's cursor). The grid still shows amy chosen, 会话 opens her
// conversation and 删除 deletes her row; a double click acts on the row under the mouse.
TEST_F(MainWindowTest, TheGridMenuActsOnTheChosenRowAfterBackgroundUpdates) {
    create();
    form->FormActivate();
    receive("on;amy;10.0.0.6;m6", "10.0.0.6");
    receive("on;bob;10.0.0.5;m5", "10.0.0.5");
    form->show();
    QCoreApplication::processEvents();
    QWidget* grid = form->DBGridEh1->viewport();
    auto rowAt = [&](int row) {
        return form->DBGridEh1->visualRect(form->DBGridEh1->model()->index(row, 0)).center();
    };
    auto openMenuOn = [&](int row) {
        const QPoint at = rowAt(row);
        QMouseEvent press(QEvent::MouseButtonPress, at, grid->mapToGlobal(at), Qt::RightButton,
                          Qt::RightButton, Qt::NoModifier);
        QCoreApplication::sendEvent(grid, &press);
        QMouseEvent release(QEvent::MouseButtonRelease, at, grid->mapToGlobal(at), Qt::RightButton,
                            Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(grid, &release);
        QContextMenuEvent menu(QContextMenuEvent::Mouse, at, grid->mapToGlobal(at));
        QCoreApplication::sendEvent(grid, &menu);
    };
    auto background = [&] {
        receive("on;bob;10.0.0.5;m5", "10.0.0.5");
        receive("on;carl;10.0.0.7;m7", "10.0.0.7");
        form->HandleQueuedMessage({"hi", "bob", "10.0.0.5", "m5"});
        QCoreApplication::processEvents();
    };

    openMenuOn(0);
    EXPECT_TRUE(form->friendmenu->isVisible());
    background();
    EXPECT_EQ(form->DBGridEh1->currentIndex().row(), 0) << "the user's selection survives";
    EXPECT_EQ(form->kbmuser->FieldByName("mid")->AsString(), "m6");
    form->Menuchat->trigger();
    Tfmessage* amy = form->FindOrCreateChatWindow("m6");
    EXPECT_TRUE(amy->isVisible());

    openMenuOn(0);
    background();
    form->Menudel->trigger();
    EXPECT_EQ(rowsOf(*form->kbmuser),
              (std::vector<Row>{{"10.0.0.5", "bob", 2, 1, "m5"}, {"10.0.0.7", "carl", 0, 1, "m7"}}));

    std::string opened;
    form->hooks.openChat = [&](const std::string& mid) { opened = mid; };
    form->kbmuser->Last(); // the cursor elsewhere
    const QPoint at = rowAt(0);
    QMouseEvent dbl(QEvent::MouseButtonDblClick, at, grid->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
    QCoreApplication::sendEvent(grid, &dbl);
    EXPECT_EQ(opened, "m5");
    form->friendmenu->hide();
    for (Tfmessage* w : std::vector<Tfmessage*>(form->chatwindows))
        w->close();
}

TEST_F(MainWindowTest, TrayMenuAndLogButtonOpenTheirWindows) {
    create();
    Tfhelp help;
    Tfset settings;
    Tfabout about;
    QStringList opened;
    const std::vector<std::function<void()>> uses = {
        [&] { form->Menuset->trigger(); },
        [&] { form->Menuhelp->trigger(); },
        [&] { form->Menuabout->trigger(); },
        [&] { form->btn_log->click(); },
    };
    for (const auto& use : uses) {
        QTimer::singleShot(0, [&] {
            if (QWidget* w = QApplication::activeModalWidget()) {
                opened << w->windowTitle();
                w->close();
            }
        });
        use();
    }
    EXPECT_EQ(opened, (QStringList{"设置", "帮助", "关于", "会话记录"}));
    EXPECT_TRUE(ui->lines.isEmpty()) << ui->lines.join('\n').toStdString();
}
