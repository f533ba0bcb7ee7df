// Arbitrary bytes as a peer's reply to a remote call: a loopback server answers each call with
// the input and closes; the HTTP client channel must fail cleanly or deliver a body.
#include "HTTPClient.h"
#include "uROBinaryMemoryStream.h"
#include "uROIndyHTTPChannel.h"

#include <arpa/inet.h>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

class ReplyServer {
  public:
    // Binding to port 0 of a zeroed address lets the system pick a free loopback port, which
    // getsockname reads back; one detached thread serves every connection for the life of the
    // process.
    ReplyServer() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd_, 16);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        std::thread([this] { run(); }).detach();
    }
    int port() const { return port_; }
    // The server thread copies the reply under the same mutex for each connection.
    void setReply(std::string reply) {
        std::lock_guard l(m_);
        reply_ = std::move(reply);
    }

  private:
    void run() {
        for (;;) {
            int c = ::accept(fd_, nullptr, nullptr);
            if (c < 0)
                continue;
            std::string reply;
            {
                std::lock_guard l(m_);
                reply = reply_;
            }
            // The request is small: read up to its end ("REQ" after the header).
            std::string request;
            char buf[4096];
            // The reply is sent only after the header and the "REQ" body have arrived, or after
            // the client closed or failed.
            while (request.find("\r\n\r\nREQ") == std::string::npos) {
                ssize_t n = ::read(c, buf, sizeof buf);
                if (n <= 0)
                    break;
                request.append(buf, size_t(n));
            }
            for (size_t at = 0; at < reply.size();) {
                // MSG_NOSIGNAL keeps a client that already closed from raising SIGPIPE; a failed
                // send drops the rest of the reply.
                ssize_t n = ::send(c, reply.data() + at, reply.size() - at, MSG_NOSIGNAL);
                if (n <= 0)
                    break;
                at += size_t(n);
            }
            ::shutdown(c, SHUT_WR);
            // After the write side is shut, reading until the client closes means the socket is
            // not closed with unread input, which could end the connection with a reset.
            while (::read(c, buf, sizeof buf) > 0) {
            }
            ::close(c);
        }
    }

    int fd_;
    int port_;
    std::mutex m_;
    std::string reply_;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static ReplyServer server;
    // Built once and reused by every input: the server's port, a 2-second timeout and a reply cap
    // of 1 << 20 = 1048576 bytes.
    static TROIndyHTTPChannel* channel = [] {
        auto* c = new TROIndyHTTPChannel;
        c->SetTargetURL("http://127.0.0.1:" + std::to_string(server.port()) + "/bin");
        c->SetTimeout(2000);
        c->IndyClient().MaxReplySize = 1 << 20;
        return c;
    }();
    server.setReply(std::string(reinterpret_cast<const char*>(data), size));
    TROBinaryMemoryStream request("REQ"), response;
    try {
        channel->DispatchStreams(request, response);
    } catch (const std::exception&) {
    }
    // Whether the call returned or threw, a channel still busy afterwards traps.
    if (channel->Busy())
        __builtin_trap();
    return 0;
}
