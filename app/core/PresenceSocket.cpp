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

// A reader waiting for the other's turn on the socket spins about this many times (a few hundred
// microseconds, longer than a batch takes), then sleeps until the turn is given back.
constexpr int kSpinsBeforeSleep = 20000;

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

TPresenceReader::TPresenceReader(TPresenceQueue& queue, std::mutex& m,
                                 std::shared_ptr<const TFriendAddresses> friends, Turns* turns)
    : queue_(queue), m_(m), turns_(turns), friends_(std::move(friends)),
      listed_([this](uint32_t address) { return isFriend(address); }),
      buffers_(new char[kBufferStride * kBatch]) {
    for (unsigned i = 0; i < kBatch; ++i) {
        iovs_[i] = {buffers_.get() + i * kBufferStride, kMaxDatagramBytes};
        msgs_[i] = {};
        msgs_[i].msg_hdr.msg_iov = &iovs_[i];
        msgs_[i].msg_hdr.msg_iovlen = 1;
        msgs_[i].msg_hdr.msg_name = &froms_[i];
    }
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
    inHand_ = 1; // from before the read: a datagram is never out of the socket and out of the count
    for (unsigned i = 0; i < kBatch; ++i)
        msgs_[i].msg_hdr.msg_namelen = sizeof froms_[i];
    Batch b;
    uint64_t turn = 0;
    if (turns_) {
        for (int spins = 0; turns_->reading.exchange(true, std::memory_order_acquire);)
            if (spins++ < kSpinsBeforeSleep)
                cpuRelax();
            else
                turns_->reading.wait(true); // the other reader is off the processor: sleep
        b.read = ::recvmmsg(fd, msgs_, kBatch, MSG_DONTWAIT, nullptr);
        if (b.read > 0)
            turn = turns_->next++;
        turns_->reading.store(false, std::memory_order_release);
        turns_->reading.notify_one();
    } else {
        b.read = ::recvmmsg(fd, msgs_, kBatch, MSG_DONTWAIT, nullptr);
    }
    if (b.read <= 0) {
        const int error = errno;
        inHand_ = 0;
        if (b.read < 0 && (error == EAGAIN || error == EWOULDBLOCK || error == EINTR))
            b.read = 0;
        errno = error;
        return b;
    }
    inHand_ = size_t(b.read);
    taken_.fetch_add(uint64_t(b.read), std::memory_order_relaxed);
    refreshFriends();
    const uint64_t own = own_.load(std::memory_order_relaxed);
    const std::optional<uint32_t> ownAddress =
        own & kOwnKnown ? std::optional<uint32_t>(uint32_t(own)) : std::nullopt;
    unsigned kept = 0;
    for (int i = 0; i < b.read; ++i) {
        const msghdr& h = msgs_[i].msg_hdr;
        if ((h.msg_flags & MSG_TRUNC) != 0 || froms_[i].sin_family != AF_INET)
            continue;
        char* bytes = static_cast<char*>(iovs_[i].iov_base);
        const std::string_view got(bytes, msgs_[i].msg_len);
        const uint32_t from = froms_[i].sin_addr.s_addr;
        const auto fields = ScreenPresenceDatagram(got, from, ownAddress);
        if (!fields)
            continue;
        keptFrom_[kept] = from;
        kept_[kept++] = got.size() <= TPresenceQueue::kEntryBytes ? got : shortened(bytes, *fields);
    }
    // After the batch taken before this one.
    if (turns_)
        for (uint64_t queued = turns_->queued.load(); queued != turn; queued = turns_->queued.load())
            turns_->queued.wait(queued);
    {
        std::lock_guard lock(m_);
        for (unsigned i = 0; i < kept; ++i)
            queue_.Push(keptFrom_[i], kept_[i], listed_);
        b.waiting = queue_.Size();
        b.dropped = queue_.Dropped();
        inHand_ = 0;
    }
    if (turns_) {
        turns_->queued.store(turn + 1);
        turns_->queued.notify_all();
    }
    return b;
}

TPresenceSocket::TPresenceSocket(QObject* parent)
    : QObject(parent), server_(new QUdpSocket(this)), client_(new QUdpSocket(this)) {}

TPresenceSocket::~TPresenceSocket() {
    stopReader();
}

QStringList TPresenceSocket::Bind(const NetConfig& ports) {
    QStringList failed;
    if (!server_->bind(ports.bindAddress, ports.presencePort,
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
        reader_ = std::make_unique<TPresenceReader>(waiting_, m_, friends, &turns_);
        second_ = std::make_unique<TPresenceReader>(waiting_, m_, friends, &turns_);
        refreshOwn();
        stopFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (stopFd_ < 0)
            qCWarning(lcNet).noquote() << "no eventfd, the presence reader looks for its end every"
                                       << kStopLookMs << "ms:" << std::strerror(errno);
        stopping_ = false;
        flood_ = false;
        thread_ = std::thread([this, fd] { read(fd); });
        secondThread_ = std::thread([this, fd] { readDuringFloods(fd); });
    }
    return failed;
}

void TPresenceSocket::stopReader() {
    if (thread_.joinable()) {
        stopping_ = true;
        const uint64_t one = 1;
        if (stopFd_ >= 0 && ::write(stopFd_, &one, sizeof one) != sizeof one)
            qCWarning(lcNet).noquote() << "presence reader not woken to stop:" << std::strerror(errno);
        {
            std::lock_guard lock(floodM_);
            flood_ = true;
        }
        floodCv_.notify_all();
        thread_.join();
        if (secondThread_.joinable())
            secondThread_.join();
    }
    if (stopFd_ >= 0) {
        ::close(stopFd_);
        stopFd_ = -1;
    }
}

void TPresenceSocket::Close() {
    stopReader();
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
    return waiting_.Size() + (reader_ ? reader_->InHand() + second_->InHand() : 0);
}

uint64_t TPresenceSocket::Dropped() const {
    std::lock_guard lock(m_);
    return waiting_.Dropped();
}

uint64_t TPresenceSocket::Taken() const {
    return reader_ ? reader_->Taken() + second_->Taken() : 0;
}

uint64_t TPresenceSocket::KernelDropped() const {
    uint32_t info[SK_MEMINFO_VARS] = {};
    socklen_t size = sizeof info;
    if (server_->state() != QAbstractSocket::BoundState ||
        ::getsockopt(int(server_->socketDescriptor()), SOL_SOCKET, SO_MEMINFO, info, &size) != 0)
        return 0;
    return info[SK_MEMINFO_DROPS];
}

// On the GUI thread: the reader told the own address as it is now.
std::string TPresenceSocket::refreshOwn() {
    std::string own = ownAddress ? ownAddress() : std::string();
    if (reader_) {
        reader_->SetOwn(DottedIPv4Address(own));
        second_->SetOwn(DottedIPv4Address(own));
    }
    return own;
}

// At most once every kDropsLog, what was dropped since the last line: from the full queue, and by
// the system for want of room in the socket's buffer (a reader that fell behind).
void TPresenceSocket::noteDrops(int fd, uint64_t queueDropped, Drops& logged) {
    uint32_t info[SK_MEMINFO_VARS] = {};
    socklen_t size = sizeof info;
    const uint64_t system =
        ::getsockopt(fd, SOL_SOCKET, SO_MEMINFO, info, &size) == 0 ? info[SK_MEMINFO_DROPS] : 0;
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
        pollfd fds[2] = {{fd, POLLIN, 0}, {stopFd_, POLLIN, 0}};
        if (::poll(fds, stopFd_ >= 0 ? 2 : 1, stopFd_ >= 0 ? -1 : kStopLookMs) < 0) {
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
        // Everything the socket holds, a batch at a time.
        while (!stopping_) {
            const TPresenceReader::Batch b = reader_->Read(fd);
            if (b.read <= 0) {
                if (b.read < 0)
                    qCInfo(lcNet).noquote() << "presence datagram not read:" << std::strerror(errno);
                break;
            }
            if (b.waiting > 0 && !turnScheduled_.exchange(true))
                QMetaObject::invokeMethod(this, &TPresenceSocket::handleTurn, Qt::QueuedConnection);
            // A full batch: a flood perhaps, and the second reader takes turns with this one.
            if (b.read == int(TPresenceReader::kBatch) && !flood_.load(std::memory_order_relaxed)) {
                {
                    std::lock_guard lock(floodM_);
                    flood_ = true;
                }
                floodCv_.notify_one();
            }
            if (const auto now = Clock::now(); now - loggedAt >= kDropsLog) {
                loggedAt = now;
                noteDrops(fd, b.dropped, logged);
            }
            // The socket is empty for now. During a flood more comes within microseconds: a short
            // pause lets a batch's worth gather, where waking for each datagram would cost the
            // reader and the senders more than reading it.
            if (b.read < int(TPresenceReader::kBatch))
                std::this_thread::sleep_for(kGather);
        }
    }
}

// The second reader: woken by the first at a full batch, it reads until the socket holds less than
// a batch, then sleeps again.
void TPresenceSocket::readDuringFloods(int fd) {
    while (true) {
        {
            std::unique_lock lock(floodM_);
            floodCv_.wait(lock, [this] { return flood_.load(); });
        }
        while (!stopping_) {
            const TPresenceReader::Batch b = second_->Read(fd);
            if (b.read > 0 && b.waiting > 0 && !turnScheduled_.exchange(true))
                QMetaObject::invokeMethod(this, &TPresenceSocket::handleTurn, Qt::QueuedConnection);
            if (b.read < int(TPresenceReader::kBatch))
                break;
        }
        if (stopping_)
            return;
        flood_ = false;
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
