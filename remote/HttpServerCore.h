// A small HTTP/1.x server: a listener thread and one thread per connection, one request per
// connection. Beast stays in the source file.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Largest request body taken: a file of 1 GiB plus the message around it.
constexpr uint64_t ROMaxRequestBodySize = (uint64_t(1) << 30) + (uint64_t(1) << 20);
constexpr size_t ROMaxRequestHeaderSize = 16 * 1024;
constexpr size_t ROMaxLiveConnections = 256;

using HttpHeaderList = std::vector<std::pair<std::string, std::string>>;

// The first value of a header, the name compared ignoring ASCII case; empty when absent.
std::string FindHttpHeader(const HttpHeaderList& headers, std::string_view name);

struct HttpServerRequest {
    std::string method;   // as sent: "GET", "POST", "OPTIONS" ...
    std::string target;   // the request target as sent
    std::string path;     // the target up to "?", an absolute form's "http://host" removed
    std::string query;    // the text after the first "?"
    int version = 11;     // 10 or 11
    HttpHeaderList headers;
    std::string body;     // the raw body bytes, empty when none
    std::string peerAddress;

    std::string header(std::string_view name) const { return FindHttpHeader(headers, name); }
};

struct HttpServerReply {
    int code = 200;
    std::string reason = "OK";
    HttpHeaderList headers;  // sent in order; Content-Length is set by the server
    std::string body;
};

class HttpServerCore {
public:
    using Handler = std::function<void(const HttpServerRequest&, HttpServerReply&)>;

    struct Limits {
        uint64_t maxBody = ROMaxRequestBodySize;
        size_t maxHeader = ROMaxRequestHeaderSize;
        size_t maxConnections = ROMaxLiveConnections;
        std::chrono::milliseconds headerTimeout{10000};  // from accept to the end of the header
        std::chrono::milliseconds idleTimeout{30000};    // without progress afterwards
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
    uint16_t port() const;  // the bound port while active, else 0
    size_t liveConnections() const;

    void setNoDelay(bool on);

    // The page sent for a failure outside the handler and for an escaping exception.
    static void internalError(HttpServerReply& reply);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};
