// The presence sockets: the server that hears every host's announcements and the client that
// broadcasts ours. Every datagram that reaches the server is read at once; the parsed ones wait in a
// bounded queue and are handed out a few per turn of the event loop, so a flood never starves the
// windows and never leaves the socket unread.
#pragma once

#include "AppServices.h"
#include "Presence.h"

#include <QObject>

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>

class QByteArray;
class QHostAddress;
class QUdpSocket;

class TPresenceSocket : public QObject {
    Q_OBJECT
  public:
    // Parsed datagrams that wait to be handled; past it the oldest are dropped (and logged).
    static constexpr size_t kMaxWaitingDatagrams = 1024;
    // The largest datagram read whole; longer ones are cut (and then refused by the parser).
    static constexpr qint64 kMaxDatagramBytes = 65536;

    explicit TPresenceSocket(QObject* parent = nullptr);

    QUdpSocket* server() const { return server_; }
    QUdpSocket* client() const { return client_; }

    // Binds the server to the presence port and the client to any port; the text of each endpoint
    // that could not be bound (the other one still starts).
    QStringList Bind(const NetConfig& ports);
    // The own announcement of kind ("on"/"off") to the broadcast address; false when it was not sent.
    bool Broadcast(const NetConfig& ports, const std::string& kind, const std::string& nickname,
                   const std::string& ip, const std::string& mid);

    // One datagram from `from`, received by the host whose address is ownIp.
    static std::optional<PresenceDatagram> Parse(const QByteArray& bytes, const QHostAddress& from,
                                                 const std::string& ownIp);

    // Parsed datagrams waiting to be handled.
    size_t Waiting() const { return waiting_.size(); }
    // Datagrams dropped from the full queue so far.
    uint64_t Dropped() const { return dropped_; }

    // The address that datagrams about ourselves carry (they are refused).
    std::function<std::string()> ownAddress;

  signals:
    // One parsed datagram, on the GUI thread, at most kDatagramsPerTurn each turn.
    void received(const PresenceDatagram& datagram);

  private:
    void readAll();
    void handleTurn();
    void scheduleTurn();

    QUdpSocket* server_;
    QUdpSocket* client_;
    std::deque<PresenceDatagram> waiting_;
    uint64_t dropped_ = 0;
    bool turnScheduled_ = false;
};
