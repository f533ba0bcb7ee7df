/*
 * Each TTimedSocket transfer makes one system call through retried, which retries after EINTR and
 * calls wait when the socket would block. wait polls the socket and the cancel descriptor
 * together, for at most the step and never past the deadline. Reads add the bytes moved to
 * received_. TTimedListener gives each thread an epoll set holding the stop descriptor and the
 * listening socket, and Accept loops until it takes a connection, sees stop, or meets an error it
 * does not retry.
 */
#include "TimedSocket.h"

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/sendfile.h>
#include <system_error>
#include <unistd.h>

namespace {

TTimedSocket::error_code systemError(int error) {
    return {error, boost::system::system_category()};
}

} // namespace

const TTimedSocket::error_code& TTimedSocket::TimedOut() {
    static const error_code e = make_error_code(boost::system::errc::timed_out);
    return e;
}

const TTimedSocket::error_code& TTimedSocket::Cancelled() {
    static const error_code e = make_error_code(boost::system::errc::operation_canceled);
    return e;
}

const TTimedSocket::error_code& TTimedSocket::Eof() {
    static const error_code e = boost::asio::error::eof;
    return e;
}

void TTimedSocket::Close() {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

// The old descriptor is left open and MSG_MORE is dropped; the cancel descriptor, step and
// deadline stay as they were.
void TTimedSocket::Reset(int fd) {
    fd_ = fd;
    writeFlags_ = MSG_NOSIGNAL;
    received_.store(0, std::memory_order_relaxed);
}

void TTimedSocket::ShutdownSending() {
    ::shutdown(fd_, SHUT_WR);
}

int TTimedSocket::Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

void TTimedSocket::Expires(Clock::duration step, Clock::time_point deadline) {
    step_ = step;
    deadline_ = deadline;
}

// Waits until the socket is ready for events (or has failed, which the next call tells).
bool TTimedSocket::wait(short events, error_code& ec) {
    const auto start = Clock::now();
    // The limit is fixed once per wait: step from now when a step is set and the deadline is
    // further off, else the deadline. Step 5 s with a deadline 60 s away gives 5 s; with a
    // deadline 2 s away it gives 2 s.
    const auto until =
        step_ > Clock::duration::zero() && deadline_ - start > step_ ? start + step_ : deadline_;
    for (;;) {
        int ms = -1;
        if (until != Clock::time_point::max()) {
            const auto left = until - Clock::now();
            if (left <= Clock::duration::zero()) {
                ec = TimedOut();
                return false;
            }
            // Rounding up keeps poll from waking just before the limit and spinning, and the cap
            // keeps the timeout within int. ms stays -1, waiting without end, only when neither
            // step nor deadline is set.
            ms =
                int(std::min<int64_t>(std::chrono::ceil<std::chrono::milliseconds>(left).count(), INT32_MAX));
        }
        pollfd p[2] = {{fd_, events, 0}, {cancelFd_, POLLIN, 0}};
        const int r = ::poll(p, cancelFd_ >= 0 ? 2 : 1, ms);
        // A readable cancel descriptor wins even when the socket is ready too; with no cancel
        // descriptor only one entry is polled and p[1].revents stays 0.
        if (r > 0 && p[1].revents) {
            ec = Cancelled();
            return false;
        }
        if (r > 0)
            return true;
        // r == 0 loops back, and the check at the top then reports TimedOut; a timeout shortened
        // by the cap simply waits again.
        if (r < 0 && errno != EINTR) {
            ec = systemError(errno);
            return false;
        }
    }
}

// One system call tried until it moves bytes: again after EINTR, again after a wait when the
// socket has nothing; 0 with Eof() or the call's error otherwise.
template <class Call> size_t TTimedSocket::retried(Call call, short events, error_code& ec) {
    for (;;) {
        const ssize_t n = call();
        // A zero return means the peer ended the stream, or for sendfile that the file ended. This
        // is why ReadSome, read_some and write_some return before making a call with nothing to
        // move.
        if (n > 0)
            return size_t(n);
        if (n == 0) {
            ec = Eof();
            return 0;
        }
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            ec = systemError(errno);
            return 0;
        }
        if (!wait(events, ec))
            return 0;
    }
}

TTimedSocket::error_code TTimedSocket::Connect(const sockaddr* to, socklen_t length) {
    Close();
    // The new socket is non-blocking from the start, so connect returns EINPROGRESS instead of
    // holding the thread.
    fd_ = ::socket(to->sa_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd_ < 0)
        return systemError(errno);
    if (::connect(fd_, to, length) == 0)
        return {};
    if (errno != EINPROGRESS)
        return systemError(errno);
    error_code ec;
    if (!wait(POLLOUT, ec))
        return ec;
    int error = 0;
    socklen_t size = sizeof error;
    if (::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &size) < 0)
        return systemError(errno);
    return error ? systemError(error) : error_code();
}

size_t TTimedSocket::ReadSome(void* data, size_t size, error_code& ec) {
    const iovec piece{data, size};
    ec = {};
    return size == 0 ? 0 : readPieces(&piece, 1, ec);
}

size_t TTimedSocket::readPieces(const iovec* pieces, size_t count, error_code& ec) {
    msghdr m{};
    m.msg_iov = const_cast<iovec*>(pieces);
    m.msg_iovlen = count;
    const size_t n = retried([&] { return ::recvmsg(fd_, &m, 0); }, POLLIN, ec);
    received_.fetch_add(n, std::memory_order_relaxed);
    return n;
}

size_t TTimedSocket::WriteSome(const iovec* pieces, size_t count, error_code& ec) {
    msghdr m{};
    m.msg_iov = const_cast<iovec*>(pieces);
    m.msg_iovlen = count;
    ec = {};
    return retried([&] { return ::sendmsg(fd_, &m, writeFlags_); }, POLLOUT, ec);
}

size_t TTimedSocket::SendFile(int file, int64_t offset, size_t count, error_code& ec) {
    ec = {};
    return retried(
        [&] {
            // at is rebuilt from offset on every try, because a retry follows only a call that
            // moved nothing.
            off_t at = off_t(offset);
            return ::sendfile(fd_, file, &at, count);
        },
        POLLOUT, ec);
}

size_t TTimedSocket::SpliceTo(int pipe, size_t max, error_code& ec) {
    ec = {};
    const size_t n =
        retried([&] { return ::splice(fd_, nullptr, pipe, nullptr, max, SPLICE_F_MOVE | SPLICE_F_NONBLOCK); },
                POLLIN, ec);
    received_.fetch_add(n, std::memory_order_relaxed);
    return n;
}

bool TTimedSocket::Quiet() const {
    pollfd p{fd_, POLLIN, 0};
    // A zero timeout makes this a check rather than a wait: no ready descriptor means no data, no
    // hang-up and no pending error.
    return ::poll(&p, 1, 0) == 0;
}

size_t TTimedSocket::raised(size_t n, const error_code& ec) {
    if (ec)
        throw boost::system::system_error(ec);
    return n;
}

std::string DottedAddress(uint32_t address) {
    const uint32_t h = ntohl(address);
    std::string out;
    out.reserve(15);
    for (int shift = 24; shift >= 0; shift -= 8) {
        const unsigned v = (h >> shift) & 0xff;
        if (v >= 100)
            out += char('0' + v / 100);
        if (v >= 10)
            out += char('0' + v / 10 % 10);
        out += char('0' + v % 10);
        if (shift)
            out += '.';
    }
    return out;
}

// ---- TTimedListener

TTimedListener::TTimedListener(int listenFd, int stopFd) : listenFd_(listenFd), stopFd_(stopFd) {
    set_ = ::epoll_create1(EPOLL_CLOEXEC);
    epoll_event stop{};
    stop.events = EPOLLIN;
    stop.data.fd = stopFd_;
    epoll_event listen{};
    // EPOLLEXCLUSIVE keeps a new connection from waking every listener's thread; the stop
    // descriptor is added without it, so its readiness reaches them all.
    listen.events = EPOLLIN | EPOLLEXCLUSIVE;
    listen.data.fd = listenFd_;
    if (set_ < 0 || ::epoll_ctl(set_, EPOLL_CTL_ADD, stopFd_, &stop) != 0 ||
        ::epoll_ctl(set_, EPOLL_CTL_ADD, listenFd_, &listen) != 0) {
        const int error = errno;
        if (set_ >= 0)
            ::close(set_);
        throw std::system_error(error, std::system_category(), "listener");
    }
}

TTimedListener::~TTimedListener() {
    ::close(set_);
}

int TTimedListener::Accept(sockaddr_in& from, int& error) {
    for (;;) {
        epoll_event events[2];
        const int n = ::epoll_wait(set_, events, 2, -1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error = errno;
            return -1;
        }
        bool connection = false;
        for (int i = 0; i < n; ++i) {
            // Stop wins over a connection that is ready in the same wake-up; since the set is
            // level-triggered, later calls return at once while stop stays readable.
            if (events[i].data.fd == stopFd_) {
                error = 0;
                return -1;
            }
            connection = true;
        }
        if (!connection)
            continue;
        // Another thread woken for the same connection may have taken it.
        socklen_t length = sizeof from;
        const int fd = ::accept4(listenFd_, reinterpret_cast<sockaddr*>(&from), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0)
            return fd;
        error = errno;
        // These errors leave no connection to hand out (another thread took it, or it was
        // aborted), so the loop waits again; any other error, such as EMFILE, is returned.
        if (error == EAGAIN || error == EWOULDBLOCK || error == EINTR || error == ECONNABORTED || error == EPROTO)
            continue;
        return -1;
    }
}
