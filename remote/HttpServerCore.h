// A small HTTP/1.x server: one thread per live connection, one request per connection. The listener
// is the threads that are free: they wait in accept on the listening socket, ask the admission rule
// (HttpAdmission.h) whether a connection is served, and serve it to its end in one function (read
// the header, read the body into its store, dispatch, write the reply). Every connection that ends
// without its reply leaves one line in the network log (NetLog.h). Beast stays in the source file.
#pragma once

#include "BodyStore.h"
#include "FriendAddresses.h"
#include "Limits.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

constexpr size_t ROMaxRequestHeaderSize = kMaxHeaderBytes;
constexpr size_t ROMaxLiveConnections = kMaxLiveConnections;
constexpr uint64_t ROMaxHeldRequestBytes = kMaxHeldRequestBytes;

using HttpHeaderList = std::vector<std::pair<std::string, std::string>>;

// The first value of a header, the name compared ignoring ASCII case; empty when absent.
std::string FindHttpHeader(const HttpHeaderList& headers, std::string_view name);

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

    // The bounds of Limits.h, which tests make smaller.
    struct Limits {
        uint64_t maxBody = kMaxMessageBytes;
        size_t maxHeader = kMaxHeaderBytes; // also each chunk-size line and the trailer
        // At most this many, and never more than a quarter of the process's descriptor limit. A
        // connection counts until its reply goes out; the admission rule (HttpAdmission.h) decides
        // which new ones are served.
        size_t maxConnections = kMaxLiveConnections;
        // Of those, at most this many from one source address.
        size_t maxConnectionsPerAddress = kMaxConnectionsPerAddress;
        // The run's friends (null: none known, and strangers may hold every connection and all the
        // disk room). Strangers together hold at most maxStrangerConnections, and never more than
        // 1/kStrangersConnectionsDivisor of the connections, and their part of the disk room (BodyStore.h).
        std::shared_ptr<const TFriendAddresses> friends;
        size_t maxStrangerConnections = kMaxLiveConnections / kStrangersConnectionsDivisor;
        uint64_t maxHeld = kMaxHeldRequestBytes;                   // see RequestMemory
        std::chrono::milliseconds headerTimeout{kHeaderTimeoutMs}; // from accept to the end of the header
        std::chrono::milliseconds idleTimeout{kIdleTimeoutMs};     // without progress afterwards
        // The whole body within bodyTimeout + its length at bodyBytesPerSecond.
        std::chrono::milliseconds bodyTimeout{kBodyTimeoutMs};
        uint64_t bodyBytesPerSecond = kBodyBytesPerSecond;
        // And after bodyRateGrace, at least minBodyBytesPerSecond on average beyond it.
        std::chrono::milliseconds bodyRateGrace{kBodyRateGraceMs};
        uint64_t minBodyBytesPerSecond = kMinBodyBytesPerSecond;
        // A body (or inflated body) past spillAbove bytes goes into an unlinked temporary file of
        // tempFolder ("": all stay in memory) and is no request memory; its disk room is claimed as
        // it is written (BodyStore.h) against freeSpace: what the folder can still take beyond its
        // margin, claims left out (null: FolderRoom, the system's figure less the margin, and
        // FolderFileRoom for the files bodies make).
        std::string tempFolder;
        uint64_t spillAbove = kSpillAboveBytes;
        std::function<uint64_t(const std::string& folder)> freeSpace;
        // Where a large value begins in a body of length bytes that goes into a file, told from
        // its first bytes (at least 1 KiB of them, or all); 0 for none. The file then begins
        // with the value, and the bytes before it are its head (see TTempFileBytes).
        std::function<size_t(std::string_view first, uint64_t length)> bulkAt;
    };

    // The handler runs on connection threads, several at once. An exception escaping it gives
    // 500 "Internal Server Error". ChargeRequestMemory and body stores in the handler count against
    // the request; a request refused for memory or disk room gets 503 "Service Unavailable"
    // whatever the handler answered.
    explicit HttpServerCore(Handler handler);
    HttpServerCore(Handler handler, Limits limits);
    ~HttpServerCore();
    HttpServerCore(const HttpServerCore&) = delete;
    HttpServerCore& operator=(const HttpServerCore&) = delete;

    // Binds address:port (IPv4; "" or "0.0.0.0" for all) and starts listening; port 0 takes an
    // ephemeral port. A bind failure raises Exception with the system's text.
    void start(const std::string& address, uint16_t port);
    // Stops listening, ends every live connection's wait and joins every thread.
    void stop();
    bool active() const;
    uint16_t port() const; // the bound port while active, else 0
    size_t liveConnections() const;

    void setNoDelay(bool on);
    // The share of one source address, for connections accepted from now on.
    void setConnectionsPerAddress(size_t count);
    // While stopped: where bodies past Limits::spillAbove go (see Limits::tempFolder).
    void setTempFolder(const std::string& folder);
    // While stopped: see Limits::friends.
    void setFriends(std::shared_ptr<const TFriendAddresses> friends);
    // While stopped: see Limits::freeSpace and Limits::bulkAt.
    void setFreeSpace(std::function<uint64_t(const std::string& folder)> freeSpace);
    void setBulkAt(std::function<size_t(std::string_view first, uint64_t length)> bulkAt);

    // The page sent for a failure outside the handler and for an escaping exception.
    static void internalError(HttpServerReply& reply);
    // In a catch block: logs the exception being handled (NetLog) and makes reply the error page.
    static void requestFailed(HttpServerReply& reply);

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};
