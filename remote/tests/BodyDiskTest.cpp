#include "BodyStore.h"
#include "FileMapping.h"
#include "NetLog.h"
#include "PeakMemory.h"
#include "RawHttpClient.h"
#include "SmallDisk.h"
#include "ZLib.h"
#include "uROBinMessage.h"
#include "uROIndyHTTPServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using namespace servertest;

namespace {

constexpr uint64_t kMiB = 1 << 20;

// ---- The rule of the room, against a room the test holds -------------------------------------

// A disk of room bytes beyond its margin: what a share writes is taken from it, as a file system
// takes it.
struct HeldRoom {
    std::atomic<int64_t> room;
    BodyDiskRoom disk{[this] { return room.load(); }};
    explicit HeldRoom(int64_t bytes) : room(bytes) {}
    void write(BodyDiskRoom::Share& share, uint64_t& written, uint64_t count) {
        share.Claim(written, count, 4 * kMiB);
        written += count;
        room -= int64_t(count);
        share.Wrote(written);
    }
};

} // namespace

// A body claims its room a look-ahead at a time as it writes, whatever length it declares; what it
// has written lowers the room and is no claim any more, so nothing is counted twice.
TEST(BodyDiskRoom, AClaimReachesALookAheadPastTheBytesWrittenAndNothingIsCountedTwice) {
    HeldRoom held(100 * kMiB);
    const uint64_t claimedBefore = held.disk.Claims().bytes.Claimed();
    {
        BodyDiskRoom::Share body(held.disk, 1, {});
        uint64_t written = 0;
        body.Claim(0, kMiB, 4 * kMiB); // a declared gigabyte asks for its first piece
        EXPECT_EQ(held.disk.HeldBy(1), 4 * kMiB);
        EXPECT_EQ(held.disk.Claims().bytes.Claimed() - claimedBefore, 4 * kMiB);
        held.write(body, written, kMiB);
        EXPECT_EQ(held.disk.HeldBy(1), 4 * kMiB);                // written, and claimed ahead
        EXPECT_EQ(held.disk.Claims().bytes.Claimed() - claimedBefore,
                  3 * kMiB); // only what is not written yet
        for (int i = 0; i < 9; ++i)
            held.write(body, written, kMiB);
        EXPECT_LE(held.disk.HeldBy(1), written + 4 * kMiB);
        EXPECT_LE(held.disk.Claims().bytes.Claimed() - claimedBefore, 4 * kMiB);
        body.Settle(); // complete: what it claimed ahead goes back
        EXPECT_EQ(held.disk.HeldBy(1), written);
        EXPECT_EQ(held.disk.Claims().bytes.Claimed(), claimedBefore);
    }
    EXPECT_EQ(held.disk.HeldBy(1), 0u);
}

// When the room is taken, a source within its share makes the bodies of a source past its share
// give way and gets their room; a source at its share is refused and makes nobody give way; a body
// that gave way can claim nothing more.
TEST(BodyDiskRoom, ASourceWithinItsShareGetsTheRoomOfOnePastItsShare) {
    HeldRoom held(16 * kMiB);
    std::mutex m;
    std::condition_variable cv;
    bool askedToGo = false;
    auto hog = std::make_unique<BodyDiskRoom::Share>(held.disk, 2, [&](bool) {
        std::lock_guard lock(m);
        askedToGo = true;
        cv.notify_all();
    });
    hog->Claim(0, 12 * kMiB, 12 * kMiB); // three quarters of the room
    BodyDiskRoom::Share modest(held.disk, 3, {});
    modest.Claim(0, 4 * kMiB, 4 * kMiB); // the last quarter
    // A source at its share finds no room: refused at once, nobody asked to give way.
    EXPECT_THROW(modest.Claim(4 * kMiB, 4096, 4096), ERequestRoom);
    EXPECT_FALSE(askedToGo);
    // A friend holding nothing: the source past its share gives way, and its room is the friend's.
    std::thread goes([&] {
        std::unique_lock lock(m);
        cv.wait_for(lock, 5s, [&] { return askedToGo; });
        lock.unlock();
        EXPECT_THROW(hog->Claim(12 * kMiB, 4096, 4096), ERequestRoom); // it gave way
        hog.reset();
    });
    BodyDiskRoom::Share friendly(held.disk, 1, {});
    EXPECT_NO_THROW(friendly.Claim(0, 2 * kMiB, 2 * kMiB));
    goes.join();
    EXPECT_EQ(held.disk.HeldBy(1), 2 * kMiB);
    EXPECT_EQ(held.disk.HeldBy(2), 0u);
}

// Four sources, each at its quarter, hold all the room: a fifth holding nothing makes the largest
// of them give way, as an even split among five is less than a quarter.
TEST(BodyDiskRoom, SourcesAtTheirSharesGiveWayToOneHoldingNothing) {
    HeldRoom held(16 * kMiB);
    std::mutex m;
    std::condition_variable cv;
    int asked = 0;
    std::vector<std::unique_ptr<BodyDiskRoom::Share>> hogs;
    for (uint32_t source = 2; source <= 5; ++source) {
        hogs.push_back(std::make_unique<BodyDiskRoom::Share>(held.disk, source, [&](bool) {
            std::lock_guard lock(m);
            ++asked;
            cv.notify_all();
        }));
        hogs.back()->Claim(0, (source == 2 ? 4 * kMiB : 4 * kMiB - 4096), 0);
    }
    std::thread goes([&] {
        std::unique_lock lock(m);
        cv.wait_for(lock, 5s, [&] { return asked > 0; });
        lock.unlock();
        hogs.front().reset(); // the largest holder
    });
    BodyDiskRoom::Share friendly(held.disk, 1, {});
    EXPECT_NO_THROW(friendly.Claim(0, 2 * kMiB, 2 * kMiB));
    goes.join();
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(held.disk.HeldBy(1), 2 * kMiB);
    EXPECT_EQ(held.disk.HeldBy(2), 0u);
    EXPECT_GT(held.disk.HeldBy(3), 0u);
}

// ---- Friends and strangers ------------------------------------------------------------------

namespace {

// Bodies on a disk of a room the test holds, with friends and strangers: a body asked to give way
// ends soon after, on a thread of its own, as a connection shut down does, and gives its file's
// bytes back to the disk.
class Bodies {
  public:
    explicit Bodies(int64_t bytes)
        : room_(bytes), disk_([this] { return room_.load(); }, {.strangersDivisor = 2}) {
        reaper_ = std::thread([this] {
            std::unique_lock lock(m_);
            for (;;) {
                cv_.wait(lock, [&] { return done_ || !leaving_.empty(); });
                if (leaving_.empty())
                    return;
                auto gone = std::move(leaving_.back());
                leaving_.pop_back();
                lock.unlock();
                end(std::move(gone));
                lock.lock();
            }
        });
    }
    ~Bodies() {
        {
            std::lock_guard lock(m_);
            done_ = true;
        }
        cv_.notify_all();
        reaper_.join();
    }
    BodyDiskRoom& disk() { return disk_; }

    struct Body {
        std::unique_ptr<BodyDiskRoom::Share> share;
        uint64_t written = 0;
        std::atomic<bool> askedToGo{false};
        bool fromFriend = false;
    };
    // A new body of source.
    Body& start(uint32_t source, bool fromFriend) {
        auto body = std::make_shared<Body>();
        body->fromFriend = fromFriend;
        std::weak_ptr<Body> weak = body;
        body->share = std::make_unique<BodyDiskRoom::Share>(
            disk_, source,
            [this, weak](bool) {
                // Under the room's lock: the body ends later, on the reaper.
                if (auto b = weak.lock()) {
                    b->askedToGo = true;
                    if (b->fromFriend)
                        ++friendsAsked;
                    std::lock_guard l(m_);
                    auto it = std::find(live_.begin(), live_.end(), b);
                    if (it != live_.end()) {
                        leaving_.push_back(*it);
                        live_.erase(it);
                    }
                    cv_.notify_all();
                }
            },
            fromFriend);
        std::lock_guard lock(m_);
        live_.push_back(body);
        all_.push_back(body);
        return *body;
    }
    // count more bytes written into body; false when it is refused (it then ends).
    bool write(Body& body, uint64_t count) {
        try {
            body.share->Claim(body.written, count, count);
        } catch (const ERequestRoom&) {
            std::shared_ptr<Body> gone;
            {
                std::lock_guard lock(m_);
                auto it = std::find_if(live_.begin(), live_.end(), [&](auto& b) { return b.get() == &body; });
                if (it != live_.end()) {
                    gone = *it;
                    live_.erase(it);
                }
            }
            if (gone)
                end(std::move(gone));
            return false;
        }
        body.written += count;
        room_ -= int64_t(count);
        body.share->Wrote(body.written);
        return true;
    }
    std::atomic<int> friendsAsked{0};

  private:
    void end(std::shared_ptr<Body> body) {
        if (!body->share)
            return;
        room_ += int64_t(body->written);
        body->share.reset();
    }
    std::atomic<int64_t> room_;
    BodyDiskRoom disk_;
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<std::shared_ptr<Body>> live_, leaving_, all_; // all_: every body, ended or not
    bool done_ = false;
    std::thread reaper_;
};

} // namespace

// One friend against strangers from 4, 17 and 256 addresses that hold all they may of a 64 MiB room:
// strangers hold at most half of it, and each address at most a quarter; the friend's file of 48 MiB
// (three quarters) gets its room, strangers' bodies giving way, and a second friend's file takes what
// is left while the first friend's is never asked to give way.
TEST(BodyDiskRoom, OneFriendAgainstStrangersFromManyAddresses) {
    constexpr uint64_t kRoom = 64 * kMiB;
    for (int sources : {4, 17, 256}) {
        Bodies bodies{int64_t(kRoom)};
        // Each stranger's address opens bodies and writes a MiB at a time, round after round, a new
        // body whenever one is refused or gives way.
        std::vector<Bodies::Body*> open(size_t(sources), nullptr);
        for (int round = 0; round < 64; ++round)
            for (int s = 0; s < sources; ++s) {
                if (!open[size_t(s)] || open[size_t(s)]->askedToGo)
                    open[size_t(s)] = &bodies.start(uint32_t(100 + s), false);
                if (!bodies.write(*open[size_t(s)], kMiB))
                    open[size_t(s)] = nullptr;
            }
        EXPECT_LE(bodies.disk().HeldByStrangers(), kRoom / 2) << sources;
        EXPECT_GE(bodies.disk().HeldByStrangers(), kRoom / 4) << sources << ": strangers took their part";
        for (int s = 0; s < sources; ++s)
            EXPECT_LE(bodies.disk().HeldBy(uint32_t(100 + s)), kRoom / 4) << sources;

        Bodies::Body& first = bodies.start(1, true);
        for (int i = 0; i < 48; ++i)
            ASSERT_TRUE(bodies.write(first, kMiB)) << sources << " sources: the friend's MiB " << i;
        // The second friend takes the rest, strangers giving way again; then the first one's holds.
        Bodies::Body& second = bodies.start(2, true);
        uint64_t taken = 0;
        while (bodies.write(second, kMiB))
            taken += kMiB;
        EXPECT_GE(taken, 12 * kMiB) << sources;
        EXPECT_LE(taken, 16 * kMiB) << sources;
        EXPECT_EQ(bodies.friendsAsked, 0) << sources;
        EXPECT_EQ(bodies.disk().HeldBy(1), 48 * kMiB) << sources;
        EXPECT_FALSE(first.askedToGo) << sources;
    }
}

// ---- Attacks on a small file system ----------------------------------------------------------

namespace {

constexpr int64_t kDiskBytes = 64 * kMiB;
constexpr size_t kFriendsFile = 12 * kMiB; // within a quarter of the room
constexpr int kAttackingConnections = 6;

std::string patterned(size_t size, char seed) {
    std::string s(size, '\0');
    for (size_t i = 0; i < s.size(); ++i)
        s[i] = char(i * 13 + i / 4096 + size_t(seed));
    return s;
}

std::string chunkedHead(const char* extra = "") {
    return std::string("POST /junk HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n") + extra + "\r\n";
}

// A gzip body of zeros that inflates to more than the whole disk.
const std::string& bomb() {
    static const std::string b =
        ZCompressBytes(std::string(size_t(kDiskBytes) + 8 * kMiB, '\0'), TZFormat::gzip);
    return b;
}

// What one attacking connection sends, kind by kind; false when the server has closed it.
bool attack(rawhttp::Socket& sock, const std::string& kind, const std::atomic<bool>& stop) {
    const std::string piece(256 * 1024, 'x');
    auto stream = [&](bool chunked) {
        while (!stop) {
            if (!sock.send(chunked ? rawhttp::hex(piece.size()) + "\r\n" + piece + "\r\n" : piece))
                return false;
            std::this_thread::sleep_for(20ms); // 12 MiB/s a connection
        }
        return true;
    };
    if (kind == "sized")
        return sock.send("POST /junk HTTP/1.0\r\nContent-Length: 1073741824\r\n\r\n") && stream(false);
    if (kind == "chunked")
        return sock.send(chunkedHead()) && stream(true);
    if (kind == "gzip")
        return sock.send(rawhttp::request("POST", "/junk", bomb(), "Content-Encoding: gzip\r\n")) &&
               (sock.readAll(), false);
    // mixed: the bomb in chunks
    return sock.send(chunkedHead("Content-Encoding: gzip\r\n") + rawhttp::hex(bomb().size()) + "\r\n" +
                     bomb() + "\r\n0\r\n\r\n") &&
           (sock.readAll(), false);
}

struct Outcome {
    int64_t leastFree = 0;
    int64_t margin = 0;
    int friendCode = 0, noteCode = 0;
    bool friendStored = false, noteStored = false;
    bool attackFilledTheRoom = false;
    bool nothingLeft = false;
};

// kind attacking from sources addresses, while a friend sends a file of friendsFile bytes from
// another (friendKnown: which the server knows for a friend's address).
Outcome attackOnASmallDisk(const std::string& kind, int sources, size_t friendsFile = kFriendsFile,
                           bool friendKnown = false) {
    Outcome o;
    ScratchFolder folder;
    SmallDisk disk(folder.path, kDiskBytes);
    if (!disk.mounted())
        return o;
    o.margin = FreeSpaceMarginBytes(disk.capacity());
    const std::string stored = folder.path + "/friends-file", written = folder.path + "/friends-note";
    TROBinMessage message;
    TROIndyHTTPServer server;
    server.Dispatchers().Add().SetMessage(&message);
    server.TempFolder = folder.path;
    if (friendKnown) {
        auto friends = std::make_shared<TFriendAddresses>();
        friends->SetDotted({"127.0.0.1"});
        server.Friends = friends;
    }
    server.SetPort(0);
    // As the messenger keeps a received file: "/store" makes its temporary file the stored one,
    // "/write" writes a small one, from memory, into the room it claims.
    server.OnCustomResponseEvent = [&](IROHTTPTransport* t, TStream& request, TStream&, IROHTTPResponse&,
                                       bool& handled) {
        auto* bytes = dynamic_cast<TCustomMemoryStream*>(&request);
        if (bytes && t->GetPathInfo() == "/store")
            handled = TTempFileBytes::MoveOut(bytes->Memory(), size_t(bytes->Size()), stored, 0644);
        if (bytes && t->GetPathInfo() == "/write") {
            const TRequestDiskClaim room(uint64_t(bytes->Size()));
            std::ofstream out(written, std::ios::binary);
            handled = room.Granted() &&
                      out.write(reinterpret_cast<const char*>(bytes->Memory()), bytes->Size()).flush();
        }
    };
    server.SetActive(true);
    const auto port = uint16_t(server.GetPort());
    // The room the attack takes: all of it, or strangers' half when the server knows its friend.
    const int64_t leftByTheAttack = friendKnown ? FolderRoom(folder.path) / 2 : 0;
    FreeSpaceWatch watch(disk);

    std::atomic<bool> stop{false};
    std::vector<std::thread> attackers;
    for (int i = 0; i < kAttackingConnections; ++i)
        attackers.emplace_back([&, source = "127.0.0." + std::to_string(2 + i % sources)] {
            while (!stop) {
                try {
                    rawhttp::Socket sock(port, 2000, source.c_str());
                    attack(sock, kind, stop);
                } catch (const std::runtime_error&) { // refused at once
                }
                std::this_thread::sleep_for(20ms);
            }
        });
    // The friend comes once the attack has taken the room (or has tried for a while: inflating
    // bombs on a loaded machine takes seconds).
    for (int i = 0; i < 1000 && !o.attackFilledTheRoom; ++i) {
        std::this_thread::sleep_for(10ms);
        o.attackFilledTheRoom =
            FolderRoom(folder.path) - int64_t(TDiskClaims::Of(folder.path)->bytes.Claimed()) <
            leftByTheAttack + int64_t(4 * kMiB);
    }
    const std::string file = patterned(friendsFile, char(kind.size())), note = patterned(kMiB, 'n');
    o.friendCode = rawhttp::exchange(port, rawhttp::request("POST", "/store", file), 30000).code;
    o.noteCode = rawhttp::exchange(port, rawhttp::request("POST", "/write", note), 15000).code;
    stop = true;
    for (auto& t : attackers)
        t.join();
    server.SetActive(false);
    o.leastFree = watch.stop();
    {
        std::ifstream in(stored, std::ios::binary);
        const std::string back((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        o.friendStored = back == file;
        std::ifstream noteIn(written, std::ios::binary);
        o.noteStored =
            std::string((std::istreambuf_iterator<char>(noteIn)), std::istreambuf_iterator<char>()) == note;
    }
    std::error_code ec;
    std::filesystem::remove(stored, ec);
    std::filesystem::remove(written, ec);
    // Nothing open, nothing named, all the room back.
    o.nothingLeft = OpenFilesIn(folder.path) == 0 && folder.empty() &&
                    disk.available() >= disk.capacity() - int64_t(64 * 1024);
    return o;
}

void attacksOfEveryKind(int sources, size_t friendsFile = kFriendsFile, bool friendKnown = false) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "a mount namespace needs root";
    for (const char* kind : {"sized", "chunked", "gzip", "mixed"}) {
        const Outcome o = attackOnASmallDisk(kind, sources, friendsFile, friendKnown);
        ASSERT_GT(o.margin, 0) << "no small disk could be mounted";
        EXPECT_TRUE(o.attackFilledTheRoom) << kind;
        EXPECT_GE(o.leastFree, o.margin) << kind;
        EXPECT_EQ(o.friendCode, 200) << kind;
        EXPECT_TRUE(o.friendStored) << kind;
        EXPECT_EQ(o.noteCode, 200) << kind;
        EXPECT_TRUE(o.noteStored) << kind;
        EXPECT_TRUE(o.nothingLeft) << kind;
    }
}

} // namespace

// Large bodies of every kind, declared, chunked, gzip and gzip in chunks, from one address or from
// three, as fast as they are taken and reopened as soon as they are refused: the disk keeps its
// margin, a friend's files from another address are stored meanwhile (a large one, the file it
// arrived in; a small one, written from memory), and nothing is left.
TEST(BodyDisk, AttacksFromOneSourceKeepTheMarginAndAFriendsFileIsStored) {
    attacksOfEveryKind(1);
}

TEST(BodyDisk, AttacksFromSeveralSourcesKeepTheMarginAndAFriendsFileIsStored) {
    attacksOfEveryKind(3);
}

// Four strangers hold bodies of every kind, each less than the friend's file: the friend's file of
// two thirds of the room (far past a quarter, a source's share) is stored, strangers' bodies giving
// way to it, and the disk keeps its margin.
TEST(BodyDisk, AFriendsFileOfMostOfTheRoomIsStoredWhileFourStrangersHoldBodies) {
    attacksOfEveryKind(4, 40 * kMiB, true);
}

// A disk that another program has filled: the room cannot be told beforehand, the write fails,
// and the refusal says the disk is full. Nothing of the body is left.
TEST(BodyDisk, AFullDiskIsReportedAsSuchAndNothingIsLeft) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "a mount namespace needs root";
    ScratchFolder folder;
    SmallDisk disk(folder.path, 16 * kMiB);
    ASSERT_TRUE(disk.mounted());
    {
        std::ofstream filler(folder.path + "/filler", std::ios::binary);
        const std::string block(64 * 1024, 'z');
        while (filler.write(block.data(), std::streamsize(block.size())) && filler.flush()) {
        }
    }
    std::mutex m;
    std::vector<std::string> lines;
    SetNetLog([&](const std::string& line) {
        std::lock_guard lock(m);
        lines.push_back(line);
    });
    TROBinMessage message;
    TROIndyHTTPServer server;
    server.Dispatchers().Add().SetMessage(&message);
    server.TempFolder = folder.path;
    server.TempFolderRoom = [](const std::string&) { return UINT64_MAX; };
    server.SetPort(0);
    server.SetActive(true);
    const auto r = rawhttp::exchange(uint16_t(server.GetPort()),
                                     rawhttp::request("POST", "/bin", patterned(10 * kMiB, 'f')), 10000);
    server.SetActive(false);
    SetNetLog(nullptr);
    EXPECT_EQ(r.code, 503);
    std::lock_guard lock(m);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("refused at body: 503 Service Unavailable"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("No space left on device"), std::string::npos) << lines[0];
    EXPECT_EQ(OpenFilesIn(folder.path), 0);
    std::filesystem::remove(folder.path + "/filler");
    EXPECT_TRUE(folder.empty());
}
