// A 256 MiB file sent with the chat service's sendfile (client module -> HTTP server -> service ->
// receivedfiles/) between two processes on loopback, against a raw TCP copy of the same bytes in
// the same run. Sender and receiver are child processes each, so their peak resident memory is
// measured apart (wait4). Goals: rate >= 0.5 x the raw copy (x_raw); the sender's peak <= 1.1 x
// the file + 100 MiB (sender_goal_MiB), the file being held once; the receiver's no higher than
// the 267 MiB measured before the sender's copy was taken out.
#include "ROchat_Impl.h"
#include "ROtvchat_Intf.h"
#include "serverm.h"
#include "uROBinMessage.h"
#include "uROIndyHTTPServer.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int64_t kFileBytes = int64_t(256) << 20;
constexpr double kMiB = 1024.0 * 1024.0;

// The test file, made once: pseudo-random bytes (no compression anywhere could cheat).
const std::string& TestFile() {
    static QTemporaryDir dir;
    static const std::string path = [] {
        std::string p = dir.path().toStdString() + "/payload.bin";
        std::ofstream out(p, std::ios::binary);
        std::mt19937_64 rng(42);
        std::vector<uint64_t> chunk(1 << 17);
        for (int64_t done = 0; done < kFileBytes; done += int64_t(chunk.size() * 8)) {
            for (auto& v : chunk)
                v = rng();
            out.write(reinterpret_cast<const char*>(chunk.data()), std::streamsize(chunk.size() * 8));
        }
        return p;
    }();
    return path;
}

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

// ---- Raw TCP copy: read the file, send it; the receiver writes what it gets into a file. --------

void RawReceiver(int reportFd, const std::string& outPath) {
    int ls = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(ls, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(ls, 1) != 0)
        _exit(2);
    socklen_t len = sizeof a;
    getsockname(ls, reinterpret_cast<sockaddr*>(&a), &len);
    WriteReport(reportFd, uint16_t(ntohs(a.sin_port)));
    int s = accept(ls, nullptr, nullptr);
    FILE* out = fopen(outPath.c_str(), "wb");
    std::vector<char> buf(1 << 16);
    int64_t total = 0;
    for (ssize_t n; (n = read(s, buf.data(), buf.size())) > 0;) {
        fwrite(buf.data(), 1, size_t(n), out);
        total += n;
    }
    fclose(out);
    close(s);
    WriteReport(reportFd, total);
}

void RawSender(int reportFd, uint16_t port) {
    const auto start = std::chrono::steady_clock::now();
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
        _exit(2);
    FILE* in = fopen(TestFile().c_str(), "rb");
    std::vector<char> buf(1 << 16);
    for (size_t n; (n = fread(buf.data(), 1, buf.size(), in)) > 0;)
        for (size_t off = 0; off < n;) {
            ssize_t w = write(s, buf.data() + off, n - off);
            if (w <= 0)
                _exit(2);
            off += size_t(w);
        }
    fclose(in);
    close(s);
    WriteReport(reportFd, Seconds(start));
}

// All raw copies of the run together: the rate sendfile is held against.
double gRawBytes = 0, gRawSeconds = 0;

void BM_RawTcpCopy(benchmark::State& state) {
    TestFile();
    QTemporaryDir out;
    for (auto _ : state) {
        Child receiver = Spawn([&](int fd) { RawReceiver(fd, out.path().toStdString() + "/copy.bin"); });
        uint16_t port = 0;
        ReadReport(receiver.fromChild, port);
        const auto start = std::chrono::steady_clock::now();
        Child sender = Spawn([&](int fd) { RawSender(fd, port); });
        double senderSeconds = 0;
        int64_t got = 0;
        ReadReport(sender.fromChild, senderSeconds);
        ReadReport(receiver.fromChild, got);
        const double seconds = Seconds(start);
        state.SetIterationTime(seconds);
        state.counters["sender_peak_MiB"] = Reap(sender);
        state.counters["receiver_peak_MiB"] = Reap(receiver);
        if (got != kFileBytes)
            state.SkipWithError("short copy");
        gRawBytes += double(kFileBytes);
        gRawSeconds += seconds;
        state.counters["MiB_per_s"] = double(kFileBytes) / kMiB / seconds;
    }
    state.SetBytesProcessed(state.iterations() * kFileBytes);
}

// ---- sendfile: the client module posts the file, the receiving program stores it. -------------

void ChatReceiver(int reportFd, int stopFd, const QString& programFolder) {
    auto context = std::make_shared<TROchatContext>();
    context->programFolder = programFolder;
    SetROchatContext(context);
    InitROtvchat_Intf();
    InitROchat_Impl();
    TROBinMessage message;
    TROIndyHTTPServer server;
    server.Dispatchers().Add().SetMessage(&message); // path "Bin"
    server.SetPort(0);
    server.SetActive(true);
    WriteReport(reportFd, uint16_t(server.GetPort()));
    char c;
    (void)read(stopFd, &c, 1); // until the parent says stop
    server.SetActive(false);
    FinalizeROchat_Impl();
}

void ChatSender(int reportFd, uint16_t port) {
    InitROtvchat_Intf();
    TDataserverm module(port);
    module.MakeProgress = nullptr;
    const auto start = std::chrono::steady_clock::now();
    TROBinaryMemoryStream contents;
    contents.LoadFromFile(TestFile()); // as the chat window does: the whole file
    const std::string result =
        module.send_file(&contents, "127.0.0.1", "payload.bin", "bench", "127.0.0.1", "benchmid");
    const double seconds = Seconds(start);
    WriteReport(reportFd, seconds);
    WriteReport(reportFd, uint8_t(result.empty() ? 1 : 0));
}

void BM_SendFile(benchmark::State& state) {
    TestFile();
    QTemporaryDir folder;
    for (auto _ : state) {
        int stop[2];
        if (pipe(stop) != 0)
            std::abort();
        Child receiver = Spawn([&](int fd) {
            close(stop[1]);
            ChatReceiver(fd, stop[0], folder.path() + "/");
        });
        close(stop[0]);
        uint16_t port = 0;
        if (!ReadReport(receiver.fromChild, port)) {
            state.SkipWithError("receiver did not start");
            break;
        }
        const auto start = std::chrono::steady_clock::now();
        Child sender = Spawn([&](int fd) { ChatSender(fd, port); });
        double senderSeconds = 0;
        uint8_t ok = 0;
        ReadReport(sender.fromChild, senderSeconds);
        ReadReport(sender.fromChild, ok);
        const double seconds = Seconds(start);
        close(stop[1]);
        state.SetIterationTime(seconds);
        state.counters["sender_peak_MiB"] = Reap(sender);
        state.counters["receiver_peak_MiB"] = Reap(receiver);
        const double rate = double(kFileBytes) / kMiB / seconds;
        state.counters["MiB_per_s"] = rate;
        if (gRawSeconds > 0)
            state.counters["x_raw"] = rate / (gRawBytes / kMiB / gRawSeconds);
        state.counters["sender_goal_MiB"] = 1.1 * double(kFileBytes) / kMiB + 100;
        if (!ok || QFileInfo(folder.path() + "/receivedfiles/payload.bin").size() != kFileBytes)
            state.SkipWithError("file not stored");
        QFile::remove(folder.path() + "/receivedfiles/payload.bin");
    }
    state.SetBytesProcessed(state.iterations() * kFileBytes);
}

} // namespace

BENCHMARK(BM_RawTcpCopy)->UseManualTime()->Iterations(1)->Repetitions(5)->Unit(benchmark::kMillisecond);
// One transfer a run, five runs: the first touches of fresh memory vary from run to run.
BENCHMARK(BM_SendFile)->UseManualTime()->Iterations(1)->Repetitions(5)->Unit(benchmark::kMillisecond);
