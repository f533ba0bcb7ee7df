// A tiny HTTP server for client tests on 127.0.0.1 (ephemeral port): it records every request byte
// for byte and answers with whatever raw bytes the test's handler gives, or stays silent.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <vector>

class TestHTTPServer {
  public:
    struct Reply {
        std::string bytes;     // sent as they are
        int delayMs = 0;       // wait before sending
        bool silent = false;   // never answer; hold the connection until the server stops
        bool keepOpen = false; // read the next request on the same connection
        size_t pieceSize = 0;  // > 0: send in pieces of this size...
        int pieceDelayMs = 0;  // ...with this pause before each
    };
    using Handler = std::function<Reply(const std::string& request)>;

    explicit TestHTTPServer(Handler handler)
        : handler_(std::move(handler)), acceptor_(ioc_, {boost::asio::ip::make_address("127.0.0.1"), 0}) {
        thread_ = std::thread([this] { acceptLoop(); });
    }
    ~TestHTTPServer() { stop(); }

    int port() const { return acceptor_.local_endpoint().port(); }

    std::vector<std::string> requests() {
        std::lock_guard l(m_);
        return requests_;
    }
    std::string lastRequest() {
        std::lock_guard l(m_);
        return requests_.empty() ? std::string() : requests_.back();
    }
    int connections() const { return connections_; }

    // Waits (bounded) until n requests have arrived.
    bool waitForRequests(size_t n, int ms = 5000) {
        std::unique_lock l(m_);
        return cv_.wait_for(l, std::chrono::milliseconds(ms), [&] { return requests_.size() >= n; });
    }

    void stop() {
        {
            std::lock_guard l(m_);
            if (stopping_)
                return;
            stopping_ = true;
            for (auto& s : sockets_)
                ::shutdown(s->native_handle(), SHUT_RDWR);
        }
        cv_.notify_all();
        // Wakes the accept thread; the acceptor is closed only once that thread has left it.
        ::shutdown(acceptor_.native_handle(), SHUT_RDWR);
        if (thread_.joinable())
            thread_.join();
        boost::system::error_code ec;
        acceptor_.close(ec);
        for (auto& t : workers_)
            t.join();
    }

    // A whole reply with a Content-Length header.
    static std::string reply(int status, const std::string& reason, const std::string& body,
                             const std::string& extraHeaders = "") {
        return "HTTP/1.0 " + std::to_string(status) + " " + reason +
               "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + extraHeaders + "\r\n" + body;
    }

    // A port on 127.0.0.1 that was free a moment ago: connecting to it is refused.
    static int closedPort() {
        boost::asio::io_context ioc;
        boost::asio::ip::tcp::acceptor a(ioc, {boost::asio::ip::make_address("127.0.0.1"), 0});
        return a.local_endpoint().port();
    }

  private:
    void acceptLoop() {
        for (;;) {
            boost::system::error_code ec;
            auto socket = std::make_unique<boost::asio::ip::tcp::socket>(ioc_);
            acceptor_.accept(*socket, ec);
            std::lock_guard l(m_);
            if (ec || stopping_)
                return;
            ++connections_;
            auto* s = socket.get();
            sockets_.push_back(std::move(socket)); // kept open until the server goes: no fd reuse
            workers_.emplace_back([this, s] { serve(*s); });
        }
    }

    void serve(boost::asio::ip::tcp::socket& s) {
        boost::asio::streambuf in;
        for (;;) {
            boost::system::error_code ec;
            size_t headerEnd = boost::asio::read_until(s, in, "\r\n\r\n", ec);
            if (ec)
                break;
            std::string data(boost::asio::buffers_begin(in.data()), boost::asio::buffers_end(in.data()));
            size_t want = headerEnd + contentLength(data.substr(0, headerEnd));
            if (in.size() < want)
                boost::asio::read(s, in, boost::asio::transfer_exactly(want - in.size()), ec);
            if (ec)
                break;
            std::string request(boost::asio::buffers_begin(in.data()),
                                boost::asio::buffers_begin(in.data()) + want);
            in.consume(want);
            Reply r = handler_(request);
            {
                std::lock_guard l(m_);
                requests_.push_back(request);
            }
            cv_.notify_all();
            if (r.silent || r.delayMs > 0) {
                std::unique_lock l(m_);
                cv_.wait_for(l, r.silent ? std::chrono::hours(1) : std::chrono::milliseconds(r.delayMs),
                             [&] { return stopping_; });
                if (stopping_)
                    break;
            }
            if (!sendPieces(s, r))
                break;
            if (!r.keepOpen)
                break;
        }
        boost::system::error_code ignored;
        s.shutdown(boost::asio::ip::tcp::socket::shutdown_send, ignored);
        // Let the client read everything before the socket goes.
        char sink[256];
        while (s.read_some(boost::asio::buffer(sink), ignored) > 0 && !ignored) {
        }
    }

    bool sendPieces(boost::asio::ip::tcp::socket& s, const Reply& r) {
        size_t piece = r.pieceSize ? r.pieceSize : r.bytes.size();
        for (size_t at = 0; at < r.bytes.size(); at += piece) {
            if (r.pieceSize) {
                std::unique_lock l(m_);
                if (cv_.wait_for(l, std::chrono::milliseconds(r.pieceDelayMs), [&] { return stopping_; }))
                    return false;
            }
            boost::system::error_code ec;
            boost::asio::write(
                s, boost::asio::buffer(r.bytes.data() + at, std::min(piece, r.bytes.size() - at)), ec);
            if (ec)
                return false;
        }
        return true;
    }

    static size_t contentLength(std::string header) {
        std::transform(header.begin(), header.end(), header.begin(),
                       [](unsigned char c) { return std::tolower(c); });
        auto p = header.find("\r\ncontent-length:");
        return p == std::string::npos ? 0 : std::stoul(header.substr(p + 17));
    }

    Handler handler_;
    boost::asio::io_context ioc_;
    boost::asio::ip::tcp::acceptor acceptor_;
    std::thread thread_;
    std::list<std::thread> workers_;
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<std::string> requests_;
    std::vector<std::unique_ptr<boost::asio::ip::tcp::socket>> sockets_;
    std::atomic<int> connections_{0};
    bool stopping_ = false;
};
