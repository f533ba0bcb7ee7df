// A small HTTP/1.x server: a listener thread and one thread per connection, one request per
// connection. Beast stays in the source file.
#pragma once

#include "Limits.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

constexpr size_t ROMaxRequestHeaderSize = 16 * 1024;
constexpr size_t ROMaxLiveConnections = 256;

using HttpHeaderList = std::vector<std::pair<std::string, std::string>>;

// The first value of a header, the name compared ignoring ASCII case; empty when absent.
std::string FindHttpHeader(const HttpHeaderList& headers, std::string_view name);

// Bytes of a request body. Large bodies grow without copying (block memory of Classes.h).
class HttpBody {
  public:
    HttpBody() = default;
    HttpBody(std::string_view bytes) { assign(bytes); }
    HttpBody(const HttpBody& other) { assign(other); }
    HttpBody(HttpBody&& other) noexcept { swap(other); }
    HttpBody& operator=(const HttpBody& other) {
        if (this != &other)
            assign(other);
        return *this;
    }
    HttpBody& operator=(HttpBody&& other) noexcept {
        HttpBody gone(std::move(other));
        swap(gone);
        return *this;
    }
    HttpBody& operator=(std::string_view bytes) {
        assign(bytes);
        return *this;
    }
    ~HttpBody();

    const char* data() const { return data_; }
    char* data() { return data_; }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    size_t capacity() const { return capacity_; }
    void reserve(size_t capacity);
    // Room for count more bytes: the capacity at least doubles, but stays within bound when the
    // bound holds them.
    void makeRoom(size_t count, uint64_t bound = UINT64_MAX);
    void append(const void* bytes, size_t count);
    // Counts count more bytes, written by the caller into the reserved space after size().
    void grow(size_t count) { size_ = count > capacity_ - size_ ? capacity_ : size_ + count; }
    void assign(std::string_view bytes);
    operator std::string_view() const { return {data_, size_}; }
    friend bool operator==(const HttpBody& a, std::string_view b) { return std::string_view(a) == b; }

  private:
    void swap(HttpBody& other) noexcept {
        std::swap(data_, other.data_);
        std::swap(size_, other.size_);
        std::swap(capacity_, other.capacity_);
    }
    char* data_ = nullptr;
    size_t size_ = 0;
    size_t capacity_ = 0;
};

struct HttpServerRequest {
    std::string method; // as sent: "GET", "POST", "OPTIONS" ...
    std::string target; // the request target as sent
    std::string path;   // the target up to "?", an absolute form's "http://host" removed
    std::string query;  // the text after the first "?"
    int version = 11;   // 10 or 11
    HttpHeaderList headers;
    HttpBody body; // the raw body bytes, empty when none
    std::string peerAddress;

    std::string header(std::string_view name) const { return FindHttpHeader(headers, name); }
};

struct HttpServerReply {
    int code = 200;
    std::string reason = "OK";
    HttpHeaderList headers; // sent in order; Content-Length is set by the server
    std::string body;
};

class HttpServerCore {
  public:
    using Handler = std::function<void(const HttpServerRequest&, HttpServerReply&)>;

    struct Limits {
        uint64_t maxBody = kMaxMessageBytes;
        size_t maxHeader = ROMaxRequestHeaderSize;
        size_t maxConnections = ROMaxLiveConnections;
        std::chrono::milliseconds headerTimeout{10000}; // from accept to the end of the header
        std::chrono::milliseconds idleTimeout{30000};   // without progress afterwards
    };

    // The handler runs on connection threads, several at once. An exception escaping it gives
    // 500 "Internal Server Error".
    explicit HttpServerCore(Handler handler);
    HttpServerCore(Handler handler, Limits limits);
    ~HttpServerCore();
    HttpServerCore(const HttpServerCore&) = delete;
    HttpServerCore& operator=(const HttpServerCore&) = delete;

    // Binds address:port (IPv4; "" or "0.0.0.0" for all) and starts listening; port 0 takes an
    // ephemeral port. A bind failure raises Exception with the system's text.
    void start(const std::string& address, uint16_t port);
    // Stops listening, shuts every live connection down and joins every thread.
    void stop();
    bool active() const;
    uint16_t port() const; // the bound port while active, else 0
    size_t liveConnections() const;

    void setNoDelay(bool on);

    // The page sent for a failure outside the handler and for an escaping exception.
    static void internalError(HttpServerReply& reply);

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};
