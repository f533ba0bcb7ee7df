// What a scripted host of a two-host test does with plain sockets: run on a thread inside its
// network namespace, and send presence datagrams, from its own address or a forged one.
#pragma once

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/udp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <thread>

namespace twohosts {

// Runs a function on a thread of its own inside a named network namespace: the sockets it makes
// belong to that host.
class OnHost {
  public:
    OnHost(const QString& ns, std::function<void()> body) {
        thread_ = std::thread([file = "/run/netns/" + ns, body = std::move(body)] {
            testsupport::NetnsScope in(file);
            if (!in.entered()) {
                ADD_FAILURE() << "cannot enter " << file.toStdString();
                return;
            }
            body();
        });
    }
    ~OnHost() { thread_.join(); }

  private:
    std::thread thread_;
};

inline sockaddr_in addressOf(const QString& ip, uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ::inet_pton(AF_INET, ip.toStdString().c_str(), &a.sin_addr);
    return a;
}

// Sends one datagram from host address `from` to `to`:8000.
inline void announce(const std::string& text, const QString& from, const QString& to) {
    int u = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in src = addressOf(from, 0), dst = addressOf(to, 8000);
    ::bind(u, reinterpret_cast<sockaddr*>(&src), sizeof src);
    ::sendto(u, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&dst), sizeof dst);
    ::close(u);
}

// Sends one datagram to `to`:8000 whose source address is `forged`, an address no host need hold
// (a raw socket writes the IP header itself). False when it could not be sent.
inline bool announceForged(const std::string& text, const QString& forged, const QString& to) {
    int r = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_RAW);
    if (r < 0)
        return false;
    std::string packet(sizeof(iphdr) + sizeof(udphdr) + text.size(), '\0');
    auto* ip = reinterpret_cast<iphdr*>(packet.data());
    auto* udp = reinterpret_cast<udphdr*>(packet.data() + sizeof(iphdr));
    const sockaddr_in src = addressOf(forged, 40000), dst = addressOf(to, 8000);
    ip->version = 4;
    ip->ihl = sizeof(iphdr) / 4;
    ip->ttl = 64;
    ip->protocol = IPPROTO_UDP;
    ip->tot_len = htons(uint16_t(packet.size()));
    ip->saddr = src.sin_addr.s_addr;
    ip->daddr = dst.sin_addr.s_addr;
    udp->source = src.sin_port;
    udp->dest = dst.sin_port;
    udp->len = htons(uint16_t(sizeof(udphdr) + text.size())); // checksum 0: none
    std::memcpy(packet.data() + sizeof(iphdr) + sizeof(udphdr), text.data(), text.size());
    const bool sent = ::sendto(r, packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(&dst),
                               sizeof dst) == ssize_t(packet.size());
    ::close(r);
    return sent;
}

} // namespace twohosts
