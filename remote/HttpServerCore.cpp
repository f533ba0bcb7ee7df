#include "HttpServerCore.h"

#include "Classes.h"
#include "SysUtils.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <list>
#include <mutex>
#include <optional>
#include <thread>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

// A body that grows only with the bytes received: Content-Length bounds the capacity but is
// never reserved up front.
struct GrowingBody {
    using value_type = HttpBody;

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
            body_.makeRoom(extra, expected_);
            for (auto b : beast::buffers_range_ref(buffers))
                body_.append(b.data(), b.size());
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

} // namespace

HttpBody::~HttpBody() {
    ResizeBlock(reinterpret_cast<uint8_t*>(data_), capacity_, 0);
}

void HttpBody::reserve(size_t capacity) {
    if (capacity <= capacity_)
        return;
    data_ = reinterpret_cast<char*>(ResizeBlock(reinterpret_cast<uint8_t*>(data_), capacity_, capacity));
    capacity_ = capacity;
}

void HttpBody::makeRoom(size_t count, uint64_t bound) {
    const size_t need = size_ + count;
    if (need <= capacity_)
        return;
    size_t want = std::max(need, capacity_ * 2);
    if (bound >= need && want > bound)
        want = size_t(bound);
    reserve(want);
}

void HttpBody::append(const void* bytes, size_t count) {
    if (count == 0)
        return;
    makeRoom(count);
    std::memcpy(data_ + size_, bytes, count);
    size_ += count;
}

void HttpBody::assign(std::string_view bytes) {
    HttpBody fresh;
    fresh.reserve(bytes.size());
    fresh.append(bytes.data(), bytes.size());
    swap(fresh);
}

std::string FindHttpHeader(const HttpHeaderList& headers, std::string_view name) {
    for (const auto& [n, v] : headers)
        if (SameText(n, name))
            return v;
    return {};
}

void HttpServerCore::internalError(HttpServerReply& reply) {
    reply.code = 500;
    reply.reason = "Internal Server Error";
    reply.headers = {{"Content-Type", "text/html"}};
    reply.body = kInternalErrorPage;
}

// Connection threads outlive their connection: a finished one waits a while for the next
// connection instead of ending, since making threads is dear. Each serves one connection at a
// time on its own io_context.
constexpr size_t kMaxIdleThreads = 64;
constexpr auto kIdleThreadLinger = std::chrono::seconds(30);

struct HttpServerCore::Impl {
    struct Worker {
        asio::io_context ioc;
        tcp::socket accepted{ioc};               // the listener accepts into it
        std::optional<beast::tcp_stream> stream; // the connection being served
        std::thread thread;
        std::condition_variable wake;
        bool assigned = false; // these three under Impl::mutex
        bool idle = false;
        bool exited = false;
    };

    Impl(Handler h, Limits l) : handler(std::move(h)), limits(l) {}

    Handler handler;
    Limits limits;
    std::atomic<bool> noDelay{false};

    mutable std::mutex mutex;
    std::list<std::shared_ptr<Worker>> workers; // every worker with a thread
    std::vector<Worker*> idleWorkers;
    size_t live = 0;
    std::atomic<bool> stopping{false};

    asio::io_context listenIoc;
    std::unique_ptr<tcp::acceptor> acceptor;
    std::shared_ptr<Worker> pending; // the worker the next accepted connection goes to
    asio::steady_timer retry{listenIoc};
    std::thread listener;
    uint16_t boundPort = 0;
    bool running = false;

    void startAccept();
    void onAccept(beast::error_code ec);
    void closeSocket(Worker& w);
    void drain(Worker& w);
    void reapExited();
    void workerLoop(const std::shared_ptr<Worker>& w);
    void serve(Worker& w);

    // Runs one asynchronous operation of a connection to its end on the calling thread.
    template <class Start> beast::error_code run(Worker& w, Start&& start) {
        beast::error_code result = asio::error::operation_aborted;
        if (stopping)
            return result;
        start([&result](beast::error_code ec, std::size_t) { result = ec; });
        w.ioc.restart();
        w.ioc.run();
        return result;
    }

    beast::error_code readBody(Worker& w, beast::flat_buffer& buffer, uint64_t length, HttpBody& body);
    void handle(http::request<GrowingBody>&& msg, const std::string& peer, HttpServerReply& reply);
    void send(Worker& w, const HttpServerReply& reply, bool headOnly);
};

void HttpServerCore::Impl::startAccept() {
    if (!pending) {
        std::lock_guard lock(mutex);
        if (!idleWorkers.empty()) {
            Worker* w = idleWorkers.back();
            idleWorkers.pop_back();
            w->idle = false;
            for (auto& p : workers)
                if (p.get() == w)
                    pending = p;
        }
    }
    if (!pending)
        pending = std::make_shared<Worker>();
    acceptor->async_accept(pending->accepted, [this](beast::error_code ec) { onAccept(ec); });
}

void HttpServerCore::Impl::reapExited() {
    std::list<std::shared_ptr<Worker>> exited;
    {
        std::lock_guard lock(mutex);
        for (auto it = workers.begin(); it != workers.end();) {
            if ((*it)->exited) {
                exited.push_back(std::move(*it));
                it = workers.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& w : exited)
        if (w->thread.joinable())
            w->thread.join();
}

void HttpServerCore::Impl::onAccept(beast::error_code ec) {
    if (ec == asio::error::operation_aborted || stopping)
        return;
    reapExited();
    if (ec) {
        // Out of descriptors and the like: try again shortly instead of spinning.
        retry.expires_after(std::chrono::milliseconds(50));
        retry.async_wait([this](beast::error_code e) {
            if (!e && !stopping)
                startAccept();
        });
        return;
    }
    std::unique_lock lock(mutex);
    if (live >= limits.maxConnections) {
        lock.unlock();
        beast::error_code ignored;
        pending->accepted.shutdown(tcp::socket::shutdown_both, ignored);
        pending->accepted.close(ignored);
        startAccept(); // the same worker waits for the next one
        return;
    }
    ++live;
    std::shared_ptr<Worker> w = std::move(pending);
    w->stream.emplace(std::move(w->accepted));
    if (w->thread.joinable()) {
        w->assigned = true;
        w->wake.notify_one();
    } else {
        workers.push_back(w);
        try {
            w->thread = std::thread([this, w] { workerLoop(w); });
        } catch (const std::system_error&) {
            workers.pop_back();
            --live;
            lock.unlock();
            closeSocket(*w);
        }
    }
    if (lock.owns_lock())
        lock.unlock();
    startAccept();
}

void HttpServerCore::Impl::closeSocket(Worker& w) {
    if (!w.stream)
        return;
    beast::error_code ignored;
    w.stream->socket().shutdown(tcp::socket::shutdown_both, ignored);
    w.stream->socket().close(ignored);
}

void HttpServerCore::Impl::workerLoop(const std::shared_ptr<Worker>& w) {
    for (;;) {
        serve(*w);
        {
            // Counted out first: a peer that sees the close may connect again at once.
            std::lock_guard lock(mutex);
            --live;
        }
        closeSocket(*w);
        w->stream.reset();

        std::unique_lock lock(mutex);
        if (stopping || idleWorkers.size() >= kMaxIdleThreads)
            break;
        w->idle = true;
        idleWorkers.push_back(w.get());
        auto until = std::chrono::steady_clock::now() + kIdleThreadLinger;
        while (!w->assigned && !stopping) {
            if (w->wake.wait_until(lock, until) == std::cv_status::timeout && w->idle) {
                // Not taken by the listener meanwhile: leave.
                idleWorkers.erase(std::find(idleWorkers.begin(), idleWorkers.end(), w.get()));
                w->idle = false;
                break;
            }
        }
        if (!w->assigned)
            break;
        w->assigned = false;
    }
    std::lock_guard lock(mutex);
    if (w->idle)
        idleWorkers.erase(std::find(idleWorkers.begin(), idleWorkers.end(), w.get()));
    w->idle = false;
    w->exited = true;
}

void HttpServerCore::Impl::handle(http::request<GrowingBody>&& msg, const std::string& peer,
                                  HttpServerReply& reply) {
    HttpServerRequest req;
    req.method = std::string(msg.method_string());
    req.target = std::string(msg.target());
    req.version = msg.version();
    for (const auto& f : msg)
        req.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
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

void HttpServerCore::Impl::send(Worker& c, const HttpServerReply& reply, bool headOnly) {
    http::response<http::string_body> res;
    res.version(11);
    res.result(static_cast<unsigned>(reply.code));
    res.reason(reply.reason);
    for (const auto& [n, v] : reply.headers)
        res.set(n, v);
    if (!headOnly)
        res.body() = reply.body;
    res.keep_alive(false);
    res.content_length(reply.body.size());

    http::response_serializer<http::string_body> sr(res);
    while (!sr.is_done()) {
        c.stream->expires_after(limits.idleTimeout);
        if (run(c, [&](auto h) { http::async_write_some(*c.stream, sr, h); }))
            return;
    }
}

// A body of known length goes from the socket straight into its memory, in pieces as large as
// the socket gives; the bytes that came with the header come first. The memory grows only with
// the bytes received.
beast::error_code HttpServerCore::Impl::readBody(Worker& c, beast::flat_buffer& buffer, uint64_t length,
                                                 HttpBody& body) {
    constexpr size_t kFirst = 64 * 1024;
    const size_t early = static_cast<size_t>(std::min<uint64_t>(buffer.size(), length));
    body.reserve(static_cast<size_t>(std::min<uint64_t>(length, std::max(kFirst, early))));
    body.append(buffer.data().data(), early);
    buffer.consume(early);
    while (body.size() < length) {
        body.makeRoom(1, length);
        const size_t room = static_cast<size_t>(std::min<uint64_t>(body.capacity(), length) - body.size());
        size_t n = 0;
        c.stream->expires_after(limits.idleTimeout);
        auto ec = run(c, [&](auto h) {
            c.stream->async_read_some(asio::buffer(body.data() + body.size(), room),
                                      [&n, h](beast::error_code e, size_t k) mutable {
                                          n = k;
                                          h(e, k);
                                      });
        });
        body.grow(n);
        if (ec)
            return ec;
    }
    return {};
}

// After a refusal the peer may still be sending: read a little so that closing does not reset
// the connection before the peer has seen the reply.
void HttpServerCore::Impl::drain(Worker& c) {
    beast::error_code ec;
    c.stream->socket().shutdown(tcp::socket::shutdown_send, ec);
    char scrap[16384];
    size_t total = 0;
    c.stream->expires_after(std::chrono::milliseconds(500));
    while (total < (size_t(1) << 20)) {
        size_t n = 0;
        ec = run(c, [&](auto h) {
            c.stream->async_read_some(asio::buffer(scrap), [&n, h](beast::error_code e, size_t k) mutable {
                n = k;
                h(e, k);
            });
        });
        if (ec)
            break;
        total += n;
    }
}

void HttpServerCore::Impl::serve(Worker& w) {
    Worker* c = &w;
    try {
        beast::error_code ec;
        if (noDelay)
            c->stream->socket().set_option(tcp::no_delay(true), ec);
        std::string peer;
        auto ep = c->stream->socket().remote_endpoint(ec);
        if (!ec)
            peer = ep.address().to_string();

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

        c->stream->expires_after(limits.headerTimeout);
        ec = run(*c, [&](auto h) { http::async_read_header(*c->stream, buffer, parser, h); });
        if (ec) {
            readFailed(ec);
            return;
        }
        const auto& hdr = parser.get();
        if (SameText(hdr[http::field::expect], "100-continue")) {
            http::response<http::empty_body> cont{http::status::continue_, 11};
            http::response_serializer<http::empty_body> sr(cont);
            c->stream->expires_after(limits.idleTimeout);
            ec = run(*c, [&](auto h) { http::async_write_header(*c->stream, sr, h); });
            if (ec) {
                return;
            }
        }
        HttpBody direct;
        const bool sized = !parser.is_done() && !parser.chunked() && parser.content_length();
        if (sized) {
            ec = readBody(*c, buffer, *parser.content_length(), direct);
            if (ec) {
                readFailed(ec);
                return;
            }
        }
        while (!sized && !parser.is_done()) {
            c->stream->expires_after(limits.idleTimeout);
            ec = run(*c, [&](auto h) { http::async_read_some(*c->stream, buffer, parser, h); });
            if (ec) {
                readFailed(ec);
                return;
            }
        }
        c->stream->expires_never();
        const bool head = parser.get().method() == http::verb::head;
        HttpServerReply reply;
        auto request = parser.release();
        if (sized)
            request.body() = std::move(direct);
        handle(std::move(request), peer, reply);
        send(*c, reply, head);
    } catch (...) {
        // Nothing may leave a connection thread.
    }
}

HttpServerCore::HttpServerCore(Handler handler) : HttpServerCore(std::move(handler), Limits{}) {}

HttpServerCore::HttpServerCore(Handler handler, Limits limits)
    : impl_(std::make_unique<Impl>(std::move(handler), limits)) {}

HttpServerCore::~HttpServerCore() {
    stop();
}

void HttpServerCore::start(const std::string& address, uint16_t port) {
    Impl& d = *impl_;
    if (d.running)
        return;
    d.stopping = false;
    beast::error_code ec;
    auto addr = asio::ip::make_address_v4(address.empty() ? "0.0.0.0" : address, ec);
    if (ec)
        throw Exception("Invalid address: " + address);
    tcp::endpoint ep(addr, port);
    d.listenIoc.restart();
    auto acc = std::make_unique<tcp::acceptor>(d.listenIoc);
    auto fail = [&](const char* what) {
        throw Exception(std::string("Could not bind socket. ") + what + ": " + ec.message());
    };
    acc->open(ep.protocol(), ec);
    if (ec)
        fail("open");
    acc->set_option(asio::socket_base::reuse_address(true), ec);
    acc->bind(ep, ec);
    if (ec)
        fail("bind");
    acc->listen(asio::socket_base::max_listen_connections, ec);
    if (ec)
        fail("listen");
    d.boundPort = acc->local_endpoint(ec).port();
    d.acceptor = std::move(acc);
    d.startAccept();
    d.listener = std::thread([&d] { d.listenIoc.run(); });
    d.running = true;
}

void HttpServerCore::stop() {
    Impl& d = *impl_;
    if (!d.running)
        return;
    d.stopping = true;
    asio::post(d.listenIoc, [&d] {
        beast::error_code ignored;
        d.acceptor->close(ignored);
        d.retry.cancel();
    });
    d.listener.join();
    d.acceptor.reset();
    d.pending.reset();
    std::list<std::shared_ptr<Impl::Worker>> all;
    {
        std::lock_guard lock(d.mutex);
        all.swap(d.workers);
        for (auto& w : all) {
            // Runs on the worker's thread: aborts a pending read or write. A raw pointer, so
            // the handler does not keep the worker alive; the join below comes first.
            Impl::Worker* raw = w.get();
            asio::post(w->ioc, [&d, raw] { d.closeSocket(*raw); });
            w->wake.notify_all();
        }
    }
    for (auto& w : all)
        if (w->thread.joinable())
            w->thread.join();
    d.idleWorkers.clear();
    d.running = false;
    d.boundPort = 0;
}

bool HttpServerCore::active() const {
    return impl_->running;
}

uint16_t HttpServerCore::port() const {
    return impl_->running ? impl_->boundPort : 0;
}

size_t HttpServerCore::liveConnections() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->live;
}

void HttpServerCore::setNoDelay(bool on) {
    impl_->noDelay = on;
}
