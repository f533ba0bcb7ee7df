// The presence sockets: the server that hears every host's announcements and the client that
// broadcasts ours. A reader thread of the server's own takes every datagram off the socket as soon as
// it comes, so a flood finds no full kernel buffer while the windows are busy; the datagrams that
// may be used wait in a bounded queue shared among their addresses (TPresenceQueue) and are handed
// out a few per turn of the event loop, so a flood never starves the windows and never keeps another
// host's datagram from its turn. The reader keeps pace with what a gigabit segment can send: it only
// takes batches off the socket, and a screening thread screens each datagram on its bytes and its
// source as a number, makes no string, and takes the queue's lock once per batch. Friends' datagrams come on
// a socket of their own (TFriendsLane), so a flood of strangers that fills the other socket's buffer in the
// kernel leaves room for them.
#pragma once

#include "AppServices.h"
#include "FriendAddresses.h"
#include "Presence.h"
#include "PresenceQueue.h"

#include <QObject>

#include <linux/filter.h>
#include <sys/socket.h>

#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

class QByteArray;
class QHostAddress;
class QUdpSocket;

// The four fields of a datagram as it came, when ParsePresenceDatagram would use it: its checks made
// on the bytes and on addresses as numbers (in network byte order, as in sin_addr.s_addr), without
// a string. own: the receiver's address, none when it has no dotted one.
struct PresenceFields {
    std::string_view kind, nickname, ip, mid;
};
std::optional<PresenceFields> ScreenPresenceDatagram(std::string_view bytes, uint32_t source,
                                                     std::optional<uint32_t> own);
// The address of a dotted IPv4 text as IsDottedIPv4 takes it, or none.
std::optional<uint32_t> DottedIPv4Address(std::string_view text);

// What the reader thread does with its socket besides waiting for it: a batch of datagrams taken
// off it at once, screened, and those that may be used queued under one lock. Taking and queuing
// may run apart, on two threads: batches are taken into slots in turn and queued in the same order.
class TPresenceReader {
  public:
    // Datagrams taken off the socket at once.
    static constexpr unsigned kBatch = 64;
    // The largest datagram read whole; longer ones are dropped.
    static constexpr size_t kMaxDatagramBytes = 65536;

    // queue is guarded by m; friends (none: no friend) is asked again only when it changes. batches:
    // batches taken and not yet queued at most. countBroadcasts: the socket tells each datagram's
    // destination (IP_PKTINFO), and those sent to a broadcast address are counted.
    TPresenceReader(TPresenceQueue& queue, std::mutex& m, std::shared_ptr<const TFriendAddresses> friends,
                    unsigned batches = 1, bool countBroadcasts = false);
    TPresenceReader(const TPresenceReader&) = delete;
    TPresenceReader& operator=(const TPresenceReader&) = delete;

    struct Batch {
        int read = 0;         // datagrams taken off the socket; 0: it held none; -1: failed (errno)
        size_t waiting = 0;   // in the queue afterwards
        uint64_t dropped = 0; // dropped from the queue so far
    };
    // One batch off fd (non-blocking) and queued, without waiting.
    Batch Read(int fd);
    // One batch off fd (non-blocking) into slot, which holds none: how many, 0: none, -1: failed
    // (errno). One thread takes, one queues (Queue), each slot in turn.
    int Take(int fd, unsigned slot);
    // The batch that slot holds screened and queued; slot holds none afterwards.
    Batch Queue(unsigned slot);

    // The own address, from any thread (datagrams that carry it are refused); none: not dotted.
    void SetOwn(std::optional<uint32_t> own);
    // Datagrams taken off the socket so far, used or not.
    uint64_t Taken() const { return taken_.load(std::memory_order_relaxed); }
    // Datagrams taken and not yet queued (and one while a batch is taken).
    size_t InHand() const { return inHand_.load(); }
    // Datagrams taken that were sent to a broadcast address (countBroadcasts only).
    uint64_t Broadcasts() const { return broadcasts_.load(std::memory_order_relaxed); }

  private:
    struct Slot {
        Slot(bool control);
        std::unique_ptr<char[]> buffers;
        std::unique_ptr<char[]> controls; // IP_PKTINFO per datagram (countBroadcasts only)
        mmsghdr msgs[kBatch];
        iovec iovs[kBatch];
        sockaddr_in froms[kBatch];
        int count = 0;
    };
    bool isFriend(uint32_t address) const;
    void refreshFriends();

    TPresenceQueue& queue_;
    std::mutex& m_;
    const std::shared_ptr<const TFriendAddresses> friends_;
    uint64_t friendsVersion_ = UINT64_MAX;
    TAddressIndex friendIndex_{0};
    const TPresenceQueue::Listed listed_;
    std::atomic<uint64_t> own_{0}; // the address | kOwnKnown
    static constexpr uint64_t kOwnKnown = uint64_t(1) << 32;
    std::atomic<uint64_t> taken_{0};
    std::atomic<size_t> inHand_{0};
    std::atomic<uint64_t> broadcasts_{0};
    std::vector<std::unique_ptr<Slot>> slots_;
    uint32_t keptFrom_[kBatch];
    std::string_view kept_[kBatch];
};

// A classic BPF program on an IPv4 datagram's source address: `matched` for the addresses (network
// byte order, any order, repeats allowed; the first TFriendsLane::kMaxAddresses by address), `other`
// for every other source.
std::vector<sock_filter> SourceProgram(std::vector<uint32_t> addresses, uint32_t matched, uint32_t other);

// The kernel's receive buffer is a budget that peers share, and a flood fills it: friends'
// datagrams come on a socket of their own, bound to the same port beside the one for all others.
// The two form a reuseport group whose program hands a friend's datagram sent to this host to the
// friends' socket; a broadcast reaches both, and each socket's filter keeps its own part.
class TFriendsLane {
  public:
    // Friends whose datagrams the kernel steers here; the rest share the other socket.
    static constexpr size_t kMaxAddresses = 512;
    // The friends' socket's receive buffer asked for.
    static constexpr int kRoomBytes = 1 << 20;

    TFriendsLane() = default;
    ~TFriendsLane() { Close(); }
    TFriendsLane(const TFriendsLane&) = delete;
    TFriendsLane& operator=(const TFriendsLane&) = delete;

    // Binds the socket for all others, then the friends' one, to address:port (network byte order;
    // port 0: one of the system's choice), steering no friend yet. The other socket's descriptor,
    // which the caller owns; -1 (errno): none made, nothing left open.
    int Bind(uint32_t address, uint16_t port);
    // The friends' socket (which tells each datagram's destination, IP_PKTINFO); -1: none.
    int Fd() const { return fd_; }
    // From now on these friends' datagrams come here. False (errno): the kernel kept the programs
    // it had, and those friends still come here.
    bool Steer(const TFriendAddresses::List& friends);
    void Close();

  private:
    bool attach(int fd, int option, const std::vector<sock_filter>& program);

    int fd_ = -1, others_ = -1;
    std::vector<uint32_t> steered_;
};

class TPresenceSocket : public QObject {
    Q_OBJECT
  public:
    // What a thread of the reader's ring sleeps on, and whether it does.
    struct Waker {
        std::condition_variable cv;
        std::atomic<bool> sleeps{false};
    };
    // Datagrams that wait to be handled; past it one is dropped for each that comes (and logged):
    // the oldest of the address that holds the most, those of friends' addresses last.
    static constexpr size_t kMaxWaitingDatagrams = 1024;
    // The largest datagram read whole; longer ones are dropped.
    static constexpr size_t kMaxDatagramBytes = TPresenceReader::kMaxDatagramBytes;
    // The kernel's receive buffer asked for.
    static constexpr int kKernelRoomBytes = 4 << 20;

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

    // Datagrams waiting to be handled (those the reader is putting in the queue too).
    size_t Waiting() const;
    // Datagrams dropped from the full queue so far.
    uint64_t Dropped() const;
    // Datagrams the reader took off the socket so far, used or not.
    uint64_t Taken() const;
    // Datagrams the system dropped so far for want of room in the socket's buffer (the socket for
    // strangers, where a friend's broadcast copy is refused too: those are not counted).
    uint64_t KernelDropped() const;
    // Whether friends' datagrams come on a socket of their own (TFriendsLane).
    bool FriendsLane() const { return lane_.Fd() >= 0; }

    // The address that datagrams about ourselves carry (they are refused). Asked on the GUI thread.
    std::function<std::string()> ownAddress;
    // The friends' addresses: their datagrams keep their place in a full queue. Set before Bind.
    std::shared_ptr<const TFriendAddresses> friends;

  signals:
    // One parsed datagram, on the GUI thread, at most kDatagramsPerTurn each turn.
    void received(const PresenceDatagram& datagram);

  private:
    void read(int fd);
    void screen();
    bool freeSlot(uint32_t head);
    bool filledSlot(uint32_t tail);
    void wake(Waker& w);
    void readFriends();
    uint64_t systemDropped(int fd) const;
    void stopReader();
    struct Drops {
        uint64_t queue = 0, system = 0;
    };
    void noteDrops(int fd, uint64_t queueDropped, Drops& logged);
    std::string refreshOwn();
    void handleTurn();
    void scheduleTurn();

    QUdpSocket* server_;
    QUdpSocket* client_;
    mutable std::mutex m_; // the queue
    TPresenceQueue waiting_{kMaxWaitingDatagrams};
    std::unique_ptr<TPresenceReader> reader_;
    // The reader thread takes batches off the socket into the reader's slots, and the screening
    // thread queues them: the one is never kept from the socket while the other screens. A slot
    // is filled when head_ passed it and tail_ did not; each thread sleeps when it has none to do.
    static constexpr unsigned kSlots = 4;
    std::atomic<uint32_t> head_{0}, tail_{0};
    std::mutex ringM_;
    Waker filled_, freed_; // the screening thread's wait for a filled slot; the reader's for a free one
    // Friends' datagrams, on their own socket, read by the first reader's thread between batches.
    TFriendsLane lane_;
    std::unique_ptr<TPresenceReader> friendsReader_;
    uint64_t steeredVersion_ = UINT64_MAX; // the friends' version the lane steers (reader thread)
    std::atomic<bool> turnScheduled_{false};
    int stopFd_ = -1; // wakes the reader to stop; without it, the reader looks every kStopLookMs
    static constexpr int kStopLookMs = 200;
    // The reader tells what was dropped at most this often.
    static constexpr std::chrono::seconds kDropsLog{1};
    // The reader's pause once the socket is empty, for the next batch to gather during a flood.
    static constexpr std::chrono::microseconds kGather{100};
    // After a turn that handled kDatagramsPerTurn, the GUI thread's pause before the next.
    static constexpr std::chrono::milliseconds kTurnPause{1};
    std::atomic<bool> stopping_{false};
    std::thread thread_, screenThread_;
};
