// A tiny blocking client for server tests on 127.0.0.1: sends raw bytes, reads until the peer
// closes, and splits the reply into status, headers and body.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace rawhttp {

inline std::string lower(std::string s) {
    for (auto& ch : s)
        if (ch >= 'A' && ch <= 'Z')
            ch = char(ch + 32);
    return s;
}

class Socket {
  public:
    // Connects to 127.0.0.1:port, from the loopback address source when given; reads time out
    // after timeoutMs.
    explicit Socket(uint16_t port, int timeoutMs = 5000, const char* source = nullptr) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        if (fd_ < 0)
            throw std::runtime_error("socket");
        timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        int one = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        if (source && (::inet_pton(AF_INET, source, &a.sin_addr) != 1 ||
                       ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)) {
            ::close(fd_);
            throw std::runtime_error("bind");
        }
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(fd_);
            throw std::runtime_error("connect");
        }
    }
    ~Socket() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    // False when the peer is gone.
    bool send(std::string_view bytes) {
        while (!bytes.empty()) {
            ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            bytes.remove_prefix(size_t(n));
        }
        return true;
    }
    // Everything up to the peer's close (or the time-out, or a reset).
    std::string readAll() {
        std::string out;
        char buf[65536];
        for (;;) {
            ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n <= 0)
                break;
            out.append(buf, size_t(n));
        }
        return out;
    }
    // Whether the peer closed (or reset) within the read time-out, reading and dropping data.
    bool closedByPeer() {
        char buf[4096];
        for (;;) {
            ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n == 0)
                return true;
            if (n < 0)
                return errno == ECONNRESET;
        }
    }
    // Whether the peer has closed (or reset) by now, without waiting; reads and drops data.
    bool closedNow() {
        char buf[4096];
        for (;;) {
            ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
            if (n == 0)
                return true;
            if (n < 0)
                return errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
        }
    }
    int fd() const { return fd_; }

  private:
    int fd_ = -1;
};

struct Reply {
    int code = 0;
    std::string version;
    std::string reason;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::string raw;

    std::string header(std::string_view name) const {
        for (auto& [n, v] : headers)
            if (lower(n) == lower(std::string(name)))
                return v;
        return {};
    }
    bool has(std::string_view name) const {
        for (auto& [n, v] : headers)
            if (lower(n) == lower(std::string(name)))
                return true;
        return false;
    }
};

inline Reply parse(std::string raw) {
    Reply r;
    r.raw = raw;
    auto end = raw.find("\r\n\r\n");
    if (end == std::string::npos)
        return r;
    std::string head = raw.substr(0, end);
    r.body = raw.substr(end + 4);
    size_t pos = head.find("\r\n");
    std::string status = head.substr(0, pos);
    auto s1 = status.find(' ');
    auto s2 = status.find(' ', s1 + 1);
    r.version = status.substr(0, s1);
    r.code = std::stoi(status.substr(s1 + 1, s2 - s1 - 1));
    r.reason = s2 == std::string::npos ? "" : status.substr(s2 + 1);
    while (pos != std::string::npos) {
        size_t next = head.find("\r\n", pos + 2);
        std::string line =
            head.substr(pos + 2, next == std::string::npos ? std::string::npos : next - pos - 2);
        auto colon = line.find(':');
        if (colon != std::string::npos) {
            std::string v = line.substr(colon + 1);
            while (!v.empty() && v.front() == ' ')
                v.erase(0, 1);
            r.headers.emplace_back(line.substr(0, colon), v);
        }
        pos = next;
    }
    return r;
}

// A chunk size as a chunked body writes it.
inline std::string hex(size_t n) {
    char text[20];
    std::snprintf(text, sizeof text, "%zx", n);
    return text;
}

// One exchange on a new connection.
inline Reply exchange(uint16_t port, std::string_view request, int timeoutMs = 5000) {
    Socket s(port, timeoutMs);
    s.send(request);
    return parse(s.readAll());
}

// A whole request with Content-Length; extra header lines end in "\r\n".
inline std::string request(std::string_view method, std::string_view target, std::string_view body,
                           std::string_view extraHeaders = {}, std::string_view version = "HTTP/1.0") {
    std::string r;
    r.append(method).append(" ").append(target).append(" ").append(version).append("\r\n");
    r.append(extraHeaders);
    if (!body.empty() || method == "POST")
        r.append("Content-Length: ").append(std::to_string(body.size())).append("\r\n");
    r.append("\r\n").append(body);
    return r;
}

} // namespace rawhttp
