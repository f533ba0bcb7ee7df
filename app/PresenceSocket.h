// The presence sockets: the server that hears every host's announcements and the client that
// broadcasts ours. Every datagram that reaches the server is read at once; the parsed ones wait in a
// bounded queue shared among their addresses (TPresenceQueue) and are handed out a few per turn of
// the event loop, so a flood never starves the windows, never leaves the socket unread and never
// keeps another host's datagram from its turn.
#pragma once

#include "AppServices.h"
#include "Presence.h"
#include "PresenceQueue.h"

#include <QObject>

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <unordered_set>

class QByteArray;
class QHostAddress;
class QUdpSocket;

class TPresenceSocket : public QObject {
    Q_OBJECT
  public:
    // Parsed datagrams that wait to be handled; past it one is dropped for each that comes (and
    // logged): the oldest of the address that holds the most, those of friends' addresses last.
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
    size_t Waiting() const { return waiting_.Size(); }
    // Datagrams dropped from the full queue so far.
    uint64_t Dropped() const { return waiting_.Dropped(); }

    // The address that datagrams about ourselves carry (they are refused).
    std::function<std::string()> ownAddress;
    // The addresses of the friend rows (asked at most once per batch of datagrams read, when the
    // queue needs to know).
    std::function<std::unordered_set<std::string>()> listedAddresses;

  signals:
    // One parsed datagram, on the GUI thread, at most kDatagramsPerTurn each turn.
    void received(const PresenceDatagram& datagram);

  private:
    void readAll();
    void handleTurn();
    void scheduleTurn();

    QUdpSocket* server_;
    QUdpSocket* client_;
    TPresenceQueue waiting_{kMaxWaitingDatagrams};
    QByteArray buffer_; // one datagram as read
    bool turnScheduled_ = false;
};
