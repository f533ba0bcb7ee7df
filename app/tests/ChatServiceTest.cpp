#include "ROchat_Impl.h"

#include "RecordingHandOver.h"

#include "FreeSpace.h"
#include "Presence.h"
#include "SmallDisk.h"
#include "TestSupport.h"
#include "Unicode.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QStorageInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

std::unique_ptr<TROBinaryMemoryStream> bytes(const QByteArray& b) {
    return std::make_unique<TROBinaryMemoryStream>(std::string_view(b.constData(), size_t(b.size())));
}

// A valid PNG whose header claims width x height (the CRC fixed up), so a reader would allocate it.
QByteArray pngClaiming(uint32_t width, uint32_t height) {
    QByteArray png = EncodedPicture(2, 2, "PNG");
    auto put32 = [&](int at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            png[at + i] = char((v >> (24 - 8 * i)) & 0xFF);
    };
    put32(16, width); // 8 signature, 4 length, 4 "IHDR"
    put32(20, height);
    put32(29, uint32_t(crc32(0, reinterpret_cast<const Bytef*>(png.constData() + 12), 17)));
    return png;
}

class ChatService : public ::testing::Test {
  protected:
    void SetUp() override {
        context = std::make_shared<TROchatContext>();
        context->programFolder = folder.path() + "/";
        context->handOver = &handOver;
    }
    // A service object serving a call from address.
    std::unique_ptr<TROchat> from(const std::string& address) {
        return std::make_unique<TROchat>(context, address);
    }
    QString received(const QString& name) const { return folder.path() + "/receivedfiles/" + name; }
    QByteArray contents(const QString& name) const {
        QFile f(received(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }
    std::vector<QString> allFiles() const {
        std::vector<QString> out;
        for (const QFileInfo& fi :
             QDir(folder.path()).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden))
            out.push_back(fi.fileName());
        return out;
    }

    QTemporaryDir folder;
    RecordingHandOver handOver;
    std::shared_ptr<TROchatContext> context;
};

TEST_F(ChatService, TextAnswerAndPictureArePostedWithTheCallersData) {
    auto s = from("::ffff:10.0.0.5");
    EXPECT_EQ(s->getmessage("你好", "小明", u"10.0.0.5", u"a1b2c3d4e5f6"), u"");
    EXPECT_EQ(s->getanswer("小明", u"10.0.0.5", u"a1b2c3d4e5f6"), "");
    auto jpeg = bytes(EncodedPicture(64, 48, "JPEG"));
    EXPECT_EQ(s->sendimage(u"10.0.0.6", jpeg.get(), "小明", u"10.0.0.5", "a1b2c3d4e5f6"), u"");
    EXPECT_EQ(handOver.lines(), (std::vector<std::string>{"message|你好|小明|10.0.0.5|a1b2c3d4e5f6",
                                                          "answer|小明|10.0.0.5|a1b2c3d4e5f6",
                                                          "picture|64x48|小明|10.0.0.5|a1b2c3d4e5f6|jpeg"}));
    EXPECT_EQ(handOver.pictureBytes(), jpeg->AsString()) << "the bytes as they came, for the chat log";
}

// What a caller hands to the GUI thread is bounded: a text over the limit is refused (an exception
// reply) and nothing is posted; a nickname is cut on a character boundary; a machine id longer than
// a friend row's names no friend and is refused.
TEST_F(ChatService, TextsNicknamesAndMachineIdsAreBounded) {
    auto s = from("10.0.0.5");
    const std::string longName = std::string(38, 'n') + "小明"; // the first character ends at 41 bytes
    EXPECT_EQ(s->getmessage(std::string(kMaxTextBytes, 't'), longName, u"10.0.0.5", u"m5"), u"");
    EXPECT_THROW(s->getmessage(std::string(kMaxTextBytes + 1, 't'), "amy", u"10.0.0.5", u"m5"), EROException);
    EXPECT_EQ(s->getanswer(longName, u"10.0.0.5", u"m5"), "");
    const std::u16string longMid(kFriendFieldBytes + 1, u'a');
    EXPECT_THROW(s->getmessage("hi", "amy", u"10.0.0.5", longMid), EROException);
    EXPECT_THROW(s->getanswer("amy", u"10.0.0.5", longMid), EROException);
    auto jpeg = bytes(EncodedPicture(8, 8, "JPEG"));
    EXPECT_THROW(s->sendimage(u"", jpeg.get(), "amy", u"10.0.0.5", std::string(kFriendFieldBytes + 1, 'a')),
                 EROException);
    const std::string cut(38, 'n');
    const auto lines = handOver.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "message|" + std::string(kMaxTextBytes, 't') + "|" + cut + "|10.0.0.5|m5");
    EXPECT_EQ(lines[1], "answer|" + cut + "|10.0.0.5|m5");
}

TEST_F(ChatService, OtherOperationsDoNothing) {
    auto s = from("10.0.0.5");
    EXPECT_EQ(s->downloadFile("../../etc/passwd"), nullptr);
    TROBinaryMemoryStream f("x");
    EXPECT_EQ(s->OnlyUploadFile(u"x", &f), "");
    EXPECT_EQ(s->online_notice("a", u"10.0.0.9", u"m"), "");
    EXPECT_TRUE(handOver.lines().empty());
    EXPECT_TRUE(allFiles().empty());
}

TEST_F(ChatService, ACallerClaimingAnotherAddressIsRefusedAndNothingHappens) {
    auto s = from("10.0.0.7");
    TROBinaryMemoryStream file("data");
    auto jpeg = bytes(EncodedPicture(8, 8, "JPEG"));
    EXPECT_THROW(s->getmessage("hi", "mallory", u"10.0.0.5", u"m5"), EROException);
    EXPECT_THROW(s->getanswer("mallory", u"10.0.0.5", u"m5"), EROException);
    EXPECT_THROW(s->sendimage(u"", jpeg.get(), "mallory", u"10.0.0.5", "m5"), EROException);
    EXPECT_THROW(s->sendfile(&file, "x.txt", "mallory", u"10.0.0.5", u"m5"), EROException);
    EXPECT_TRUE(handOver.lines().empty());
    EXPECT_TRUE(allFiles().empty());
}

TEST_F(ChatService, ACallWithoutAKnownConnectionAddressIsRefused) {
    TROchat s(context);
    EXPECT_THROW(s.getmessage("hi", "x", u"10.0.0.5", u"m5"), EROException);
    EXPECT_TRUE(handOver.lines().empty());
}

struct FileCase {
    std::string sent;
    QString stored; // empty: refused with "error"
};

TEST_F(ChatService, AReceivedFileLandsUnderItsLastComponentOrIsRefused) {
    const std::vector<FileCase> cases = {
        {"notes.txt", "notes.txt"},
        {"a/b/c.txt", "c.txt"},
        {"..\\..\\win.ini", "win.ini"},
        {"/tmp/abs.bin", "abs.bin"},
        {"文件.doc", "文件.doc"},
        {"..", ""},
        {".", ""},
        {"", ""},
        {"dir/", ""},
        {std::string("a\0b", 3), ""},
        {"bell\a", ""},
    };
    auto s = from("10.0.0.5");
    for (const FileCase& c : cases) {
        TROBinaryMemoryStream f("payload " + c.sent);
        const std::string result = s->sendfile(&f, c.sent, "peer", u"10.0.0.5", u"m5");
        if (c.stored.isEmpty()) {
            EXPECT_EQ(result, "error") << c.sent;
        } else {
            EXPECT_EQ(result, "") << c.sent;
            EXPECT_EQ(contents(c.stored), QByteArray::fromStdString("payload " + c.sent)) << c.sent;
        }
    }
    // Nothing beside the folder, nothing but the stored names (no temporary files left) inside it.
    EXPECT_EQ(allFiles(), std::vector<QString>{"receivedfiles"});
    QStringList inside = QDir(folder.path() + "/receivedfiles")
                             .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    inside.sort();
    EXPECT_EQ(inside, (QStringList{"abs.bin", "c.txt", "notes.txt", "win.ini", "文件.doc"}));
}

TEST_F(ChatService, AnEmptyFileIsStoredEmptyAndASecondSendTakesTheNextFreeName) {
    auto s = from("10.0.0.5");
    TROBinaryMemoryStream empty;
    EXPECT_EQ(s->sendfile(&empty, "same.txt", "p", u"10.0.0.5", u"m"), "");
    EXPECT_EQ(contents("same.txt"), QByteArray());
    TROBinaryMemoryStream second("second, longer");
    second.SetPosition(5); // the whole stream is stored, whatever its position
    EXPECT_EQ(s->sendfile(&second, "same.txt", "p", u"10.0.0.5", u"m"), "");
    EXPECT_EQ(contents("same.txt"), QByteArray());
    EXPECT_EQ(contents("same_1.txt"), QByteArray("second, longer"));
}

// A friend sends report.txt, then a host with no row sends report.txt, then the friend again: each
// file keeps its own bytes under the first free name, as chat logs do.
TEST_F(ChatService, AReceivedFileNeverReplacesAnotherAndTakesTheFirstFreeName) {
    auto friends = std::make_shared<TFriendAddresses>();
    friends->SetDotted({"10.0.0.5"});
    context->friends = friends;
    struct Send {
        const char* from;
        const char* name;
        const char* bytes;
    } sends[] = {{"10.0.0.5", "report.txt", "the friend's"},
                 {"10.0.0.9", "report.txt", "the stranger's"},
                 {"10.0.0.5", "a/report.txt", "the friend's second"},
                 {"10.0.0.5", "README", "readme"},
                 {"10.0.0.5", "README", "readme again"},
                 {"10.0.0.5", ".profile", "dot"},
                 {"10.0.0.5", ".profile", "dot again"}};
    for (const Send& c : sends) {
        TROBinaryMemoryStream f{std::string_view(c.bytes)};
        EXPECT_EQ(from(c.from)->sendfile(&f, c.name, "p", UTF8Decode(c.from), u"m"), "") << c.bytes;
    }
    EXPECT_EQ(contents("report.txt"), QByteArray("the friend's"));
    EXPECT_EQ(contents("report_1.txt"), QByteArray("the stranger's"));
    EXPECT_EQ(contents("report_2.txt"), QByteArray("the friend's second"));
    EXPECT_EQ(contents("README_1"), QByteArray("readme again"));
    EXPECT_EQ(contents(".profile_1"), QByteArray("dot again"));
}

// What strangers store in a run stops at their total, in files or in bytes; a friend's files are
// stored all the same, and a file refused leaves nothing of the strangers' total taken.
TEST_F(ChatService, StrangersFilesStopAtTheirTotalAndAFriendsAreStored) {
    auto friends = std::make_shared<TFriendAddresses>();
    friends->SetDotted({"10.0.0.5"});
    context->friends = friends;
    context->strangersFiles = std::make_shared<TStrangersFiles>(100, 3);
    auto send = [&](const char* ip, const std::string& name, size_t size) {
        TROBinaryMemoryStream f{std::string(size, 'x')};
        return from(ip)->sendfile(&f, name, "p", UTF8Decode(ip), u"m");
    };
    EXPECT_EQ(send("10.0.0.9", "a", 40), "");
    EXPECT_EQ(send("10.0.0.8", "b", 70), "error") << "past the bytes";
    EXPECT_EQ(send("10.0.0.8", "c", 60), "");
    EXPECT_EQ(send("10.0.0.7", "d", 0), "");
    EXPECT_EQ(send("10.0.0.9", "e", 0), "error") << "past the files";
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(send("10.0.0.5", "f" + std::to_string(i), 1000), "") << "a friend's";
    EXPECT_EQ(context->strangersFiles->Files(), 3);
    EXPECT_EQ(context->strangersFiles->Bytes(), 100);
    EXPECT_EQ(contents("b"), QByteArray("<missing>"));
    EXPECT_EQ(contents("f4"), QByteArray(1000, 'x'));
}

// A link at the target is something there: the file takes the next name, and the link's target is
// neither made nor written.
TEST_F(ChatService, ASymlinkAtTheTargetIsNotFollowed) {
    ASSERT_TRUE(QDir().mkpath(folder.path() + "/receivedfiles"));
    const QString outside = folder.path() + "/outside.txt";
    {
        QFile f(outside);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("keep");
    }
    ASSERT_TRUE(QFile::link(outside, received("link.txt")));
    auto s = from("10.0.0.5");
    TROBinaryMemoryStream f("overwritten?");
    EXPECT_EQ(s->sendfile(&f, "link.txt", "p", u"10.0.0.5", u"m"), "");
    EXPECT_EQ(contents("link_1.txt"), QByteArray("overwritten?"));
    QFile check(outside);
    ASSERT_TRUE(check.open(QIODevice::ReadOnly));
    EXPECT_EQ(check.readAll(), QByteArray("keep"));
}

TEST_F(ChatService, AFileOverTheLimitIsRefused) {
    struct Claims : TROBinaryMemoryStream {
        int64_t Size() override { return kMaxFileBytes + 1; }
    } huge;
    auto s = from("10.0.0.5");
    EXPECT_EQ(s->sendfile(&huge, "big.iso", "p", u"10.0.0.5", u"m"), "error");
    EXPECT_FALSE(QFile::exists(received("big.iso")));
}

// What a file system keeps free of received files: a twentieth of it, never more than 256 MiB.
TEST(FreeSpace, TheMarginIsAShareOfTheFileSystemUpToItsCeiling) {
    constexpr int64_t MiB = int64_t(1) << 20;
    const std::pair<int64_t, int64_t> cases[] = {
        {0, 0}, {100 * MiB, 5 * MiB}, {5120 * MiB, 256 * MiB}, {int64_t(1) << 40, 256 * MiB}};
    for (auto [capacity, margin] : cases)
        EXPECT_EQ(FreeSpaceMargin(capacity), margin) << capacity;
}

// The room a large body may take: the free space less the margin and what claims hold.
TEST_F(ChatService, TheRoomForReceivingLeavesTheMarginAndWhatClaimsHold) {
    const uint64_t room = RoomForReceiving(folder.path());
    ASSERT_NE(room, UINT64_MAX);
    const QStorageInfo disk(folder.path());
    const int64_t expected = disk.bytesAvailable() - FreeSpaceMargin(disk.bytesTotal());
    constexpr int64_t slack = int64_t(64) << 20; // others write to the disk meanwhile
    EXPECT_NEAR(double(room), double(std::max<int64_t>(expected, 0)), double(slack));
    if (room > uint64_t(4 * slack)) {
        const FreeSpaceClaim claim(folder.path(), int64_t(room / 2));
        ASSERT_TRUE(claim);
        EXPECT_NEAR(double(RoomForReceiving(folder.path())), double(room - room / 2), double(slack));
    }
    EXPECT_EQ(RoomForReceiving(folder.path() + "/no such folder"), UINT64_MAX);
}

// Claims count on the file system they claim on: two runs' folders on two file systems, the one's
// room all claimed, leave the other's room whole, while a second claim on the first is refused.
TEST(FreeSpace, ClaimsCountOnTheFileSystemTheyClaimOnOnly) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "a mount namespace needs root";
    QTemporaryDir one, other;
    servertest::SmallDisk first(QFile::encodeName(one.path()).toStdString(), int64_t(16) << 20);
    servertest::SmallDisk second(QFile::encodeName(other.path()).toStdString(), int64_t(16) << 20);
    ASSERT_TRUE(first.mounted() && second.mounted());
    const uint64_t room = RoomForReceiving(one.path()), otherRoom = RoomForReceiving(other.path());
    ASSERT_GT(room, uint64_t(8) << 20);
    const FreeSpaceClaim all(one.path(), int64_t(room));
    ASSERT_TRUE(all);
    EXPECT_EQ(RoomForReceiving(one.path()), 0u);
    EXPECT_FALSE(FreeSpaceClaim(one.path(), 4096));
    EXPECT_EQ(RoomForReceiving(other.path()), otherRoom);
    EXPECT_TRUE(FreeSpaceClaim(other.path(), int64_t(otherRoom)));
}

TEST_F(ChatService, NoContentsOrNoFolderFailsTheCall) {
    auto s = from("10.0.0.5");
    EXPECT_THROW(s->sendfile(nullptr, "x.txt", "p", u"10.0.0.5", u"m"), EROException);
    {
        QFile f(folder.path() + "/receivedfiles");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    TROBinaryMemoryStream data("x");
    EXPECT_THROW(s->sendfile(&data, "x.txt", "p", u"10.0.0.5", u"m"), EROException);
}

TEST_F(ChatService, APngPictureDecodesTooAndOtherFormatsGoAsPng) {
    auto s = from("10.0.0.5");
    auto png = bytes(EncodedPicture(5, 9, "PNG"));
    EXPECT_EQ(s->sendimage(u"", png.get(), "p", u"10.0.0.5", "m"), u"");
    EXPECT_EQ(handOver.pictureBytes(), png->AsString());
    auto bmp = bytes(EncodedPicture(3, 2, "BMP"));
    EXPECT_EQ(s->sendimage(u"", bmp.get(), "p", u"10.0.0.5", "m"), u"");
    const QByteArray kept = QByteArray::fromStdString(handOver.pictureBytes());
    EXPECT_TRUE(kept.startsWith("\x89PNG"));
    EXPECT_EQ(QImage::fromData(kept).size(), QSize(3, 2));
    EXPECT_EQ(handOver.lines(),
              (std::vector<std::string>{"picture|5x9|p|10.0.0.5|m|png", "picture|3x2|p|10.0.0.5|m|png"}));
}

TEST_F(ChatService, BytesThatAreNoPictureOrWouldDecodeHugeFailAndPostNothing) {
    auto s = from("10.0.0.5");
    const QByteArray jpeg = EncodedPicture(32, 32, "JPEG");
    const std::vector<QByteArray> bad = {QByteArray("not a picture at all"), QByteArray(), jpeg.left(20),
                                         pngClaiming(30000, 30000), pngClaiming(1u << 31, 1)};
    for (const QByteArray& b : bad) {
        auto img = bytes(b);
        EXPECT_THROW(s->sendimage(u"", img.get(), "p", u"10.0.0.5", "m"), EROException) << b.size();
    }
    EXPECT_THROW(s->sendimage(u"", nullptr, "p", u"10.0.0.5", "m"), EROException);
    EXPECT_TRUE(handOver.lines().empty());
}

// A text or picture that its run would not show (no friend of that machine id at the caller's
// address, and no open conversation there) gets the exception reply and nothing is posted; the
// picture is not even decoded. A file is stored whoever sends it, as before.
TEST_F(ChatService, WhatWouldNotBeShownGetsTheExceptionReplyAndNothingIsPosted) {
    auto shown = std::make_shared<TShownPeers>();
    shown->Set({{"m5", "10.0.0.5"}, {"m6", "10.0.0.6"}});
    context->shown = shown;
    auto jpeg = bytes(EncodedPicture(8, 8, "JPEG"));
    auto noPicture = bytes("no picture at all");
    struct Case {
        const char* name;
        std::string from, mid;
        bool shown;
    } cases[] = {
        {"TheFriendAtItsAddress", "10.0.0.5", "m5", true},
        {"AFriendsMachineIdFromAnotherAddress", "10.0.0.6", "m5", false},
        {"AMachineIdWithoutARow", "10.0.0.5", "m9", false},
        {"FromAnAddressWithoutARow", "10.0.0.7", "m7", false},
    };
    std::vector<std::string> want;
    for (const Case& c : cases) {
        auto s = from(c.from);
        const std::u16string cip = UTF8Decode(c.from), cmid = UTF8Decode(c.mid);
        if (c.shown) {
            EXPECT_EQ(s->getmessage("hi", "n", cip, cmid), u"") << c.name;
            EXPECT_EQ(s->sendimage(u"", jpeg.get(), "n", cip, c.mid), u"") << c.name;
            want.push_back("message|hi|n|" + c.from + "|" + c.mid);
            want.push_back("picture|8x8|n|" + c.from + "|" + c.mid + "|jpeg");
        } else {
            EXPECT_THROW(s->getmessage("hi", "n", cip, cmid), EROException) << c.name;
            try {
                s->sendimage(u"", noPicture.get(), "n", cip, c.mid);
                ADD_FAILURE() << c.name << ": a picture that is not shown answered OK";
            } catch (const EROException& e) {
                EXPECT_TRUE(std::string(e.what()).starts_with("Not shown")) << c.name << ": " << e.what();
            }
        }
        TROBinaryMemoryStream file("data");
        EXPECT_EQ(s->sendfile(&file, std::string(c.name) + ".txt", "n", cip, cmid), "") << c.name;
        EXPECT_TRUE(QFile::exists(received(QString(c.name) + ".txt"))) << c.name;
    }
    EXPECT_EQ(handOver.lines(), want);
}

// A nickname reaches the GUI thread as it is shown, whatever call brings it.
TEST_F(ChatService, ANicknameComesThroughEveryCallAsItIsShown) {
    const std::string sent = "\u202Eadmin\ngpj.exe\u200B\xFF";
    const std::string shown = ShownNickname(sent);
    ASSERT_EQ(shown, "admingpj.exe?");
    auto s = from("10.0.0.5");
    auto jpeg = bytes(EncodedPicture(4, 4, "JPEG"));
    s->getanswer(sent, u"10.0.0.5", u"m5");
    s->getmessage("hi", sent, u"10.0.0.5", u"m5");
    s->sendimage(u"", jpeg.get(), sent, u"10.0.0.5", "m5");
    EXPECT_EQ(handOver.lines(), (std::vector<std::string>{"answer|" + shown + "|10.0.0.5|m5",
                                                          "message|hi|" + shown + "|10.0.0.5|m5",
                                                          "picture|4x4|" + shown + "|10.0.0.5|m5|jpeg"}));
    const auto announced = ParsePresenceDatagram("on;" + sent + ";10.0.0.5;m5", "10.0.0.5", "10.0.0.1");
    ASSERT_TRUE(announced);
    EXPECT_EQ(announced->nickname, shown) << "an announcement brings it the same way";
}

// The decode budget of 1 GiB, one address's share a quarter, strangers' part a half: strangers from
// 4, 17 and 256 addresses take what they can in decodes of 64 MiB, and hold at most their part; a
// friend's small picture then decodes at once, friends' large ones take the other half, and when
// that is taken too a friend's decode waits for a stranger's to end (strangers' being refused
// meanwhile), while among friends the first decodes hold.
TEST(PictureDecodeBudget, OneFriendAgainstStrangersFromManyAddresses) {
    constexpr int64_t kMiB = int64_t(1) << 20, kLimit = 1024 * kMiB;
    auto friends = std::make_shared<TFriendAddresses>();
    friends->SetDotted({"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4", "10.0.0.5"});
    for (int sources : {4, 17, 256}) {
        TPictureDecodeBudget budget(kLimit, kLimit / 4, friends, kLimit / 2);
        auto stranger = [](int i) {
            return "10.1." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1);
        };
        for (int round = 0, taken = 1; taken > 0; ++round) {
            taken = 0;
            for (int i = 0; i < sources; ++i)
                taken += budget.Take(stranger(i), 64 * kMiB);
        }
        EXPECT_LE(budget.HeldByStrangers(), kLimit / 2) << sources;
        EXPECT_GE(budget.HeldByStrangers(), kLimit / 2 - 64 * kMiB) << sources;
        for (int i = 0; i < sources; ++i)
            EXPECT_LE(budget.HeldBy(stranger(i)), kLimit / 4) << sources;
        EXPECT_TRUE(budget.Take("10.0.0.1", 64 * 64 * 4)) << sources << ": a friend's small picture";
        budget.Give("10.0.0.1", 64 * 64 * 4);
        const int64_t left = kLimit - budget.HeldByStrangers();
        EXPECT_TRUE(budget.Take("10.0.0.1", kLimit / 4)) << sources;
        EXPECT_TRUE(budget.Take("10.0.0.2", left - kLimit / 4)) << sources;
        // The budget is short now: a stranger's decode ends soon after, and the friend's waits for it.
        std::thread ends([&] {
            for (int ms = 0; budget.FriendsWaiting() == 0 && ms < 10000; ++ms)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            EXPECT_FALSE(budget.Take(stranger(sources - 1), 1)) << "strangers wait behind a friend";
            budget.Give(stranger(0), 64 * kMiB);
        });
        EXPECT_TRUE(budget.Take("10.0.0.3", 64 * kMiB)) << sources;
        ends.join();
        // Strangers hold nothing more that could end: among friends the first decodes hold.
        while (budget.HeldByStrangers() > 0)
            for (int i = 0; i < sources; ++i)
                while (budget.HeldBy(stranger(i)) > 0)
                    budget.Give(stranger(i), 64 * kMiB);
        EXPECT_TRUE(budget.Take("10.0.0.4", kLimit / 4)) << sources;
        EXPECT_TRUE(budget.Take("10.0.0.3", kLimit - budget.Held())) << sources;
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_FALSE(budget.Take("10.0.0.5", 1)) << sources;
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(kGiveWayMs / 2))
            << "refused at once, as nothing can give way";
    }
}

TEST_F(ChatService, WithoutAHandOverTargetRecordsAreDropped) {
    context->handOver = nullptr;
    auto s = from("10.0.0.5");
    EXPECT_EQ(s->getmessage("hi", "p", u"10.0.0.5", u"m"), u"");
    EXPECT_TRUE(handOver.lines().empty());
}

} // namespace
