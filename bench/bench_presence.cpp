// The presence reader (app/core/PresenceSocket's TPresenceReader: each datagram screened, queued under
// one lock per batch) against the bare floor of the same run: recvmmsg into the same buffers, nothing
// else. Goal: >= 0.5 x the floor (x_floor), and at least 1 M datagrams a second.
//
// BM_ReaderAgainstFloor/N: datagrams from N source addresses (1, 4,096, 65,536), forged on loopback
// in a network namespace of the bench's own. Each round fills the socket's buffer while nothing
// reads it, then times one side emptying it; the two sides take turns round by round, so both meet
// the same machine. The queue stays full, as in a flood: every datagram takes the full path.
// Counters: floor_per_s, reader_per_s, x_floor, kernel_drops (while filling: must be 0), load1.
//
// BM_LiveFlood/N: the whole presence socket (its reader and screening threads, and turns on the
// event loop of this thread) during a flood sent at 1 M datagrams a second for a second from N
// addresses, and
// BM_LiveFloodBareSocket/N the same flood into a bare socket read by a thread of its own. Counters:
// offered_per_s (what the senders managed), taken_per_s, kernel_drops (the socket's drop count:
// 0 while the reader keeps up), handled_per_s (the GUI thread's turns), load1.
//
// Run alone: build-bench/bench/bench_presence (it makes its own network namespace; as root, or
// through a user namespace); medians of five repetitions, with the load average beside them.
#include "../app/tests/ForgedDatagrams.h"
#include "FriendAddresses.h"
#include "PresenceSocket.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QHostAddress>
#include <QTimer>
#include <QUdpSocket>

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <linux/sock_diag.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

using Clock = std::chrono::steady_clock;

namespace {

constexpr uint32_t kFirstSource = 1u << 16; // 127.1.0.0 on
constexpr size_t kRoundDatagrams = 65536;
constexpr int kRoundRoom = 512 << 20; // a round's worth in the kernel, and more

double load1() {
    double load = 0;
    std::ifstream("/proc/loadavg") >> load;
    return load;
}

uint32_t kernelDrops(int fd) {
    uint32_t info[SK_MEMINFO_VARS] = {};
    socklen_t size = sizeof info;
    ::getsockopt(fd, SOL_SOCKET, SO_MEMINFO, info, &size);
    return info[SK_MEMINFO_DROPS];
}

// About what a host announces: a nickname, its address, a machine id; some 120 bytes on the wire.
std::vector<std::pair<uint32_t, std::string>> flood(size_t sources, size_t count) {
    std::vector<std::pair<uint32_t, std::string>> out;
    out.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        const uint32_t a = ForgedDatagrams::Loopback(kFirstSource, uint32_t(i % sources));
        out.emplace_back(a, "on;user-" + std::to_string(i % sources) + "-pc;" + ForgedDatagrams::Dotted(a) +
                                ";0242ac11" + std::to_string(100000 + i % sources));
    }
    return out;
}

// The floor: the reader's own batches and buffers, the datagrams read and left alone.
struct Floor {
    static constexpr unsigned kBatch = TPresenceReader::kBatch;
    static constexpr size_t kStride = TPresenceReader::kMaxDatagramBytes + 64;
    Floor() : buffers(new char[kStride * kBatch]) {
        for (unsigned i = 0; i < kBatch; ++i) {
            iovs[i] = {buffers.get() + i * kStride, TPresenceReader::kMaxDatagramBytes};
            msgs[i] = {};
            msgs[i].msg_hdr.msg_iov = &iovs[i];
            msgs[i].msg_hdr.msg_iovlen = 1;
            msgs[i].msg_hdr.msg_name = &froms[i];
        }
    }
    int Read(int fd) {
        for (unsigned i = 0; i < kBatch; ++i)
            msgs[i].msg_hdr.msg_namelen = sizeof froms[i];
        return ::recvmmsg(fd, msgs, kBatch, MSG_DONTWAIT, nullptr);
    }
    std::unique_ptr<char[]> buffers;
    mmsghdr msgs[kBatch];
    iovec iovs[kBatch];
    sockaddr_in froms[kBatch];
};

// A few friends, none of them among the flood's sources.
std::shared_ptr<TFriendAddresses> someFriends() {
    auto friends = std::make_shared<TFriendAddresses>();
    friends->SetDotted({"127.0.0.5", "127.0.0.6", "127.0.0.7", "127.0.0.8"});
    return friends;
}

void BM_ReaderAgainstFloor(benchmark::State& state) {
    const size_t sources = size_t(state.range(0));
    LoopbackReceiver socket(kRoundRoom);
    ForgedDatagrams sender(socket.at, flood(sources, kRoundDatagrams));
    if (!sender.ok()) {
        state.SkipWithError("no sender");
        return;
    }
    Floor floor;
    TPresenceQueue queue(TPresenceSocket::kMaxWaitingDatagrams);
    std::mutex m;
    TPresenceReader reader(queue, m, someFriends());
    reader.SetOwn(ForgedDatagrams::At("127.0.0.1", 0).sin_addr.s_addr);
    double floorSeconds = 0, readerSeconds = 0;
    uint64_t drops = 0, rounds = 0, floorRead = 0, readerRead = 0;
    auto fill = [&] {
        const uint32_t before = kernelDrops(socket.fd);
        sender.Send(kRoundDatagrams);
        drops += kernelDrops(socket.fd) - before;
    };
    for (auto _ : state) {
        fill();
        auto t0 = Clock::now();
        for (int got; (got = floor.Read(socket.fd)) > 0;)
            floorRead += uint64_t(got);
        floorSeconds += std::chrono::duration<double>(Clock::now() - t0).count();
        fill();
        t0 = Clock::now();
        for (int got; (got = reader.Read(socket.fd).read) > 0;)
            readerRead += uint64_t(got);
        const double took = std::chrono::duration<double>(Clock::now() - t0).count();
        readerSeconds += took;
        state.SetIterationTime(took);
        ++rounds;
    }
    state.counters["floor_per_s"] = double(floorRead) / floorSeconds;
    state.counters["reader_per_s"] = double(readerRead) / readerSeconds;
    state.counters["x_floor"] = (double(readerRead) / readerSeconds) / (double(floorRead) / floorSeconds);
    state.counters["kernel_drops"] = double(drops);
    state.counters["queued_dropped"] = double(queue.Dropped());
    state.counters["load1"] = load1();
    state.SetItemsProcessed(int64_t(readerRead));
}
BENCHMARK(BM_ReaderAgainstFloor)
    ->Arg(1)
    ->Arg(4096)
    ->Arg(65536)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// A flood at kRate for kFor from `sources` addresses, sent by kSenders threads of their own, each at
// its share of the rate in batches; the number sent.
constexpr double kRate = 1e6;
constexpr unsigned kSenders = 4;
constexpr auto kFor = std::chrono::seconds(1);

uint64_t floodFor(const sockaddr_in& to, size_t sources) {
    std::atomic<uint64_t> offered{0};
    std::vector<std::thread> senders;
    const auto t0 = Clock::now() + std::chrono::milliseconds(50);
    for (unsigned t = 0; t < kSenders; ++t)
        senders.emplace_back([&, t] {
            auto all = flood(sources, std::max<size_t>(sources, 4096));
            std::vector<std::pair<uint32_t, std::string>> mine;
            for (size_t i = t; i < all.size(); i += kSenders)
                mine.push_back(std::move(all[i]));
            ForgedDatagrams sender(to, std::move(mine));
            std::this_thread::sleep_until(t0);
            uint64_t sent = 0;
            const double each = kRate / kSenders;
            for (auto now = Clock::now(); now < t0 + kFor; now = Clock::now()) {
                const double due = each * std::chrono::duration<double>(now - t0).count();
                if (double(sent) < due)
                    sent += sender.Send(std::min<size_t>(64, size_t(due - double(sent)) + 1));
                else
                    std::this_thread::yield();
            }
            offered += sent;
        });
    for (auto& s : senders)
        s.join();
    return offered;
}

// The flood from a process of its own in a session of its own, as from other hosts: the system
// shares the processor between it and this process as between two hosts' programs.
class FloodProcess {
  public:
    FloodProcess(const sockaddr_in& to, size_t sources) {
        int fds[2];
        if (::pipe(fds) != 0)
            return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(fds[0]);
            ::setsid();
            const uint64_t sent = floodFor(to, sources);
            const ssize_t wrote = ::write(fds[1], &sent, sizeof sent);
            ::_exit(wrote == sizeof sent ? 0 : 1);
        }
        ::close(fds[1]);
        fd_ = fds[0];
    }
    ~FloodProcess() { Sent(); }
    bool ok() const { return pid_ > 0; }
    bool Done() {
        pollfd p{fd_, POLLIN, 0};
        return pid_ <= 0 || ::poll(&p, 1, 0) > 0;
    }
    // What it sent, once it is over.
    uint64_t Sent() {
        if (pid_ > 0) {
            if (::read(fd_, &sent_, sizeof sent_) != sizeof sent_)
                sent_ = 0;
            ::waitpid(pid_, nullptr, 0);
            ::close(fd_);
            pid_ = -1;
        }
        return sent_;
    }

  private:
    pid_t pid_ = -1;
    int fd_ = -1;
    uint64_t sent_ = 0;
};

// Each live flood once per repetition, from 1, 4,096 and 65,536 addresses.
void liveFlood(benchmark::internal::Benchmark* b) {
    b->Arg(1)->Arg(4096)->Arg(65536)->Iterations(1)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(
        benchmark::kMillisecond);
}

// The floor of a live flood: a thread that reads the socket in the reader's batches and waits in
// poll() when it is empty, nothing else.
void BM_LiveFloodBareSocket(benchmark::State& state) {
    for (auto _ : state) {
        LoopbackReceiver socket(TPresenceSocket::kKernelRoomBytes);
        std::atomic<bool> done{false};
        uint64_t taken = 0;
        std::thread reading([&] {
            Floor floor;
            while (!done) {
                pollfd p{socket.fd, POLLIN, 0};
                ::poll(&p, 1, 10);
                for (int got; (got = floor.Read(socket.fd)) > 0;)
                    taken += uint64_t(got);
            }
        });
        const uint32_t drops = kernelDrops(socket.fd);
        FloodProcess flood(socket.at, size_t(state.range(0)));
        const uint64_t offered = flood.Sent();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        done = true;
        reading.join();
        const double seconds = std::chrono::duration<double>(kFor).count();
        state.counters["offered_per_s"] = double(offered) / seconds;
        state.counters["taken_per_s"] = double(taken) / seconds;
        state.counters["kernel_drops"] = double(kernelDrops(socket.fd) - drops);
        state.counters["load1"] = load1();
    }
}
BENCHMARK(BM_LiveFloodBareSocket)->Apply(liveFlood);

// The whole presence socket: its reader and screening threads, and its turns on this thread's
// event loop.
void BM_LiveFlood(benchmark::State& state) {
    for (auto _ : state) {
        TPresenceSocket presence;
        presence.friends = someFriends();
        presence.ownAddress = [] { return std::string("127.0.0.1"); };
        uint64_t handled = 0;
        QObject::connect(&presence, &TPresenceSocket::received, [&](const PresenceDatagram&) { ++handled; });
        NetConfig ports;
        ports.presencePort = 0;
        ports.bindAddress = QHostAddress("127.0.0.2");
        if (!presence.Bind(ports).isEmpty()) {
            state.SkipWithError("not bound");
            return;
        }
        const sockaddr_in to = ForgedDatagrams::At("127.0.0.2", presence.server()->localPort());
        const uint64_t dropsBefore = presence.KernelDropped(), takenBefore = presence.Taken();
        FloodProcess flood(to, size_t(state.range(0)));
        if (!flood.ok()) {
            state.SkipWithError("no flood");
            return;
        }
        // The GUI thread's part: the turns, as they come, until the flood is over and its last
        // datagrams are handled (or two seconds more have passed).
        QEventLoop loop;
        QTimer look;
        const auto lookedFrom = Clock::now();
        QObject::connect(&look, &QTimer::timeout, &loop, [&] {
            if (flood.Done() &&
                (presence.Waiting() == 0 || Clock::now() - lookedFrom > kFor + std::chrono::seconds(2)))
                loop.quit();
        });
        look.start(10);
        loop.exec();
        const uint64_t offered = flood.Sent();
        const double seconds = std::chrono::duration<double>(kFor).count();
        state.counters["offered_per_s"] = double(offered) / seconds;
        state.counters["taken_per_s"] = double(presence.Taken() - takenBefore) / seconds;
        state.counters["kernel_drops"] = double(presence.KernelDropped() - dropsBefore);
        state.counters["handled_per_s"] = double(handled) / seconds;
        state.counters["load1"] = load1();
        presence.Close();
    }
}
BENCHMARK(BM_LiveFlood)->Apply(liveFlood);

// A network namespace of our own with loopback up, unless the bench runs in one already.
bool privateNetwork() {
    const char* sandboxed = std::getenv("CORVANE_SANDBOXED");
    if (!(sandboxed && std::string(sandboxed) == "1")) {
        const uid_t uid = ::getuid();
        const gid_t gid = ::getgid();
        if (::unshare(CLONE_NEWNET) != 0) {
            if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0)
                return false;
            std::ofstream("/proc/self/setgroups") << "deny";
            std::ofstream("/proc/self/uid_map") << "0 " << uid << " 1";
            std::ofstream("/proc/self/gid_map") << "0 " << gid << " 1";
        }
        ::setenv("CORVANE_SANDBOXED", "1", 1);
    }
    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq lo{};
    std::strcpy(lo.ifr_name, "lo");
    bool up = ::ioctl(s, SIOCGIFFLAGS, &lo) == 0;
    lo.ifr_flags |= IFF_UP;
    up = up && ::ioctl(s, SIOCSIFFLAGS, &lo) == 0;
    ::close(s);
    return up;
}

} // namespace

int main(int argc, char** argv) {
    if (!privateNetwork()) {
        std::fprintf(stderr, "bench_presence: no network namespace of its own: %s\n", std::strerror(errno));
        return 1;
    }
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::AddCustomContext("load average at start", std::to_string(load1()));
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
