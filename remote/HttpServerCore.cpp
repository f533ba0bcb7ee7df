#include "HttpServerCore.h"

#include "BodyStore.h"
#include "HttpAdmission.h"
#include "NetLog.h"
#include "RequestMemory.h"
#include "ScopeExit.h"
#include "SysUtils.h"
#include "TimedSocket.h"

#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

namespace {

// Threads that finish a connection while this many others already wait for one end.
constexpr size_t kMaxWaitingThreads = 16;
// A connection may hold its socket, a file it writes and its thread's wait for connections; half
// the descriptors stay for the rest of the program.
constexpr size_t kDescriptorsPerConnection = 4;
// The pieces in which a body goes from the socket into its temporary file.
constexpr size_t kFilePiece = 1 << 20;
// What Limits::bulkAt is shown of a body that goes into a file, at most.
constexpr size_t kBulkPrefix = 1024;

const char* const kInternalErrorPage = "<font size=\"7\">Invalid Path</font>";

void logLine(const std::string& text) {
    NetLog("HTTP server: " + text);
}

// The request was refused for want of memory or disk room; the request says why.
const beast::error_code kRefused = make_error_code(boost::system::errc::not_enough_memory);

// A body that goes into the request's body store as the parser hands it over (chunked bodies).
struct StoreBody {
    struct value_type {
        TBodyStore* store = nullptr;
    };

    static std::uint64_t size(const value_type& v) { return v.store ? v.store->Size() : 0; }

    class reader {
      public:
        template <bool isRequest, class Fields>
        reader(http::header<isRequest, Fields>&, value_type& b) : body_(b) {}

        void init(const boost::optional<std::uint64_t>&, beast::error_code& ec) { ec = {}; }

        template <class ConstBufferSequence>
        std::size_t put(const ConstBufferSequence& buffers, beast::error_code& ec) {
            ec = {};
            try {
                for (auto b : beast::buffers_range_ref(buffers))
                    body_.store->Append(b.data(), b.size());
            } catch (const Exception& e) {
                body_.store->Request().refuse(e.what());
                ec = kRefused;
                return 0;
            }
            return beast::buffer_bytes(buffers);
        }

        void finish(beast::error_code& ec) { ec = {}; }

      private:
        value_type& body_;
    };
};

// When a body of total bytes, of which received have come, must be in: the whole body by its
// deadline, and the next bytes before the average pace since the grace falls below the minimum.
Clock::time_point wholeBodyDeadline(const HttpServerCore::Limits& limits, Clock::time_point start,
                                    uint64_t total) {
    return start + limits.bodyTimeout + milliseconds(TimeAtRateMs(total, limits.bodyBytesPerSecond));
}
Clock::time_point paceDeadline(const HttpServerCore::Limits& limits, Clock::time_point start,
                               uint64_t received) {
    return start + limits.bodyRateGrace + milliseconds(TimeAtRateMs(received, limits.minBodyBytesPerSecond));
}

void closeAtOnce(int fd) {
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
}

HttpServerReply page(int code, const char* reason) {
    HttpServerReply r;
    r.code = code;
    r.reason = reason;
    r.headers = {{"Content-Type", "text/html"}};
    r.body = std::string("<font size=\"7\">") + reason + "</font>";
    return r;
}

// Why a step ended, for the log.
std::string reasonOf(const beast::error_code& ec) {
    if (ec == TTimedSocket::Eof() || ec == http::error::end_of_stream || ec == http::error::partial_message)
        return "closed by the peer";
    if (ec == TTimedSocket::Cancelled())
        return "the server stopped";
    return ec.message();
}

} // namespace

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

void HttpServerCore::requestFailed(HttpServerReply& reply) {
    // A request refused for room is logged once, with its refusal.
    if (const RequestMemory* request = CurrentRequestMemory(); !request || !request->refused())
        logLine("request failed: " + CurrentExceptionText());
    internalError(reply);
}

struct HttpServerCore::Impl {
    // A connection thread: it waits in accept, serves what it accepted, and waits again.
    struct Worker {
        std::thread thread;
        TTimedSocket socket; // the connection being served; -1 while idle
        uint32_t source = 0; // its peer's address
        bool fromFriend = false; // a friend's, when it was accepted
        std::string peer;        // the same as text
        Clock::time_point accepted;
        std::atomic<bool> reading{false}; // still reading its request: it may give way
        bool counted = false;             // the connection counts as live
        bool evicted = false;             // it gave way to another
        bool done = false;                // the thread has ended
    };

    Impl(Handler h, Limits l)
        : handler(std::move(h)), limits(std::move(l)), share(limits.maxConnectionsPerAddress) {}

    Handler handler;
    Limits limits;
    std::atomic<bool> noDelay{false};
    std::atomic<uint64_t> held{0};      // request memory of all connections
    std::atomic<size_t> share;          // live connections allowed from one address
    std::unique_ptr<BodyDiskRoom> disk; // while running with a temporary folder

    mutable std::mutex mutex;
    std::condition_variable stopped;
    std::list<Worker> workers; // every connection thread; stop() shuts their sockets down
    size_t waiting = 0;        // threads waiting for a connection
    size_t live = 0;           // connections being served
    size_t cap = 0;            // live connections allowed
    bool stopping = false;
    bool acceptFailing = false;
    int listenFd = -1;
    int stopFd = -1; // readable once stopping: every wait ends
    uint16_t boundPort = 0;
    bool running = false;

    // The listener.
    void reap();
    void startWorker();
    void work(Worker& me);
    bool admit(Worker& me, int fd, const sockaddr_in& from);
    void countOut(Worker& me);
    void uncount(Worker& me);
    bool wasEvicted(Worker& me);

    // One connection, step by step.
    void serve(Worker& c);
    beast::error_code readBody(Worker& c, beast::flat_buffer& buffer, http::request_parser<StoreBody>& parser,
                               TBodyStore& store, std::string& why);
    beast::error_code readSized(Worker& c, beast::flat_buffer& buffer, uint64_t length, TBodyStore& store,
                                Clock::time_point start);
    void dispatch(http::request<StoreBody>&& msg, TBodyStore& store, RequestMemory& request, const Worker& c,
                  HttpServerReply& reply);
    beast::error_code writeReply(Worker& c, const HttpServerReply& reply, bool headOnly);
    void failed(Worker& c, const char* step, const beast::error_code& ec, const std::string& why,
                RequestMemory& request);
    void refuse(Worker& c, const HttpServerReply& reply);
};

// ---- The listener ------------------------------------------------------------------------------

// Under the mutex: joins the threads that have ended (they hold no lock any more).
void HttpServerCore::Impl::reap() {
    for (auto it = workers.begin(); it != workers.end();) {
        if (it->done) {
            it->thread.join();
            it = workers.erase(it);
        } else {
            ++it;
        }
    }
}

// Under the mutex: one more thread, unless there are already one more than live connections
// may be.
void HttpServerCore::Impl::startWorker() {
    reap();
    if (workers.size() > cap)
        return;
    Worker& w = workers.emplace_back();
    try {
        w.thread = std::thread([this, &w] { work(w); });
    } catch (const std::system_error& e) {
        workers.pop_back();
        logLine(std::string("no thread for a connection: ") + e.what());
    }
}

// Under the mutex: whether the connection accepted on fd is served (by me), by the rule of
// HttpAdmission.h; a connection that gives way for it is shut down.
bool HttpServerCore::Impl::admit(Worker& me, int fd, const sockaddr_in& from) {
    const auto now = Clock::now();
    std::vector<HttpLiveConnection> view;
    std::vector<Worker*> whose;
    view.reserve(live);
    for (Worker& w : workers)
        if (w.counted) {
            view.push_back({w.source, w.accepted, w.socket.Received(), w.reading.load(), w.fromFriend});
            whose.push_back(&w);
        }
    const uint32_t source = from.sin_addr.s_addr;
    // Without friends known, strangers may hold every connection.
    const bool fromFriend = limits.friends && limits.friends->Has(source);
    const size_t strangers =
        limits.friends
            ? std::max<size_t>(1, std::min(limits.maxStrangerConnections, cap / kStrangersConnectionsDivisor))
            : cap;
    const HttpAdmission a = AdmitHttpConnection(view, source, fromFriend, {cap, share, strangers}, now);
    const std::string peer = DottedAddress(source);
    if (a.verdict == HttpAdmission::OverShare) {
        logLine("connection from " + peer + " refused: its address holds its " +
                std::to_string(share.load()) + " connections");
        return false;
    }
    if (a.verdict == HttpAdmission::StrangersFull) {
        logLine("connection from " + peer + " refused: strangers hold their " + std::to_string(strangers) +
                " connections");
        return false;
    }
    if (a.verdict == HttpAdmission::Full) {
        logLine("connection from " + peer + " refused: all " + std::to_string(cap) + " connections in use");
        return false;
    }
    if (a.verdict == HttpAdmission::Evict) {
        Worker& victim = *whose[a.victim];
        victim.evicted = true;
        uncount(victim);
        ::shutdown(victim.socket.fd(), SHUT_RDWR);
    }
    ++live;
    me.counted = true;
    me.source = source;
    me.fromFriend = fromFriend;
    me.peer = peer;
    me.accepted = now;
    me.reading = true;
    me.evicted = false;
    me.socket.Reset(fd);
    return true;
}

// A thread of the listener: it waits for a connection, serves what the admission rule lets in,
// and waits again.
void HttpServerCore::Impl::work(Worker& me) {
    std::unique_lock lock(mutex);
    // Each thread waits with a listener of its own; without descriptors for one it tries again.
    std::unique_ptr<TTimedListener> listener;
    while (!listener && !stopping) {
        try {
            listener = std::make_unique<TTimedListener>(listenFd, stopFd);
        } catch (const std::system_error& e) {
            logLine(std::string("cannot wait for connections, trying again: ") + e.what());
            stopped.wait_for(lock, milliseconds(kAcceptRetryMs), [this] { return stopping; });
        }
    }
    while (!stopping) {
        ++waiting;
        lock.unlock();
        sockaddr_in from{};
        int error = 0;
        const int fd = listener->Accept(from, error);
        lock.lock();
        --waiting;
        if (fd < 0) {
            if (stopping || error == 0)
                continue;
            // Out of descriptors or memory: the connection waits in the backlog meanwhile.
            if (!acceptFailing)
                logLine(std::string("accept failed, trying again: ") + std::strerror(error));
            acceptFailing = true;
            stopped.wait_for(lock, milliseconds(kAcceptRetryMs), [this] { return stopping; });
            continue;
        }
        if (acceptFailing)
            logLine("accepting again");
        acceptFailing = false;
        if (stopping || !admit(me, fd, from)) {
            lock.unlock();
            closeAtOnce(fd);
            lock.lock();
            continue;
        }
        // Someone must be waiting while this connection is served: refusing the ones past the
        // cap at once takes a thread too.
        if (waiting == 0)
            startWorker();
        lock.unlock();
        serve(me);
        lock.lock();
        uncount(me);
        const int done = me.socket.Release();
        lock.unlock();
        ::close(done);
        lock.lock();
        reap();
        if (waiting >= kMaxWaitingThreads)
            break;
    }
    me.done = true;
}

// The connection stops counting as live once its reply is ready: a peer that has read its reply
// may connect again at once, while this thread still writes or closes.
void HttpServerCore::Impl::countOut(Worker& me) {
    std::lock_guard lock(mutex);
    uncount(me);
}

// Under the mutex.
void HttpServerCore::Impl::uncount(Worker& me) {
    if (me.counted) {
        --live;
        me.counted = false;
    }
    me.reading = false;
}

bool HttpServerCore::Impl::wasEvicted(Worker& me) {
    std::lock_guard lock(mutex);
    return me.evicted;
}

// ---- One connection ----------------------------------------------------------------------------

// Read the header, read the body, dispatch, write the reply; a step that fails ends the connection
// with one line in the log, and with a refusal when the peer can be told why.
void HttpServerCore::Impl::serve(Worker& c) {
    if (noDelay) {
        int one = 1;
        ::setsockopt(c.socket.fd(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    c.socket.SetCancelFd(stopFd);
    RequestMemory request(held, limits.maxHeld);
    request.spillFolder = limits.tempFolder;
    request.spillAbove = limits.spillAbove;
    request.disk = disk.get();
    request.source = c.source;
    request.fromFriend = c.fromFriend;
    request.giveWay = [&request, fd = c.socket.fd()](bool toFriend) {
        request.gaveWayToFriend = toFriend;
        request.gaveWay = true;
        ::shutdown(fd, SHUT_RDWR);
    };
    TBodyStore store(request);
    try {
        // The buffer holds the header, then each chunk-size line and the trailer: none may be
        // longer than a header.
        beast::flat_buffer buffer(limits.maxHeader);
        http::request_parser<StoreBody> parser;
        parser.header_limit(static_cast<std::uint32_t>(limits.maxHeader));
        parser.body_limit(limits.maxBody);
        parser.get().body().store = &store;

        // The header, within its time from accept however its bytes come.
        beast::error_code ec;
        c.socket.Expires(limits.headerTimeout, c.accepted + limits.headerTimeout);
        http::read_header(c.socket, buffer, parser, ec);
        if (ec)
            return failed(c, "header", ec, "the header was not complete in time", request);
        if (SameText(parser.get()[http::field::expect], "100-continue")) {
            static const char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
            c.socket.Expires(limits.idleTimeout);
            asio::write(c.socket, asio::buffer(kContinue, sizeof kContinue - 1), ec);
            if (ec)
                return failed(c, "header", ec, "the peer took no interim reply", request);
        }

        // The body, whatever its kind, into the store.
        std::string why;
        ec = readBody(c, buffer, parser, store, why);
        if (ec)
            return failed(c, "body", ec, why, request);

        // Dispatch.
        c.reading = false;
        const bool head = parser.get().method() == http::verb::head;
        HttpServerReply reply;
        dispatch(parser.release(), store, request, c, reply);
        if (request.refused()) {
            store.Discard();
            logLine("connection from " + c.peer +
                    " refused at dispatch: 503 Service Unavailable: " + request.refusal());
            return refuse(c, page(503, "Service Unavailable"));
        }

        // Its memory and disk room go back before the reply: a peer that has its reply may call
        // again at once.
        store.Discard();
        request.giveBack();
        // The reply, and with its last bytes the end of the stream: the server closes first, so
        // the closed connection waits out its time here, not on the caller's side, where it would
        // hold a port the caller's next connections look for.
        ec = writeReply(c, reply, head);
        if (ec)
            return failed(c, "reply", ec, "the peer took none of the reply in time", request);
        c.socket.ShutdownSending();
    } catch (...) {
        logLine("connection from " + c.peer + " failed: " + CurrentExceptionText());
    }
}

// A body of known length goes straight from the socket into its store; a chunked one through the
// parser. Either is held to the same deadlines and the same store.
beast::error_code HttpServerCore::Impl::readBody(Worker& c, beast::flat_buffer& buffer,
                                                 http::request_parser<StoreBody>& parser, TBodyStore& store,
                                                 std::string& why) {
    if (parser.is_done())
        return {};
    const auto start = Clock::now();
    beast::error_code ec;
    try {
        if (!parser.chunked() && parser.content_length())
            ec = readSized(c, buffer, *parser.content_length(), store, start);
        while (!ec && !parser.is_done() && parser.chunked()) {
            const uint64_t received = store.Size();
            c.socket.Expires(limits.idleTimeout, std::min(wholeBodyDeadline(limits, start, received),
                                                          paceDeadline(limits, start, received)));
            http::read_some(c.socket, buffer, parser, ec);
        }
    } catch (const Exception& e) {
        store.Request().refuse(e.what());
        ec = kRefused;
    }
    if (ec == TTimedSocket::TimedOut()) {
        const auto now = Clock::now();
        const uint64_t received = store.Size();
        const uint64_t total = parser.chunked() ? received : parser.content_length().value_or(received);
        why = now >= wholeBodyDeadline(limits, start, total) ? "the body was not complete by its deadline"
              : now >= paceDeadline(limits, start, received) ? "the body came slower than the least pace"
                                                             : "no byte of the body came for the idle time";
    }
    return ec;
}

beast::error_code HttpServerCore::Impl::readSized(Worker& c, beast::flat_buffer& buffer, uint64_t length,
                                                  TBodyStore& store, Clock::time_point start) {
    if (length > limits.maxBody)
        return http::error::body_limit;
    beast::error_code ec;
    auto expires = [&] {
        c.socket.Expires(limits.idleTimeout, std::min(wholeBodyDeadline(limits, start, length),
                                                      paceDeadline(limits, start, store.Size())));
    };
    const size_t early = static_cast<size_t>(std::min<uint64_t>(buffer.size(), length));
    if (!store.Spills(length)) {
        // In memory, growing with the bytes as they come; those that came with the header first.
        store.Append(buffer.data().data(), early, length);
        buffer.consume(early);
        while (store.Size() < length) {
            auto [room, size] =
                store.MemoryRoom(size_t(std::min<uint64_t>(length - store.Size(), SIZE_MAX)), length);
            expires();
            store.Commit(c.socket.ReadSome(room, size, ec));
            if (ec)
                return ec;
        }
        return {};
    }
    // In a file, whose room is claimed before a byte more is read. Its first bytes say where a large
    // value begins (Limits::bulkAt): the file starts there, and what comes before is its head.
    store.ClaimAhead(std::min<uint64_t>(length, kFilePiece), length);
    std::string first(static_cast<const char*>(buffer.data().data()), early);
    buffer.consume(early);
    const size_t wanted = static_cast<size_t>(std::min<uint64_t>(length, kBulkPrefix));
    while (limits.bulkAt && first.size() < wanted) {
        char piece[kBulkPrefix];
        expires();
        const size_t n = c.socket.ReadSome(piece, wanted - first.size(), ec);
        if (ec)
            return ec;
        first.append(piece, n);
    }
    const size_t at = limits.bulkAt ? std::min(limits.bulkAt(first, length), first.size()) : 0;
    store.ToFile(length - at, std::string_view(first).substr(0, at));
    store.Append(first.data() + at, first.size() - at, length - at);
    // Straight from the socket into the file through a pipe where the system can; else through a
    // piece of memory.
    int pipe[2] = {-1, -1};
    ScopeExit closePipe{[&] {
        for (int fd : pipe)
            if (fd >= 0)
                ::close(fd);
    }};
    if (::pipe2(pipe, O_CLOEXEC) == 0) {
        ::fcntl(pipe[1], F_SETPIPE_SZ, int(kFilePiece));
        while (store.Size() < length) {
            const size_t room = static_cast<size_t>(std::min<uint64_t>(kFilePiece, length - store.Size()));
            store.ClaimAhead(room, length - store.Size());
            expires();
            const size_t n = c.socket.SpliceTo(pipe[1], room, ec);
            if (ec == boost::system::errc::invalid_argument && n == 0)
                break;
            if (ec)
                return ec;
            store.AppendFromPipe(pipe[0], n);
        }
    }
    if (store.Size() < length) {
        const size_t pieceSize = static_cast<size_t>(std::min<uint64_t>(kFilePiece, length - store.Size()));
        if (!store.Request().take(pieceSize))
            return kRefused;
        std::unique_ptr<char[]> piece(new char[pieceSize]);
        while (store.Size() < length) {
            const size_t room = static_cast<size_t>(std::min<uint64_t>(pieceSize, length - store.Size()));
            expires();
            const size_t n = c.socket.ReadSome(piece.get(), room, ec);
            if (ec)
                return ec;
            store.Append(piece.get(), n, length - store.Size());
        }
    }
    return {};
}

void HttpServerCore::Impl::dispatch(http::request<StoreBody>&& msg, TBodyStore& store, RequestMemory& request,
                                    const Worker& c, HttpServerReply& reply) {
    HttpServerRequest req;
    req.method = std::string(msg.method_string());
    req.target = std::string(msg.target());
    req.version = msg.version();
    req.headers.reserve(size_t(std::distance(msg.begin(), msg.end())));
    for (const auto& f : msg)
        req.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
    req.peerAddress = c.peer;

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

    RequestMemory::Scope charged(request);
    try {
        req.body = store.Finish();
        handler(req, reply);
    } catch (...) {
        requestFailed(reply);
    }
}

beast::error_code HttpServerCore::Impl::writeReply(Worker& c, const HttpServerReply& reply, bool headOnly) {
    countOut(c);
    // HTTP/1.1 with the reply's own fields (the last of a name standing), then the connection's close
    // and the length.
    std::string head = "HTTP/1.1 " + std::to_string(reply.code) + " " + reply.reason + "\r\n";
    for (size_t i = 0; i < reply.headers.size(); ++i) {
        const std::string& name = reply.headers[i].first;
        const std::string& value = reply.headers[i].second;
        const bool replaced = std::any_of(reply.headers.begin() + long(i) + 1, reply.headers.end(),
                                          [&](const auto& later) { return SameText(later.first, name); });
        if (!replaced && !SameText(name, "Connection") && !SameText(name, "Content-Length"))
            head.append(name).append(": ").append(value).append("\r\n");
    }
    head.append("Connection: close\r\nContent-Length: ").append(std::to_string(reply.body.size())).append("\r\n\r\n");
    const std::array<asio::const_buffer, 2> out{asio::buffer(head),
                                                headOnly ? asio::const_buffer() : asio::buffer(reply.body)};
    c.socket.Expires(limits.idleTimeout);
    c.socket.MoreFollows(true); // the end of the stream follows (ShutdownSending)
    beast::error_code ec;
    asio::write(c.socket, out, ec);
    c.socket.MoreFollows(false);
    return ec;
}

// Tells the peer why it is refused, then reads a little of what it may still send, so that
// closing does not reset the connection before the peer has seen the reply.
void HttpServerCore::Impl::refuse(Worker& c, const HttpServerReply& reply) {
    if (writeReply(c, reply, false))
        return;
    c.socket.ShutdownSending();
    char scrap[16384];
    int64_t total = 0;
    c.socket.Expires(milliseconds(kDrainMs), Clock::now() + milliseconds(kDrainMs));
    while (total < kDrainBytes) {
        beast::error_code ec;
        total += int64_t(c.socket.ReadSome(scrap, sizeof scrap, ec));
        if (ec)
            break;
    }
}

// The one line of a connection that ends without its reply, and the refusal the peer is sent.
void HttpServerCore::Impl::failed(Worker& c, const char* step, const beast::error_code& ec,
                                  const std::string& why, RequestMemory& request) {
    const std::string at = "connection from " + c.peer + " ";
    auto refused = [&](int code, const char* reason, const std::string& detail) {
        logLine(at + "refused at " + step + ": " + std::to_string(code) + " " + reason +
                (detail.empty() ? "" : ": " + detail));
        refuse(c, page(code, reason));
    };
    if (wasEvicted(c))
        logLine(at + "dropped at " + step +
                ": it gave way to a friend's or a source holding fewer connections");
    else if (request.gaveWay)
        logLine(at + "dropped at " + step +
                (request.gaveWayToFriend
                     ? ": its disk room gave way to a friend's request"
                     : ": it gave way to a source holding less than its share of the disk"));
    else if (ec == http::error::body_limit)
        refused(413, "Request Entity Too Large", "");
    else if (ec == http::error::header_limit || ec == http::error::buffer_overflow)
        refused(431, "Request Header Fields Too Large", "");
    else if (ec == kRefused)
        refused(503, "Service Unavailable", request.refusal());
    else if (ec.category() == http::make_error_code(http::error::end_of_stream).category() &&
             ec != http::error::end_of_stream && ec != http::error::partial_message)
        refused(400, "Bad Request", ec.message());
    else if (ec == TTimedSocket::TimedOut())
        logLine(at + "dropped at " + step + ": " + why);
    else
        logLine(at + "dropped at " + step + ": " + reasonOf(ec));
}

// ---- The server --------------------------------------------------------------------------------

HttpServerCore::HttpServerCore(Handler handler) : HttpServerCore(std::move(handler), Limits{}) {}

HttpServerCore::HttpServerCore(Handler handler, Limits limits)
    : impl_(std::make_unique<Impl>(std::move(handler), std::move(limits))) {}

HttpServerCore::~HttpServerCore() {
    stop();
}

void HttpServerCore::start(const std::string& address, uint16_t port) {
    Impl& d = *impl_;
    if (d.running)
        return;
    in_addr addr{};
    if (::inet_pton(AF_INET, address.empty() ? "0.0.0.0" : address.c_str(), &addr) != 1)
        throw Exception("Invalid address: " + address);
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    auto fail = [&](const char* what) {
        const std::string text = std::strerror(errno);
        if (fd >= 0)
            ::close(fd);
        throw Exception(std::string("Could not bind socket. ") + what + ": " + text);
    };
    if (fd < 0)
        fail("open");
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in ep{};
    ep.sin_family = AF_INET;
    ep.sin_addr = addr;
    ep.sin_port = htons(port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&ep), sizeof ep) != 0)
        fail("bind");
    if (::listen(fd, SOMAXCONN) != 0)
        fail("listen");
    socklen_t length = sizeof ep;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&ep), &length);
    const int stopFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (stopFd < 0)
        fail("eventfd");

    size_t cap = d.limits.maxConnections;
    rlimit descriptors{};
    if (::getrlimit(RLIMIT_NOFILE, &descriptors) == 0 && descriptors.rlim_cur != RLIM_INFINITY)
        cap = std::min<size_t>(cap, std::max<size_t>(1, descriptors.rlim_cur / kDescriptorsPerConnection));

    if (!d.limits.tempFolder.empty()) {
        auto room = d.limits.freeSpace;
        const std::string folder = d.limits.tempFolder;
        BodyDiskRoom::Bounds bounds{.claims = TDiskClaims::Of(folder),
                                    .strangersDivisor = d.limits.friends ? kStrangersDiskDivisor : 1};
        if (!room)
            bounds.files = [folder] { return FolderFileRoom(folder); };
        d.disk = std::make_unique<BodyDiskRoom>(
            [room, folder]() -> int64_t {
                if (!room)
                    return FolderRoom(folder);
                const uint64_t r = room(folder);
                return r >= uint64_t(INT64_MAX) ? INT64_MAX : int64_t(r);
            },
            std::move(bounds));
    }

    std::lock_guard lock(d.mutex);
    d.listenFd = fd;
    d.stopFd = stopFd;
    d.boundPort = ntohs(ep.sin_port);
    d.cap = cap;
    d.stopping = false;
    d.acceptFailing = false;
    d.startWorker();
    if (d.workers.empty()) {
        ::close(fd);
        ::close(stopFd);
        d.listenFd = d.stopFd = -1;
        throw Exception("Could not start the server thread");
    }
    d.running = true;
}

void HttpServerCore::stop() {
    Impl& d = *impl_;
    if (!d.running)
        return;
    std::list<Impl::Worker> all;
    {
        std::lock_guard lock(d.mutex);
        d.stopping = true;
        // The stop descriptor ends every wait, for a connection and in one; spares are woken.
        const uint64_t one = 1;
        if (::write(d.stopFd, &one, sizeof one) != ssize_t(sizeof one))
            logLine(std::string("cannot tell the connections to stop: ") + std::strerror(errno));
        for (auto& w : d.workers)
            if (w.socket.fd() >= 0)
                ::shutdown(w.socket.fd(), SHUT_RDWR);
        d.stopped.notify_all();
        // The nodes keep their addresses: the threads go on using theirs until they end.
        all.splice(all.end(), d.workers);
    }
    for (auto& w : all)
        w.thread.join();
    ::close(d.listenFd);
    ::close(d.stopFd);
    d.listenFd = d.stopFd = -1;
    d.disk.reset();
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

void HttpServerCore::setConnectionsPerAddress(size_t count) {
    impl_->share = count;
}

void HttpServerCore::setTempFolder(const std::string& folder) {
    impl_->limits.tempFolder = folder;
}

void HttpServerCore::setFriends(std::shared_ptr<const TFriendAddresses> friends) {
    impl_->limits.friends = std::move(friends);
}

void HttpServerCore::setFreeSpace(std::function<uint64_t(const std::string& folder)> freeSpace) {
    impl_->limits.freeSpace = std::move(freeSpace);
}

void HttpServerCore::setBulkAt(std::function<size_t(std::string_view first, uint64_t length)> bulkAt) {
    impl_->limits.bulkAt = std::move(bulkAt);
}
