#include "HttpServerCore.h"

#include "SysUtils.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <atomic>
#include <list>
#include <mutex>
#include <thread>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

bool asciiIEquals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        unsigned char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x += 32;
        if (y >= 'A' && y <= 'Z') y += 32;
        if (x != y) return false;
    }
    return true;
}

// A string body that grows only with the bytes received: Content-Length bounds the capacity
// but is never reserved up front.
struct GrowingBody {
    using value_type = std::string;

    static std::uint64_t size(const value_type& v) { return v.size(); }

    class reader {
    public:
        template <bool isRequest, class Fields>
        reader(http::header<isRequest, Fields>&, value_type& b) : body_(b) {}

        void init(const boost::optional<std::uint64_t>& length, beast::error_code& ec) {
            expected_ = length ? *length : 0;
            ec = {};
        }

        template <class ConstBufferSequence>
        std::size_t put(const ConstBufferSequence& buffers, beast::error_code& ec) {
            const size_t extra = beast::buffer_bytes(buffers);
            const size_t size = body_.size();
            if (size + extra > body_.capacity()) {
                size_t want = std::max(size + extra, body_.capacity() * 2);
                if (expected_ >= size + extra && want > expected_) want = size_t(expected_);
                body_.reserve(want);
            }
            body_.resize(size + extra);
            char* dest = body_.data() + size;
            for (auto b : beast::buffers_range_ref(buffers)) {
                std::memcpy(dest, b.data(), b.size());
                dest += b.size();
            }
            ec = {};
            return extra;
        }

        void finish(beast::error_code& ec) { ec = {}; }

    private:
        value_type& body_;
        std::uint64_t expected_ = 0;
    };
};

const char* const kInternalErrorPage = "<font size=\"7\">Invalid Path</font>";

}  // namespace

std::string FindHttpHeader(const HttpHeaderList& headers, std::string_view name) {
    for (const auto& [n, v] : headers)
        if (asciiIEquals(n, name)) return v;
    return {};
}

void HttpServerCore::internalError(HttpServerReply& reply) {
    reply.code = 500;
    reply.reason = "Internal Server Error";
    reply.headers = {{"Content-Type", "text/html"}};
    reply.body = kInternalErrorPage;
}

struct HttpServerCore::Impl {
    struct Conn {
        asio::io_context ioc;
        beast::tcp_stream stream{ioc};
        std::thread thread;
        bool done = false;  // under Impl::mutex
    };

    Impl(Handler h, Limits l) : handler(std::move(h)), limits(l) {}

    Handler handler;
    Limits limits;
    std::atomic<bool> noDelay{false};

    mutable std::mutex mutex;
    std::list<std::shared_ptr<Conn>> conns;  // live and finished-but-not-joined
    size_t live = 0;
    std::atomic<bool> stopping{false};

    asio::io_context listenIoc;
    std::unique_ptr<tcp::acceptor> acceptor;
    std::shared_ptr<Conn> pending;
    asio::steady_timer retry{listenIoc};
    std::thread listener;
    uint16_t boundPort = 0;
    bool running = false;

    void startAccept();
    void onAccept(beast::error_code ec);
    void closeSocket(Conn& c);
    void drain(Conn& c);
    void reapFinished();
    void serve(const std::shared_ptr<Conn>& c);
    void finish(const std::shared_ptr<Conn>& c);

    // Runs one asynchronous operation of a connection to its end on the calling thread.
    template <class Start>
    beast::error_code run(Conn& c, Start&& start) {
        beast::error_code result = asio::error::operation_aborted;
        if (stopping) return result;
        start([&result](beast::error_code ec, std::size_t) { result = ec; });
        c.ioc.restart();
        c.ioc.run();
        return result;
    }

    void handle(http::request<GrowingBody>&& msg, const std::string& peer, HttpServerReply& reply);
    void send(Conn& c, const HttpServerReply& reply, bool headOnly);
};

void HttpServerCore::Impl::startAccept() {
    // Each connection gets its own io_context; the socket is accepted straight into it.
    pending = std::make_shared<Conn>();
    acceptor->async_accept(pending->stream.socket(), [this](beast::error_code ec) { onAccept(ec); });
}

void HttpServerCore::Impl::reapFinished() {
    std::list<std::shared_ptr<Conn>> finished;
    {
        std::lock_guard lock(mutex);
        for (auto it = conns.begin(); it != conns.end();) {
            if ((*it)->done) {
                finished.push_back(std::move(*it));
                it = conns.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& c : finished)
        if (c->thread.joinable()) c->thread.join();
}

void HttpServerCore::Impl::onAccept(beast::error_code ec) {
    if (ec == asio::error::operation_aborted || stopping) return;
    reapFinished();
    if (ec) {
        // Out of descriptors and the like: try again shortly instead of spinning.
        retry.expires_after(std::chrono::milliseconds(50));
        retry.async_wait([this](beast::error_code e) {
            if (!e && !stopping) startAccept();
        });
        return;
    }
    std::shared_ptr<Conn> c = std::move(pending);
    std::unique_lock lock(mutex);
    if (live >= limits.maxConnections) {
        lock.unlock();
        closeSocket(*c);
    } else {
        ++live;
        conns.push_back(c);
        try {
            c->thread = std::thread([this, c] { serve(c); });
        } catch (const std::system_error&) {
            --live;
            conns.pop_back();
            lock.unlock();
            closeSocket(*c);
        }
    }
    if (lock.owns_lock()) lock.unlock();
    startAccept();
}

void HttpServerCore::Impl::closeSocket(Conn& c) {
    beast::error_code ignored;
    c.stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
    c.stream.socket().close(ignored);
}

void HttpServerCore::Impl::finish(const std::shared_ptr<Conn>& c) {
    closeSocket(*c);
    std::lock_guard lock(mutex);
    c->done = true;
    --live;
}

void HttpServerCore::Impl::handle(http::request<GrowingBody>&& msg, const std::string& peer,
                                  HttpServerReply& reply) {
    HttpServerRequest req;
    req.method = std::string(msg.method_string());
    req.target = std::string(msg.target());
    req.version = msg.version();
    for (const auto& f : msg) req.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
    req.peerAddress = peer;

    std::string_view t = req.target;
    if (auto q = t.find('?'); q != t.npos) {
        req.query = std::string(t.substr(q + 1));
        t = t.substr(0, q);
    }
    // Absolute form: drop "scheme://host".
    if (auto s = t.find("://"); s != t.npos && t.find('/') == s + 1) {
        auto slash = t.find('/', s + 3);
        t = slash == t.npos ? std::string_view("/") : t.substr(slash);
    }
    req.path = std::string(t);
    req.body = std::move(msg.body());

    try {
        handler(req, reply);
    } catch (...) {
        internalError(reply);
    }
}

void HttpServerCore::Impl::send(Conn& c, const HttpServerReply& reply, bool headOnly) {
    http::response<http::string_body> res;
    res.version(11);
    res.result(static_cast<unsigned>(reply.code));
    res.reason(reply.reason);
    for (const auto& [n, v] : reply.headers) res.set(n, v);
    if (!headOnly) res.body() = reply.body;
    res.keep_alive(false);
    res.content_length(reply.body.size());

    http::response_serializer<http::string_body> sr(res);
    while (!sr.is_done()) {
        c.stream.expires_after(limits.idleTimeout);
        if (run(c, [&](auto h) { http::async_write_some(c.stream, sr, h); })) return;
    }
}

// After a refusal the peer may still be sending: read a little so that closing does not reset
// the connection before the peer has seen the reply.
void HttpServerCore::Impl::drain(Conn& c) {
    beast::error_code ec;
    c.stream.socket().shutdown(tcp::socket::shutdown_send, ec);
    char scrap[16384];
    size_t total = 0;
    c.stream.expires_after(std::chrono::milliseconds(500));
    while (total < (size_t(1) << 20)) {
        size_t n = 0;
        ec = run(c, [&](auto h) {
            c.stream.async_read_some(asio::buffer(scrap), [&n, h](beast::error_code e, size_t k) mutable {
                n = k;
                h(e, k);
            });
        });
        if (ec) break;
        total += n;
    }
}

void HttpServerCore::Impl::serve(const std::shared_ptr<Conn>& c) {
    try {
        beast::error_code ec;
        if (noDelay) c->stream.socket().set_option(tcp::no_delay(true), ec);
        std::string peer;
        auto ep = c->stream.socket().remote_endpoint(ec);
        if (!ec) peer = ep.address().to_string();

        beast::flat_buffer buffer;
        http::request_parser<GrowingBody> parser;
        parser.header_limit(static_cast<std::uint32_t>(limits.maxHeader));
        parser.body_limit(limits.maxBody);

        auto refuse = [&](int code, const char* reason) {
            HttpServerReply r;
            r.code = code;
            r.reason = reason;
            r.headers = {{"Content-Type", "text/html"}};
            r.body = std::string("<font size=\"7\">") + reason + "</font>";
            send(*c, r, false);
            drain(*c);
        };
        auto readFailed = [&](beast::error_code e) {
            if (e == http::error::body_limit)
                refuse(413, "Request Entity Too Large");
            else if (e == http::error::header_limit)
                refuse(431, "Request Header Fields Too Large");
            else if (e.category() == http::make_error_code(http::error::end_of_stream).category() &&
                     e != http::error::end_of_stream && e != http::error::partial_message)
                refuse(400, "Bad Request");
        };

        c->stream.expires_after(limits.headerTimeout);
        ec = run(*c, [&](auto h) { http::async_read_header(c->stream, buffer, parser, h); });
        if (ec) {
            readFailed(ec);
            finish(c);
            return;
        }
        const auto& hdr = parser.get();
        if (asciiIEquals(hdr[http::field::expect], "100-continue")) {
            http::response<http::empty_body> cont{http::status::continue_, 11};
            http::response_serializer<http::empty_body> sr(cont);
            c->stream.expires_after(limits.idleTimeout);
            ec = run(*c, [&](auto h) { http::async_write_header(c->stream, sr, h); });
            if (ec) {
                finish(c);
                return;
            }
        }
        while (!parser.is_done()) {
            c->stream.expires_after(limits.idleTimeout);
            ec = run(*c, [&](auto h) { http::async_read_some(c->stream, buffer, parser, h); });
            if (ec) {
                readFailed(ec);
                finish(c);
                return;
            }
        }
        c->stream.expires_never();
        const bool head = parser.get().method() == http::verb::head;
        HttpServerReply reply;
        handle(parser.release(), peer, reply);
        send(*c, reply, head);
    } catch (...) {
        // Nothing may leave a connection thread.
    }
    finish(c);
}

HttpServerCore::HttpServerCore(Handler handler) : HttpServerCore(std::move(handler), Limits{}) {}

HttpServerCore::HttpServerCore(Handler handler, Limits limits)
    : impl_(std::make_unique<Impl>(std::move(handler), limits)) {}

HttpServerCore::~HttpServerCore() { stop(); }

void HttpServerCore::start(const std::string& address, uint16_t port) {
    Impl& d = *impl_;
    if (d.running) return;
    d.stopping = false;
    beast::error_code ec;
    auto addr = asio::ip::make_address_v4(address.empty() ? "0.0.0.0" : address, ec);
    if (ec) throw Exception("Invalid address: " + address);
    tcp::endpoint ep(addr, port);
    d.listenIoc.restart();
    auto acc = std::make_unique<tcp::acceptor>(d.listenIoc);
    auto fail = [&](const char* what) {
        throw Exception(std::string("Could not bind socket. ") + what + ": " + ec.message());
    };
    acc->open(ep.protocol(), ec);
    if (ec) fail("open");
    acc->set_option(asio::socket_base::reuse_address(true), ec);
    acc->bind(ep, ec);
    if (ec) fail("bind");
    acc->listen(asio::socket_base::max_listen_connections, ec);
    if (ec) fail("listen");
    d.boundPort = acc->local_endpoint(ec).port();
    d.acceptor = std::move(acc);
    d.startAccept();
    d.listener = std::thread([&d] { d.listenIoc.run(); });
    d.running = true;
}

void HttpServerCore::stop() {
    Impl& d = *impl_;
    if (!d.running) return;
    d.stopping = true;
    asio::post(d.listenIoc, [&d] {
        beast::error_code ignored;
        d.acceptor->close(ignored);
        d.retry.cancel();
    });
    d.listener.join();
    d.acceptor.reset();
    d.pending.reset();
    std::list<std::shared_ptr<Impl::Conn>> all;
    {
        std::lock_guard lock(d.mutex);
        all.swap(d.conns);
        for (auto& c : all) {
            if (c->done) continue;
            // Runs on the connection's thread: aborts a pending read or write.
            // A raw pointer: the handler must not keep the connection alive; the join below
            // comes before the connection is freed.
            Impl::Conn* raw = c.get();
            asio::post(c->ioc, [&d, raw] { d.closeSocket(*raw); });
        }
    }
    for (auto& c : all)
        if (c->thread.joinable()) c->thread.join();
    d.running = false;
    d.boundPort = 0;
}

bool HttpServerCore::active() const { return impl_->running; }

uint16_t HttpServerCore::port() const { return impl_->running ? impl_->boundPort : 0; }

size_t HttpServerCore::liveConnections() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->live;
}

void HttpServerCore::setNoDelay(bool on) { impl_->noDelay = on; }
