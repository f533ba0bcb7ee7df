// Datagrams to one address from sources of the test's own choosing, each set per datagram (any
// address of 127.0.0.0/8, where every address is this host's): a flood from thousands of hosts
// through one socket, many datagrams per call. Loopback only.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

// A non-blocking UDP socket on 127.0.0.2 (a port of the system's choice), with room in the kernel.
struct LoopbackReceiver {
    explicit LoopbackReceiver(int room) {
        fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &room, sizeof room);
        at.sin_family = AF_INET;
        ::inet_pton(AF_INET, "127.0.0.2", &at.sin_addr);
        bound = ::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0;
        socklen_t size = sizeof at;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &size);
    }
    ~LoopbackReceiver() { ::close(fd); }
    LoopbackReceiver(const LoopbackReceiver&) = delete;
    LoopbackReceiver& operator=(const LoopbackReceiver&) = delete;

    int fd;
    sockaddr_in at{};
    bool bound = false;
};

class ForgedDatagrams {
  public:
    // The datagrams to send (source, in network byte order, and text), in order, and again from the
    // first after the last.
    ForgedDatagrams(const sockaddr_in& to, std::vector<std::pair<uint32_t, std::string>> datagrams)
        : to_(to), fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
        const size_t n = datagrams.size();
        texts_.reserve(n);
        iovs_.resize(n);
        controls_.resize(n);
        msgs_.resize(n);
        for (size_t i = 0; i < n; ++i) {
            texts_.push_back(std::move(datagrams[i].second));
            iovs_[i] = {texts_[i].data(), texts_[i].size()};
            msghdr& h = msgs_[i].msg_hdr;
            h = {};
            h.msg_name = &to_;
            h.msg_namelen = sizeof to_;
            h.msg_iov = &iovs_[i];
            h.msg_iovlen = 1;
            h.msg_control = controls_[i].data();
            h.msg_controllen = controls_[i].size();
            cmsghdr* c = CMSG_FIRSTHDR(&h);
            c->cmsg_level = IPPROTO_IP;
            c->cmsg_type = IP_PKTINFO;
            c->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
            in_pktinfo source{};
            source.ipi_spec_dst.s_addr = datagrams[i].first;
            std::memcpy(CMSG_DATA(c), &source, sizeof source);
        }
    }
    ~ForgedDatagrams() { ::close(fd_); }
    ForgedDatagrams(const ForgedDatagrams&) = delete;
    ForgedDatagrams& operator=(const ForgedDatagrams&) = delete;

    bool ok() const { return fd_ >= 0 && !msgs_.empty(); }

    // The next n datagrams; how many the system took.
    size_t Send(size_t n) {
        size_t sent = 0;
        while (sent < n) {
            const size_t k = std::min(std::min(n - sent, msgs_.size() - next_), size_t(kBatch));
            const int got = ::sendmmsg(fd_, &msgs_[next_], unsigned(k), 0);
            if (got <= 0)
                break;
            sent += size_t(got);
            next_ = (next_ + size_t(got)) % msgs_.size();
        }
        return sent;
    }

    // 127.a.b.c from a number: the n-th address of a block of 127.0.0.0/8 that starts at first.
    static uint32_t Loopback(uint32_t first, uint32_t n) { return htonl((127u << 24) | (first + n)); }
    static std::string Dotted(uint32_t address) {
        char text[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &address, text, sizeof text);
        return text;
    }
    static sockaddr_in At(const char* address, uint16_t port) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        ::inet_pton(AF_INET, address, &a.sin_addr);
        return a;
    }

  private:
    static constexpr unsigned kBatch = 64;
    sockaddr_in to_;
    int fd_;
    std::vector<std::string> texts_;
    std::vector<iovec> iovs_;
    std::vector<std::array<char, CMSG_SPACE(sizeof(in_pktinfo))>> controls_;
    std::vector<mmsghdr> msgs_;
    size_t next_ = 0;
};
