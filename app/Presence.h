// The presence protocol's pure steps: datagram text, the receive rules and the machine id taken from
// `ifconfig` output. No sockets, no widgets: the main window calls these and acts on the result.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Longest machine id and nickname a friend row keeps, in bytes.
constexpr size_t kFriendFieldBytes = 40;

// Pieces of text between separators; "" gives no pieces, "a;" gives {"a", ""}.
std::vector<std::string> SplitText(const std::string& text, const std::string& separator);

// UTF-8 text as 7-bit ASCII: every character outside ASCII (or invalid byte) becomes one '?'.
std::string Utf8ToAscii(std::string_view utf8);
// Received bytes as text: every byte outside ASCII becomes '?'.
std::string BytesToAscii(std::string_view bytes);
// A dotted IPv4 address in its plain form: four decimal numbers 0..255 without leading zeros.
bool IsDottedIPv4(std::string_view text);

struct PresenceDatagram {
    std::string kind; // "on" or "off"
    std::string nickname;
    std::string ip;
    std::string mid;
};

// The bytes of the datagram kind;nickname;ip;mid.
std::string BuildPresenceDatagram(const std::string& kind, const std::string& nickname, const std::string& ip,
                                  const std::string& mid);

// One received datagram from sourceIp; nullopt when it is dropped: fewer than four pieces, the own
// address, a kind other than "on"/"off", an address field that is not the dotted source address,
// or a machine id that is empty or longer than 40 bytes. The nickname is cut to 40 bytes.
std::optional<PresenceDatagram> ParsePresenceDatagram(std::string_view bytes, const std::string& sourceIp,
                                                      const std::string& ownIp);

// The machine id of ip in `ifconfig` output: the first "ether" address after the IP (the IP text as a
// pattern, dots matching any character), ":" and "-" removed; ip itself when there is none.
std::string MachineIdFromIfconfig(const std::string& ip, const std::string& ifconfigOutput);
