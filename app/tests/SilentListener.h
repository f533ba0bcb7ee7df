// A host of the segment that never answers: a TCP socket at address:port that listens and never
// accepts. With room in its backlog a caller connects and then waits for ever; with its backlog full
// (filled: one caller already in it) a connect is never answered, as one to a host that does not
// exist.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>

class SilentListener {
  public:
    SilentListener(const std::string& address, uint16_t port, int backlog, bool filled) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a = at(address, port);
        ok_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd_, backlog) == 0;
        if (ok_ && filled) {
            filler_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            ok_ = ::connect(filler_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        }
    }
    ~SilentListener() {
        if (filler_ >= 0)
            ::close(filler_);
        ::close(fd_);
    }
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;
    bool ok() const { return ok_; }
    static sockaddr_in at(const std::string& address, uint16_t port) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        ::inet_pton(AF_INET, address.c_str(), &a.sin_addr);
        return a;
    }

  private:
    int fd_ = -1, filler_ = -1;
    bool ok_ = false;
};
