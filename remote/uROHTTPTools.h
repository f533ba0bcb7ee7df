// Routines both HTTP sides share: raw header lines, the content type and agent name a message
// sets, and the "Accept-Encoding" parser.
#pragma once

#include "uROClientIntf.h"

#include <string>
#include <string_view>
#include <vector>

enum TROHTTPAcceptEncodingMode { aemUnknown, aemGZIP, aemCompress, aemDeflate, aemIdentity, aemAsterisk };
using TROHTTPAcceptEncodingModes = TROSet<TROHTTPAcceptEncodingMode>;

enum TROClientAccessPolicyType { captAllowNone, captAllowAll, captCustom };

// The agent name every message sets: the client's User-Agent, the server's Server header.
inline constexpr const char* RemoteCallAgentName = "Remote Call SDK";

// The allow-all policy document served at "/clientaccesspolicy.xml".
extern const char* const ClientAccessPolicyAllowAll;

// Index of the first line that begins with aName + ":" (ASCII case ignored), or -1.
int IndexOfHeader(const std::vector<std::string>& aHeaders, std::string_view aName);
// The trimmed text after the first ":" of that line; empty when there is none.
std::string GetHeaderValue(const std::vector<std::string>& aHeaders, std::string_view aName);
// An empty value deletes the line; otherwise the line becomes (or is appended as) "name: value".
void SetHeaderValue(std::vector<std::string>& aHeaders, std::string_view aName, std::string_view aValue);
// The value after "name:" and one further character, up to the first carriage return; empty
// when the name or the carriage return is missing.
std::string ExtractHeaderValue(std::string_view aHeaders, std::string_view aName);

// On an HTTP transport: the content type and the agent name "Remote Call SDK".
void SetHTTPInfo(IROTransport* aTransport, const std::string& aContentType);
std::string GetHTTPContentType(IROTransport* aTransport);

TROHTTPAcceptEncodingModes ParseAcceptEncoding(std::string_view aHeader);
bool GzipAccepted(TROHTTPAcceptEncodingModes aModes);

// The entries of a text read as delimited text in the non-strict way: characters up to ' '
// also end an entry and are skipped, a quoted entry is taken whole, and a delimiter at the
// very end yields a final empty entry.
std::vector<std::string> SplitDelimitedText(std::string_view aText, char aDelimiter, char aQuote = '"');
