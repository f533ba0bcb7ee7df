// A small HTTP/1.x server: one thread per live connection, one request per connection. A thread
// that is free waits in accept on the listening socket and serves what it accepts to its end.
// Beast stays in the source file.
#pragma once

#include "FileMapping.h"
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
// Bodies and inflated bodies of all requests together: two of the largest.
constexpr uint64_t ROMaxHeldRequestBytes = 2 * uint64_t(kMaxMessageBytes);

using HttpHeaderList = std::vector<std::pair<std::string, std::string>>;

// The first value of a header, the name compared ignoring ASCII case; empty when absent.
std::string FindHttpHeader(const HttpHeaderList& headers, std::string_view name);

// Bytes of a request body. Large bodies grow without copying (block memory of Classes.h), or go
// into a temporary file (moveToFile), whose mapping seal() makes the body's bytes.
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
    void makeRoom(size_t count, uint64_t bound = UINT64_MAX) { reserve(grownCapacity(count, bound)); }
    // The capacity makeRoom would give.
    size_t grownCapacity(size_t count, uint64_t bound = UINT64_MAX) const;
    void append(const void* bytes, size_t count);
    // Counts count more bytes, written by the caller into the reserved space after size().
    void grow(size_t count) { size_ = count > capacity_ - size_ ? capacity_ : size_ + count; }
    void assign(std::string_view bytes);
    // From now on the bytes go to file, those held so far first (raises EWriteError like append
    // does then); data() is null until seal().
    void moveToFile(std::unique_ptr<TTempFileBytes> file);
    bool inFile() const { return file_ != nullptr; }
    // In a file: count bytes waiting in a pipe appended (see TTempFileBytes::AppendFromPipe).
    void appendFromPipe(int pipe, size_t count);
    // A body in a file becomes its read-only mapping; nothing is appended afterwards.
    void seal();
    operator std::string_view() const { return {data_, size_}; }
    friend bool operator==(const HttpBody& a, std::string_view b) { return std::string_view(a) == b; }

  private:
    void swap(HttpBody& other) noexcept {
        std::swap(data_, other.data_);
        std::swap(size_, other.size_);
        std::swap(capacity_, other.capacity_);
        std::swap(file_, other.file_);
    }
    char* data_ = nullptr;
    size_t size_ = 0;
    size_t capacity_ = 0;
    std::unique_ptr<TTempFileBytes> file_;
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
        size_t maxHeader = ROMaxRequestHeaderSize; // also each chunk-size line and the trailer
        // At most this many, and never more than a quarter of the process's descriptor limit. A
        // connection counts until its reply goes out; those over the cap are closed at once.
        size_t maxConnections = ROMaxLiveConnections;
        // Of those, at most this many from one source address; more are closed at once.
        size_t maxConnectionsPerAddress = kMaxConnectionsPerAddress;
        uint64_t maxHeld = ROMaxHeldRequestBytes;       // see RequestMemory
        std::chrono::milliseconds headerTimeout{10000}; // from accept to the end of the header
        std::chrono::milliseconds idleTimeout{30000};   // without progress afterwards
        // The whole body within bodyTimeout + its length at bodyBytesPerSecond.
        std::chrono::milliseconds bodyTimeout{30000};
        uint64_t bodyBytesPerSecond = 1 << 20;
        // And after bodyRateGrace, at least minBodyBytesPerSecond on average beyond it.
        std::chrono::milliseconds bodyRateGrace{kBodyRateGraceMs};
        uint64_t minBodyBytesPerSecond = kMinBodyBytesPerSecond;
        // A body (or inflated body) past spillAbove bytes goes into an unlinked temporary file of
        // tempFolder ("": all stay in memory) and is no request memory; one of known length that
        // the folder's free space (freeSpace, null: the system's figure) cannot hold beside the
        // others of known length being written gets 503 before it is read.
        std::string tempFolder;
        uint64_t spillAbove = uint64_t(8) << 20;
        std::function<uint64_t(const std::string& folder)> freeSpace;
        // Where a large value begins in a body of length bytes that goes into a file, told from
        // its first bytes (at least 1 KiB of them, or all); 0 for none. The file then begins
        // with the value, and the bytes before it are its head (see TTempFileBytes).
        std::function<size_t(std::string_view first, uint64_t length)> bulkAt;
    };

    // The handler runs on connection threads, several at once. An exception escaping it gives
    // 500 "Internal Server Error". ChargeRequestMemory in the handler counts against the request;
    // a request refused for memory gets 503 "Service Unavailable" whatever the handler answered.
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
    // The share of one source address, for connections accepted from now on.
    void setConnectionsPerAddress(size_t count);
    // While stopped: where bodies past Limits::spillAbove go (see Limits::tempFolder).
    void setTempFolder(const std::string& folder);
    // While stopped: see Limits::freeSpace and Limits::bulkAt.
    void setFreeSpace(std::function<uint64_t(const std::string& folder)> freeSpace);
    void setBulkAt(std::function<size_t(std::string_view first, uint64_t length)> bulkAt);

    // The page sent for a failure outside the handler and for an escaping exception.
    static void internalError(HttpServerReply& reply);
    // In a catch block: logs the exception being handled and makes reply the error page.
    static void requestFailed(HttpServerReply& reply);

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Where the server's failures go, one line each, from any of its threads; none: stderr.
void SetHttpServerLog(std::function<void(const std::string&)> sink);
