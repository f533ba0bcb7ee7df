/*
 * HTTP server that passes each request from HttpServerCore to the base class's ProcessRequest
 * through a per-request transport object. It then builds the core's reply from the response
 * headers, the fields the transport collected and the response stream. The transport reads request
 * data straight from the connection's request and gathers the reply content type, Server value and
 * extra header lines that HandleRequest merges afterwards. Settings reach the core only when it is
 * started, and a port of 0 reports the core's actual port while it is active.
 */
#include "uROIndyHTTPServer.h"

#include "HttpServerCore.h"
#include "NetLog.h"
#include "uIPHttpHeaders.h"
#include "uROBinMessage.h"
#include "uROClasses.h"

#include <boost/beast/core/detail/base64.hpp>

namespace {

std::string trimmedHeader(const HttpServerRequest& aRequest, std::string_view aName) {
    return TrimBlanks(aRequest.header(aName));
}

// The per-request transport: request side from the connection, reply side collected here.
class TIndyHTTPTransport final : public IROHTTPTransport, public IROHTTPTransportEx, public IROHTTPRequest {
  public:
    // Holds a reference to the request, so it must not outlive the HandleRequest call that creates
    // it.
    TIndyHTTPTransport(const HttpServerRequest& aRequest, bool anEncrypted)
        : request_(aRequest), encrypted_(anEncrypted) {}

    void* GetTransportObject() override { return this; }
    std::string GetClientAddress() override { return request_.peerAddress; }

    void SetHeaders(const std::string& aName, const std::string& aValue) override {
        SetHeaderValue(replyHeaderLines, aName, aValue);
    }
    // GetHeaders reads request headers, while SetHeaders writes reply lines; the two refer to
    // different messages.
    std::string GetHeaders(const std::string& aName) override { return trimmedHeader(request_, aName); }
    std::string GetContentType() override { return replyContentType; }
    void SetContentType(const std::string& aValue) override { replyContentType = aValue; }
    std::string GetUserAgent() override { return request_.header("User-Agent"); }
    // The agent name a message sets becomes the reply's Server header.
    void SetUserAgent(const std::string& aValue) override { serverHeader = aValue; }
    std::string GetTargetURL() override { return GetPathInfo(); }
    void SetTargetURL(const std::string&) override {}
    void SetPathInfo(const std::string& aValue) override { pathOverride_ = aValue; }
    // A non-empty override wins over the request path; setting it to "" returns to the request
    // path.
    std::string GetPathInfo() override { return pathOverride_.empty() ? request_.path : pathOverride_; }
    std::string GetQueryString() override { return request_.query; }
    std::string GetLocation() override {
        return (encrypted_ ? "https://" : "http://") + request_.header("Host");
    }
    std::string GetQueryParameter(const std::string& aName) override {
        // The first entry whose name matches wins; an entry "a" without '=' yields "".
        for (const auto& entry : SplitDelimitedText(request_.query, '&')) {
            auto eq = entry.find('=');
            if (TextEquals(entry.substr(0, eq), aName))
                return eq == std::string::npos ? "" : entry.substr(eq + 1);
        }
        return {};
    }

    bool GetAllowGzipEncoding() override { return allowGzip_; }
    void SetAllowGzipEncoding(bool aValue) override { allowGzip_ = aValue; }

    std::string GetPassword() override { return credentials().second; }
    std::string GetUserName() override { return credentials().first; }
    std::string GetRequestContentType() override { return request_.header("Content-Type"); }
    std::string GetMethod() override { return request_.method; }
    bool GetHasAuthentication() override { return !request_.header("Authorization").empty(); }

    std::vector<std::string> replyHeaderLines;
    std::string replyContentType;
    std::string serverHeader;

  private:
    // "Authorization: Basic " + base64 of user ":" password.
    std::pair<std::string, std::string> credentials() {
        std::string auth = TrimBlanks(request_.header("Authorization"));
        // Any header not starting with "Basic " gives an empty user name and password.
        if (auth.size() < 6 || !TextEquals(auth.substr(0, 6), "Basic "))
            return {};
        std::string coded = TrimBlanks(auth.substr(6));
        std::string plain(boost::beast::detail::base64::decoded_size(coded.size()), '\0');
        auto [written, read] = boost::beast::detail::base64::decode(plain.data(), coded.data(), coded.size());
        // decoded_size is an upper bound; resizing to the written count drops the spare bytes.
        plain.resize(written);
        auto colon = plain.find(':');
        // Without a colon, the whole decoded text is the user name and the password is empty.
        if (colon == std::string::npos)
            return {plain, ""};
        return {plain.substr(0, colon), plain.substr(colon + 1)};
    }

    const HttpServerRequest& request_;
    std::string pathOverride_;
    bool allowGzip_ = false;
    bool encrypted_;
};

} // namespace

TROIndyHTTPServer::TROIndyHTTPServer(TROComponent* aOwner) : TROBaseHTTPServer(aOwner) {
    core_ =
        std::make_unique<HttpServerCore>([this](const HttpServerRequest& aRequest, HttpServerReply& aReply) {
            HandleRequest(aRequest, aReply);
        });
    // A binary value leading a large request (a file sent) gets a temporary file of its own.
    core_->setBulkAt(LeadingBinaryAt);
}

TROIndyHTTPServer::~TROIndyHTTPServer() {
    try {
        // Exceptions are logged and swallowed because a destructor must not throw; core_ is
        // destroyed only after the stop attempt.
        SetActive(false);
    } catch (...) { // a destructor goes on: the core stops in its own
        NetLog("HTTP server: stopping failed: " + CurrentExceptionText());
    }
    core_.reset();
}

int TROIndyHTTPServer::GetPort() {
    // When the port is 0, the active core's bound port is reported; while inactive, 0 is reported.
    if (port_ == 0 && core_->active())
        return core_->port();
    return port_;
}

void TROIndyHTTPServer::SetPort(int aPort) {
    // Takes effect at the next activation; a running core keeps its current port.
    port_ = aPort;
}

void TROIndyHTTPServer::IntSetActive(bool aValue) {
    if (aValue) {
        core_->setNoDelay(DisableNagle);
        core_->setConnectionsPerAddress(MaxConnectionsPerAddress);
        core_->setTempFolder(TempFolder);
        core_->setFreeSpace(TempFolderRoom);
        core_->setFriends(Friends);
        // All the settings above are read here, so changes made while active wait for the next
        // start. The server listens on every IPv4 interface.
        core_->start("0.0.0.0", static_cast<uint16_t>(port_));
    } else {
        core_->stop();
    }
}

bool TROIndyHTTPServer::IntGetActive() {
    return core_->active();
}

void TROIndyHTTPServer::HandleRequest(const HttpServerRequest& aRequest, HttpServerReply& aReply) {
    TIPHTTPResponseHeaders headers;
    TIndyHTTPTransport transport(aRequest, false);
    // The body bytes are read in place.
    TConstMemoryStream requestStream(aRequest.body.data(), static_cast<int64_t>(aRequest.body.size()));
    std::unique_ptr<TStream> responseStream;
    try {
        ProcessRequest(&transport, requestStream, responseStream, headers);
    } catch (...) {
        HttpServerCore::requestFailed(aReply);
        return;
    }

    std::string contentType = headers.GetContentType();
    // Traced example: "text/xml" becomes "text/xml; charset=utf-8" and Charset is set to "utf-8".
    // The next step then finds a charset already present, so it adds nothing and clears Charset.
    if (TextEquals(contentType, "text/xml")) {
        contentType += "; charset=utf-8";
        headers.SetHeader("Charset", "utf-8");
    }
    std::string charset = headers.GetHeader("Charset");
    // A Charset header is added to a non-empty content type that has no charset yet, and is then
    // cleared from the headers in every case.
    if (!charset.empty()) {
        if (contentType.find("charset=") == std::string::npos && !contentType.empty())
            contentType += "; charset=" + charset;
        headers.SetHeader("Charset", "");
    }
    aReply.code = headers.GetCode();
    aReply.reason = headers.GetStatus();
    aReply.headers.clear();
    if (!contentType.empty())
        aReply.headers.emplace_back("Content-Type", contentType);
    if (!transport.serverHeader.empty())
        aReply.headers.emplace_back("Server", transport.serverHeader);
    // Header order is Content-Type, Server, the transport's lines, then the response headers; a
    // response header replaces the value of an earlier entry with the same name.
    for (const auto& line : transport.replyHeaderLines) {
        auto colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        aReply.headers.emplace_back(line.substr(0, colon), TrimBlanks(line.substr(colon + 1)));
    }
    for (const auto& header : headers.GetHeaderList()) {
        // Content-Type is taken only from the merged contentType above.
        if (TextEquals(header.first, "Content-Type"))
            continue;
        auto it = std::find_if(aReply.headers.begin(), aReply.headers.end(),
                               [&](const auto& h) { return TextEquals(h.first, header.first); });
        if (it != aReply.headers.end())
            it->second = header.second;
        else
            aReply.headers.push_back(header);
    }
    if (responseStream) {
        // The whole stream is copied from position 0, wherever it was left; without a response
        // stream the body is left as it was.
        aReply.body.resize(static_cast<size_t>(responseStream->Size()));
        responseStream->SetPosition(0);
        if (!aReply.body.empty())
            responseStream->ReadBuffer(aReply.body.data(), static_cast<int64_t>(aReply.body.size()));
    }
}
