// A getmessage-sized call through the whole stack (proxy, binary message, HTTP client channel,
// HTTP server, request processing, invoker, service) on loopback, against a bare Beast HTTP/1.0
// POST of the same request bytes answered with the same reply bytes, in the same run. Goals: one
// client <= 1.1 x the bare server that answers in its accept loop (counter x_bare), eight clients
// >= 1.5 x its calls per second (x_bare_calls_per_s); a server that served two calls uses < 1 % of
// a core 35 s later (cpu_percent_of_a_core). The counters come from BM_StackAgainstBare, which
// takes turns between the bare server and the stack in rounds of a few milliseconds, so that both
// meet the same machine (on a shared one the floor alone varies twofold from run to run).
#include "../remote/tests/FullStackSupport.h"

#include <benchmark/benchmark.h>
#include <boost/asio.hpp>
#include <boost/beast.hpp>

#include <barrier>
#include <ctime>
#include <map>
#include <mutex>
#include <thread>

namespace beast = boost::beast;
namespace http = beast::http;
using tcp = boost::asio::ip::tcp;
using namespace servertest;

namespace {

// About what a text message carries: the text, the nickname, the address and the machine id.
const std::string kText = "你好,今天下午三点在三楼会议室开会,记得带上电脑"
                          "小王"
                          "192.168.1.23"
                          "a1b2c3d4e5f6";

struct Stack {
    Stack() {
        InitROExceptions();
        BinClient probe(server.port());
        probe.proxy.Echo(kText);
        // The bytes the stack sends and answers, for the bare exchange.
        TROBinMessage m;
        m.InitializeRequestMessage(nullptr, "TestLibrary", "TestService", "Echo");
        m.Write("Text", &TypeInfo_AnsiString, &kText, {});
        m.Finalize();
        TMemoryStream req;
        m.WriteToStream(req);
        request.assign(reinterpret_cast<const char*>(req.Memory()), size_t(req.Size()));
        m.InitializeResponseMessage(nullptr, "TestLibrary", "TestService", "EchoResponse");
        m.Write("Result", &TypeInfo_AnsiString, &kText, {});
        m.Finalize();
        TMemoryStream rep;
        m.WriteToStream(rep);
        reply.assign(reinterpret_cast<const char*>(rep.Memory()), size_t(rep.Size()));
    }
    RegisteredTestService service;
    BinServer server;
    std::string request, reply;
};

Stack& stack() {
    static Stack* s = new Stack;
    return *s;
}

// Beast's synchronous server shape: accept, then serve one request (read it, write one reply,
// close) in the accept loop itself, on a thread made for the connection, or on one of a pool of
// threads that each accept and serve in turn (the most a server can take from these clients).
enum class BareShape { InAcceptLoop = 0, ThreadPerConnection = 1, Pool = 2 };
constexpr int kPoolThreads = 16;

struct BareServer {
    explicit BareServer(BareShape shape) : acceptor(ioc, {boost::asio::ip::make_address("127.0.0.1"), 0}) {
        port = acceptor.local_endpoint().port();
        for (int i = 0; i < (shape == BareShape::Pool ? kPoolThreads : 1); ++i)
            threads.emplace_back([this, shape] {
                for (;;) {
                    tcp::socket s(ioc);
                    beast::error_code ec;
                    acceptor.accept(s, ec);
                    if (ec)
                        return;
                    if (shape == BareShape::ThreadPerConnection)
                        std::thread([this](tcp::socket s) { serve(s); }, std::move(s)).detach();
                    else
                        serve(s);
                }
            });
    }
    void serve(tcp::socket& s) {
        beast::flat_buffer b;
        http::request<http::string_body> req;
        beast::error_code ec;
        http::read(s, b, req, ec);
        if (ec)
            return;
        http::response<http::string_body> res{http::status::ok, 11};
        res.set(http::field::content_type, "application/binary");
        res.body() = stack().reply;
        res.keep_alive(false);
        res.prepare_payload();
        http::write(s, res, ec);
        s.shutdown(tcp::socket::shutdown_both, ec);
    }
    boost::asio::io_context ioc;
    tcp::acceptor acceptor;
    std::vector<std::thread> threads;
    uint16_t port = 0;
};

BareServer& bareServer(BareShape shape) {
    static BareServer* servers[3] = {new BareServer(BareShape::InAcceptLoop),
                                     new BareServer(BareShape::ThreadPerConnection),
                                     new BareServer(BareShape::Pool)};
    return *servers[int(shape)];
}

// The client half of the bare exchange: HTTP/1.0 POST on a new connection, as the channel posts.
void barePost(uint16_t port, const std::string& body) {
    boost::asio::io_context ioc;
    tcp::socket s(ioc);
    s.connect({boost::asio::ip::make_address("127.0.0.1"), port});
    http::request<http::string_body> req{http::verb::post, "/bin", 10};
    req.set(http::field::content_type, "application/binary");
    req.set(http::field::user_agent, "Remote Call SDK");
    req.set(http::field::accept_encoding, "identity");
    req.body() = body;
    req.prepare_payload();
    http::write(s, req);
    beast::flat_buffer b;
    http::response<http::string_body> res;
    http::read(s, b, res);
    if (res.body().size() != stack().reply.size())
        throw std::runtime_error("bare reply");
}

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

void BM_StackRoundTrip(benchmark::State& state) {
    Stack& s = stack();
    BinClient client(s.server.port());
    for (auto _ : state)
        benchmark::DoNotOptimize(client.proxy.Echo(kText));
    state.SetItemsProcessed(state.iterations());
}

void BM_BareBeastRoundTrip(benchmark::State& state) {
    const std::string& body = stack().request;
    uint16_t port = bareServer(BareShape(state.range(0))).port;
    for (auto _ : state)
        barePost(port, body);
    state.SetItemsProcessed(state.iterations());
}

// One barrier for each count of client threads, made once.
std::barrier<>& Turns(int threads) {
    static std::mutex mutex;
    static std::map<int, std::barrier<>*> all;
    std::lock_guard lock(mutex);
    auto& b = all[threads];
    if (!b)
        b = new std::barrier<>(threads);
    return *b;
}

// Each iteration is one round: every client makes kRound calls to the bare accept-loop server,
// then kRound through the stack (the other order every second round), the turns kept apart by a
// barrier. A turn lasts a tenth of a second or more, so that the clients' spread at its ends and
// the servers' waking at its start weigh little. The first thread times each turn; the counters hold the two sums against each other.
// With range(0) 1 the bare pool takes the stack's turns: what any server could reach here.
void BM_StackAgainstBare(benchmark::State& state) {
    const bool pool = state.range(0) == 1;
    constexpr int kRound = 500;
    Stack& s = stack();
    BinClient client(s.server.port());
    const uint16_t barePort = bareServer(BareShape::InAcceptLoop).port;
    const uint16_t poolPort = bareServer(BareShape::Pool).port;
    std::barrier<>& turn = Turns(state.threads());
    double bare = 0, ours = 0;
    bool bareFirst = true;
    for (auto _ : state) {
        for (int half = 0; half < 2; ++half) {
            const bool isBare = (half == 0) == bareFirst;
            turn.arrive_and_wait();
            const auto start = std::chrono::steady_clock::now();
            for (int i = 0; i < kRound; ++i) {
                if (isBare)
                    barePost(barePort, s.request);
                else if (pool)
                    barePost(poolPort, s.request);
                else
                    benchmark::DoNotOptimize(client.proxy.Echo(kText));
            }
            turn.arrive_and_wait();
            (isBare ? bare : ours) += Seconds(start);
        }
        bareFirst = !bareFirst;
    }
    state.SetItemsProcessed(state.iterations() * 2 * kRound);
    if (state.thread_index() == 0) {
        const std::string prefix = pool ? "pool_" : "";
        if (state.threads() == 1)
            state.counters[prefix + "x_bare"] = ours / bare;
        else
            state.counters[prefix + "x_bare_calls_per_s"] = bare / ours;
    }
}

// The bare client against the whole server side: splits the stack's time into its halves.
void BM_BareClientToServer(benchmark::State& state) {
    Stack& s = stack();
    for (auto _ : state)
        barePost(s.server.port(), s.request);
    state.SetItemsProcessed(state.iterations());
}

double ProcessCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// A server of its own that served two calls and has been left alone for 35 s.
BinServer& IdleServer() {
    static BinServer* server = [] {
        stack(); // the service
        auto* s = new BinServer;
        BinClient client(s->port());
        client.proxy.Echo("one");
        client.proxy.Echo("two");
        std::this_thread::sleep_for(std::chrono::seconds(35));
        return s;
    }();
    return *server;
}

// The CPU the whole process uses over 5 s while that server waits, in percent of one core.
void BM_IdleServerCpu(benchmark::State& state) {
    IdleServer();
    for (auto _ : state) {
        const double before = ProcessCpuSeconds();
        std::this_thread::sleep_for(std::chrono::seconds(5));
        state.counters["cpu_percent_of_a_core"] = (ProcessCpuSeconds() - before) / 5.0 * 100.0;
        state.SetIterationTime(5.0);
    }
}

} // namespace

// range(0): the bare server's shape (BareShape).
BENCHMARK(BM_BareBeastRoundTrip)->Arg(0)->UseRealTime()->Repetitions(5);
BENCHMARK(BM_BareBeastRoundTrip)->Arg(1)->UseRealTime()->Repetitions(5);
BENCHMARK(BM_StackRoundTrip)->UseRealTime()->Repetitions(5);
BENCHMARK(BM_BareClientToServer)->UseRealTime()->Repetitions(5);
BENCHMARK(BM_BareBeastRoundTrip)->Arg(0)->Threads(8)->UseRealTime()->Repetitions(5);
BENCHMARK(BM_BareBeastRoundTrip)->Arg(1)->Threads(8)->UseRealTime()->Repetitions(5);
BENCHMARK(BM_BareBeastRoundTrip)->Arg(2)->Threads(8)->UseRealTime()->Repetitions(5);
BENCHMARK(BM_StackRoundTrip)->Threads(8)->UseRealTime()->Repetitions(5);
// range(0): 0 = the stack, 1 = the bare pool, against the bare accept loop.
BENCHMARK(BM_StackAgainstBare)->Arg(0)->UseRealTime()->MinTime(2)->Repetitions(5);
BENCHMARK(BM_StackAgainstBare)->Arg(0)->Threads(8)->UseRealTime()->MinTime(2)->Repetitions(5);
BENCHMARK(BM_StackAgainstBare)->Arg(1)->Threads(8)->UseRealTime()->MinTime(2)->Repetitions(5);
BENCHMARK(BM_IdleServerCpu)->UseManualTime()->Iterations(1)->Repetitions(5)->Unit(benchmark::kSecond);
