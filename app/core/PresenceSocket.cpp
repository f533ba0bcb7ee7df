#include "PresenceSocket.h"
#include "TimedSocket.h"

#include <QNetworkDatagram>
#include <QTimer>
#include <QUdpSocket>

#include <arpa/inet.h>
#include <linux/sock_diag.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

std::optional<uint32_t> DottedIPv4Address(std::string_view text) {
    uint32_t address = 0;
    size_t at = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (at >= text.size() || text[at] != '.')
                return std::nullopt;
            ++at;
        }
        const size_t start = at;
        unsigned v = 0;
        while (at < text.size() && at - start < 3 && text[at] >= '0' && text[at] <= '9')
            v = v * 10 + unsigned(text[at++] - '0');
        const size_t digits = at - start;
        if (digits == 0 || v > 255 || (digits > 1 && text[start] == '0'))
            return std::nullopt;
        address = address << 8 | v;
    }
    if (at != text.size())
        return std::nullopt;
    return htonl(address);
}

std::optional<PresenceFields> ScreenPresenceDatagram(std::string_view bytes, uint32_t source,
                                                     std::optional<uint32_t> own) {
    std::string_view pieces[4];
    size_t at = 0;
    for (int i = 0; i < 3; ++i) {
        const size_t end = bytes.find(';', at);
        if (end == std::string_view::npos)
            return std::nullopt; // fewer than four pieces
        pieces[i] = bytes.substr(at, end - at);
        at = end + 1;
    }
    pieces[3] = bytes.substr(at, std::min(bytes.find(';', at), bytes.size()) - at);
    const PresenceFields f{pieces[0], pieces[1], pieces[2], pieces[3]};
    if (f.kind != "on" && f.kind != "off")
        return std::nullopt;
    // Bytes outside ASCII are read as '?', which no kept address or kind holds: the bytes decide.
    const std::optional<uint32_t> ip = DottedIPv4Address(f.ip);
    if (!ip || *ip != source || (own && *ip == *own))
        return std::nullopt;
    if (f.mid.empty() || f.mid.size() > kFriendFieldBytes)
        return std::nullopt;
    return f;
}

namespace {

// Buffers apart by a little more than their size, so that the starts of a batch's datagrams do not
// all fall into the same few lines of the processor's cache.
constexpr size_t kBufferStride = TPresenceReader::kMaxDatagramBytes + 64;

// A thread with nothing to do looks again this many times (a few microseconds) before it sleeps.
constexpr int kSpinsBeforeSleep = 256;

inline void cpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// A datagram longer than the queue holds, shortened in place to its four fields with the start of
// its nickname: kind;nickname...;ip;mid. A row keeps far less of a nickname than what stays.
std::string_view shortened(char* bytes, const PresenceFields& f) {
    const size_t others = f.kind.size() + f.ip.size() + f.mid.size() + 3;
    const size_t nickname = std::min(f.nickname.size(), TPresenceQueue::kEntryBytes - others);
    char* out = bytes + f.kind.size() + 1 + nickname;
    *out++ = ';';
    std::memmove(out, f.ip.data(), f.ip.size());
    out += f.ip.size();
    *out++ = ';';
    std::memmove(out, f.mid.data(), f.mid.size());
    out += f.mid.size();
    return {bytes, size_t(out - bytes)};
}

} // namespace

namespace {
constexpr size_t kControlBytes = CMSG_SPACE(sizeof(in_pktinfo));
}

TPresenceReader::Slot::Slot(bool control)
    : buffers(new char[kBufferStride * kBatch]),
      controls(control ? new char[kControlBytes * kBatch]() : nullptr) {
    for (unsigned i = 0; i < kBatch; ++i) {
        iovs[i] = {buffers.get() + i * kBufferStride, kMaxDatagramBytes};
        msgs[i] = {};
        msgs[i].msg_hdr.msg_iov = &iovs[i];
        msgs[i].msg_hdr.msg_iovlen = 1;
        msgs[i].msg_hdr.msg_name = &froms[i];
    }
}

TPresenceReader::TPresenceReader(TPresenceQueue& queue, std::mutex& m,
                                 std::shared_ptr<const TFriendAddresses> friends, unsigned batches,
                                 bool countBroadcasts)
    : queue_(queue), m_(m), friends_(std::move(friends)),
      listed_([this](uint32_t address) { return isFriend(address); }) {
    for (unsigned i = 0; i < std::max(1u, batches); ++i)
        slots_.push_back(std::make_unique<Slot>(countBroadcasts));
}

// Sent to a broadcast address: for those the system tells a local address of the receiving
// interface apart from the destination, for a datagram to this host the destination itself.
static bool sentToBroadcast(const msghdr& h) {
    for (const cmsghdr* c = CMSG_FIRSTHDR(&h); c;
         c = CMSG_NXTHDR(const_cast<msghdr*>(&h), const_cast<cmsghdr*>(c)))
        if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
            in_pktinfo info;
            std::memcpy(&info, CMSG_DATA(c), sizeof info);
            return info.ipi_addr.s_addr != info.ipi_spec_dst.s_addr;
        }
    return false;
}

void TPresenceReader::SetOwn(std::optional<uint32_t> own) {
    own_.store(own ? *own | kOwnKnown : 0, std::memory_order_relaxed);
}

bool TPresenceReader::isFriend(uint32_t address) const {
    return friendIndex_.Find(address) != TAddressIndex::kNone;
}

// The friends' addresses as a table of their own, made anew only when they change.
void TPresenceReader::refreshFriends() {
    if (!friends_ || friends_->Version() == friendsVersion_)
        return;
    friendsVersion_ = friends_->Version();
    const auto list = friends_->Snapshot();
    TAddressIndex index(list->size());
    for (uint32_t a : *list)
        index.Insert(a, 0);
    friendIndex_ = std::move(index);
}

TPresenceReader::Batch TPresenceReader::Read(int fd) {
    Batch b;
    b.read = Take(fd, 0);
    if (b.read <= 0)
        return b;
    const Batch queued = Queue(0);
    b.waiting = queued.waiting;
    b.dropped = queued.dropped;
    return b;
}

int TPresenceReader::Take(int fd, unsigned slot) {
    Slot& s = *slots_[slot];
    inHand_.fetch_add(1); // from before the read: a datagram is never out of the socket and out of the count
    for (unsigned i = 0; i < kBatch; ++i) {
        s.msgs[i].msg_hdr.msg_namelen = sizeof s.froms[i];
        if (s.controls) {
            s.msgs[i].msg_hdr.msg_control = s.controls.get() + i * kControlBytes;
            s.msgs[i].msg_hdr.msg_controllen = kControlBytes;
        }
    }
    const int read = ::recvmmsg(fd, s.msgs, kBatch, MSG_DONTWAIT, nullptr);
    if (read <= 0) {
        const int error = errno;
        inHand_.fetch_sub(1);
        s.count = 0;
        errno = error;
        return read < 0 && (error == EAGAIN || error == EWOULDBLOCK || error == EINTR) ? 0 : read;
    }
    inHand_.fetch_add(size_t(read) - 1);
    s.count = read;
    taken_.fetch_add(uint64_t(read), std::memory_order_relaxed);
    if (s.controls) {
        uint64_t broadcasts = 0;
        for (int i = 0; i < read; ++i)
            broadcasts += sentToBroadcast(s.msgs[i].msg_hdr);
        broadcasts_.fetch_add(broadcasts, std::memory_order_relaxed);
    }
    return read;
}

TPresenceReader::Batch TPresenceReader::Queue(unsigned slot) {
    Slot& s = *slots_[slot];
    refreshFriends();
    const uint64_t own = own_.load(std::memory_order_relaxed);
    const std::optional<uint32_t> ownAddress =
        own & kOwnKnown ? std::optional<uint32_t>(uint32_t(own)) : std::nullopt;
    unsigned kept = 0;
    for (int i = 0; i < s.count; ++i) {
        const msghdr& h = s.msgs[i].msg_hdr;
        if ((h.msg_flags & MSG_TRUNC) != 0 || s.froms[i].sin_family != AF_INET)
            continue;
        char* bytes = static_cast<char*>(s.iovs[i].iov_base);
        const std::string_view got(bytes, s.msgs[i].msg_len);
        const uint32_t from = s.froms[i].sin_addr.s_addr;
        const auto fields = ScreenPresenceDatagram(got, from, ownAddress);
        if (!fields)
            continue;
        keptFrom_[kept] = from;
        kept_[kept++] = got.size() <= TPresenceQueue::kEntryBytes ? got : shortened(bytes, *fields);
    }
    Batch b;
    b.read = s.count;
    std::lock_guard lock(m_);
    for (unsigned i = 0; i < kept; ++i)
        queue_.Push(keptFrom_[i], kept_[i], listed_);
    b.waiting = queue_.Size();
    b.dropped = queue_.Dropped();
    inHand_.fetch_sub(size_t(s.count));
    s.count = 0;
    return b;
}

std::vector<sock_filter> SourceProgram(std::vector<uint32_t> addresses, uint32_t matched, uint32_t other) {
    for (uint32_t& a : addresses)
        a = ntohl(a); // a program's loads are in host byte order
    std::sort(addresses.begin(), addresses.end());
    addresses.erase(std::unique(addresses.begin(), addresses.end()), addresses.end());
    addresses.resize(std::min(addresses.size(), TFriendsLane::kMaxAddresses));
    // The sorted addresses in blocks: a block is found by its last address (jgt, then a long ja to
    // it), then each of its addresses compared (a conditional jump reaches 255 instructions only).
    constexpr size_t kBlock = 32;
    const size_t blocks = (addresses.size() + kBlock - 1) / kBlock;
    auto op = [](uint16_t code, uint32_t k, uint8_t jt = 0, uint8_t jf = 0) {
        return sock_filter{code, jt, jf, k};
    };
    std::vector<sock_filter> p;
    p.reserve(2 + 4 * blocks + addresses.size());
    p.push_back(op(BPF_LD | BPF_W | BPF_ABS, uint32_t(SKF_NET_OFF + 12))); // the IPv4 source
    for (size_t b = 0; b < blocks; ++b) {
        p.push_back(
            op(BPF_JMP | BPF_JGT | BPF_K, addresses[std::min(addresses.size(), (b + 1) * kBlock) - 1], 1, 0));
        p.push_back(op(BPF_JMP | BPF_JA, 0)); // to the block, set below
    }
    p.push_back(op(BPF_RET | BPF_K, other));
    for (size_t b = 0; b < blocks; ++b) {
        const size_t ja = 2 + 2 * b, start = p.size();
        p[ja].k = uint32_t(start - ja - 1);
        const size_t end = std::min(addresses.size(), (b + 1) * kBlock), n = end - b * kBlock;
        for (size_t j = 0; j < n; ++j)
            p.push_back(op(BPF_JMP | BPF_JEQ | BPF_K, addresses[b * kBlock + j], uint8_t(n - j), 0));
        p.push_back(op(BPF_RET | BPF_K, other));
        p.push_back(op(BPF_RET | BPF_K, matched));
    }
    return p;
}

namespace {

constexpr uint32_t kKeep = UINT32_MAX;        // a socket filter's verdict: the whole datagram
constexpr uint32_t kOthers = 0, kFriends = 1; // the sockets' places in their reuseport group
constexpr int kNone = 0;                      // the argument of a detach

int reusableSocket() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    const int one = 1;
    if (fd >= 0 && (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
                    ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one) != 0)) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

void closeKeepingErrno(int& fd) {
    const int error = errno;
    if (fd >= 0)
        ::close(fd);
    fd = -1;
    errno = error;
}

} // namespace

bool TFriendsLane::attach(int fd, int option, const std::vector<sock_filter>& program) {
    sock_fprog f{static_cast<unsigned short>(program.size()), const_cast<sock_filter*>(program.data())};
    return ::setsockopt(fd, SOL_SOCKET, option, &f, sizeof f) == 0;
}

int TFriendsLane::Bind(uint32_t address, uint16_t port) {
    Close();
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(port);
    at.sin_addr.s_addr = address;
    socklen_t size = sizeof at;
    int others = reusableSocket();
    if (others < 0 || ::bind(others, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0 ||
        ::getsockname(others, reinterpret_cast<sockaddr*>(&at), &size) != 0) {
        closeKeepingErrno(others);
        return -1;
    }
    // Until friends are steered: every datagram to the others' socket, none kept by the friends'.
    const int one = 1, room = kRoomBytes;
    fd_ = reusableSocket();
    if (fd_ < 0 || !attach(others, SO_ATTACH_REUSEPORT_CBPF, SourceProgram({}, kFriends, kOthers)) ||
        !attach(fd_, SO_ATTACH_FILTER, SourceProgram({}, kKeep, 0)) ||
        ::setsockopt(fd_, IPPROTO_IP, IP_PKTINFO, &one, sizeof one) != 0 ||
        ::bind(fd_, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0) {
        closeKeepingErrno(fd_);
        ::setsockopt(others, SOL_SOCKET, SO_DETACH_REUSEPORT_BPF, &kNone, sizeof kNone);
        return others;
    }
    if (::setsockopt(fd_, SOL_SOCKET, SO_RCVBUFFORCE, &room, sizeof room) != 0)
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
    others_ = others;
    steered_.clear();
    return others;
}

// Widened first, then narrowed, so that no datagram finds both sockets closed to it while the
// programs change: the friends' socket keeps the old friends and the new, the group steers the
// new, the others' socket refuses the new, and the friends' socket keeps the new only.
bool TFriendsLane::Steer(const TFriendAddresses::List& friends) {
    if (fd_ < 0) {
        errno = EBADF;
        return false;
    }
    std::vector<uint32_t> both(steered_);
    both.insert(both.end(), friends.begin(), friends.end());
    if (!attach(fd_, SO_ATTACH_FILTER, SourceProgram(both, kKeep, 0)) ||
        !attach(others_, SO_ATTACH_REUSEPORT_CBPF, SourceProgram(friends, kFriends, kOthers)))
        return false;
    if (friends.empty() ? ::setsockopt(others_, SOL_SOCKET, SO_DETACH_FILTER, &kNone, sizeof kNone) != 0 &&
                              errno != ENOENT
                        : !attach(others_, SO_ATTACH_FILTER, SourceProgram(friends, 0, kKeep)))
        return false;
    if (!attach(fd_, SO_ATTACH_FILTER, SourceProgram(friends, kKeep, 0)))
        return false;
    steered_ = friends;
    return true;
}

void TFriendsLane::Close() {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = others_ = -1; // the others' socket is its owner's to close
    steered_.clear();
}

TPresenceSocket::TPresenceSocket(QObject* parent)
    : QObject(parent), server_(new QUdpSocket(this)), client_(new QUdpSocket(this)) {}

TPresenceSocket::~TPresenceSocket() {
    stopReader();
}

QStringList TPresenceSocket::Bind(const NetConfig& ports) {
    QStringList failed;
    bool v4 = false;
    const quint32 at = ports.bindAddress.toIPv4Address(&v4);
    int others = server_->state() == QAbstractSocket::UnconnectedState && v4
                     ? lane_.Bind(htonl(at), ports.presencePort)
                     : -1;
    if (others >= 0 && !server_->setSocketDescriptor(others, QAbstractSocket::BoundState)) {
        ::close(others);
        lane_.Close();
        others = -1;
    }
    if (others >= 0 && lane_.Fd() < 0)
        qCInfo(lcNet).noquote() << "no presence socket of the friends' own, they share the other:"
                                << std::strerror(errno);
    if (server_->state() != QAbstractSocket::BoundState &&
        !server_->bind(ports.bindAddress, ports.presencePort,
                       QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint))
        failed
            << QStringLiteral("无法绑定 UDP 端口 %1: %2").arg(ports.presencePort).arg(server_->errorString());
    if (!client_->bind(QHostAddress(QHostAddress::AnyIPv4), 0))
        failed << QStringLiteral("无法绑定 UDP 套接字: %1").arg(client_->errorString());
    for (const QString& f : failed)
        qCInfo(lcNet).noquote() << f;
    if (server_->state() == QAbstractSocket::BoundState && !thread_.joinable()) {
        // Room in the kernel for a burst while the reader is off the processor: as much of
        // kKernelRoomBytes as the system gives (all of it only to a privileged run).
        const int fd = int(server_->socketDescriptor()), room = kKernelRoomBytes;
        if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &room, sizeof room) != 0)
            ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
        reader_ = std::make_unique<TPresenceReader>(waiting_, m_, friends, kSlots);
        friendsReader_ = std::make_unique<TPresenceReader>(waiting_, m_, friends, 1, true);
        head_ = tail_ = 0;
        steeredVersion_ = UINT64_MAX;
        refreshOwn();
        stopFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (stopFd_ < 0)
            qCWarning(lcNet).noquote() << "no eventfd, the presence reader looks for its end every"
                                       << kStopLookMs << "ms:" << std::strerror(errno);
        stopping_ = false;
        thread_ = std::thread([this, fd] { read(fd); });
        screenThread_ = std::thread([this] { screen(); });
    }
    return failed;
}

void TPresenceSocket::stopReader() {
    if (thread_.joinable()) {
        stopping_ = true;
        const uint64_t one = 1;
        if (stopFd_ >= 0 && ::write(stopFd_, &one, sizeof one) != sizeof one)
            qCWarning(lcNet).noquote() << "presence reader not woken to stop:" << std::strerror(errno);
        { std::lock_guard lock(ringM_); }
        filled_.cv.notify_all();
        freed_.cv.notify_all();
        thread_.join();
        screenThread_.join();
    }
    if (stopFd_ >= 0) {
        ::close(stopFd_);
        stopFd_ = -1;
    }
}

void TPresenceSocket::Close() {
    stopReader();
    lane_.Close();
    server_->close();
    client_->close();
}

bool TPresenceSocket::Broadcast(const NetConfig& ports, const std::string& kind, const std::string& nickname,
                                const std::string& ip, const std::string& mid) {
    const QByteArray bytes = QByteArray::fromStdString(BuildPresenceDatagram(kind, nickname, ip, mid));
    if (client_->writeDatagram(bytes, ports.broadcast, ports.presencePort) == bytes.size())
        return true;
    qCInfo(lcNet).noquote() << "presence broadcast not sent:" << client_->errorString();
    return false;
}

std::optional<PresenceDatagram> TPresenceSocket::Parse(const QByteArray& bytes, const QHostAddress& from,
                                                       const std::string& ownIp) {
    bool v4 = false;
    const quint32 a = from.toIPv4Address(&v4);
    const std::string source = v4 ? QHostAddress(a).toString().toStdString() : std::string();
    return ParsePresenceDatagram(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())),
                                 source, ownIp);
}

size_t TPresenceSocket::Waiting() const {
    std::lock_guard lock(m_);
    return waiting_.Size() + (reader_ ? reader_->InHand() + friendsReader_->InHand() : 0);
}

uint64_t TPresenceSocket::Dropped() const {
    std::lock_guard lock(m_);
    return waiting_.Dropped();
}

uint64_t TPresenceSocket::Taken() const {
    return reader_ ? reader_->Taken() + friendsReader_->Taken() : 0;
}

uint64_t TPresenceSocket::KernelDropped() const {
    return server_->state() == QAbstractSocket::BoundState ? systemDropped(int(server_->socketDescriptor()))
                                                           : 0;
}

// The socket's drop count, less the friends' broadcasts that its filter refused (each came on the
// friends' socket, which counts them as it reads them).
uint64_t TPresenceSocket::systemDropped(int fd) const {
    uint32_t info[SK_MEMINFO_VARS] = {};
    socklen_t size = sizeof info;
    if (::getsockopt(fd, SOL_SOCKET, SO_MEMINFO, info, &size) != 0)
        return 0;
    const uint64_t refused = friendsReader_ && lane_.Fd() >= 0 ? friendsReader_->Broadcasts() : 0;
    return info[SK_MEMINFO_DROPS] > refused ? info[SK_MEMINFO_DROPS] - refused : 0;
}

// On the GUI thread: the reader told the own address as it is now.
std::string TPresenceSocket::refreshOwn() {
    std::string own = ownAddress ? ownAddress() : std::string();
    if (reader_)
        for (TPresenceReader* r : {reader_.get(), friendsReader_.get()})
            r->SetOwn(DottedIPv4Address(own));
    return own;
}

// At most once every kDropsLog, what was dropped since the last line: from the full queue, and by
// the system for want of room in the socket's buffer (a reader that fell behind).
void TPresenceSocket::noteDrops(int fd, uint64_t queueDropped, Drops& logged) {
    const uint64_t system = std::max(logged.system, systemDropped(fd));
    if (queueDropped != logged.queue)
        qCInfo(lcNet) << "presence queue full:" << queueDropped - logged.queue << "datagrams dropped,"
                      << queueDropped << "so far";
    if (system != logged.system)
        qCInfo(lcNet) << "presence socket full:" << system - logged.system
                      << "datagrams dropped by the system," << system << "so far";
    logged = {queueDropped, system};
}

// The reader: every datagram taken off the socket as it comes, screened, and queued.
void TPresenceSocket::read(int fd) {
    using Clock = std::chrono::steady_clock;
    Drops logged;
    auto loggedAt = Clock::now();
    while (!stopping_) {
        // The stop's eventfd second: without it, the friends' socket takes its place.
        pollfd fds[3] = {{fd, POLLIN, 0}, {stopFd_, POLLIN, 0}, {lane_.Fd(), POLLIN, 0}};
        pollfd* const friendsFd = stopFd_ >= 0 ? &fds[2] : &fds[1];
        *friendsFd = {lane_.Fd(), POLLIN, 0};
        const nfds_t count = nfds_t(1 + (stopFd_ >= 0) + (lane_.Fd() >= 0));
        if (::poll(fds, count, stopFd_ >= 0 ? -1 : kStopLookMs) < 0) {
            if (errno == EINTR)
                continue;
            qCWarning(lcNet).noquote() << "presence reader stopped:" << std::strerror(errno);
            return;
        }
        if (stopping_ || (stopFd_ >= 0 && fds[1].revents != 0))
            return;
        if ((fds[0].revents & (POLLERR | POLLNVAL)) != 0 && (fds[0].revents & POLLIN) == 0) {
            qCWarning(lcNet) << "presence reader stopped: the socket failed";
            return;
        }
        // Everything the sockets hold, a batch at a time; the friends' between the others' batches.
        while (!stopping_) {
            readFriends();
            const uint32_t head = head_.load(std::memory_order_relaxed);
            if (!freeSlot(head))
                return;
            const int read = reader_->Take(fd, head % kSlots);
            if (read <= 0) {
                if (read < 0)
                    qCInfo(lcNet).noquote() << "presence datagram not read:" << std::strerror(errno);
                break;
            }
            head_.store(head + 1);
            wake(filled_);
            if (const auto now = Clock::now(); now - loggedAt >= kDropsLog) {
                loggedAt = now;
                noteDrops(fd, Dropped(), logged);
            }
            // The socket is empty for now. During a flood more comes within microseconds: a short
            // pause lets a batch's worth gather, where waking for each datagram would cost the
            // reader and the senders more than reading it.
            if (read < int(TPresenceReader::kBatch))
                std::this_thread::sleep_for(kGather);
        }
    }
}

// One side's wait for the other: it spins a while, then sleeps until woken; false: stopping.
template <class Ready>
static bool await(std::mutex& m, TPresenceSocket::Waker& w, const std::atomic<bool>& stopping, Ready ready) {
    for (int spins = 0; spins < kSpinsBeforeSleep; ++spins) {
        if (ready())
            return !stopping;
        cpuRelax();
    }
    std::unique_lock lock(m);
    w.sleeps = true;
    w.cv.wait(lock, [&] { return ready() || stopping; });
    w.sleeps = false;
    return !stopping;
}

// The other side told that a slot changed hands, when it sleeps.
void TPresenceSocket::wake(Waker& w) {
    if (w.sleeps.load()) {
        std::lock_guard lock(ringM_);
        w.cv.notify_one();
    }
}

// The reader's wait for a free slot, while the screening thread is behind; false: stopping.
bool TPresenceSocket::freeSlot(uint32_t head) {
    return await(ringM_, freed_, stopping_, [&] { return head - tail_.load() < kSlots; });
}

// The screening thread's wait for a filled slot; false: stopping.
bool TPresenceSocket::filledSlot(uint32_t tail) {
    return await(ringM_, filled_, stopping_, [&] { return head_.load() != tail; });
}

// The screening thread: each batch the reader took, in the order taken, screened and queued.
void TPresenceSocket::screen() {
    for (uint32_t tail = 0; filledSlot(tail); ++tail) {
        const TPresenceReader::Batch b = reader_->Queue(tail % kSlots);
        tail_.store(tail + 1);
        wake(freed_);
        if (b.waiting > 0 && !turnScheduled_.exchange(true))
            QMetaObject::invokeMethod(this, &TPresenceSocket::handleTurn, Qt::QueuedConnection);
    }
}

// On the reader thread: the friends' socket emptied, once the kernel steers there the
// friends as they are now.
void TPresenceSocket::readFriends() {
    if (lane_.Fd() < 0)
        return;
    if (friends && friends->Version() != steeredVersion_) {
        steeredVersion_ = friends->Version();
        if (!lane_.Steer(*friends->Snapshot()))
            qCInfo(lcNet).noquote() << "the friends' presence socket not told the friends:"
                                    << std::strerror(errno);
    }
    while (!stopping_) {
        const TPresenceReader::Batch b = friendsReader_->Read(lane_.Fd());
        if (b.read > 0 && b.waiting > 0 && !turnScheduled_.exchange(true))
            QMetaObject::invokeMethod(this, &TPresenceSocket::handleTurn, Qt::QueuedConnection);
        if (b.read < int(TPresenceReader::kBatch))
            return;
    }
}

// From the GUI thread: one turn of its loop asked for, unless one is asked already.
void TPresenceSocket::scheduleTurn() {
    if (Waiting() == 0 || turnScheduled_.exchange(true))
        return;
    QMetaObject::invokeMethod(this, &TPresenceSocket::handleTurn, Qt::QueuedConnection);
}

// A bounded number per turn, taken out under one lock, so the windows, the tray and a termination
// stay responsive during a flood.
void TPresenceSocket::handleTurn() {
    const std::string own = refreshOwn();
    TPresenceQueue::Entry turn[kDatagramsPerTurn];
    int count = 0;
    {
        std::lock_guard lock(m_);
        while (count < kDatagramsPerTurn && waiting_.Pop(turn[count]))
            ++count;
    }
    for (int i = 0; i < count; ++i) {
        const std::string from = DottedAddress(turn[i].from);
        const std::optional<PresenceDatagram> d = ParsePresenceDatagram(turn[i].Bytes(), from, own);
        if (!d)
            continue;
        try {
            emit received(*d);
        } catch (const std::exception& e) {
            qCInfo(lcNet) << "presence datagram from" << from.c_str() << "not handled:" << e.what();
        }
    }
    // A full turn: more wait, a flood perhaps. The next turn comes a moment later, so that a flood
    // takes a bounded part of the GUI thread's time (and leaves the processor to the reader).
    if (count == kDatagramsPerTurn) {
        QTimer::singleShot(kTurnPause, this, &TPresenceSocket::handleTurn);
        return;
    }
    // Only now may the reader ask for the next turn: it comes after what this turn queued.
    turnScheduled_ = false;
    scheduleTurn();
}
