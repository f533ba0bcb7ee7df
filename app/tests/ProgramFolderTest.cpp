// The files of the program folder when something else stands in their place: a FIFO, a directory,
// a device or a link. Start-up and exit go on without waiting, nothing is read or written through a
// link where a file is written, nothing is destroyed, and each refusal leaves a line with why.
#include "Conversation.h"
#include "ExitFailures.h"
#include "FakeServices.h"
#include "FriendListFile.h"
#include "KMemoContents.h"
#include "LoggedLines.h"
#include "MemoryTable.h"
#include "Messenger.h"
#include "ROchat_Impl.h"
#include "SmallDisk.h"
#include "TestSupport.h"
#include "Unicode.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace testsupport;
using namespace std::chrono_literals;

namespace {

// What may stand in place of a file.
enum class Thing { Fifo, Directory, DeviceLink, DanglingLink };

const char* nameOf(Thing t) {
    switch (t) {
    case Thing::Fifo:
        return "a FIFO";
    case Thing::Directory:
        return "a directory";
    case Thing::DeviceLink:
        return "a link to a device";
    case Thing::DanglingLink:
        return "a dangling link";
    }
    return "?";
}

void make(const QString& path, Thing t, const QString& danglingTarget) {
    const QByteArray p = QFile::encodeName(path);
    switch (t) {
    case Thing::Fifo:
        ASSERT_EQ(::mkfifo(p.constData(), 0600), 0);
        break;
    case Thing::Directory:
        ASSERT_TRUE(QDir().mkpath(path + "/inside"));
        break;
    case Thing::DeviceLink:
        ASSERT_TRUE(QFile::link("/dev/zero", path));
        break;
    case Thing::DanglingLink:
        ASSERT_TRUE(QFile::link(danglingTarget, path));
        break;
    }
}

// While it lives, a FIFO of the folder that holds the test past a time-out is opened from the other
// side, so that a test of code that waits on one fails instead of hanging.
class FifoWatch {
  public:
    explicit FifoWatch(QString folder) : folder_(std::move(folder)), thread_([this] { watch(); }) {}
    ~FifoWatch() {
        done_ = true;
        thread_.join();
    }
    bool held() const { return held_; }

  private:
    void watch() {
        const auto until = std::chrono::steady_clock::now() + 10s;
        while (!done_ && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(10ms);
        while (!done_) {
            held_ = true;
            for (const QFileInfo& f :
                 QDir(folder_).entryInfoList(QDir::System | QDir::AllEntries | QDir::Hidden)) {
                const QByteArray p = QFile::encodeName(f.absoluteFilePath());
                struct stat st {};
                if (::lstat(p.constData(), &st) != 0 || !S_ISFIFO(st.st_mode))
                    continue;
                for (int mode : {O_WRONLY, O_RDONLY}) {
                    if (int fd = ::open(p.constData(), mode | O_NONBLOCK); fd >= 0) {
                        if (mode == O_WRONLY) [[maybe_unused]]
                            auto n = ::write(fd, "x", 1);
                        ::close(fd);
                    }
                }
            }
            std::this_thread::sleep_for(10ms);
        }
    }
    QString folder_;
    std::atomic<bool> done_{false}, held_{false};
    std::thread thread_;
};

} // namespace

// myname.ini, friendlist.txt or exitfailures.txt is a FIFO, a directory, a link to a device or a
// dangling link: the run starts at once, with the defaults for what it could not read, and its exit
// by a signal ends too; the friend list is kept aside, never destroyed; a link's target is never
// made or written; each refusal is logged with why.
TEST(ProgramFolder, StartUpAndExitGoOnWhateverStandsInPlaceOfAFile) {
    struct Case {
        const char* file;
        Thing thing;
        const char* logged; // a line that says what was refused and why; "" for none
    } cases[] = {
        {"myname.ini", Thing::Fifo, "myname.ini not read: it is a FIFO"},
        {"myname.ini", Thing::Directory, "myname.ini not read: it is a directory"},
        {"myname.ini", Thing::DeviceLink, "myname.ini not read: it is a device"},
        {"myname.ini", Thing::DanglingLink, ""},
        {"friendlist.txt", Thing::Fifo, "friendlist.txt not loaded: Cannot open file"},
        {"friendlist.txt", Thing::Directory, "friendlist.txt not loaded: Cannot open file"},
        {"friendlist.txt", Thing::DeviceLink, "friendlist.txt not loaded: Cannot open file"},
        {"friendlist.txt", Thing::DanglingLink, "friendlist.txt not loaded: Cannot open file"},
        {"exitfailures.txt", Thing::Fifo, "exitfailures.txt is not used: it is a FIFO"},
        {"exitfailures.txt", Thing::Directory, "exitfailures.txt is not used: it is a directory"},
        {"exitfailures.txt", Thing::DeviceLink, "exitfailures.txt is not used: it is a symbolic link"},
        {"exitfailures.txt", Thing::DanglingLink, "exitfailures.txt is not used: it is a symbolic link"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " is " + nameOf(c.thing));
        FakeServices fake;
        const QString path = fake.folder.file(c.file), nowhere = fake.folder.file("nowhere");
        make(path, c.thing, nowhere);
        LoggedLines log;
        std::unique_ptr<TMessenger> core;
        {
            FifoWatch watch(fake.folder.path());
            core = std::make_unique<TMessenger>(fake.Build());
            core->ShowExitFailures();
            EXPECT_FALSE(watch.held()) << "start-up waited on it";
            core->ExitWithoutQuestion();
            EXPECT_FALSE(watch.held()) << "the exit waited on it";
        }
        EXPECT_EQ(core->hostinfo.nickname, "10.0.0.1");
        EXPECT_TRUE(fake.ui->lines.isEmpty()) << fake.ui->lines.join('\n').toStdString();
        if (*c.logged) {
            EXPECT_EQ(log.with(c.logged).size(), 1) << log.lines().join('\n').toStdString();
        }
        EXPECT_FALSE(QFileInfo::exists(nowhere)) << "a link's target was made";
        // The friend list is saved; what stood in its place is kept aside as it was.
        TMemoryTable saved;
        saved.LoadFromFile(fake.folder.file("friendlist.txt").toStdString());
        EXPECT_EQ(saved.FieldDefs().Count(), 5);
        const QString kept = std::string(c.file) == "friendlist.txt" ? path + ".bak" : path;
        const QFileInfo there(kept);
        EXPECT_TRUE(there.exists() || there.isSymLink()) << kept.toStdString();
        EXPECT_EQ(there.isSymLink(), c.thing == Thing::DeviceLink || c.thing == Thing::DanglingLink);
        EXPECT_EQ(there.isDir() && !there.isSymLink(), c.thing == Thing::Directory);
        core.reset();
    }
}

// exitfailures.txt links to a file elsewhere: the next start neither shows that file nor empties
// it, and an exit's failure is not written into it.
TEST(ProgramFolder, AnExitNoteThatLinksElsewhereIsNeitherShownNorWritten) {
    FakeServices fake;
    fake.folder.write("victim.txt", "secret\n");
    ASSERT_TRUE(QFile::link(fake.folder.file("victim.txt"), fake.folder.file("exitfailures.txt")));
    LoggedLines log;
    auto core = std::make_unique<TMessenger>(fake.Build());
    core->ShowExitFailures();
    EXPECT_TRUE(fake.ui->lines.isEmpty()) << fake.ui->lines.join('\n').toStdString();
    ASSERT_TRUE(QDir().mkpath(fake.folder.file("friendlist.txt/in-the-way"))); // the save fails
    core->ExitWithoutQuestion();
    EXPECT_EQ(fake.folder.read("victim.txt"), QByteArray("secret\n"));
    EXPECT_EQ(log.with("could not be written either: it is a symbolic link").size(), 1)
        << log.lines().join('\n').toStdString();
    EXPECT_EQ(log.with("at exit: friendlist.txt:").size(), 1) << log.lines().join('\n').toStdString();
}

// A friend list that could not be loaded is kept under the first name it can take at exit, past
// backups in the way that are no files; when none can be taken, the list is not replaced.
TEST(ProgramFolder, AFriendListThatCannotBeSetAsideAsBakIsKeptUnderAnotherName) {
    struct Case {
        const char* name;
        int inTheWay; // .bak, .bak.1 ... as non-empty directories
        const char* keptAs;
    } cases[] = {
        {"BakIsADirectory", 1, "friendlist.txt.bak.1"},
        {"BakAndBak1AreDirectories", 2, "friendlist.txt.bak.2"},
        {"EveryNameIsTaken", TFriendStore::kMaxBackups + 1, "friendlist.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeServices fake;
        fake.folder.write("friendlist.txt", "not a table");
        for (int n = 0; n < c.inTheWay; ++n)
            ASSERT_TRUE(QDir().mkpath(
                fake.folder.file("friendlist.txt.bak" + (n ? "." + QString::number(n) : "")) + "/kept"));
        LoggedLines log;
        TMessenger core(fake.Build());
        EXPECT_EQ(log.with("friend list").filter("not loaded").size(), 1)
            << log.lines().join('\n').toStdString();
        core.Exit();
        EXPECT_EQ(fake.folder.read(c.keptAs), QByteArray("not a table"));
        for (int n = 0; n < c.inTheWay; ++n)
            EXPECT_TRUE(QFileInfo::exists(
                fake.folder.file("friendlist.txt.bak" + (n ? "." + QString::number(n) : "")) + "/kept"));
        const bool replaced = std::string(c.keptAs) != "friendlist.txt";
        EXPECT_EQ(fake.ui->lines.filter("box: ").size(), replaced ? 0 : 1)
            << fake.ui->lines.join('\n').toStdString();
        if (replaced) {
            TMemoryTable saved;
            saved.LoadFromFile(fake.folder.file("friendlist.txt").toStdString());
            EXPECT_EQ(saved.FieldDefs().Count(), 5);
            EXPECT_EQ(log.with(QString("kept aside as ") + fake.folder.file(c.keptAs)).size(), 1)
                << log.lines().join('\n').toStdString();
        }
    }
}

// The name a chat log would take holds a link (to a file not yet there) or a FIFO: the log goes under
// the next name, and neither the link's target is made nor the FIFO opened.
TEST(ProgramFolder, AChatLogNeverTakesANameSomethingHas) {
    for (Thing t : {Thing::DanglingLink, Thing::Fifo, Thing::Directory}) {
        SCOPED_TRACE(nameOf(t));
        FakeServices fake;
        TMessenger core(fake.Build());
        core.kbmuser->Open();
        core.kbmuser->Append();
        core.kbmuser->FieldByName("IPstr")->SetAsString("127.0.0.5");
        core.kbmuser->FieldByName("cname")->SetAsString("amy");
        core.kbmuser->FieldByName("mid")->SetAsString("m5");
        core.kbmuser->Post();
        TConversation* c = core.FindOrCreateConversation("m5");
        ASSERT_NE(c, nullptr);
        c->ShowPeerMessage("hello");
        const QString folder = fake.folder.file("chatlog/amy/");
        ASSERT_TRUE(QDir().mkpath(folder));
        const QString first = folder + "amy_2026-12-14-09-05-07.rtf";
        make(first, t, fake.folder.file("victim.rtf"));
        FifoWatch watch(folder);
        EXPECT_TRUE(c->SaveChatLog());
        EXPECT_FALSE(watch.held());
        EXPECT_FALSE(QFileInfo::exists(fake.folder.file("victim.rtf")));
        EXPECT_TRUE(fake.folder.read("chatlog/amy/amy_2026-12-14-09-05-07_1.rtf").contains("hello"));
        // The viewer opens neither what stands at the first name.
        TKMemoContents viewer;
        EXPECT_THROW(viewer.LoadFromFile(first), std::exception);
        EXPECT_FALSE(watch.held());
    }
}

// A received file whose name holds a FIFO, a directory or a link takes the next free name, with a
// line that says so; what stands there stays, and a link's target is never made.
TEST(ProgramFolder, AReceivedFileNeverTakesANameSomethingHas) {
    for (Thing t : {Thing::Fifo, Thing::Directory, Thing::DanglingLink, Thing::DeviceLink}) {
        SCOPED_TRACE(nameOf(t));
        TempProgramFolder folder;
        const QString received = folder.file("receivedfiles/");
        ASSERT_TRUE(QDir().mkpath(received));
        make(received + "a.txt", t, folder.file("victim.txt"));
        FifoWatch watch(received);
        LoggedLines log;
        TROBinaryMemoryStream bytes(std::string_view("contents"));
        EXPECT_EQ(StoreReceivedFile(received, &bytes, "a.txt"), "");
        EXPECT_FALSE(watch.held());
        EXPECT_FALSE(QFileInfo::exists(folder.file("victim.txt")));
        const QFileInfo there(received + "a.txt");
        EXPECT_EQ(there.isSymLink(), t == Thing::DanglingLink || t == Thing::DeviceLink);
        EXPECT_EQ(folder.read("receivedfiles/a_1.txt"), QByteArray("contents"));
        EXPECT_EQ(log.with("received file " + received + "a.txt stored as a_1.txt").size(), 1)
            << log.lines().join('\n').toStdString();
    }
}

// A friend's file whose name a stranger's file of this run holds takes that name, and the stranger's
// moves to the next free one: what the friend's text names is his. Files that are no stranger's of
// this run (a friend's, or one the user put in place of the stranger's) keep their names.
TEST(ProgramFolder, AFriendsFileTakesItsNameFromAStrangersFile) {
    {
        TempProgramFolder folder;
        const QString received = folder.file("receivedfiles/");
        TStrangersFiles strangers;
        auto store = [&](const char* name, char fill, bool fromFriend) {
            TROBinaryMemoryStream bytes(std::string(16, fill));
            return StoreReceivedFile(received, &bytes, name, fromFriend ? nullptr : &strangers,
                                     fromFriend ? &strangers : nullptr);
        };
        auto holds = [&](const char* name) {
            const QByteArray bytes = folder.read(QString("receivedfiles/") + name);
            return bytes.isEmpty() ? '-' : bytes.front();
        };
        struct Step {
            const char* name;
            char fill; // 'S' a stranger's, else a friend's
        } steps[] = {{"report.txt", 'S'}, {"report.txt", 'F'}, {"report.txt", 'G'},
                     {"notes.txt", 'F'},  {"notes.txt", 'S'},  {"report_1.txt", 'H'}};
        for (const Step& s : steps)
            ASSERT_EQ(store(s.name, s.fill, s.fill != 'S'), "") << s.name << " " << s.fill;
        const std::vector<std::pair<const char*, char>> want = {
            {"report.txt", 'F'},     {"report_2.txt", 'G'}, {"report_1.txt", 'H'},
            {"report_1_1.txt", 'S'}, {"notes.txt", 'F'},    {"notes_1.txt", 'S'}};
        for (const auto& [name, fill] : want)
            EXPECT_EQ(holds(name), fill) << name;
        // The user's own file in place of a stranger's stays where it is.
        ASSERT_EQ(store("a.txt", 'S', false), "");
        ASSERT_TRUE(QFile::remove(received + "a.txt"));
        folder.write("receivedfiles/a.txt", "user's");
        ASSERT_EQ(store("a.txt", 'F', true), "");
        EXPECT_EQ(folder.read("receivedfiles/a.txt"), QByteArray("user's"));
        EXPECT_EQ(holds("a_1.txt"), 'F');
    }
}

// receivedfiles/, chatlog/ or chatlog/NICK/ is a link to a folder elsewhere: nothing is written
// there, the file or log is refused, and the line says why.
TEST(ProgramFolder, TheFoldersItWritesIntoAreNeverFollowedThroughALink) {
    struct Case {
        const char* link; // below the program folder
        bool chatLog;     // else a received file
        const char* why;
    } cases[] = {
        {"receivedfiles", false, "receivedfiles is a symbolic link"},
        {"chatlog", true, "chatlog is a symbolic link"},
        {"chatlog/amy", true, "amy is a symbolic link"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.link);
        FakeServices fake;
        ASSERT_TRUE(QDir().mkpath(fake.folder.file("elsewhere")));
        ASSERT_TRUE(QDir().mkpath(fake.folder.file("chatlog")));
        QFile::remove(fake.folder.file(c.link));
        QDir().rmdir(fake.folder.file(c.link));
        ASSERT_TRUE(QFile::link(fake.folder.file("elsewhere"), fake.folder.file(c.link)));
        LoggedLines log;
        TMessenger core(fake.Build());
        if (c.chatLog) {
            ASSERT_TRUE(core.SetFriendOnline("127.0.0.5", "amy", "m5"));
            TConversation* conversation = core.FindOrCreateConversation("m5");
            ASSERT_NE(conversation, nullptr);
            conversation->ShowPeerMessage("hello");
            try {
                conversation->SaveChatLog();
                ADD_FAILURE() << "saved through the link";
            } catch (const std::exception& e) {
                EXPECT_NE(std::string(e.what()).find(c.why), std::string::npos) << e.what();
            }
        } else {
            TROBinaryMemoryStream bytes(std::string_view("contents"));
            EXPECT_THROW(StoreReceivedFile(fake.folder.file("receivedfiles/"), &bytes, "a.txt"),
                         EROException);
            EXPECT_EQ(log.with(c.why).size(), 1) << log.lines().join('\n').toStdString();
        }
        EXPECT_TRUE(QDir(fake.folder.file("elsewhere")).isEmpty());
    }
}

// exitfailures.txt is a second name of a user's file (a hard link): the next start neither shows
// that file nor empties it, and an exit's failure is not written into it.
TEST(ProgramFolder, AnExitNoteWithASecondNameIsNeitherShownNorEmptied) {
    FakeServices fake;
    fake.folder.write("victim.txt", "secret\n");
    ASSERT_EQ(::link(QFile::encodeName(fake.folder.file("victim.txt")).constData(),
                     QFile::encodeName(fake.folder.file("exitfailures.txt")).constData()),
              0);
    LoggedLines log;
    auto core = std::make_unique<TMessenger>(fake.Build());
    core->ShowExitFailures();
    EXPECT_TRUE(fake.ui->lines.isEmpty()) << fake.ui->lines.join('\n').toStdString();
    EXPECT_EQ(fake.folder.read("victim.txt"), QByteArray("secret\n"));
    ASSERT_TRUE(QDir().mkpath(fake.folder.file("friendlist.txt/in-the-way"))); // the save fails
    core->ExitWithoutQuestion();
    EXPECT_EQ(fake.folder.read("victim.txt"), QByteArray("secret\n"));
    EXPECT_EQ(log.with("is not used: it has 2 names (hard links)").size(), 1)
        << log.lines().join('\n').toStdString();
    EXPECT_EQ(log.with("could not be written either: it has 2 names (hard links)").size(), 1)
        << log.lines().join('\n').toStdString();
}

namespace {

using servertest::SmallDisk;

// Files of one byte sent to the run's service from ip, named prefix0, prefix1...: how many were
// stored before the first refusal (at most tries).
int filesStored(const std::shared_ptr<TROchatContext>& context, const std::string& ip,
                const std::string& prefix, int tries) {
    for (int i = 0; i < tries; ++i) {
        TROchat service(context, ip);
        TROBinaryMemoryStream file(std::string_view("x"));
        if (service.sendfile(&file, prefix + std::to_string(i), "x", UTF8Decode(ip), u"m") != "")
            return i;
    }
    return tries;
}

} // namespace

// On a small file system of 400 files, strangers send one-byte files from many addresses until they
// are refused: they stop at their total, a friend's files are stored after theirs up to the margin
// of files, and an exit by a signal then saves the friend list and the chat log.
TEST(ProgramFolder, StrangersFilesLeaveTheFriendsFilesAndTheExitTheirRoom) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "a mount namespace needs root";
    FakeServices fake;
    SmallDisk disk(QFile::encodeName(fake.folder.path()).toStdString(), int64_t(32) << 20, 400);
    ASSERT_TRUE(disk.mounted()) << std::strerror(errno);
    LoggedLines log;
    auto core = std::make_unique<TMessenger>(fake.Build());
    ASSERT_TRUE(core->SetFriendOnline("127.0.0.5", "amy", "m5"));
    TConversation* conversation = core->FindOrCreateConversation("m5");
    ASSERT_NE(conversation, nullptr);
    conversation->ShowPeerMessage("hello");
    auto context = std::make_shared<TROchatContext>();
    context->programFolder = fake.folder.path();
    context->friends = core->store.FriendAddresses();
    int strangers = 0;
    for (int a = 0; a < 40; ++a)
        strangers +=
            filesStored(context, "127.0.1." + std::to_string(a + 1), "s" + std::to_string(a) + "-", 20);
    const int friends = filesStored(context, "127.0.0.5", "f", 1000);
    std::printf("[ measured ] of 400 files, strangers stored %d, the friend %d after them; %lld left\n",
                strangers, friends, (long long)disk.freeFiles());
    EXPECT_EQ(strangers, int(kMaxStrangersReceivedFiles));
    EXPECT_GT(friends, 100);
    EXPECT_GE(disk.freeFiles(), FreeInodesMargin(disk.files()) - 1);
    core->ExitWithoutQuestion();
    TMemoryTable saved;
    saved.LoadFromFile(fake.folder.file("friendlist.txt").toStdString());
    EXPECT_EQ(rowsOf(saved).size(), 1u);
    const QStringList logs = QDir(fake.folder.file("chatlog/amy")).entryList(QDir::Files);
    ASSERT_EQ(logs.size(), 1) << log.lines().join('\n').toStdString();
    EXPECT_TRUE(fake.folder.read("chatlog/amy/" + logs[0]).contains("hello"));
    EXPECT_TRUE(log.with("at exit:").isEmpty()) << log.lines().join('\n').toStdString();
}

// The friend list of an earlier run, and a disk then filled to its last byte and file by another
// program: the exit writes the list in place of its old copy, into the room kept for it at start.
TEST(ProgramFolder, OnAFullDiskTheFriendListIsWrittenInPlaceOfItsOldCopy) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "a mount namespace needs root";
    FakeServices fake;
    SmallDisk disk(QFile::encodeName(fake.folder.path()).toStdString(), int64_t(16) << 20, 200);
    ASSERT_TRUE(disk.mounted()) << std::strerror(errno);
    writeFriendList(fake.folder.file("friendlist.txt"), {{"127.0.0.5", "amy", "0", "0", "m5"}});
    LoggedLines log;
    auto core = std::make_unique<TMessenger>(fake.Build());
    ASSERT_TRUE(core->SetFriendOnline("127.0.0.6", "bob", "m6"));
    { // the rest of the disk, bytes and files, taken by something else
        QFile filler(fake.folder.file("filler"));
        ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
        const QByteArray block(1 << 16, 'z');
        while (filler.write(block) == block.size() && filler.flush()) {
        }
        for (int i = 0; QFile(fake.folder.file("empty" + QString::number(i))).open(QIODevice::WriteOnly);
             ++i) {
        }
    }
    ASSERT_LT(disk.available(), 1 << 16);
    ASSERT_EQ(disk.freeFiles(), 0);
    core->ExitWithoutQuestion();
    TMemoryTable saved;
    saved.LoadFromFile(fake.folder.file("friendlist.txt").toStdString());
    const auto rows = rowsOf(saved);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].cname, "bob");
    EXPECT_EQ(log.with("the friend list was written in place of its old copy").size(), 1)
        << log.lines().join('\n').toStdString();
}
