// A getmessage-sized call through the whole stack (proxy, binary message, HTTP client channel,
// HTTP server, request processing, invoker, service) on loopback, against a bare Beast HTTP/1.0
// POST of the same request bytes answered with the same reply bytes, in the same run. Goals: one
// client <= 1.1 x the bare server that answers in its accept loop (counter x_bare), eight clients
// >= 1.5 x its calls per second (x_bare_calls_per_s); a server that served two calls uses < 1 % of
// a core 35 s later (cpu_percent_of_a_core).
#include "../remote/tests/FullStackSupport.h"

#include <benchmark/benchmark.h>
#include <boost/asio.hpp>
#include <boost/beast.hpp>

#include <ctime>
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

// Beast's synchronous server shape: accept, then one thread per connection that reads one
// request, writes one reply and closes.
struct BareServer {
    explicit BareServer(bool threadPerConnection)
        : acceptor(ioc, {boost::asio::ip::make_address("127.0.0.1"), 0}) {
        port = acceptor.local_endpoint().port();
        listener = std::thread([this, threadPerConnection] {
            for (;;) {
                tcp::socket s(ioc);
                beast::error_code ec;
                acceptor.accept(s, ec);
                if (ec)
                    return;
                if (threadPerConnection)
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
    std::thread listener;
    uint16_t port = 0;
};

BareServer& bareServer(bool threadPerConnection) {
    static BareServer* perConnection = new BareServer(true);
    static BareServer* inline_ = new BareServer(false);
    return threadPerConnection ? *perConnection : *inline_;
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

// One client's time per call against the bare accept-loop server, all its runs so far together;
// the same for eight clients' calls per second, counted on the first client's thread.
double gBareCalls = 0, gBareSeconds = 0;
double gBareCalls8 = 0, gBareSeconds8 = 0;

void BM_StackRoundTrip(benchmark::State& state) {
    Stack& s = stack();
    BinClient client(s.server.port());
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
        benchmark::DoNotOptimize(client.proxy.Echo(kText));
    state.SetItemsProcessed(state.iterations());
    if (state.threads() == 1 && gBareCalls > 0)
        state.counters["x_bare"] = Seconds(start) / double(state.iterations()) / (gBareSeconds / gBareCalls);
    if (state.threads() == 8 && state.thread_index() == 0 && gBareCalls8 > 0)
        state.counters["x_bare_calls_per_s"] =
            double(state.iterations()) / Seconds(start) / (gBareCalls8 / gBareSeconds8);
}

void BM_BareBeastRoundTrip(benchmark::State& state) {
    const std::string& body = stack().request;
    uint16_t port = bareServer(state.range(0) != 0).port;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
        barePost(port, body);
    state.SetItemsProcessed(state.iterations());
    if (state.range(0) == 0 && state.threads() == 1) {
        gBareCalls += double(state.iterations());
        gBareSeconds += Seconds(start);
    }
    if (state.range(0) == 0 && state.threads() == 8 && state.thread_index() == 0) {
        gBareCalls8 += double(state.iterations());
        gBareSeconds8 += Seconds(start);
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

// range(0): 1 = a thread per connection (Beast's synchronous server), 0 = served in the accept loop.
// The bare servers come first: the stack's runs are held against them (x_bare).
BENCHMARK(BM_BareBeastRoundTrip)->Arg(0)->UseRealTime()->Repetitions(5);
BENCHMARK(BM_BareBeastRoundTrip)->Arg(1)->UseRealTime()->Repetitions(5);
BENCHMARK(BM_StackRoundTrip)->UseRealTime()->Repetitions(5);
BENCHMARK(BM_BareClientToServer)->UseRealTime()->Repetitions(5);
BENCHMARK(BM_BareBeastRoundTrip)->Arg(0)->Threads(8)->UseRealTime()->Repetitions(5);
BENCHMARK(BM_BareBeastRoundTrip)->Arg(1)->Threads(8)->UseRealTime()->Repetitions(5);
BENCHMARK(BM_StackRoundTrip)->Threads(8)->UseRealTime()->Repetitions(5);
BENCHMARK(BM_IdleServerCpu)->UseManualTime()->Iterations(1)->Repetitions(5)->Unit(benchmark::kSecond);
