#include "HttpServerCore.h"

#include "Classes.h"
#include "FileMapping.h"
#include "RequestMemory.h"
#include "ScopeExit.h"
#include "SysUtils.h"

#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <list>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using Clock = std::chrono::steady_clock;

namespace {

// Threads that finish a connection while this many others already wait in accept end.
constexpr size_t kMaxWaitingThreads = 16;
// A connection may hold its socket and a file it writes; half the descriptors stay for the rest of
// the program.
constexpr size_t kDescriptorsPerConnection = 4;
// After an accept failed for want of descriptors or memory.
constexpr auto kAcceptRetry = std::chrono::milliseconds(50);
// The first piece of a body of known length.
constexpr size_t kFirstBodyPiece = 64 * 1024;
// The pieces in which a body goes from the socket into its temporary file.
constexpr size_t kFilePiece = 1 << 20;
// What Limits::bulkAt is shown of a body that goes into a file, at most.
constexpr size_t kBulkPrefix = 1024;

const char* const kInternalErrorPage = "<font size=\"7\">Invalid Path</font>";

std::mutex logMutex;
std::function<void(const std::string&)> logSink;

void logError(const std::string& text) {
    std::lock_guard lock(logMutex);
    if (logSink)
        logSink(text);
    else
        std::fprintf(stderr, "corvane: HTTP server: %s\n", text.c_str());
}

// Beast's error for a body that would pass the memory of all requests.
const beast::error_code kNoMemory = make_error_code(boost::system::errc::not_enough_memory);

// A body that grows only with the bytes received: Content-Length bounds the capacity but is never
// reserved up front. Each growth is charged to the request's memory first.
struct GrowingBody {
    struct value_type {
        HttpBody bytes;
        RequestMemory* memory = nullptr;
        const HttpServerCore::Limits* limits = nullptr; // where large bodies go
    };

    static std::uint64_t size(const value_type& v) { return v.bytes.size(); }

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
            HttpBody& bytes = body_.bytes;
            const auto* limits = body_.limits;
            try {
                if (!bytes.inFile() && limits && !limits->tempFolder.empty() &&
                    bytes.size() + extra > limits->spillAbove)
                    bytes.moveToFile(std::make_unique<TTempFileBytes>(limits->tempFolder));
                if (bytes.inFile()) {
                    for (auto b : beast::buffers_range_ref(buffers))
                        bytes.append(b.data(), b.size());
                    ec = {};
                    return extra;
                }
            } catch (const Exception& e) {
                logError(std::string("no room for a body: ") + e.what());
                ec = kNoMemory;
                return 0;
            }
            uint64_t bound = expected_;
            if (limits && !limits->tempFolder.empty()) // memory never grows past the spill size
                bound = bound ? std::min(bound, limits->spillAbove) : limits->spillAbove;
            const size_t capacity = bytes.grownCapacity(extra, bound);
            if (body_.memory && !body_.memory->take(capacity - bytes.capacity())) {
                ec = kNoMemory;
                return 0;
            }
            bytes.reserve(capacity);
            for (auto b : beast::buffers_range_ref(buffers))
                bytes.append(b.data(), b.size());
            ec = {};
            return extra;
        }

        void finish(beast::error_code& ec) { ec = {}; }

      private:
        value_type& body_;
        std::uint64_t expected_ = 0;
    };
};

// A connection's socket (non-blocking) for Beast's synchronous reads and writes. Each read or
// write waits at most the idle time for progress, and never past the deadline.
class DeadlineSocket {
  public:
    explicit DeadlineSocket(int fd) : fd_(fd) {}

    void expires(Clock::duration idle, Clock::time_point deadline) {
        idle_ = idle;
        deadline_ = deadline;
    }

    template <class Buffers> std::size_t read_some(const Buffers& buffers, beast::error_code& ec) {
        return transfer(buffers, ec, true);
    }
    template <class Buffers> std::size_t write_some(const Buffers& buffers, beast::error_code& ec) {
        return transfer(buffers, ec, false);
    }
    // Moves what the socket has (at most max bytes) into an empty pipe, without copying it through
    // the program; an error code (EINVAL where the system cannot splice from sockets) otherwise.
    std::size_t spliceTo(int pipe, std::size_t max, beast::error_code& ec) {
        ec = {};
        return retried(
            [&] { return ::splice(fd_, nullptr, pipe, nullptr, max, SPLICE_F_MOVE | SPLICE_F_NONBLOCK); },
            POLLIN, ec);
    }
    // The forms that raise, which the stream concepts ask for; nothing here uses them.
    template <class Buffers> std::size_t read_some(const Buffers& buffers) {
        beast::error_code ec;
        return checked(transfer(buffers, ec, true), ec);
    }
    template <class Buffers> std::size_t write_some(const Buffers& buffers) {
        beast::error_code ec;
        return checked(transfer(buffers, ec, false), ec);
    }

  private:
    template <class Buffers>
    std::size_t transfer(const Buffers& buffers, beast::error_code& ec, bool reading) {
        iovec pieces[16];
        size_t count = 0;
        for (auto b : beast::buffers_range_ref(buffers)) {
            if (count == std::size(pieces))
                break;
            if (b.size() > 0)
                pieces[count++] = {const_cast<void*>(static_cast<const void*>(b.data())), b.size()};
        }
        ec = {};
        if (count == 0)
            return 0;
        msghdr msg{};
        msg.msg_iov = pieces;
        msg.msg_iovlen = count;
        return retried([&] { return reading ? ::recvmsg(fd_, &msg, 0) : ::sendmsg(fd_, &msg, MSG_NOSIGNAL); },
                       reading ? POLLIN : POLLOUT, ec);
    }

    // One system call tried until it moves bytes: again after EINTR, after waiting for events when
    // the socket has nothing; 0 with eof or the call's error otherwise.
    template <class Call> std::size_t retried(Call call, short events, beast::error_code& ec) {
        for (;;) {
            const ssize_t n = call();
            if (n > 0)
                return size_t(n);
            if (n == 0) {
                ec = asio::error::eof;
                return 0;
            }
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                ec = beast::error_code(errno, boost::system::system_category());
                return 0;
            }
            if (!wait(events, ec))
                return 0;
        }
    }

    bool wait(short events, beast::error_code& ec) {
        for (;;) {
            const auto now = Clock::now();
            const auto until = deadline_ - now < idle_ ? deadline_ : now + idle_;
            if (until <= now) {
                ec = beast::error::timeout;
                return false;
            }
            const auto ms = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
            pollfd p{fd_, events, 0};
            const int r = ::poll(&p, 1, int(std::min<int64_t>(ms, INT32_MAX)));
            if (r > 0)
                return true; // ready, hung up or failed: the next call tells
            if (r < 0 && errno != EINTR) {
                ec = beast::error_code(errno, boost::system::system_category());
                return false;
            }
            if (r == 0 && Clock::now() >= until) {
                ec = beast::error::timeout;
                return false;
            }
        }
    }

    int fd_;
    Clock::duration idle_{};
    Clock::time_point deadline_{};
};

std::chrono::milliseconds timeFor(uint64_t bytes, uint64_t rate) {
    rate = std::max<uint64_t>(rate, 1);
    return std::chrono::milliseconds(bytes / rate * 1000 + bytes % rate * 1000 / rate);
}

// When a body of total bytes, of which received have come, must be in: the whole body by its
// deadline, and the next bytes before the average pace since the grace falls below the minimum.
Clock::time_point bodyDeadline(const HttpServerCore::Limits& limits, Clock::time_point start, uint64_t total,
                               uint64_t received) {
    return std::min(start + limits.bodyTimeout + timeFor(total, limits.bodyBytesPerSecond),
                    start + limits.bodyRateGrace + timeFor(received, limits.minBodyBytesPerSecond));
}

void closeAtOnce(int fd) {
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
}

} // namespace

HttpBody::~HttpBody() {
    if (!file_) // else the file's mapping, which goes with it
        ResizeBlock(reinterpret_cast<uint8_t*>(data_), capacity_, 0);
}

void HttpBody::reserve(size_t capacity) {
    if (capacity <= capacity_ || file_)
        return;
    data_ = reinterpret_cast<char*>(ResizeBlock(reinterpret_cast<uint8_t*>(data_), capacity_, capacity));
    capacity_ = capacity;
}

size_t HttpBody::grownCapacity(size_t count, uint64_t bound) const {
    const size_t need = size_ + count;
    if (need <= capacity_)
        return capacity_;
    size_t want = std::max(need, capacity_ * 2);
    if (bound >= need && want > bound)
        want = size_t(bound);
    return want;
}

void HttpBody::append(const void* bytes, size_t count) {
    if (count == 0)
        return;
    if (file_) {
        file_->Append(bytes, count);
        size_ += count;
        return;
    }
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

void HttpBody::moveToFile(std::unique_ptr<TTempFileBytes> file) {
    if (size_ > 0)
        file->Append(data_, size_);
    ResizeBlock(reinterpret_cast<uint8_t*>(data_), capacity_, 0);
    data_ = nullptr;
    capacity_ = 0;
    size_ = size_t(file->Size()); // with the file's head
    file_ = std::move(file);
}

void HttpBody::appendFromPipe(int pipe, size_t count) {
    if (!file_)
        throw EWriteError();
    file_->AppendFromPipe(pipe, count);
    size_ += count;
}

void HttpBody::seal() {
    if (file_)
        data_ = reinterpret_cast<char*>(const_cast<uint8_t*>(file_->Map()));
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

void HttpServerCore::requestFailed(HttpServerReply& reply) {
    std::string text = "request failed";
    try {
        throw;
    } catch (const std::exception& e) {
        text += std::string(": ") + e.what();
    } catch (...) {
    }
    logError(text);
    internalError(reply);
}

struct HttpServerCore::Impl {
    // A connection thread: it waits in accept, serves what it accepted, and waits again.
    struct Worker {
        std::thread thread;
        int socket = -1;      // the connection being served; -1 while waiting in accept
        in_addr_t source = 0; // its peer's address
        bool counted = false; // the connection counts as live
        bool done = false;    // the thread has ended
    };

    Impl(Handler h, Limits l) : handler(std::move(h)), limits(l), share(l.maxConnectionsPerAddress) {}

    Handler handler;
    Limits limits;
    std::atomic<bool> noDelay{false};
    std::atomic<uint64_t> held{0}; // request memory of all connections
    // The lengths of the bodies being written into temporary files, each until its request ends.
    std::atomic<uint64_t> spilled{0};
    std::atomic<size_t> share; // live connections allowed from one address

    mutable std::mutex mutex;
    std::condition_variable stopped;
    std::list<Worker> workers;               // every connection thread; stop() shuts their sockets down
    size_t waiting = 0;                      // threads in accept
    size_t live = 0;                         // connections being served
    size_t cap = 0;                          // live connections allowed
    std::map<in_addr_t, size_t> fromAddress; // live connections per peer address, none at 0
    std::set<in_addr_t> overShare;           // addresses refused since they last had none live
    bool stopping = false;
    bool acceptFailing = false;
    bool overCap = false; // new connections are being closed at once
    int listenFd = -1;
    uint16_t boundPort = 0;
    bool running = false;

    void reap();
    void startWorker();
    void work(Worker& me);
    void countOut(Worker& me);
    void serve(Worker& me, int fd, const std::string& peer);

    beast::error_code readBody(DeadlineSocket& socket, beast::flat_buffer& buffer, Clock::time_point start,
                               uint64_t length, HttpBody& body, RequestMemory& memory);
    beast::error_code readBodyIntoFile(DeadlineSocket& socket, beast::flat_buffer& buffer,
                                       Clock::time_point start, uint64_t length, HttpBody& body,
                                       RequestMemory& memory, uint64_t& promised);
    void handle(http::request<GrowingBody>&& msg, const std::string& peer, HttpServerReply& reply);
    void send(Worker& me, DeadlineSocket& socket, const HttpServerReply& reply, bool headOnly);
    void drain(DeadlineSocket& socket, int fd);
};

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
        logError(std::string("no thread for a connection: ") + e.what());
    }
}

void HttpServerCore::Impl::work(Worker& me) {
    std::unique_lock lock(mutex);
    while (!stopping) {
        ++waiting;
        lock.unlock();
        sockaddr_in from{};
        socklen_t length = sizeof from;
        const int fd =
            ::accept4(listenFd, reinterpret_cast<sockaddr*>(&from), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
        const int error = errno;
        lock.lock();
        --waiting;
        if (fd < 0) {
            if (stopping || error == EINTR || error == ECONNABORTED || error == EPROTO)
                continue;
            // Out of descriptors or memory: the connection waits in the backlog meanwhile.
            if (!acceptFailing)
                logError(std::string("accept failed, trying again: ") + std::strerror(error));
            acceptFailing = true;
            stopped.wait_for(lock, kAcceptRetry, [this] { return stopping; });
            continue;
        }
        if (acceptFailing)
            logError("accepting again");
        acceptFailing = false;
        if (stopping || live >= cap) {
            if (!stopping && !overCap)
                logError("all " + std::to_string(cap) + " connections in use: closing new ones at once");
            overCap = !stopping;
            lock.unlock();
            closeAtOnce(fd);
            lock.lock();
            continue;
        }
        if (overCap)
            logError("serving new connections again");
        overCap = false;
        char address[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &from.sin_addr, address, sizeof address);
        size_t& mine = fromAddress[from.sin_addr.s_addr];
        if (mine >= share) {
            if (mine == 0)
                fromAddress.erase(from.sin_addr.s_addr);
            if (overShare.insert(from.sin_addr.s_addr).second)
                logError(std::to_string(share) + " connections from " + address +
                         " in use: closing its new ones at once");
            lock.unlock();
            closeAtOnce(fd);
            lock.lock();
            continue;
        }
        ++mine;
        ++live;
        me.counted = true;
        me.source = from.sin_addr.s_addr;
        me.socket = fd;
        // Someone must be in accept while this connection is served: closing the ones over the
        // cap at once takes a thread too.
        if (waiting == 0)
            startWorker();
        lock.unlock();
        serve(me, fd, address);
        countOut(me);
        lock.lock();
        me.socket = -1;
        lock.unlock();
        ::close(fd);
        lock.lock();
        reap();
        if (waiting >= kMaxWaitingThreads)
            break;
    }
    me.done = true;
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
    req.body = std::move(msg.body().bytes);

    try {
        req.body.seal();
        handler(req, reply);
    } catch (...) {
        requestFailed(reply);
    }
}

// The connection stops counting as live once its reply is ready: a peer that has read its reply
// may connect again at once, while this thread still writes or closes.
void HttpServerCore::Impl::countOut(Worker& me) {
    std::lock_guard lock(mutex);
    if (me.counted) {
        --live;
        if (auto it = fromAddress.find(me.source); it != fromAddress.end() && --it->second == 0) {
            fromAddress.erase(it);
            overShare.erase(me.source);
        }
    }
    me.counted = false;
}

void HttpServerCore::Impl::send(Worker& me, DeadlineSocket& socket, const HttpServerReply& reply,
                                bool headOnly) {
    countOut(me);
    http::response<http::empty_body> res;
    res.version(11);
    res.result(static_cast<unsigned>(reply.code));
    res.reason(reply.reason);
    for (const auto& [n, v] : reply.headers)
        res.set(n, v);
    res.keep_alive(false);
    res.content_length(reply.body.size());
    std::ostringstream os;
    os << res.base();
    const std::string head = os.str();
    const std::array<asio::const_buffer, 2> out{asio::buffer(head),
                                                headOnly ? asio::const_buffer() : asio::buffer(reply.body)};
    socket.expires(limits.idleTimeout, Clock::time_point::max());
    beast::error_code ec;
    asio::write(socket, out, ec);
}

// A body of known length goes from the socket straight into its memory, in pieces as large as
// the socket gives; the bytes that came with the header come first. The memory grows only with
// the bytes received, each growth charged first.
beast::error_code HttpServerCore::Impl::readBody(DeadlineSocket& socket, beast::flat_buffer& buffer,
                                                 Clock::time_point start, uint64_t length, HttpBody& body,
                                                 RequestMemory& memory) {
    const size_t early = static_cast<size_t>(std::min<uint64_t>(buffer.size(), length));
    const size_t first = static_cast<size_t>(std::min<uint64_t>(length, std::max(kFirstBodyPiece, early)));
    if (!memory.take(first))
        return kNoMemory;
    body.reserve(first);
    body.append(buffer.data().data(), early);
    buffer.consume(early);
    while (body.size() < length) {
        const size_t capacity = body.grownCapacity(1, length);
        if (!memory.take(capacity - body.capacity()))
            return kNoMemory;
        body.reserve(capacity);
        const size_t room = static_cast<size_t>(std::min<uint64_t>(body.capacity(), length) - body.size());
        beast::error_code ec;
        socket.expires(limits.idleTimeout, bodyDeadline(limits, start, length, body.size()));
        body.grow(socket.read_some(asio::buffer(body.data() + body.size(), room), ec));
        if (ec)
            return ec;
    }
    return {};
}

// A body past the spill size goes from the socket into a temporary file through one small piece of
// memory; when the folder cannot hold it beside the others being written, nothing of it is read.
// Its length stays promised (counted in spilled) until the caller gives it back.
beast::error_code HttpServerCore::Impl::readBodyIntoFile(DeadlineSocket& socket, beast::flat_buffer& buffer,
                                                         Clock::time_point start, uint64_t length,
                                                         HttpBody& body, RequestMemory& memory,
                                                         uint64_t& promised) {
    const uint64_t space =
        limits.freeSpace ? limits.freeSpace(limits.tempFolder) : FolderFreeSpace(limits.tempFolder);
    // The others' whole lengths count, however much of them is written (and no longer free).
    uint64_t others = spilled.load();
    do {
        if (space < length || space - length < others)
            return kNoMemory;
    } while (!spilled.compare_exchange_weak(others, others + length));
    promised = length;
    const size_t pieceSize = static_cast<size_t>(std::min({length, uint64_t(kFilePiece), limits.spillAbove}));
    if (!memory.take(pieceSize))
        return kNoMemory;
    try {
        // The first bytes say where a large value begins (Limits::bulkAt): the file starts there,
        // and what comes before stays the file's head.
        const size_t early = static_cast<size_t>(std::min<uint64_t>(buffer.size(), length));
        std::string first(static_cast<const char*>(buffer.data().data()), early);
        buffer.consume(early);
        const size_t wanted = static_cast<size_t>(std::min<uint64_t>(length, kBulkPrefix));
        while (limits.bulkAt && first.size() < wanted) {
            char piece[kBulkPrefix];
            beast::error_code ec;
            socket.expires(limits.idleTimeout, bodyDeadline(limits, start, length, first.size()));
            const size_t n = socket.read_some(asio::buffer(piece, wanted - first.size()), ec);
            if (ec)
                return ec;
            first.append(piece, n);
        }
        const size_t at = limits.bulkAt ? std::min(limits.bulkAt(first, length), first.size()) : 0;
        body.moveToFile(
            std::make_unique<TTempFileBytes>(limits.tempFolder, std::string_view(first).substr(0, at)));
        body.append(first.data() + at, first.size() - at);
        // Straight from the socket into the file through a pipe where the system can; else
        // through a piece of memory.
        int pipe[2] = {-1, -1};
        ScopeExit closePipe{[&] {
            for (int fd : pipe)
                if (fd >= 0)
                    ::close(fd);
        }};
        if (::pipe2(pipe, O_CLOEXEC) == 0) {
            ::fcntl(pipe[1], F_SETPIPE_SZ, int(kFilePiece));
            while (body.size() < length) {
                const size_t room = static_cast<size_t>(std::min<uint64_t>(kFilePiece, length - body.size()));
                beast::error_code ec;
                socket.expires(limits.idleTimeout, bodyDeadline(limits, start, length, body.size()));
                const size_t n = socket.spliceTo(pipe[1], room, ec);
                if (ec == boost::system::errc::invalid_argument && n == 0)
                    break;
                if (ec)
                    return ec;
                body.appendFromPipe(pipe[0], n);
            }
        }
        std::unique_ptr<char[]> piece(body.size() < length ? new char[pieceSize] : nullptr);
        while (body.size() < length) {
            const size_t room = static_cast<size_t>(std::min<uint64_t>(pieceSize, length - body.size()));
            beast::error_code ec;
            socket.expires(limits.idleTimeout, bodyDeadline(limits, start, length, body.size()));
            const size_t n = socket.read_some(asio::buffer(piece.get(), room), ec);
            if (ec)
                return ec;
            body.append(piece.get(), n);
        }
    } catch (const Exception& e) {
        logError(std::string("no room for a body: ") + e.what());
        return kNoMemory;
    }
    return {};
}

// After a refusal the peer may still be sending: read a little so that closing does not reset
// the connection before the peer has seen the reply.
void HttpServerCore::Impl::drain(DeadlineSocket& socket, int fd) {
    ::shutdown(fd, SHUT_WR);
    char scrap[16384];
    size_t total = 0;
    socket.expires(std::chrono::milliseconds(500), Clock::now() + std::chrono::milliseconds(500));
    while (total < (size_t(1) << 20)) {
        beast::error_code ec;
        total += socket.read_some(asio::buffer(scrap), ec);
        if (ec)
            break;
    }
}

void HttpServerCore::Impl::serve(Worker& me, int fd, const std::string& peer) {
    const auto accepted = Clock::now();
    if (noDelay) {
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    DeadlineSocket socket(fd);
    RequestMemory memory(held, limits.maxHeld);
    auto refuse = [&](int code, const char* reason) {
        HttpServerReply r;
        r.code = code;
        r.reason = reason;
        r.headers = {{"Content-Type", "text/html"}};
        r.body = std::string("<font size=\"7\">") + reason + "</font>";
        send(me, socket, r, false);
        drain(socket, fd);
    };
    auto readFailed = [&](beast::error_code e) {
        if (e == http::error::body_limit)
            refuse(413, "Request Entity Too Large");
        else if (e == http::error::header_limit || e == http::error::buffer_overflow)
            refuse(431, "Request Header Fields Too Large");
        else if (e == kNoMemory)
            refuse(503, "Service Unavailable");
        else if (e.category() == http::make_error_code(http::error::end_of_stream).category() &&
                 e != http::error::end_of_stream && e != http::error::partial_message)
            refuse(400, "Bad Request");
    };
    try {
        // The buffer holds the header, then each chunk-size line and the trailer: none may be
        // longer than a header.
        beast::flat_buffer buffer(limits.maxHeader);
        http::request_parser<GrowingBody> parser;
        parser.header_limit(static_cast<std::uint32_t>(limits.maxHeader));
        parser.body_limit(limits.maxBody);
        parser.get().body().memory = &memory;
        parser.get().body().limits = &limits;
        memory.spillFolder = limits.tempFolder;
        memory.spillAbove = limits.spillAbove;

        beast::error_code ec;
        socket.expires(limits.headerTimeout, accepted + limits.headerTimeout);
        http::read_header(socket, buffer, parser, ec);
        if (ec)
            return readFailed(ec);
        if (SameText(parser.get()[http::field::expect], "100-continue")) {
            static const char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
            socket.expires(limits.idleTimeout, Clock::time_point::max());
            asio::write(socket, asio::buffer(kContinue, sizeof kContinue - 1), ec);
            if (ec)
                return;
        }
        const auto bodyStart = Clock::now();
        uint64_t promised = 0; // of the temporary folder's room
        ScopeExit givePromiseBack{[&] { spilled -= promised; }};
        HttpBody direct;
        const bool sized = !parser.is_done() && !parser.chunked() && parser.content_length();
        if (sized) {
            const uint64_t length = *parser.content_length();
            ec = !limits.tempFolder.empty() && length > limits.spillAbove
                     ? readBodyIntoFile(socket, buffer, bodyStart, length, direct, memory, promised)
                     : readBody(socket, buffer, bodyStart, length, direct, memory);
            if (ec)
                return readFailed(ec);
        }
        while (!sized && !parser.is_done()) {
            const uint64_t received = parser.get().body().bytes.size();
            socket.expires(limits.idleTimeout, bodyDeadline(limits, bodyStart, received, received));
            http::read_some(socket, buffer, parser, ec);
            if (ec)
                return readFailed(ec);
        }
        const bool head = parser.get().method() == http::verb::head;
        HttpServerReply reply;
        auto request = parser.release();
        if (sized)
            request.body().bytes = std::move(direct);
        {
            RequestMemory::Scope charged(memory);
            handle(std::move(request), peer, reply);
        }
        if (memory.refused()) {
            HttpServerReply busy;
            busy.code = 503;
            busy.reason = "Service Unavailable";
            busy.headers = {{"Content-Type", "text/html"}};
            busy.body = "<font size=\"7\">Service Unavailable</font>";
            reply = std::move(busy);
        }
        send(me, socket, reply, head);
    } catch (const std::exception& e) {
        logError(std::string("connection from ") + peer + " failed: " + e.what());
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
    in_addr addr{};
    if (::inet_pton(AF_INET, address.empty() ? "0.0.0.0" : address.c_str(), &addr) != 1)
        throw Exception("Invalid address: " + address);
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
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

    size_t cap = d.limits.maxConnections;
    rlimit descriptors{};
    if (::getrlimit(RLIMIT_NOFILE, &descriptors) == 0 && descriptors.rlim_cur != RLIM_INFINITY)
        cap = std::min<size_t>(cap, std::max<size_t>(1, descriptors.rlim_cur / kDescriptorsPerConnection));

    std::lock_guard lock(d.mutex);
    d.listenFd = fd;
    d.boundPort = ntohs(ep.sin_port);
    d.cap = cap;
    d.stopping = false;
    d.acceptFailing = false;
    d.overCap = false;
    d.startWorker();
    if (d.workers.empty()) {
        ::close(fd);
        d.listenFd = -1;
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
        // Wakes every thread in accept; a shut-down socket wakes its connection's thread.
        ::shutdown(d.listenFd, SHUT_RDWR);
        for (auto& w : d.workers)
            if (w.socket >= 0)
                ::shutdown(w.socket, SHUT_RDWR);
        d.stopped.notify_all();
        // The nodes keep their addresses: the threads go on using theirs until they end.
        all.splice(all.end(), d.workers);
    }
    for (auto& w : all)
        w.thread.join();
    ::close(d.listenFd);
    d.listenFd = -1;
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

void HttpServerCore::setFreeSpace(std::function<uint64_t(const std::string& folder)> freeSpace) {
    impl_->limits.freeSpace = std::move(freeSpace);
}

void HttpServerCore::setBulkAt(std::function<size_t(std::string_view first, uint64_t length)> bulkAt) {
    impl_->limits.bulkAt = std::move(bulkAt);
}

void SetHttpServerLog(std::function<void(const std::string&)> sink) {
    std::lock_guard lock(logMutex);
    logSink = std::move(sink);
}
