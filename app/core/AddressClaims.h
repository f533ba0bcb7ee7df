// A friend's row moves to a new address only once a call to its old address has been made and has
// failed. A claim from a new address (one that answered) waits for that call; while the old address
// answers, the claim is dropped, the row stays and the user is told once that two hosts claim that
// friend. An "off" from the old address (anyone can forge one) moves nothing: it only makes that call
// go first. Announcements wait here for the answer call to their address: a datagram alone makes no
// row. No sockets, no tables: the friend list asks and acts on the answer.
#pragma once

#include "Presence.h"

#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

class TAddressClaims {
  public:
    // Claims waiting for the answer call to their old address; past it a claim is refused.
    static constexpr size_t kMaxWaitingClaims = 64;
    // Rows whose friend said "off", remembered until the friend is seen or answers again.
    static constexpr size_t kMaxSaidOff = 4096;
    // Friends of which the user was told that two hosts claim them.
    static constexpr size_t kMaxToldTwice = 4096;

    enum class Verdict {
        Call,      // make the answer call to the old address, then tell Answered
        CallFirst, // the same, ahead of other calls: the friend said "off" from there
        Wait,      // a call to the old address is already running
        Refuse,    // too many claims wait
    };
    struct Claim {
        std::string mid, oldIp, newIp, nickname;
    };

    // The row of mid stands at oldIp; a datagram or an answer call names it from newIp.
    Verdict Claimed(const Claim& claim);
    // The row of mid was seen at ip itself (an "on" or an answer from there).
    void Seen(const std::string& mid, const std::string& ip);
    // "off" for mid came from ip.
    void SaidOff(const std::string& mid, const std::string& ip);
    // The outcome of the answer call to oldIp: the claims on it that may now move (none when it
    // answered, and an "off" said from there is forgotten; the claims it answered against go to
    // refused). Each is still to be checked against the row, which may have changed meanwhile.
    std::vector<Claim> Answered(const std::string& oldIp, bool answered,
                                std::vector<Claim>* refused = nullptr);
    // Whether the user is yet to be told that the hosts at a and b both claim mid (true once per
    // friend and pair of addresses, in either order).
    bool FirstToldOfTwo(const std::string& mid, const std::string& a, const std::string& b);

  private:
    std::map<std::string, Claim> waiting_;   // by mid: the latest claim
    std::map<std::string, std::string> off_; // mid -> the address it said "off" from
    std::set<std::string> calling_;          // old addresses being called
    std::map<std::string, std::pair<std::string, std::string>> told_; // mid -> the pair told last
};

// What announcements said, waiting for the answer call to the address they came from: only once the
// address answered is each made a row (or its row updated). Never saved; bounded per address and in
// all.
class TAwaitingAnswers {
  public:
    static constexpr size_t kMaxPerAddress = kMaxFriendsPerAddress;
    static constexpr size_t kMaxAwaiting = 1024;

    struct Announcement {
        std::string mid, nickname;
        bool foundOnline = false; // each time it was heard, its friend was online at ip
    };
    // mid announced from ip under nickname (the latest nickname of a mid kept), heard while its
    // friend was online there or not; false when past a bound.
    bool Add(const std::string& ip, const std::string& mid, const std::string& nickname,
             bool foundOnline = false);
    // What waited for ip's answer, in the order it came; none waits for it afterwards.
    std::vector<Announcement> Take(const std::string& ip);
    // mid's announcement from ip no longer waits (it said "off" since).
    void Forget(const std::string& ip, const std::string& mid);
    size_t Count() const { return count_; }

  private:
    std::map<std::string, std::vector<Announcement>> byAddress_;
    size_t count_ = 0;
};
