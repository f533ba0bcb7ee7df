/*
 * Runs the presence sockets: Bind binds the server and the client, enlarges the server's kernel
 * buffer and starts a reader thread that waits in poll on the server descriptor and an eventfd.
 * The reader drains the socket in recvmmsg batches and parses each datagram against its shared
 * copy of the own and friends' addresses. It pushes the results into waiting_ under m_ and asks
 * for a queued call of handleTurn, which hands a bounded number per turn to received on the GUI
 * thread and then asks again. m_ guards the queue, the address copy, its age and inFlight_;
 * stopReader must finish before the sockets close.
 */
#include "PresenceSocket.h"
#include "TimedSocket.h"

#include <QNetworkDatagram>
#include <QUdpSocket>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

TPresenceSocket::TPresenceSocket(QObject* parent)
    : QObject(parent), server_(new QUdpSocket(this)), client_(new QUdpSocket(this)) {}

TPresenceSocket::~TPresenceSocket() {
    // The reader thread uses this object and the server's descriptor, so it is joined before any
    // member goes away.
    stopReader();
}

QStringList TPresenceSocket::Bind(const NetConfig& ports) {
    QStringList failed;
    // Either failure only adds a line; the other socket is still bound and the reader still starts
    // if the server is bound.
    if (!server_->bind(ports.bindAddress, ports.presencePort,
                       QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint))
        failed
            << QStringLiteral("无法绑定 UDP 端口 %1: %2").arg(ports.presencePort).arg(server_->errorString());
    if (!client_->bind(QHostAddress(QHostAddress::AnyIPv4), 0))
        failed << QStringLiteral("无法绑定 UDP 套接字: %1").arg(client_->errorString());
    for (const QString& f : failed)
        qCInfo(lcNet).noquote() << f;
    // Starting only when no reader runs keeps a repeated Bind from starting a second thread on the
    // same descriptor.
    if (server_->state() == QAbstractSocket::BoundState && !reader_.joinable()) {
        // Room in the kernel for a burst while the reader is off the processor: as much of
        // kKernelRoomBytes as the system gives (all of it only to a privileged run).
        const int fd = int(server_->socketDescriptor()), room = kKernelRoomBytes;
        // On Linux, SO_RCVBUFFORCE needs a privilege; without it the plain SO_RCVBUF request is
        // used, which the kernel caps at its own maximum.
        if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &room, sizeof room) != 0)
            ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
        // Fills the address copy before the thread starts, so the first batch is already checked
        // against the own address.
        refreshAddresses(true);
        stopFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (stopFd_ < 0)
            qCWarning(lcNet).noquote() << "no eventfd, the presence reader looks for its end every"
                                       << kStopLookMs << "ms:" << std::strerror(errno);
        // Reset so that a Bind after Close can start a new reader.
        stopping_ = false;
        reader_ = std::thread([this, fd] { read(fd); });
    }
    return failed;
}

void TPresenceSocket::stopReader() {
    if (reader_.joinable()) {
        // Set before the wake-up, so the reader sees it whether it returns from poll through the
        // eventfd or through its timeout.
        stopping_ = true;
        const uint64_t one = 1;
        // One write makes the eventfd readable and ends the reader's poll at once; if it fails,
        // the join still ends once the reader's own poll returns and sees stopping_.
        if (stopFd_ >= 0 && ::write(stopFd_, &one, sizeof one) != sizeof one)
            qCWarning(lcNet).noquote() << "presence reader not woken to stop:" << std::strerror(errno);
        reader_.join();
    }
    // Closed only after the join, so the reader never polls a closed eventfd.
    if (stopFd_ >= 0) {
        ::close(stopFd_);
        stopFd_ = -1;
    }
}

void TPresenceSocket::Close() {
    // The reader goes first because it reads the server's descriptor, which closing releases.
    stopReader();
    server_->close();
    client_->close();
}

bool TPresenceSocket::Broadcast(const NetConfig& ports, const std::string& kind, const std::string& nickname,
                                const std::string& ip, const std::string& mid) {
    const QByteArray bytes = QByteArray::fromStdString(BuildPresenceDatagram(kind, nickname, ip, mid));
    // A short write counts as a failure, like -1.
    if (client_->writeDatagram(bytes, ports.broadcast, ports.presencePort) == bytes.size())
        return true;
    qCInfo(lcNet).noquote() << "presence broadcast not sent:" << client_->errorString();
    return false;
}

std::optional<PresenceDatagram> TPresenceSocket::Parse(const QByteArray& bytes, const QHostAddress& from,
                                                       const std::string& ownIp) {
    bool v4 = false;
    // An IPv4-mapped IPv6 sender still yields its IPv4 address; any other sender gives an empty
    // source, which ParsePresenceDatagram cannot match as a dotted address.
    const quint32 a = from.toIPv4Address(&v4);
    const std::string source = v4 ? QHostAddress(a).toString().toStdString() : std::string();
    return ParsePresenceDatagram(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())),
                                 source, ownIp);
}

size_t TPresenceSocket::Waiting() const {
    std::lock_guard lock(m_);
    // inFlight_ covers a batch the reader has taken but not yet queued, so a caller does not see
    // zero while datagrams are on their way.
    return waiting_.Size() + inFlight_;
}

uint64_t TPresenceSocket::Dropped() const {
    std::lock_guard lock(m_);
    return waiting_.Dropped();
}

// On the GUI thread: the reader's copy of the addresses, when it is older than kAddressesRefresh.
void TPresenceSocket::refreshAddresses(bool now) {
    const auto at = std::chrono::steady_clock::now();
    {
        std::lock_guard lock(m_);
        // Only the age check runs under m_; the two callbacks below run without it, so the reader
        // is never held up while they work.
        if (!now && at - addressesAt_ < kAddressesRefresh)
            return;
    }
    auto fresh = std::make_shared<Addresses>();
    fresh->own = ownAddress ? ownAddress() : std::string();
    if (listedAddresses)
        fresh->listed = listedAddresses();
    std::lock_guard lock(m_);
    // The reader keeps its own shared pointer for a whole batch, so the previous copy lives until
    // that batch ends.
    addresses_ = std::move(fresh);
    addressesAt_ = at;
}

// The reader: every datagram taken off the socket as it comes, parsed, and queued.
void TPresenceSocket::read(int fd) {
    // One kMaxDatagramBytes slot per batch entry: 16 × 65536 bytes, 1 MiB.
    std::vector<char> buffers(size_t(kMaxDatagramBytes) * kReadBatch);
    mmsghdr msgs[kReadBatch];
    iovec iovs[kReadBatch];
    sockaddr_in froms[kReadBatch];
    std::vector<PresenceDatagram> parsed;
    uint64_t loggedDrops = 0;
    while (!stopping_) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {stopFd_, POLLIN, 0}};
        // With an eventfd, poll waits without end; without one, only the socket is watched, and
        // poll returns every kStopLookMs so stopping_ is looked at.
        if (::poll(fds, stopFd_ >= 0 ? 2 : 1, stopFd_ >= 0 ? -1 : kStopLookMs) < 0) {
            if (errno == EINTR)
                continue;
            qCWarning(lcNet).noquote() << "presence reader stopped:" << std::strerror(errno);
            return;
        }
        if (stopping_ || (stopFd_ >= 0 && fds[1].revents != 0))
            return;
        // An error with data still pending is read first; only an error without data ends the
        // reader.
        if ((fds[0].revents & (POLLERR | POLLNVAL)) != 0 && (fds[0].revents & POLLIN) == 0) {
            qCWarning(lcNet) << "presence reader stopped: the socket failed";
            return;
        }
        // Everything the socket holds, a batch at a time.
        while (!stopping_) {
            // The headers are rebuilt for every batch because recvmmsg writes msg_namelen,
            // msg_flags and msg_len back into them.
            for (unsigned i = 0; i < kReadBatch; ++i) {
                iovs[i] = {buffers.data() + size_t(i) * size_t(kMaxDatagramBytes), size_t(kMaxDatagramBytes)};
                msgs[i] = {};
                msgs[i].msg_hdr.msg_iov = &iovs[i];
                msgs[i].msg_hdr.msg_iovlen = 1;
                msgs[i].msg_hdr.msg_name = &froms[i];
                msgs[i].msg_hdr.msg_namelen = sizeof froms[i];
            }
            // MSG_DONTWAIT makes a drained socket end this inner loop with EAGAIN and go back to
            // poll.
            const int got = ::recvmmsg(fd, msgs, kReadBatch, MSG_DONTWAIT, nullptr);
            if (got <= 0) {
                if (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                    qCInfo(lcNet).noquote() << "presence datagram not read:" << std::strerror(errno);
                break;
            }
            std::shared_ptr<const Addresses> addresses;
            {
                std::lock_guard lock(m_);
                addresses = addresses_;
                // Counted in the same lock as the address copy, so Waiting() includes the batch
                // while it is parsed outside the lock.
                inFlight_ += size_t(got);
            }
            parsed.clear();
            for (int i = 0; i < got; ++i) {
                // A datagram cut at kMaxDatagramBytes is dropped whole instead of being parsed
                // short.
                if ((msgs[i].msg_hdr.msg_flags & MSG_TRUNC) != 0 || froms[i].sin_family != AF_INET)
                    continue;
                const std::string source = DottedAddress(froms[i].sin_addr.s_addr);
                auto d = ParsePresenceDatagram(std::string_view(buffers.data() + size_t(i) * size_t(kMaxDatagramBytes),
                                                                msgs[i].msg_len),
                                               source, addresses->own);
                if (d)
                    parsed.push_back(std::move(*d));
            }
            uint64_t dropped = 0;
            {
                std::lock_guard lock(m_);
                // The queue asks only about an address with nothing waiting, and it is answered
                // from this batch's copy.
                const auto isListed = [&](const std::string& ip) { return addresses->listed.count(ip) > 0; };
                for (PresenceDatagram& d : parsed)
                    waiting_.Push(std::move(d), isListed);
                // Lowered in the same lock as the pushes, so Waiting() never counts a datagram
                // twice or misses one.
                inFlight_ -= size_t(got);
                dropped = waiting_.Dropped();
            }
            // Logs only when the count crosses a multiple of 1024: 1000 to 1030 logs, then nothing
            // until 2048.
            if (dropped / kMaxWaitingDatagrams != loggedDrops / kMaxWaitingDatagrams) {
                loggedDrops = dropped;
                qCInfo(lcNet) << "presence queue full:" << dropped << "datagrams dropped so far";
            }
            scheduleTurn();
        }
    }
}

// From any thread: one turn of the GUI thread's loop asked for, unless one is asked already.
void TPresenceSocket::scheduleTurn() {
    // exchange returns the earlier value, so only the caller that turns the flag from false to
    // true posts the call.
    if (Waiting() == 0 || turnScheduled_.exchange(true))
        return;
    // The queued call runs on the object's thread in a later turn of its event loop.
    QMetaObject::invokeMethod(this, &TPresenceSocket::handleTurn, Qt::QueuedConnection);
}

// A bounded number per turn, so the windows, the tray and a termination stay responsive during a
// flood.
void TPresenceSocket::handleTurn() {
    refreshAddresses(false);
    for (int handled = 0; handled < kDatagramsPerTurn; ++handled) {
        std::optional<PresenceDatagram> next;
        {
            std::lock_guard lock(m_);
            // The pop alone holds m_; the slots run without it, so the reader can go on queueing
            // meanwhile.
            next = waiting_.Pop();
        }
        if (!next)
            break;
        const PresenceDatagram& d = *next;
        try {
            // A slot that throws ends only this datagram; the turn goes on, and the flag below is
            // still cleared.
            emit received(d);
        } catch (const std::exception& e) {
            qCInfo(lcNet) << "presence datagram from" << d.ip.c_str() << "not handled:" << e.what();
        }
    }
    // Only now may the reader ask for the next turn: it comes after what this turn queued.
    turnScheduled_ = false;
    scheduleTurn();
}
