// The presence sockets: the server that hears every host's announcements and the client that
// broadcasts ours. A reader thread of the server's own takes every datagram off the socket as soon as
// it comes, so a flood finds no full kernel buffer while the windows are busy; the parsed ones wait
// in a bounded queue shared among their addresses (TPresenceQueue) and are handed out a few per turn
// of the event loop, so a flood never starves the windows and never keeps another host's datagram
// from its turn.
#pragma once

#include "AppServices.h"
#include "Presence.h"
#include "PresenceQueue.h"

#include <QObject>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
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
    // The largest datagram read whole; longer ones are dropped.
    static constexpr qint64 kMaxDatagramBytes = 65536;
    // The kernel's receive buffer asked for.
    static constexpr int kKernelRoomBytes = 4 << 20;
    // Datagrams the reader takes off the socket at once.
    static constexpr unsigned kReadBatch = 16;
    // How old the reader's copy of the own address and the friends' addresses may grow.
    static constexpr std::chrono::milliseconds kAddressesRefresh{100};

    explicit TPresenceSocket(QObject* parent = nullptr);
    ~TPresenceSocket() override;

    QUdpSocket* server() const { return server_; }
    QUdpSocket* client() const { return client_; }

    // Binds the server to the presence port and the client to any port, and starts the reader; the
    // text of each endpoint that could not be bound (the other one still starts).
    QStringList Bind(const NetConfig& ports);
    // The reader stopped, then both sockets closed.
    void Close();
    // The own announcement of kind ("on"/"off") to the broadcast address; false when it was not sent.
    bool Broadcast(const NetConfig& ports, const std::string& kind, const std::string& nickname,
                   const std::string& ip, const std::string& mid);

    // One datagram from `from`, received by the host whose address is ownIp.
    static std::optional<PresenceDatagram> Parse(const QByteArray& bytes, const QHostAddress& from,
                                                 const std::string& ownIp);

    // Parsed datagrams waiting to be handled (those the reader is putting in the queue too).
    size_t Waiting() const;
    // Datagrams dropped from the full queue so far.
    uint64_t Dropped() const;

    // The address that datagrams about ourselves carry (they are refused). Asked on the GUI thread.
    std::function<std::string()> ownAddress;
    // The addresses of the friend rows. Asked on the GUI thread, at most every kAddressesRefresh
    // while datagrams come.
    std::function<std::unordered_set<std::string>()> listedAddresses;

  signals:
    // One parsed datagram, on the GUI thread, at most kDatagramsPerTurn each turn.
    void received(const PresenceDatagram& datagram);

  private:
    struct Addresses {
        std::string own;
        std::unordered_set<std::string> listed;
    };

    void read(int fd);
    void stopReader();
    void refreshAddresses(bool now);
    void handleTurn();
    void scheduleTurn();

    QUdpSocket* server_;
    QUdpSocket* client_;
    mutable std::mutex m_; // the queue, the addresses and inFlight_
    TPresenceQueue waiting_{kMaxWaitingDatagrams};
    std::shared_ptr<const Addresses> addresses_ = std::make_shared<Addresses>();
    std::chrono::steady_clock::time_point addressesAt_{};
    size_t inFlight_ = 0; // read, not yet in the queue
    std::atomic<bool> turnScheduled_{false};
    int stopFd_ = -1; // wakes the reader to stop; without it, the reader looks every kStopLookMs
    static constexpr int kStopLookMs = 200;
    std::atomic<bool> stopping_{false};
    std::thread reader_;
};
