// A friend's row moves to a new address only once a call to its old address has failed. A claim
// from a new address waits for that call; while the old address answers, the claim is dropped and
// the row stays. An "off" from the old address (anyone can forge one) moves nothing: it only makes
// that call go first. No sockets, no tables: the friend list asks and acts on the answer.
#pragma once

#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <vector>

class TAddressClaims {
  public:
    // Claims waiting for the answer call to their old address; past it a claim is refused.
    static constexpr size_t kMaxWaitingClaims = 64;
    // Rows whose friend said "off", remembered until the friend is seen or answers again.
    static constexpr size_t kMaxSaidOff = 4096;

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
    // answered, and an "off" said from there is forgotten). Each is still to be checked against the
    // row, which may have changed meanwhile.
    std::vector<Claim> Answered(const std::string& oldIp, bool answered);

  private:
    std::map<std::string, Claim> waiting_;   // by mid: the latest claim
    std::map<std::string, std::string> off_; // mid -> the address it said "off" from
    std::set<std::string> calling_;          // old addresses being called
};
