/*
 * Applies the pure checks the chat service makes on what peers send. A sent file name is cut to a
 * storable last component, a connection address is normalised so it can be compared with the
 * caller's own claim, and a peer URL is built only from a dotted IPv4 address.
 */
#include "ChatRules.h"

#include "Presence.h"
#include "SysUtils.h"
#include "uROExceptions.h"

std::optional<std::string> ReceivedFileName(std::string_view filename) {
    // Both separators count, so "a\b/c.txt" gives "c.txt"; a name ending in a separator leaves an
    // empty name and is refused.
    const size_t cut = filename.find_last_of("/\\");
    std::string_view name = cut == std::string_view::npos ? filename : filename.substr(cut + 1);
    if (name.empty() || name == "." || name == "..")
        return std::nullopt;
    // Only bytes below 0x20 and 0x7F are refused; bytes from 0x80 up pass, so UTF-8 names are
    // kept.
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7F)
            return std::nullopt;
    return std::string(name);
}

std::string NormalizedClientAddress(std::string_view address) {
    if (address.size() >= 2 && address.front() == '[' && address.back() == ']')
        address = address.substr(1, address.size() - 2);
    constexpr std::string_view mapped = "::ffff:";
    if (address.size() > mapped.size()) {
        std::string head(address.substr(0, mapped.size()));
        for (char& c : head)
            if (c >= 'A' && c <= 'Z')
                c = char(c - 'A' + 'a');
        if (head == mapped && address.find('.') != std::string_view::npos)
            address = address.substr(mapped.size());
    }
    return std::string(address);
}

bool CallerAddressMatches(std::string_view cip, std::string_view connectionAddress) {
    // An empty claim never matches, not even an empty connection address.
    return !cip.empty() && cip == NormalizedClientAddress(connectionAddress);
}

void CheckCaller(std::string_view cip, std::string_view connectionAddress) {
    if (!CallerAddressMatches(cip, connectionAddress))
        throw EROException(Format("Caller address %s does not match the connection from %s",
                                  {std::string(cip), NormalizedClientAddress(connectionAddress)}));
}

std::optional<std::string> PeerTargetURL(std::string_view ip, unsigned port) {
    if (!IsDottedIPv4(ip))
        return std::nullopt;
    return "http://" + std::string(ip) + ":" + std::to_string(port) + "/bin";
}
