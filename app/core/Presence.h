// The presence protocol's pure steps: datagram text, the receive rules and the machine id taken from
// `ifconfig` output. No sockets, no widgets: the main window calls these and acts on the result.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Longest machine id and nickname a friend row keeps, in bytes.
constexpr size_t kFriendFieldBytes = 40;

// Datagrams handled in one turn of the event loop; the rest wait for the next turn.
constexpr int kDatagramsPerTurn = 16;

// Friend rows that one address may hold, and friend rows in all.
constexpr size_t kMaxFriendsPerAddress = 16;
constexpr size_t kMaxFriends = 4096;

// Pieces of text between separators; "" gives no pieces, "a;" gives {"a", ""}.
std::vector<std::string> SplitText(const std::string& text, const std::string& separator);

// UTF-8 text as 7-bit ASCII: every character outside ASCII (or invalid byte) becomes one '?'.
std::string Utf8ToAscii(std::string_view utf8);
// Received bytes as text: every byte outside ASCII becomes '?'.
std::string BytesToAscii(std::string_view bytes);
// Bytes as UTF-8 text: valid characters stay, each byte that is no part of one becomes '?'.
std::string ValidUtf8(std::string_view bytes);
// A peer's nickname as it is shown, kept in the friend list and used in chat-log names, from the bytes
// that came (a datagram, an answer call, a text or a picture alike): each byte that is no part of a
// well-formed UTF-8 character becomes '?'; control characters and line breaks, format characters
// (bidi embeddings, overrides, isolates and marks, zero-width characters, the BOM), fillers that show
// as nothing and noncharacters are removed; then cut to 40 bytes on a character's boundary.
std::string ShownNickname(std::string_view bytes);
// Whether heard is whole as a peer that sends 7-bit ASCII gives it (its characters outside ASCII
// as '?'), and not whole itself: a nickname learnt whole is not to be replaced by it.
bool DegradedNickname(std::string_view whole, std::string_view heard);
// A dotted IPv4 address in its plain form: four decimal numbers 0..255 without leading zeros.
bool IsDottedIPv4(std::string_view text);

struct PresenceDatagram {
    std::string kind; // "on" or "off"
    std::string nickname;
    std::string ip;
    std::string mid;
};

// The bytes of the datagram kind;nickname;ip;mid, as UTF-8: an ASCII nickname gives the bytes that
// peers reading 7-bit ASCII expect, and such a peer reads the others as '?'.
std::string BuildPresenceDatagram(const std::string& kind, const std::string& nickname, const std::string& ip,
                                  const std::string& mid);

// One received datagram from sourceIp; nullopt when it is dropped: fewer than four pieces, the own
// address, a kind other than "on"/"off", an address field that is not the dotted source address,
// or a machine id that is empty or longer than 40 bytes. The nickname is read as UTF-8 and cleaned
// (ShownNickname), the other fields as ASCII.
std::optional<PresenceDatagram> ParsePresenceDatagram(std::string_view bytes, const std::string& sourceIp,
                                                      const std::string& ownIp);

// The machine id of ip in `ifconfig` output: the first "ether" address after the IP (the IP text as a
// pattern, dots matching any character), ":" and "-" removed; ip itself when there is none.
std::string MachineIdFromIfconfig(const std::string& ip, const std::string& ifconfigOutput);

// Whether the friend (ip, mid) may be listed at ip: its row is there already, or adding it (or moving
// its row there from another address) stays within both limits. rows: (IPstr, mid) of every friend.
bool FriendRowFits(const std::vector<std::pair<std::string_view, std::string_view>>& rows,
                   std::string_view ip, std::string_view mid);

// The back-off of answer calls: no new call to an address while one is running, or for
// kAnswerBackoff after one failed. At most kMaxBackoffAddresses failures are remembered (the
// oldest is forgotten first).
class TAnswerBackoff {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds kAnswerBackoff{10};
    static constexpr size_t kMaxBackoffAddresses = 4096;

    bool MayCall(const std::string& ip, Clock::time_point now) const;
    // When a call to ip may be made again after its last failure; none while one is running.
    std::optional<Clock::time_point> RetryAt(const std::string& ip) const;
    void Started(const std::string& ip);
    void Finished(const std::string& ip, bool succeeded, Clock::time_point now);

  private:
    std::map<std::string, std::optional<Clock::time_point>> calls_; // none: running; else failed at
};
