// A non-blocking socket whose every read and write is tried at once: the thread waits in poll()
// only when the socket has nothing to give or take, never longer than the step time, never past
// the deadline, and never past a cancel (a descriptor that becomes readable). The one wait and
// the one retry loop of the HTTP client and server. It also serves Beast's synchronous reads and
// writes (read_some / write_some).
#pragma once

#include <boost/asio/buffer.hpp>
#include <boost/system/error_code.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/uio.h>

class TTimedSocket {
  public:
    using Clock = std::chrono::steady_clock;
    using error_code = boost::system::error_code;

    // fd: a non-blocking socket, closed by Close() (not by the destructor); -1: none yet.
    explicit TTimedSocket(int fd = -1) : fd_(fd) {}
    TTimedSocket(const TTimedSocket&) = delete;
    TTimedSocket& operator=(const TTimedSocket&) = delete;

    int fd() const { return fd_; }
    void Close();
    // Takes fd (closing nothing) and counts its bytes afresh.
    void Reset(int fd);
    // Gives the descriptor up unclosed.
    int Release();

    // Each wait from now on lasts at most step (zero or less: no step of its own) and ends at the
    // deadline. Past either, the call under way fails with TimedOut().
    void Expires(Clock::duration step, Clock::time_point deadline = Clock::time_point::max());
    // A descriptor whose readability ends the call under way with Cancelled(); -1: none.
    void SetCancelFd(int fd) { cancelFd_ = fd; }
    // Writes from now on tell the system that more follows: it holds a short last segment until
    // the next write or the end of sending (ShutdownSending), which then go out together.
    void MoreFollows(bool on) { writeFlags_ = on ? MSG_NOSIGNAL | MSG_MORE : MSG_NOSIGNAL; }
    // Nothing more is sent: what is held goes out with the end of the stream.
    void ShutdownSending();

    // The errors of the calls besides the system's own: the time is up, the call was cancelled, the
    // peer closed (Beast's end of stream).
    static const error_code& TimedOut();
    static const error_code& Cancelled();
    static const error_code& Eof();

    // A new non-blocking socket connected to the address within the wait's bounds.
    error_code Connect(const sockaddr* to, socklen_t length);
    // What the socket has, at most size bytes (at least one, else an error).
    size_t ReadSome(void* data, size_t size, error_code& ec);
    // What the socket takes of the pieces (at least one byte, else an error).
    size_t WriteSome(const iovec* pieces, size_t count, error_code& ec);
    // What the socket takes of count bytes of a file from offset on; Eof() when the file ends first.
    size_t SendFile(int file, int64_t offset, size_t count, error_code& ec);
    // Moves what the socket has (at most max bytes) into a pipe with room, without copying it
    // through the program; EINVAL where the system cannot splice from sockets.
    size_t SpliceTo(int pipe, size_t max, error_code& ec);
    // Nothing to read and no error waiting: the peer has said nothing since.
    bool Quiet() const;
    // Bytes read so far (also from another thread).
    uint64_t Received() const { return received_.load(std::memory_order_relaxed); }

    // Beast's stream concept.
    template <class Buffers> size_t read_some(const Buffers& buffers, error_code& ec) {
        iovec pieces[kMaxPieces];
        const size_t count = gather(buffers, pieces);
        ec = {};
        return count == 0 ? 0 : readPieces(pieces, count, ec);
    }
    template <class Buffers> size_t write_some(const Buffers& buffers, error_code& ec) {
        iovec pieces[kMaxPieces];
        const size_t count = gather(buffers, pieces);
        ec = {};
        return count == 0 ? 0 : WriteSome(pieces, count, ec);
    }
    template <class Buffers> size_t read_some(const Buffers& buffers) {
        error_code ec;
        return raised(read_some(buffers, ec), ec);
    }
    template <class Buffers> size_t write_some(const Buffers& buffers) {
        error_code ec;
        return raised(write_some(buffers, ec), ec);
    }

  private:
    static constexpr size_t kMaxPieces = 16;
    template <class Buffers> static size_t gather(const Buffers& buffers, iovec* pieces) {
        size_t count = 0;
        for (auto it = boost::asio::buffer_sequence_begin(buffers);
             it != boost::asio::buffer_sequence_end(buffers) && count < kMaxPieces; ++it) {
            const auto b = *it;
            if (b.size() > 0)
                pieces[count++] = {const_cast<void*>(static_cast<const void*>(b.data())), b.size()};
        }
        return count;
    }
    size_t readPieces(const iovec* pieces, size_t count, error_code& ec);
    static size_t raised(size_t n, const error_code& ec);
    template <class Call> size_t retried(Call call, short events, error_code& ec);
    bool wait(short events, error_code& ec);

    int fd_;
    int cancelFd_ = -1;
    int writeFlags_ = MSG_NOSIGNAL;
    Clock::duration step_{};
    Clock::time_point deadline_ = Clock::time_point::max();
    std::atomic<uint64_t> received_{0};
};

// An IPv4 address (network order) in its dotted form, as inet_ntop writes it.
std::string DottedAddress(uint32_t address);

// One thread's wait for connections on a non-blocking listening socket that several threads wait
// on, each with a listener of its own: each connection wakes one waiting thread (the system takes
// the one whose listener was made first, so a few threads that stay warm do the work of a quiet
// server), with no set or lock shared between them. The stop descriptor, once readable, ends
// every wait.
class TTimedListener {
  public:
    // Raises std::system_error when the system gives no waiting set.
    TTimedListener(int listenFd, int stopFd);
    ~TTimedListener();
    TTimedListener(const TTimedListener&) = delete;
    TTimedListener& operator=(const TTimedListener&) = delete;

    // A connection (non-blocking) and its peer's address; -1 with error 0 once stopping, or with the
    // system's error.
    int Accept(sockaddr_in& from, int& error);

  private:
    int listenFd_, stopFd_, set_ = -1;
};
