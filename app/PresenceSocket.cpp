#include "PresenceSocket.h"

#include <QNetworkDatagram>
#include <QUdpSocket>

TPresenceSocket::TPresenceSocket(QObject* parent)
    : QObject(parent), server_(new QUdpSocket(this)), client_(new QUdpSocket(this)) {
    // Reading happens here and only here: the socket is drained whenever it says it has data, so its
    // read notification is never left waiting for a read that does not come.
    connect(server_, &QUdpSocket::readyRead, this, &TPresenceSocket::readAll);
}

QStringList TPresenceSocket::Bind(const NetConfig& ports) {
    QStringList failed;
    if (!server_->bind(ports.bindAddress, ports.presencePort,
                       QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint))
        failed << QStringLiteral("Could not bind UDP port %1: %2")
                      .arg(ports.presencePort)
                      .arg(server_->errorString());
    if (!client_->bind(QHostAddress(QHostAddress::AnyIPv4), 0))
        failed << QStringLiteral("Could not bind UDP socket: %1").arg(client_->errorString());
    for (const QString& f : failed)
        qCInfo(lcNet).noquote() << f;
    return failed;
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

void TPresenceSocket::readAll() {
    const std::string own = ownAddress ? ownAddress() : std::string();
    std::optional<std::unordered_set<std::string>> listed; // the friends' addresses, once needed
    const TPresenceQueue::Listed isListed = [&](const std::string& ip) {
        if (!listed)
            listed = listedAddresses ? listedAddresses() : std::unordered_set<std::string>();
        return listed->count(ip) > 0;
    };
    if (buffer_.size() != kMaxDatagramBytes)
        buffer_.resize(kMaxDatagramBytes);
    // Bounded per call: what is left makes the socket ready again at the next turn.
    for (size_t n = 0; n < kMaxWaitingDatagrams && server_->hasPendingDatagrams(); ++n) {
        QHostAddress from;
        const qint64 got = server_->readDatagram(buffer_.data(), buffer_.size(), &from);
        if (got < 0)
            break;
        auto parsed = Parse(QByteArray::fromRawData(buffer_.constData(), qsizetype(got)), from, own);
        if (!parsed)
            continue;
        const uint64_t droppedBefore = waiting_.Dropped();
        waiting_.Push(std::move(*parsed), isListed);
        if (waiting_.Dropped() != droppedBefore && waiting_.Dropped() % kMaxWaitingDatagrams == 1)
            qCInfo(lcNet) << "presence queue full:" << waiting_.Dropped() << "datagrams dropped so far";
    }
    scheduleTurn();
}

void TPresenceSocket::scheduleTurn() {
    if (turnScheduled_ || waiting_.Size() == 0)
        return;
    turnScheduled_ = true;
    QMetaObject::invokeMethod(this, &TPresenceSocket::handleTurn, Qt::QueuedConnection);
}

// A bounded number per turn, so the windows, the tray and a termination stay responsive during a
// flood.
void TPresenceSocket::handleTurn() {
    turnScheduled_ = false;
    for (int handled = 0; handled < kDatagramsPerTurn; ++handled) {
        const std::optional<PresenceDatagram> next = waiting_.Pop();
        if (!next)
            break;
        const PresenceDatagram& d = *next;
        try {
            emit received(d);
        } catch (const std::exception& e) {
            qCInfo(lcNet) << "presence datagram from" << d.ip.c_str() << "not handled:" << e.what();
        }
    }
    scheduleTurn();
}
