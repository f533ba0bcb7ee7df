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
        failed
            << QStringLiteral("无法绑定 UDP 端口 %1: %2").arg(ports.presencePort).arg(server_->errorString());
    if (!client_->bind(QHostAddress(QHostAddress::AnyIPv4), 0))
        failed << QStringLiteral("无法绑定 UDP 套接字: %1").arg(client_->errorString());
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
    // Bounded per call: what is left makes the socket ready again at the next turn.
    for (size_t n = 0; n < kMaxWaitingDatagrams && server_->hasPendingDatagrams(); ++n) {
        const QNetworkDatagram d = server_->receiveDatagram(kMaxDatagramBytes);
        auto parsed = d.isValid() ? Parse(d.data(), d.senderAddress(), own) : std::nullopt;
        if (!parsed)
            continue;
        if (waiting_.size() == kMaxWaitingDatagrams) {
            waiting_.pop_front();
            if (++dropped_ % kMaxWaitingDatagrams == 1)
                qCInfo(lcNet) << "presence queue full:" << dropped_ << "datagrams dropped so far";
        }
        waiting_.push_back(std::move(*parsed));
    }
    scheduleTurn();
}

void TPresenceSocket::scheduleTurn() {
    if (turnScheduled_ || waiting_.empty())
        return;
    turnScheduled_ = true;
    QMetaObject::invokeMethod(this, &TPresenceSocket::handleTurn, Qt::QueuedConnection);
}

// A bounded number per turn, so the windows, the tray and a termination stay responsive during a
// flood.
void TPresenceSocket::handleTurn() {
    turnScheduled_ = false;
    for (int handled = 0; handled < kDatagramsPerTurn && !waiting_.empty(); ++handled) {
        const PresenceDatagram d = std::move(waiting_.front());
        waiting_.pop_front();
        try {
            emit received(d);
        } catch (const std::exception& e) {
            qCInfo(lcNet) << "presence datagram from" << d.ip.c_str() << "not handled:" << e.what();
        }
    }
    scheduleTurn();
}
