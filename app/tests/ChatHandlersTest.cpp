// The main window's handlers of what the chat service received: texts and pictures into the peer's
// chat window, unread counts and balloons, answers into the friend list. Offscreen, with the
// window's services faked; one case goes through the real server on loopback.
#include "AppServices.h"
#include "ChatHandOver.h"
#include "ChatRuntime.h"
#include "FriendListFile.h"
#include "KMemoView.h"
#include "MemoryTable.h"
#include "ProgramUnits.h"
#include "ROtvchat_Intf.h"
#include "TestSupport.h"
#include "Unit1.h"
#include "uROBinMessage.h"
#include "uROIndyHTTPChannel.h"
#include "umessage.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QTextEdit>

using namespace testsupport;

namespace {

class BalloonUi : public UserInterface {
  public:
    QStringList lines;

  protected:
    void doMessage(QWidget*, const QString& text) override { lines << "box: " + text; }
    bool doQuestion(QWidget*, const QString&, const QString&, const QString&, const QString&,
                    bool d) override {
        return d;
    }
    void doBalloon(QSystemTrayIcon*, const QString& title, const QString& text, int) override {
        lines << "balloon: " + title + ": " + text;
    }
    QStringList doOpenFiles(QWidget*, const QString&, const QString&) override { return {}; }
};

class OwnAddress : public NetEnv {
  public:
    std::string LocalAddress() override { return "10.0.0.1"; }
    std::optional<std::string> IfconfigOutput() override { return std::nullopt; }
};

using Friend = FriendRow;

class ChatHandlers : public ::testing::Test {
  protected:
    void SetUp() override {
        AppServices s;
        s.ui = ui;
        s.net = std::make_shared<OwnAddress>();
        s.clock = [] { return QDateTime(QDate(2026, 12, 14), QTime(9, 5, 7)); };
        s.programFolder = folder.path();
        s.ports.presencePort = 0;
        s.ports.httpPort = 0;
        s.ports.bindAddress = QHostAddress("127.0.0.1");
        s.ports.broadcast = QHostAddress("127.0.0.1");
        SetServices(s);
        form = std::make_unique<TForm1>();
        form->kbmuser->Open();
        addFriend("10.0.0.5", "amy", "m5");
    }
    void TearDown() override { form.reset(); }

    void addFriend(const std::string& ip, const std::string& cname, const std::string& mid) {
        form->kbmuser->Append();
        form->kbmuser->FieldByName("IPstr")->SetAsString(ip);
        form->kbmuser->FieldByName("cname")->SetAsString(cname);
        form->kbmuser->FieldByName("status")->SetAsInteger(1);
        form->kbmuser->FieldByName("mid")->SetAsString(mid);
        form->kbmuser->Post();
    }
    std::vector<Friend> friends() { return rowsOf(*form->kbmuser); }
    Tfmessage* window(const std::string& mid) {
        for (Tfmessage* w : form->chatwindows)
            if (w->mid == mid)
                return w;
        return nullptr;
    }
    QString memoText(const std::string& mid) { return window(mid)->KMemo1->toPlainText(); }

    TempProgramFolder folder;
    std::shared_ptr<BalloonUi> ui = std::make_shared<BalloonUi>();
    std::unique_ptr<TForm1> form;
};

TEST_F(ChatHandlers, ATextToAWindowNotYetShownCountsAndShowsABalloonEachTime) {
    form->HandleQueuedMessage({"第一条", "amy", "10.0.0.5", "m5"});
    ASSERT_NE(window("m5"), nullptr);
    EXPECT_FALSE(window("m5")->isVisible());
    EXPECT_TRUE(memoText("m5").contains("第一条"));
    EXPECT_EQ(friends(), (std::vector<Friend>{{"10.0.0.5", "amy", 1, 1, "m5"}}));
    form->HandleQueuedMessage({"second", "amy", "10.0.0.5", "m5"});
    EXPECT_EQ(friends()[0].count, 2);
    EXPECT_EQ(ui->lines,
              (QStringList{"balloon: 消息提醒: amy向你发来信息!", "balloon: 消息提醒: amy向你发来信息!"}));
    EXPECT_EQ(form->chatwindows.size(), 1u);
    const QString memo = memoText("m5");
    EXPECT_LT(memo.indexOf("第一条"), memo.indexOf("second"));
}

TEST_F(ChatHandlers, ATextToAShownWindowIsNeitherCountedNorAnnounced) {
    form->FindOrCreateChatWindow("m5")->show();
    form->HandleQueuedMessage({"hello", "amy", "10.0.0.5", "m5"});
    EXPECT_TRUE(memoText("m5").contains("hello"));
    EXPECT_EQ(friends()[0].count, 0);
    EXPECT_TRUE(ui->lines.isEmpty()) << ui->lines.join('\n').toStdString();
}

TEST_F(ChatHandlers, ATextOrPictureFromAPeerWithoutARowIsDropped) {
    QImage img(4, 4, QImage::Format_RGB32);
    img.fill(Qt::red);
    form->HandleQueuedMessage({"hi", "stranger", "10.0.0.9", "m9"});
    form->HandleQueuedPicture({img, "stranger", "10.0.0.9", "m9"});
    EXPECT_TRUE(form->chatwindows.empty());
    EXPECT_TRUE(ui->lines.isEmpty());
    EXPECT_EQ(friends(), (std::vector<Friend>{{"10.0.0.5", "amy", 0, 1, "m5"}}));
}

// Any host can name a friend's machine id (every "on" datagram shows it); what it sends from another
// address is not credited to that friend.
TEST_F(ChatHandlers, ATextOrPictureNamingAFriendFromAnotherAddressIsDropped) {
    QImage img(4, 4, QImage::Format_RGB32);
    img.fill(Qt::red);
    addFriend("10.0.0.6", "bob", "m6");
    form->HandleQueuedMessage({"it is me", "amy", "10.0.0.6", "m5"});
    form->HandleQueuedPicture({img, "amy", "10.0.0.6", "m5"});
    EXPECT_TRUE(form->chatwindows.empty());
    EXPECT_TRUE(ui->lines.isEmpty()) << ui->lines.join('\n').toStdString();
    EXPECT_EQ(friends(),
              (std::vector<Friend>{{"10.0.0.5", "amy", 0, 1, "m5"}, {"10.0.0.6", "bob", 0, 1, "m6"}}));

    // An open conversation whose row was deleted takes only what comes from its own address.
    form->FindOrCreateChatWindow("m5");
    form->kbmuser->First();
    form->kbmuser->Delete();
    form->HandleQueuedMessage({"forged", "amy", "10.0.0.6", "m5"});
    form->HandleQueuedMessage({"genuine", "amy", "10.0.0.5", "m5"});
    EXPECT_FALSE(memoText("m5").contains("forged"));
    EXPECT_TRUE(memoText("m5").contains("genuine"));
}

TEST_F(ChatHandlers, APictureGoesUnderTheSendersNameAndCountsLikeAText) {
    QImage img(1500, 751, QImage::Format_RGB32);
    img.fill(Qt::green);
    form->HandleQueuedPicture({img, "amy", "10.0.0.5", "m5", "\xFF\xD8 as it came", "jpeg"});
    ASSERT_NE(window("m5"), nullptr);
    EXPECT_TRUE(memoText("m5").contains("amy>"));
    const TKMemoDocument& lines = window("m5")->KMemo1->Contents();
    ASSERT_EQ(lines.Paragraphs.size(), 2u);
    const auto& shown = std::get<TKMemoImageBlock>(lines.Paragraphs[1].Blocks.at(0));
    EXPECT_EQ(std::make_pair(shown.Width, shown.Height), std::make_pair(1500, 751));
    EXPECT_EQ(shown.DisplayWidth, window("m5")->KMemo1->ContentWidth());
    EXPECT_EQ(shown.Format, TKMemoImageFormat::JPEG);
    EXPECT_EQ(shown.Data, "\xFF\xD8 as it came") << "the chat log keeps the picture as it came";
    EXPECT_EQ(friends()[0].count, 1);
    EXPECT_EQ(ui->lines, QStringList{"balloon: 消息提醒: amy向你发来图片!"});
}

TEST_F(ChatHandlers, AnAnswerListsTheCallerOnlineWithoutABalloon) {
    form->HandleQueuedAnswer({"", "bob", "10.0.0.6", "m6"});
    EXPECT_EQ(friends(),
              (std::vector<Friend>{{"10.0.0.5", "amy", 0, 1, "m5"}, {"10.0.0.6", "bob", 0, 1, "m6"}}));
    form->HandleQueuedAnswer({"", "amy2", "10.0.0.5", "m5"});
    EXPECT_EQ(friends()[0], (Friend{"10.0.0.5", "amy2", 0, 1, "m5"}));
    EXPECT_TRUE(ui->lines.isEmpty());
}

// The whole road on one host: a call to the program's server ends in its main window.
TEST_F(ChatHandlers, ACallToTheServerEndsInTheMainWindow) {
    InitProgramUnits();
    TChatRuntime runtime;
    runtime.StartServer();
    ASSERT_TRUE(runtime.ServerActive());
    addFriend("127.0.0.1", "loop", "m1");
    TROBinMessage message;
    TROIndyHTTPChannel channel;
    channel.SetTargetURL("http://127.0.0.1:" + std::to_string(runtime.ServerPort()) + "/bin");
    EXPECT_EQ(CoROchat::Create(message, channel)->getmessage("over the wire", "loop", u"127.0.0.1", u"m1"),
              u"");
    EXPECT_EQ(CoROchat::Create(message, channel)->getanswer("loop", u"127.0.0.1", u"m1"), "");
    waitUntil([&] { return window("m1") != nullptr; }, std::chrono::milliseconds(3000));
    ASSERT_NE(window("m1"), nullptr);
    EXPECT_TRUE(memoText("m1").contains("over the wire"));
    EXPECT_EQ(ui->lines, QStringList{"balloon: 消息提醒: loop向你发来信息!"});
}

// A text over the limit gets an exception reply and shows nothing; the next one gets through.
TEST_F(ChatHandlers, AnOversizedTextGetsAnExceptionReplyAndShowsNothing) {
    InitProgramUnits();
    TChatRuntime runtime;
    runtime.StartServer();
    addFriend("127.0.0.1", "loop", "m1");
    TROBinMessage message;
    TROIndyHTTPChannel channel;
    channel.SetTargetURL("http://127.0.0.1:" + std::to_string(runtime.ServerPort()) + "/bin");
    channel.SetTimeout(20000);
    EXPECT_ANY_THROW(CoROchat::Create(message, channel)
                         ->getmessage(std::string(kMaxTextBytes + 1, 'x'), "loop", u"127.0.0.1", u"m1"));
    EXPECT_EQ(CoROchat::Create(message, channel)->getmessage("short", "loop", u"127.0.0.1", u"m1"), u"");
    waitUntil([&] { return window("m1") != nullptr; }, std::chrono::milliseconds(3000));
    ASSERT_NE(window("m1"), nullptr);
    EXPECT_TRUE(memoText("m1").contains("short"));
    EXPECT_FALSE(memoText("m1").contains("xxxx"));
    EXPECT_EQ(ui->lines, QStringList{"balloon: 消息提醒: loop向你发来信息!"});
}

} // namespace
