// How much one conversation may hold: what its window holds now, plus what a caller has handed
// over and the window has not yet taken; how much all of them may hold together; and how much of
// that total the conversations of one source address may hold (those with peers at that address,
// and what callers from it have on its way), so that no host takes the total from the others; and
// how much of it strangers' addresses hold together, so that they never take a friend's. Checked on the
// connection threads before a text or picture is queued, so that the sender is told when a conversation is
// full; counted by the windows on the GUI thread.
#pragma once

#include "FriendAddresses.h"

#include <climits>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

class TConversationBound {
  public:
    // The share of the total that the run gives one source address: an eighth.
    static constexpr int kSourceShares = 8;

    // limit for each conversation, total for all of them together, perSource for one source
    // address's (by default no less than the total), strangers for what strangers' addresses (no
    // friend's, as friends says; null: nobody's a friend) hold and have on its way together. A
    // friend's text or picture that finds the total short waits, within kGiveWayMs, for what
    // strangers' calls have on its way to be handled, and strangers' wait behind it.
    TConversationBound(int64_t limit, int64_t total, int64_t perSource = INT64_MAX,
                       std::shared_ptr<const TFriendAddresses> friends = nullptr,
                       int64_t strangers = INT64_MAX);

    // Room for n more bytes in the conversation mid from the address ip; false when they would pass
    // any limit. Each reservation is released once, when what it was for has been handled.
    bool Reserve(const std::string& mid, const std::string& ip, int64_t n);
    void Release(const std::string& mid, const std::string& ip, int64_t n);
    // What window holds now of the conversation mid with the peer at ip (0 when it holds nothing or
    // is gone); without ip it counts for no source.
    void SetHeld(const std::string& mid, const std::string& ip, const void* window, int64_t bytes);
    void SetHeld(const std::string& mid, const void* window, int64_t bytes) {
        SetHeld(mid, {}, window, bytes);
    }

    int64_t Held(const std::string& mid) const;
    int64_t Pending(const std::string& mid, const std::string& ip) const;
    // What the conversations and callers of the source address ip hold and have on its way.
    int64_t OfSource(const std::string& ip) const;
    // What those of all strangers' addresses hold and have on its way.
    int64_t OfStrangers() const;
    // Friends' reservations waiting for strangers' records to be handled.
    int FriendsWaiting() const;

  private:
    // Bytes of a source, counted as a friend's or a stranger's as the source was when they came.
    struct Holding {
        std::string ip;
        int64_t bytes = 0;
        bool stranger = true;
    };
    bool isStranger(const std::string& ip) const;
    int64_t heldLocked(const std::string& mid) const;
    void add(const std::string& ip, bool stranger, int64_t n);

    const int64_t limit_, total_, perSource_, strangers_;
    const std::shared_ptr<const TFriendAddresses> friends_;
    mutable std::mutex mutex_;
    std::condition_variable released_;
    int friendsWaiting_ = 0;
    int64_t all_ = 0;              // held and pending in all conversations
    int64_t strangersHeld_ = 0;    // of that, strangers'
    int64_t strangersPending_ = 0; // and of that, on its way
    std::map<std::string, std::map<const void*, Holding>> held_;
    std::map<std::pair<std::string, std::string>, Holding> pending_;
    std::map<std::string, int64_t> bySource_; // held and pending by source address
};

// Reserves n bytes of mid's conversation for one hand-over, or raises EROException when it is full.
// Once the record is queued, Handed() releases the room behind it on the GUI thread (after the record
// is handled); otherwise the destructor releases it at once. The bound lives until then.
class TConversationCharge {
  public:
    TConversationCharge(std::shared_ptr<TConversationBound> bound, std::string mid, std::string ip,
                        int64_t n);
    TConversationCharge(const TConversationCharge&) = delete;
    TConversationCharge& operator=(const TConversationCharge&) = delete;
    ~TConversationCharge();
    void Handed();

  private:
    std::shared_ptr<TConversationBound> bound_;
    std::string mid_, ip_;
    int64_t n_;
};
