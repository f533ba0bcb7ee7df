// A getmessage-sized call through the whole stack (proxy, binary message, HTTP client channel,
// HTTP server, request processing, invoker, service) on loopback, against a bare Beast HTTP/1.0
// POST of the same request bytes answered with the same reply bytes, in the same run.
#include "../remote/tests/FullStackSupport.h"

#include <benchmark/benchmark.h>
#include <boost/asio.hpp>
#include <boost/beast.hpp>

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

void BM_StackRoundTrip(benchmark::State& state) {
    Stack& s = stack();
    BinClient client(s.server.port());
    for (auto _ : state)
        benchmark::DoNotOptimize(client.proxy.Echo(kText));
    state.SetItemsProcessed(state.iterations());
}

void BM_BareBeastRoundTrip(benchmark::State& state) {
    const std::string& body = stack().request;
    uint16_t port = bareServer(state.range(0) != 0).port;
    for (auto _ : state)
        barePost(port, body);
    state.SetItemsProcessed(state.iterations());
}

// The bare client against the whole server side: splits the stack's time into its halves.
void BM_BareClientToServer(benchmark::State& state) {
    Stack& s = stack();
    for (auto _ : state)
        barePost(s.server.port(), s.request);
    state.SetItemsProcessed(state.iterations());
}

} // namespace

// range(0): 1 = a thread per connection (Beast's synchronous server), 0 = served in the accept loop.
BENCHMARK(BM_StackRoundTrip)->UseRealTime();
BENCHMARK(BM_BareBeastRoundTrip)->Arg(1)->UseRealTime();
BENCHMARK(BM_BareBeastRoundTrip)->Arg(0)->UseRealTime();
BENCHMARK(BM_BareClientToServer)->UseRealTime();
BENCHMARK(BM_StackRoundTrip)->Threads(8)->UseRealTime();
BENCHMARK(BM_BareBeastRoundTrip)->Arg(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_BareBeastRoundTrip)->Arg(0)->Threads(8)->UseRealTime();
