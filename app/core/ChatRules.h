// Pure rules of the chat service and its client: the received-file name, the caller check and
// the peer's address. No Qt, no sockets.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// The folder below the program folder that received files are stored in.
inline constexpr char kReceivedFilesFolder[] = "receivedfiles/";

// The name a received file is stored under: its last component after "/" or "\". nullopt (the
// call answers "error") for "", ".", "..", or a name with NUL or another control character.
std::optional<std::string> ReceivedFileName(std::string_view filename);

// A connection's peer address as plain text: "::ffff:a.b.c.d" and "[...]" forms reduced to the
// dotted IPv4 address; anything else stays as it is.
std::string NormalizedClientAddress(std::string_view address);

// Whether the caller's own claim cip names the address its connection comes from.
bool CallerAddressMatches(std::string_view cip, std::string_view connectionAddress);

// Raises EROException unless cip is the connection's address.
void CheckCaller(std::string_view cip, std::string_view connectionAddress);

// The target of a call to the peer at ip: "http://" + ip + ":" + port + "/bin", only for a dotted
// IPv4 address; nullopt otherwise, so outside input cannot steer host, port or path.
std::optional<std::string> PeerTargetURL(std::string_view ip, unsigned port = 8002);
