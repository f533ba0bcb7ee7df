#include "HTTPClient.h"

#include "FileMapping.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <poll.h>
#include <sstream>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

constexpr int64_t kChunk = 32768;
constexpr int64_t kWriteMax = int64_t(4) << 20;

// A request body handed out in pieces: straight from memory where the body lies in memory,
// through a buffer otherwise (read in order).
class BodyPieces {
  public:
    explicit BodyPieces(TStream* body) {
        if (auto* memory = dynamic_cast<TCustomMemoryStream*>(body))
            spans_.emplace_back(memory->Memory(), size_t(memory->Size()));
        else if (auto* segments = dynamic_cast<TSegmentStream*>(body))
            spans_ = segments->Pieces();
        else
            stream_ = body;
    }

    // Up to max bytes from offset on (offsets only grow).
    net::const_buffer at(int64_t offset, size_t max) {
        if (max == 0)
            return {};
        if (stream_) {
            // What was not sent of the last piece goes again first.
            if (offset >= bufferedFrom_ + int64_t(buffer_.size())) {
                buffer_.resize(std::min<size_t>(max, size_t(kChunk) * 8));
                stream_->ReadBuffer(buffer_.data(), int64_t(buffer_.size()));
                bufferedFrom_ = offset;
            }
            const size_t skip = size_t(offset - bufferedFrom_);
            return net::buffer(buffer_.data() + skip, std::min(max, buffer_.size() - skip));
        }
        while (index_ < spans_.size() && offset >= spanStart_ + int64_t(spans_[index_].second)) {
            spanStart_ += int64_t(spans_[index_].second);
            ++index_;
        }
        if (index_ == spans_.size())
            return {};
        const auto& [data, length] = spans_[index_];
        const size_t skip = size_t(offset - spanStart_);
        return net::buffer(data + skip, std::min(max, length - skip));
    }

  private:
    std::vector<std::pair<const uint8_t*, size_t>> spans_;
    size_t index_ = 0;
    int64_t spanStart_ = 0;
    TStream* stream_ = nullptr;
    std::vector<uint8_t> buffer_;
    int64_t bufferedFrom_ = 0;
};
constexpr uint32_t kHeaderLimit = 16384;
constexpr int kMaxConnectTimeout = 3000;

// One notified transfer: begin, counts, end; the end also comes when the transfer fails.
class Work {
  public:
    Work(THTTPClient& client, TWorkMode mode) : c_(client), mode_(mode) {}
    ~Work() {
        if (open_ && c_.OnWorkEnd)
            try {
                c_.OnWorkEnd(mode_);
            } catch (...) {
            }
    }
    void begin(int64_t expected) {
        open_ = true;
        if (c_.OnWorkBegin)
            c_.OnWorkBegin(mode_, expected);
    }
    void step(int64_t count) {
        if (c_.OnWork)
            c_.OnWork(mode_, count);
    }
    void end() {
        open_ = false;
        if (c_.OnWorkEnd)
            c_.OnWorkEnd(mode_);
    }

  private:
    THTTPClient& c_;
    TWorkMode mode_;
    bool open_ = false;
};

[[noreturn]] void raiseSocketError(const beast::error_code& ec) {
    throw ESocketError(ec.value(), ec.message());
}

[[noreturn]] void raiseReadError(const beast::error_code& ec) {
    if (ec == beast::error::timeout)
        throw EReadTimeout();
    if (ec == http::error::end_of_stream || ec == http::error::partial_message || ec == net::error::eof)
        throw EConnClosedGracefully();
    if (ec == http::error::body_limit)
        throw EHTTPClientError("HTTP reply too large");
    if (ec.category() == beast::error_code(http::error::end_of_stream).category())
        throw EHTTPClientError("Invalid HTTP reply: " + ec.message());
    raiseSocketError(ec);
}

} // namespace

// One connection's socket, non-blocking: every read and write is tried at once, and the thread
// waits in poll only when the socket has nothing to give or take.
struct THTTPClient::Impl {
    using Clock = std::chrono::steady_clock;
    int fd = -1;
    beast::flat_buffer buffer;
    std::optional<Clock::time_point> deadline; // of the request under way
    int cancelFd = -1;                         // of the request under way
    int status = 0;
    std::string statusLine;
    http::fields replyFields;

    ~Impl() { close(); }

    static beast::error_code lastError() {
        return beast::error_code(errno, boost::system::system_category());
    }

    // Waits until the socket is ready for events, for at most stepMs (<= 0: no time-out of its own)
    // and never past the deadline of the request; false when the time is up.
    bool wait(short events, int stepMs) {
        std::optional<Clock::time_point> end = deadline;
        if (stepMs > 0) {
            auto stepEnd = Clock::now() + std::chrono::milliseconds(stepMs);
            end = end ? std::min(*end, stepEnd) : stepEnd;
        }
        for (;;) {
            int ms = -1;
            if (end)
                ms = int(std::max<int64_t>(
                    0, std::chrono::ceil<std::chrono::milliseconds>(*end - Clock::now()).count()));
            pollfd p[2] = {{fd, events, 0}, {cancelFd, POLLIN, 0}};
            int r = ::poll(p, cancelFd >= 0 ? 2 : 1, ms);
            if (r > 0 && p[1].revents)
                throw ECallCancelled();
            if (r > 0)
                return true; // ready, or an error the next call reports
            if (r == 0)
                return false;
            if (errno != EINTR)
                raiseSocketError(lastError());
        }
    }

    void close() {
        if (fd >= 0) {
            ::shutdown(fd, SHUT_RDWR);
            ::close(fd);
        }
        fd = -1;
        buffer.clear();
    }

    // A kept connection is used again only when nothing is waiting on it: bytes the server sent
    // after its last reply, its close or an error all mean a new connection.
    bool reusable() {
        if (buffer.size() > 0)
            return false;
        pollfd p{fd, POLLIN, 0};
        return ::poll(&p, 1, 0) == 0;
    }

    // Connects to one endpoint; an error code on failure, timeout when the time is up.
    beast::error_code connectTo(const tcp::endpoint& to, int stepMs) {
        close();
        fd = ::socket(to.protocol().family(), SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return lastError();
        if (::connect(fd, to.data(), socklen_t(to.size())) == 0)
            return {};
        if (errno != EINPROGRESS)
            return lastError();
        if (!wait(POLLOUT, stepMs))
            return beast::error::timeout;
        int error = 0;
        socklen_t length = sizeof error;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) < 0)
            return lastError();
        return error ? beast::error_code(error, boost::system::system_category()) : beast::error_code();
    }

    void connect(const THTTPClient& c) {
        buffer.clear();
        std::string host = c.Host;
        if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
            host = host.substr(1, host.size() - 2);
        if (c.Port < 0 || c.Port > 65535)
            throw ESocketError(0, "Invalid port");
        auto port = static_cast<unsigned short>(c.Port);
        const int stepMs = c.ConnectTimeout > 0 ? c.ConnectTimeout : ConnectTimeoutFor(c.ReadTimeout);
        beast::error_code ec;
        auto address = net::ip::make_address(host, ec);
        if (!ec) {
            ec = connectTo(tcp::endpoint(address, port), stepMs);
        } else {
            net::io_context ioc(1);
            tcp::resolver resolver(ioc);
            auto endpoints = resolver.resolve(host, std::to_string(port), ec);
            if (!ec) {
                ec = net::error::host_not_found;
                for (const auto& e : endpoints)
                    if (!(ec = connectTo(e.endpoint(), stepMs)) || ec == beast::error::timeout)
                        break;
            }
        }
        if (ec) {
            close();
            if (ec == beast::error::timeout)
                throw EConnectTimeout();
            raiseSocketError(ec);
        }
        if (c.NoDelay) {
            int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        }
    }

    // Writes what the socket takes of out (at least one byte), waiting at most stepMs for room.
    size_t writeSome(const std::array<net::const_buffer, 2>& out, int stepMs) {
        std::array<iovec, 2> iov{};
        size_t count = 0;
        for (const auto& b : out)
            if (b.size() > 0)
                iov[count++] = iovec{const_cast<void*>(b.data()), b.size()};
        msghdr m{};
        m.msg_iov = iov.data();
        m.msg_iovlen = count;
        return written([&] { return ::sendmsg(fd, &m, MSG_NOSIGNAL); }, stepMs);
    }

    // Writes what the socket takes of count bytes of a file from offset on (at least one byte),
    // waiting at most stepMs for room. A file that has shrunk below them fails the request.
    size_t writeFromFile(int file, int64_t offset, size_t count, int stepMs) {
        return written(
            [&] {
                off_t at = off_t(offset);
                const ssize_t n = ::sendfile(fd, file, &at, count);
                if (n == 0)
                    throw ESocketError(0, "The file being sent has shrunk.");
                return n;
            },
            stepMs);
    }

    // One write call tried until the socket takes bytes: again after EINTR, after waiting at most
    // stepMs for room when it has none.
    template <class Write> size_t written(Write write, int stepMs) {
        for (;;) {
            const ssize_t n = write();
            if (n >= 0)
                return size_t(n);
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                raiseSocketError(lastError());
            if (!wait(POLLOUT, stepMs))
                throw ESocketError(0, "Write timed out.");
        }
    }

    // Reads what the socket has (up to max bytes) into the buffer, waiting at most stepMs for it;
    // eof when the server has closed.
    beast::error_code readSome(size_t max, int stepMs) {
        for (;;) {
            auto room = buffer.prepare(max);
            ssize_t n = ::recv(fd, room.data(), room.size(), 0);
            if (n > 0) {
                buffer.commit(size_t(n));
                return {};
            }
            if (n == 0)
                return net::error::eof;
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                return lastError();
            if (!wait(POLLIN, stepMs))
                return beast::error::timeout;
        }
    }

    void sendRequest(THTTPClient& c, http::verb verb, const std::string& target, TStream* body) {
        http::request<http::empty_body> req{verb, target, c.KeepAlive ? 11 : 10};
        req.set(http::field::host, c.Port == 80 ? c.Host : c.Host + ":" + std::to_string(c.Port));
        int64_t size = body ? body->Size() : 0;
        if (body) {
            if (!c.ContentType.empty())
                req.set(http::field::content_type, c.ContentType);
            req.content_length(static_cast<uint64_t>(size));
        }
        if (c.KeepAlive)
            req.set(http::field::connection, "keep-alive");
        if (!c.UserAgent.empty())
            req.set(http::field::user_agent, c.UserAgent);
        if (!c.AcceptEncoding.empty())
            req.set(http::field::accept_encoding, c.AcceptEncoding);
        if (!c.ContentEncoding.empty())
            req.set(http::field::content_encoding, c.ContentEncoding);
        for (const auto& [name, value] : c.CustomHeaders)
            if (!value.empty())
                req.insert(name, value);

        std::ostringstream os;
        os << req.base();
        std::string head = os.str();

        // The header goes out with the first piece of the body (no wait for a delayed ACK). A body
        // in memory is written from where it lies; each write takes what the socket accepts, and
        // the time-out bounds the time without progress.
        Work work(c, TWorkMode::wmWrite);
        if (body) {
            work.begin(size);
            body->SetPosition(0);
        }
        BodyPieces pieces(body);
        size_t headSent = 0;
        int64_t sent = 0;
        do {
            net::const_buffer piece = pieces.at(sent, size_t(std::min<int64_t>(size - sent, kWriteMax)));
            // Bytes of a file mapped for sending go from the file itself, after the header.
            int file = -1;
            int64_t at = 0;
            const bool fromFile =
                piece.size() > 0 && TFileMapping::FileOf(piece.data(), piece.size(), file, at);
            if (fromFile && headSent == head.size()) {
                sent += int64_t(writeFromFile(file, at, piece.size(), c.ReadTimeout));
                work.step(sent);
                continue;
            }
            std::array<net::const_buffer, 2> out{net::buffer(head) + headSent,
                                                 fromFile ? net::const_buffer() : piece};
            const size_t n = writeSome(out, c.ReadTimeout);
            const size_t fromHead = std::min(n, head.size() - headSent);
            headSent += fromHead;
            if (n > fromHead) {
                sent += int64_t(n - fromHead);
                work.step(sent);
            }
        } while (sent < size || headSent < head.size());
        if (body)
            body->SetPosition(size);
        if (body)
            work.end();
    }

    // One request and its reply; a failure always closes the connection.
    void exchange(THTTPClient& c, http::verb verb, const std::string& target, TStream* body, TStream& reply) {
        status = 0;
        statusLine.clear();
        replyFields = {};
        deadline.reset();
        cancelFd = c.CancelFd;
        if (c.CallTimeout > 0)
            deadline = Clock::now() + std::chrono::milliseconds(c.CallTimeout);
        if (!c.KeepAlive || (fd >= 0 && !reusable()))
            close();
        try {
            if (fd < 0)
                connect(c);
            sendRequest(c, verb, target, body);
            bool keep = readReply(c, reply);
            // Bytes after the reply belong to no request of ours: the connection is not kept.
            if (!c.KeepAlive || !keep || buffer.size() > 0)
                close();
        } catch (...) {
            close();
            throw;
        }
    }

    // Feeds the parser what is buffered; when it needs more, reads once from the socket with the read
    // time-out armed afresh, so the time-out means "no data for so long".
    template <class Parser> void parseSome(THTTPClient& c, Parser& p) {
        beast::error_code ec;
        if (buffer.size() > 0) {
            buffer.consume(p.put(buffer.data(), ec));
            if (!ec || ec == http::error::need_buffer)
                return;
            if (ec != http::error::need_more)
                raiseReadError(ec);
        }
        ec = readSome(size_t(kChunk), c.ReadTimeout);
        if (ec == net::error::eof) {
            if (!p.got_some())
                throw EConnClosedGracefully();
            p.put_eof(ec);
        }
        if (ec)
            raiseReadError(ec);
    }

    // Reads one reply; a 2xx body goes to reply, any other status raises with the body.
    // Returns whether the server lets the connection stay open.
    bool readReply(THTTPClient& c, TStream& reply) {
        for (int interim = 0;; ++interim) {
            if (interim > MaxInterimReplies)
                throw EHTTPClientError("Too many interim HTTP replies");
            http::response_parser<http::buffer_body> p;
            p.header_limit(kHeaderLimit);
            p.body_limit(static_cast<uint64_t>(std::max<int64_t>(c.MaxReplySize, 0)));
            while (!p.is_header_done())
                parseSome(c, p);
            auto& msg = p.get();
            status = msg.result_int();
            statusLine = "HTTP/" + std::to_string(msg.version() / 10) + "." +
                         std::to_string(msg.version() % 10) + " " + std::to_string(status) + " " +
                         std::string(msg.reason());
            replyFields = msg.base();
            if (status >= 100 && status < 200 && status != 101)
                continue; // interim reply

            bool ok = status >= 200 && status < 300;
            std::string errorBody;
            Work work(c, TWorkMode::wmRead);
            work.begin(p.content_length() ? static_cast<int64_t>(*p.content_length()) : 0);
            std::vector<char> chunk(kChunk);
            int64_t got = 0;
            while (!p.is_done()) {
                msg.body().data = chunk.data();
                msg.body().size = chunk.size();
                parseSome(c, p);
                auto n = static_cast<int64_t>(chunk.size() - msg.body().size);
                if (n > 0) {
                    if (ok)
                        reply.WriteBuffer(chunk.data(), n);
                    else
                        errorBody.append(chunk.data(), size_t(n));
                    got += n;
                    work.step(got);
                }
            }
            work.end();
            if (!ok)
                throw EIdHTTPProtocolException(status, statusLine, std::move(errorBody));
            return msg.keep_alive();
        }
    }
};

THTTPClient::THTTPClient() : impl_(std::make_unique<Impl>()) {}
THTTPClient::~THTTPClient() = default;

int THTTPClient::ConnectTimeoutFor(int readTimeout) {
    return readTimeout > 0 ? std::min(readTimeout, kMaxConnectTimeout) : kMaxConnectTimeout;
}

void THTTPClient::Post(const std::string& target, TStream& body, TStream& reply) {
    impl_->exchange(*this, http::verb::post, target, &body, reply);
}

void THTTPClient::Get(const std::string& target, TStream& reply) {
    impl_->exchange(*this, http::verb::get, target, nullptr, reply);
}

void THTTPClient::Disconnect() {
    impl_->close();
}
bool THTTPClient::Connected() const {
    return impl_->fd >= 0;
}
int THTTPClient::ResponseCode() const {
    return impl_->status;
}
const std::string& THTTPClient::ResponseText() const {
    return impl_->statusLine;
}

std::string THTTPClient::ResponseHeader(std::string_view name) const {
    auto it = impl_->replyFields.find(beast::string_view(name.data(), name.size()));
    return it == impl_->replyFields.end() ? std::string() : std::string(it->value());
}
