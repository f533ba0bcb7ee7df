// A file sent with the chat service's sendfile (client module -> HTTP server -> service ->
// receivedfiles/) between two processes on loopback, against two copies of the same bytes in the
// same run, for 256 MiB and for 1 GiB (the limit): a raw TCP copy through user memory, and the
// zero-copy floor (sendfile from the file to the socket, splice from the socket through a pipe into
// a file). Sender and receiver are child processes each, so their memory is measured apart: the
// peak resident memory (wait4) and the anonymous memory (RssAnon, sampled during the transfer)
// above what the idle program held. Goals: rate >= 0.9 x the zero-copy floor of the same size
// (x_zero_copy); anonymous memory less than 1 MiB above idle on each side; two 1 GiB files received
// at once are both stored.
#include "FileMapping.h"
#include "Limits.h"
#include "ROchat_Impl.h"
#include "ROtvchat_Intf.h"
#include "serverm.h"
#include "uROBinMessage.h"
#include "uROIndyHTTPServer.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr double kMiB = 1024.0 * 1024.0;

// The test file of a size, made once: pseudo-random bytes (no compression anywhere could cheat).
const std::string& TestFile(int64_t bytes) {
    static QTemporaryDir dir;
    static std::map<int64_t, std::string> made;
    std::string& p = made[bytes];
    if (!p.empty())
        return p;
    p = dir.path().toStdString() + "/payload" + std::to_string(bytes) + ".bin";
    std::ofstream out(p, std::ios::binary);
    std::mt19937_64 rng(42);
    std::vector<uint64_t> chunk(1 << 17);
    for (int64_t done = 0; done < bytes; done += int64_t(chunk.size() * 8)) {
        for (auto& v : chunk)
            v = rng();
        out.write(reinterpret_cast<const char*>(chunk.data()), std::streamsize(chunk.size() * 8));
    }
    return p;
}

// A line of /proc/self/status in KiB ("RssAnon:", "VmRSS:").
int64_t StatusKiB(const char* key) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(key, 0) == 0)
            return std::stoll(line.substr(std::strlen(key)));
    return -1;
}

// The anonymous memory of this process: what it holds when made (the idle program), and the peak
// sampled every 2 ms until it is stopped.
class AnonSampler {
  public:
    AnonSampler() : idle_(StatusKiB("RssAnon:")), peak_(idle_) {
        thread_ = std::thread([this] {
            while (!stop_) {
                peak_ = std::max<int64_t>(peak_, StatusKiB("RssAnon:"));
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
    }
    ~AnonSampler() { stop(); }
    void stop() {
        if (thread_.joinable()) {
            stop_ = true;
            thread_.join();
            peak_ = std::max<int64_t>(peak_, StatusKiB("RssAnon:"));
        }
    }
    // In MiB.
    double idle() const { return double(idle_) / 1024.0; }
    double peak() const { return double(peak_.load()) / 1024.0; }

  private:
    int64_t idle_;
    std::atomic<int64_t> peak_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

struct Child {
    pid_t pid = -1;
    int fromChild = -1; // the child's report pipe
};

// Runs body in a child process; body writes its report (a few bytes) into the given fd.
Child Spawn(const std::function<void(int reportFd)>& body) {
    int fds[2];
    if (pipe(fds) != 0)
        std::abort();
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        body(fds[1]);
        close(fds[1]);
        _exit(0);
    }
    close(fds[1]);
    return {pid, fds[0]};
}

template <class T> bool ReadReport(int fd, T& value) {
    size_t got = 0;
    auto* p = reinterpret_cast<char*>(&value);
    while (got < sizeof(T)) {
        ssize_t n = read(fd, p + got, sizeof(T) - got);
        if (n <= 0)
            return false;
        got += size_t(n);
    }
    return true;
}
template <class T> void WriteReport(int fd, const T& value) {
    if (write(fd, &value, sizeof(T)) != ssize_t(sizeof(T)))
        _exit(3);
}

// Waits for the child; its peak resident memory in MiB.
double Reap(Child& c) {
    int status = 0;
    rusage ru{};
    wait4(c.pid, &status, 0, &ru);
    close(c.fromChild);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    return double(ru.ru_maxrss) / 1024.0; // ru_maxrss is in KiB
}

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// ---- The floors: a raw TCP copy through user memory, and the zero-copy copy. ------------------

// A listening socket on loopback whose port goes to the parent; the connection it accepts.
int AcceptOne(int reportFd) {
    int ls = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(ls, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(ls, 1) != 0)
        _exit(2);
    socklen_t len = sizeof a;
    getsockname(ls, reinterpret_cast<sockaddr*>(&a), &len);
    WriteReport(reportFd, uint16_t(ntohs(a.sin_port)));
    return accept(ls, nullptr, nullptr);
}

int ConnectTo(uint16_t port) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
        _exit(2);
    return s;
}

// Raw: the receiver writes what it reads into a file; the sender reads the file and writes it.
int64_t RawReceive(int s, const std::string& outPath) {
    FILE* out = fopen(outPath.c_str(), "wb");
    std::vector<char> buf(1 << 16);
    int64_t total = 0;
    for (ssize_t n; (n = read(s, buf.data(), buf.size())) > 0;) {
        fwrite(buf.data(), 1, size_t(n), out);
        total += n;
    }
    fclose(out);
    return total;
}

void RawSend(int s, int64_t bytes) {
    FILE* in = fopen(TestFile(bytes).c_str(), "rb");
    std::vector<char> buf(1 << 16);
    for (size_t n; (n = fread(buf.data(), 1, buf.size(), in)) > 0;)
        for (size_t off = 0; off < n;) {
            ssize_t w = write(s, buf.data() + off, n - off);
            if (w <= 0)
                _exit(2);
            off += size_t(w);
        }
    fclose(in);
}

// Zero-copy: splice from the socket through a pipe into the file; sendfile from the file.
int64_t ZeroCopyReceive(int s, const std::string& outPath) {
    int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    int p[2];
    if (out < 0 || pipe(p) != 0)
        _exit(2);
    fcntl(p[1], F_SETPIPE_SZ, 1 << 20);
    int64_t total = 0;
    for (ssize_t n; (n = splice(s, nullptr, p[1], nullptr, 1 << 20, SPLICE_F_MOVE)) > 0;) {
        for (ssize_t left = n; left > 0;) {
            const ssize_t m = splice(p[0], nullptr, out, nullptr, size_t(left), SPLICE_F_MOVE);
            if (m <= 0)
                _exit(2);
            left -= m;
        }
        total += n;
    }
    close(out);
    return total;
}

void ZeroCopySend(int s, int64_t bytes) {
    int in = open(TestFile(bytes).c_str(), O_RDONLY | O_CLOEXEC);
    for (off_t at = 0; at < bytes;)
        if (sendfile(s, in, &at, size_t(bytes - at)) <= 0)
            _exit(2);
    close(in);
}

// All copies of the run together, per size: the rates sendfile is held against.
std::map<int64_t, std::pair<double, double>> gRaw, gZeroCopy; // bytes, seconds

// One copy of bytes between two child processes, through receive and send.
void CopyFloor(benchmark::State& state, int64_t (*receive)(int, const std::string&),
               void (*send)(int, int64_t), std::map<int64_t, std::pair<double, double>>& totals) {
    const int64_t bytes = state.range(0);
    TestFile(bytes);
    QTemporaryDir out;
    const std::string outPath = out.path().toStdString() + "/copy.bin";
    for (auto _ : state) {
        Child receiver = Spawn([&](int fd) {
            const int s = AcceptOne(fd);
            const int64_t got = receive(s, outPath);
            close(s);
            WriteReport(fd, got);
        });
        uint16_t port = 0;
        ReadReport(receiver.fromChild, port);
        const auto start = std::chrono::steady_clock::now();
        Child sender = Spawn([&](int fd) {
            const auto begun = std::chrono::steady_clock::now();
            const int s = ConnectTo(port);
            send(s, bytes);
            close(s);
            WriteReport(fd, Seconds(begun));
        });
        double senderSeconds = 0;
        int64_t got = 0;
        ReadReport(sender.fromChild, senderSeconds);
        ReadReport(receiver.fromChild, got);
        const double seconds = Seconds(start);
        state.SetIterationTime(seconds);
        state.counters["sender_peak_MiB"] = Reap(sender);
        state.counters["receiver_peak_MiB"] = Reap(receiver);
        if (got != bytes)
            state.SkipWithError("short copy");
        totals[bytes].first += double(bytes);
        totals[bytes].second += seconds;
        state.counters["MiB_per_s"] = double(bytes) / kMiB / seconds;
        QFile::remove(QString::fromStdString(outPath));
    }
    state.SetBytesProcessed(state.iterations() * bytes);
}

void BM_RawTcpCopy(benchmark::State& state) {
    CopyFloor(state, RawReceive, RawSend, gRaw);
}

void BM_ZeroCopyFloor(benchmark::State& state) {
    CopyFloor(state, ZeroCopyReceive, ZeroCopySend, gZeroCopy);
}

// ---- sendfile: the client module posts the file, the receiving program stores it. -------------

// Serves until the parent says stop, then reports its idle and peak anonymous memory.
void ChatReceiver(int reportFd, int stopFd, const QString& programFolder, const std::string& tempFolder) {
    auto context = std::make_shared<TROchatContext>();
    context->programFolder = programFolder;
    // The sender is a friend, as a peer that answered is; the server knows it too.
    auto friends = std::make_shared<TFriendAddresses>();
    friends->SetDotted({"127.0.0.1"});
    context->friends = friends;
    InitROtvchat_Intf();
    InitROchat_Impl();
    TChatMessage message(context); // the run's context, carried to the calls
    TROIndyHTTPServer server;
    server.Dispatchers().Add().SetMessage(&message); // path "Bin"
    server.TempFolder = tempFolder;                  // the program folder, as the program has
    server.Friends = friends;
    server.SetPort(0);
    server.SetActive(true);
    AnonSampler anon;
    WriteReport(reportFd, uint16_t(server.GetPort()));
    char c;
    (void)read(stopFd, &c, 1);
    anon.stop();
    WriteReport(reportFd, anon.idle());
    WriteReport(reportFd, anon.peak());
    server.SetActive(false);
    FinalizeROchat_Impl();
}

// Sends as the chat window does: the file mapped, borrowed by the binary parameter.
void ChatSender(int reportFd, uint16_t port, const std::string& path, const std::string& name) {
    InitROtvchat_Intf();
    TDataserverm module(port); // no user interface: the call runs here, with no progress window
    AnonSampler anon;
    const auto start = std::chrono::steady_clock::now();
    std::string result = "not sent";
    {
        TFileMapping mapped(path);
        TROBinaryMemoryStream contents;
        contents.BorrowMemory(mapped.data(), mapped.size());
        result = module.send_file(&contents, "127.0.0.1", name, "bench", "127.0.0.1", "benchmid");
    }
    const double seconds = Seconds(start);
    anon.stop();
    WriteReport(reportFd, seconds);
    WriteReport(reportFd, uint8_t(result.empty() ? 1 : 0));
    WriteReport(reportFd, anon.idle());
    WriteReport(reportFd, anon.peak());
}

struct SenderReport {
    Child child;
    double seconds = 0, idle = 0, peak = 0;
    uint8_t ok = 0;
    bool read() {
        return ReadReport(child.fromChild, seconds) && ReadReport(child.fromChild, ok) &&
               ReadReport(child.fromChild, idle) && ReadReport(child.fromChild, peak);
    }
};

// senders files of bytes each, sent at once to one receiver.
void SendFiles(benchmark::State& state, int64_t bytes, int senders) {
    TestFile(bytes);
    QTemporaryDir folder;
    for (auto _ : state) {
        int stop[2];
        if (pipe(stop) != 0)
            std::abort();
        Child receiver = Spawn([&](int fd) {
            close(stop[1]);
            ChatReceiver(fd, stop[0], folder.path() + "/", folder.path().toStdString());
        });
        close(stop[0]);
        uint16_t port = 0;
        if (!ReadReport(receiver.fromChild, port)) {
            state.SkipWithError("receiver did not start");
            break;
        }
        const auto start = std::chrono::steady_clock::now();
        std::vector<SenderReport> sent(static_cast<size_t>(senders));
        for (int i = 0; i < senders; ++i) {
            const std::string name = "payload" + std::to_string(i) + ".bin";
            sent[size_t(i)].child = Spawn([&](int fd) { ChatSender(fd, port, TestFile(bytes), name); });
        }
        bool ok = true;
        double senderIdle = 0, senderPeak = 0, senderRss = 0;
        for (auto& r : sent) {
            ok = r.read() && r.ok && ok;
            senderIdle = std::max(senderIdle, r.idle);
            senderPeak = std::max(senderPeak, r.peak);
        }
        const double seconds = Seconds(start);
        close(stop[1]);
        double receiverIdle = 0, receiverPeak = 0;
        ReadReport(receiver.fromChild, receiverIdle);
        ReadReport(receiver.fromChild, receiverPeak);
        state.SetIterationTime(seconds);
        for (auto& r : sent)
            senderRss = std::max(senderRss, Reap(r.child));
        state.counters["sender_peak_MiB"] = senderRss;
        state.counters["receiver_peak_MiB"] = Reap(receiver);
        state.counters["sender_anon_idle_MiB"] = senderIdle;
        state.counters["sender_anon_over_idle_MiB"] = senderPeak - senderIdle;
        state.counters["receiver_anon_idle_MiB"] = receiverIdle;
        state.counters["receiver_anon_over_idle_MiB"] = receiverPeak - receiverIdle;
        const double rate = double(bytes) * senders / kMiB / seconds;
        state.counters["MiB_per_s"] = rate;
        if (auto raw = gRaw.find(bytes); raw != gRaw.end() && raw->second.second > 0)
            state.counters["x_raw"] = rate / (raw->second.first / kMiB / raw->second.second);
        if (auto floor = gZeroCopy.find(bytes); floor != gZeroCopy.end() && floor->second.second > 0)
            state.counters["x_zero_copy"] = rate / (floor->second.first / kMiB / floor->second.second);
        for (int i = 0; i < senders; ++i) {
            const QString stored = folder.path() + "/receivedfiles/payload" + QString::number(i) + ".bin";
            ok = QFileInfo(stored).size() == bytes && ok;
            QFile::remove(stored);
        }
        state.counters["stored"] = ok ? senders : 0;
        if (!ok)
            state.SkipWithError("file not stored");
        const auto left =
            QDir(folder.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden) +
            QDir(folder.path() + "/receivedfiles").entryList(QDir::Files | QDir::Hidden);
        if (left != QStringList{"receivedfiles"})
            state.SkipWithError("temporary files left");
    }
    state.SetBytesProcessed(state.iterations() * bytes * senders);
}

void BM_SendFile(benchmark::State& state) {
    SendFiles(state, state.range(0), 1);
}

void BM_TwoFilesAtOnce(benchmark::State& state) {
    SendFiles(state, kMaxFileBytes, 2);
}

} // namespace

// One transfer a run, five runs of each: the first touches of fresh memory vary from run to run.
void OfBothSizes(benchmark::internal::Benchmark* b) {
    b->Arg(int64_t(256) << 20)->Arg(kMaxFileBytes);
}
BENCHMARK(BM_RawTcpCopy)
    ->Apply(OfBothSizes)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZeroCopyFloor)
    ->Apply(OfBothSizes)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SendFile)
    ->Apply(OfBothSizes)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TwoFilesAtOnce)->UseManualTime()->Iterations(1)->Repetitions(5)->Unit(benchmark::kMillisecond);
