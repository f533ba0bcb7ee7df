#include "HTTPClient.h"

#include "FileMapping.h"
#include "NetLog.h"
#include "TimedSocket.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <sys/socket.h>
#include <unistd.h>

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

constexpr int64_t kChunk = 32768;
constexpr int64_t kWriteMax = int64_t(4) << 20;
// The header and the body pieces in memory that one write takes at most.
constexpr size_t kWritePieces = 16;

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

    // Whether the pieces lie in memory, each at its place while the body is sent.
    bool InMemory() const { return stream_ == nullptr; }

    // Up to max bytes from offset on (offsets only grow, but for pieces in memory).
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
        while (index_ > 0 && offset < spanStart_) {
            --index_;
            spanStart_ -= int64_t(spans_[index_].second);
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

// One notified transfer: begin, counts, end; the end also comes when the transfer fails.
class Work {
  public:
    Work(THTTPClient& client, TWorkMode mode) : c_(client), mode_(mode) {}
    ~Work() {
        if (open_ && c_.OnWorkEnd)
            try {
                c_.OnWorkEnd(mode_);
            } catch (...) { // the failure under way is the one to report
                NetLog("HTTP client: a work notification failed: " + CurrentExceptionText());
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

// The errors of a wait that are the same whatever the call: cancelled, or a system error.
[[noreturn]] void raiseWaitError(const beast::error_code& ec) {
    if (ec == TTimedSocket::Cancelled())
        throw ECallCancelled();
    raiseSocketError(ec);
}

[[noreturn]] void raiseReadError(const beast::error_code& ec) {
    if (ec == TTimedSocket::TimedOut())
        throw EReadTimeout();
    if (ec == http::error::end_of_stream || ec == http::error::partial_message || ec == net::error::eof)
        throw EConnClosedGracefully();
    if (ec == http::error::body_limit)
        throw EHTTPClientError("HTTP reply too large");
    if (ec.category() == beast::error_code(http::error::end_of_stream).category())
        throw EHTTPClientError("Invalid HTTP reply: " + ec.message());
    raiseWaitError(ec);
}

} // namespace

// One connection's timed socket (TimedSocket.h): every read and write is tried at once, and the
// thread waits only when the socket has nothing to give or take.
struct THTTPClient::Impl {
    using Clock = std::chrono::steady_clock;
    TTimedSocket socket;
    beast::flat_buffer buffer;
    Clock::time_point deadline = Clock::time_point::max(); // of the request under way
    int status = 0;
    std::string statusLine;
    http::fields replyFields;
    std::unique_ptr<char[]> chunk; // where reply bodies are parsed into

    ~Impl() { close(); }

    // From now on each wait lasts at most stepMs (<= 0: no time of its own), within the deadline.
    void expires(int stepMs) { socket.Expires(std::chrono::milliseconds(std::max(stepMs, 0)), deadline); }

    void close() {
        socket.Close();
        buffer.clear();
    }

    // A kept connection is used again only when nothing is waiting on it: bytes the server sent
    // after its last reply, its close or an error all mean a new connection.
    bool reusable() { return buffer.size() == 0 && socket.Quiet(); }

    void connect(const THTTPClient& c) {
        buffer.clear();
        std::string host = c.Host;
        if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
            host = host.substr(1, host.size() - 2);
        if (c.Port < 0 || c.Port > 65535)
            throw ESocketError(0, "Invalid port");
        auto port = static_cast<unsigned short>(c.Port);
        expires(c.ConnectTimeout > 0 ? c.ConnectTimeout : ConnectTimeoutFor(c.ReadTimeout));
        beast::error_code ec;
        auto address = net::ip::make_address(host, ec);
        if (!ec) {
            const tcp::endpoint to(address, port);
            ec = socket.Connect(to.data(), socklen_t(to.size()));
        } else {
            net::io_context ioc(1);
            tcp::resolver resolver(ioc);
            auto endpoints = resolver.resolve(host, std::to_string(port), ec);
            if (!ec) {
                ec = net::error::host_not_found;
                for (const auto& e : endpoints)
                    if (!(ec = socket.Connect(e.endpoint().data(), socklen_t(e.endpoint().size()))) ||
                        ec == TTimedSocket::TimedOut() || ec == TTimedSocket::Cancelled())
                        break;
            }
        }
        if (ec) {
            close();
            if (ec == TTimedSocket::TimedOut())
                throw EConnectTimeout();
            raiseWaitError(ec);
        }
        if (c.NoDelay) {
            int one = 1;
            ::setsockopt(socket.fd(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        }
    }

    // A write that moved nothing: its time is up, it was cancelled, or the system refused it.
    [[noreturn]] static void raiseWriteError(const beast::error_code& ec) {
        if (ec == TTimedSocket::TimedOut())
            throw ESocketError(0, "Write timed out.");
        raiseWaitError(ec);
    }

    // Writes what the socket takes of out (at least one byte).
    size_t writeSome(const std::array<net::const_buffer, kWritePieces>& out) {
        beast::error_code ec;
        const size_t n = socket.write_some(out, ec);
        if (ec)
            raiseWriteError(ec);
        return n;
    }

    // Writes what the socket takes of count bytes of a file from offset on (at least one byte). A
    // file that has shrunk below them fails the request.
    size_t writeFromFile(int file, int64_t offset, size_t count) {
        beast::error_code ec;
        const size_t n = socket.SendFile(file, offset, count, ec);
        if (ec == TTimedSocket::Eof())
            throw ESocketError(0, "The file being sent has shrunk.");
        if (ec)
            raiseWriteError(ec);
        return n;
    }

    // Reads what the socket has (up to max bytes) into the buffer; Eof() when the server has closed.
    beast::error_code readSome(size_t max) {
        beast::error_code ec;
        auto room = buffer.prepare(max);
        buffer.commit(socket.ReadSome(room.data(), room.size(), ec));
        return ec;
    }

    void sendRequest(THTTPClient& c, http::verb verb, const std::string& target, TStream* body) {
        // The request line and the fields in this order, written as they are.
        std::string head = std::string(http::to_string(verb)) + " " + target + (c.KeepAlive ? " HTTP/1.1" : " HTTP/1.0");
        auto field = [&head](std::string_view name, std::string_view value) {
            head.append("\r\n").append(name).append(": ").append(value);
        };
        field("Host", c.Port == 80 ? c.Host : c.Host + ":" + std::to_string(c.Port));
        int64_t size = body ? body->Size() : 0;
        if (body) {
            if (!c.ContentType.empty())
                field("Content-Type", c.ContentType);
            field("Content-Length", std::to_string(size));
        }
        if (c.KeepAlive)
            field("Connection", "keep-alive");
        if (!c.UserAgent.empty())
            field("User-Agent", c.UserAgent);
        if (!c.AcceptEncoding.empty())
            field("Accept-Encoding", c.AcceptEncoding);
        if (!c.ContentEncoding.empty())
            field("Content-Encoding", c.ContentEncoding);
        for (const auto& [name, value] : c.CustomHeaders)
            if (!value.empty())
                field(name, value);
        head.append("\r\n\r\n");

        // The header goes out with the body's pieces in memory in one write (one segment for a
        // small call, no wait for a delayed ACK). A body in memory is written from where it lies;
        // each write takes what the socket accepts, and the time-out bounds the time without progress.
        Work work(c, TWorkMode::wmWrite);
        expires(c.ReadTimeout);
        if (body) {
            work.begin(size);
            body->SetPosition(0);
        }
        BodyPieces pieces(body);
        size_t headSent = 0;
        int64_t sent = 0;
        do {
            // Bytes of a file mapped for sending go from the file itself, after the header.
            net::const_buffer piece = pieces.at(sent, size_t(std::min<int64_t>(size - sent, kWriteMax)));
            int file = -1;
            int64_t at = 0;
            bool fromFile = piece.size() > 0 && TFileMapping::FileOf(piece.data(), piece.size(), file, at);
            if (fromFile && headSent == head.size()) {
                sent += int64_t(writeFromFile(file, at, piece.size()));
                work.step(sent);
                continue;
            }
            // Otherwise what is left of the header and the pieces in memory that follow, in one write.
            std::array<net::const_buffer, kWritePieces> out{net::buffer(head) + headSent};
            size_t count = 1;
            for (int64_t upTo = sent; piece.size() > 0 && !fromFile;) {
                out[count++] = piece;
                upTo += int64_t(piece.size());
                if (count == out.size() || !pieces.InMemory() || upTo >= size || upTo - sent >= kWriteMax)
                    break;
                piece = pieces.at(upTo, size_t(std::min<int64_t>(size - upTo, kWriteMax - (upTo - sent))));
                fromFile = piece.size() > 0 && TFileMapping::FileOf(piece.data(), piece.size(), file, at);
            }
            const size_t n = writeSome(out);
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
        deadline = c.CallTimeout > 0 ? Clock::now() + std::chrono::milliseconds(c.CallTimeout)
                                     : Clock::time_point::max();
        socket.SetCancelFd(c.CancelFd);
        if (!c.KeepAlive || (socket.fd() >= 0 && !reusable()))
            close();
        try {
            if (socket.fd() < 0)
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
        ec = readSome(size_t(kChunk));
        if (ec == TTimedSocket::Eof()) {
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
        expires(c.ReadTimeout);
        for (int interim = 0;; ++interim) {
            if (interim > MaxInterimReplies)
                throw EHTTPClientError("Too many interim HTTP replies");
            http::response_parser<http::buffer_body> p;
            p.header_limit(uint32_t(kMaxHeaderBytes));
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
            if (!chunk)
                chunk.reset(new char[kChunk]); // not cleared: only what the parser writes is read
            int64_t got = 0;
            while (!p.is_done()) {
                msg.body().data = chunk.get();
                msg.body().size = size_t(kChunk);
                parseSome(c, p);
                auto n = static_cast<int64_t>(size_t(kChunk) - msg.body().size);
                if (n > 0) {
                    if (ok)
                        reply.WriteBuffer(chunk.get(), n);
                    else
                        errorBody.append(chunk.get(), size_t(n));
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
    return readTimeout > 0 ? int(std::min<int64_t>(readTimeout, kMaxConnectTimeoutMs))
                           : int(kMaxConnectTimeoutMs);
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
    return impl_->socket.fd() >= 0;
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
