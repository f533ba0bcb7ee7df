/*
 * HTTP client channel that POSTs each request stream to the target URL through a client it owns.
 * It unpacks gzip replies in place and takes the body of an HTTP 500 error as the reply. Before
 * each call, prepareClient copies host, port, keep-alive and no-delay into the client, and moves
 * the channel's header lines into it with the two encoding headers in separate fields. A progress
 * adapter bound to the client forwards transfer events to the channel. The time-out is also kept
 * in an atomic field so that PrepareProbeChannel can read it.
 */
#include "uROIndyHTTPChannel.h"

#include "HTTPClient.h"
#include "ScopeExit.h"
#include "ZLib.h"
#include "uROClasses.h"
#include "uROIndySupport.h"

TROIndyHTTPChannel::TROIndyHTTPChannel(TROComponent* aOwner)
    : TROBaseHTTPChannel(aOwner), client_(std::make_unique<THTTPClient>()),
      progress_(std::make_unique<TROIndyProgress>(this, client_.get())) {
    client_->UserAgent = RemoteCallAgentName;
    SetTargetURL("http://127.0.0.1:8099/bin");
    DisableNagle = false;
    SetKeepAlive(false);
}

TROIndyHTTPChannel::~TROIndyHTTPChannel() {
    StopProbing();
}

int32_t TROIndyHTTPChannel::Timeout() const {
    return client_->ReadTimeout;
}
void TROIndyHTTPChannel::SetTimeout(int32_t aValue) {
    // The read time-out and the whole-call deadline are set together; a later SetCallTimeout
    // changes the deadline alone.
    probeTimeout_ = aValue;
    client_->ReadTimeout = aValue;
    client_->CallTimeout = aValue;
}
int32_t TROIndyHTTPChannel::CallTimeout() const {
    return client_->CallTimeout;
}
void TROIndyHTTPChannel::SetCallTimeout(int32_t aValue) {
    client_->CallTimeout = aValue;
}

void TROIndyHTTPChannel::PrepareProbeChannel() {
    // Also on the timer's thread: the owner's time-out as set last, or the stored one.
    const int32_t timeout = probeTimeout_;
    if (auto* probe = dynamic_cast<TROIndyHTTPChannel*>(&ProbeChannel()))
        probe->SetTimeout(timeout > 0 ? timeout : int32_t(kProbeTimeoutMs));
}

std::string TROIndyHTTPChannel::GetContentType() {
    return client_->ContentType;
}
void TROIndyHTTPChannel::SetContentType(const std::string& aValue) {
    client_->ContentType = aValue;
}
std::string TROIndyHTTPChannel::GetUserAgent() {
    return client_->UserAgent;
}
void TROIndyHTTPChannel::SetUserAgent(const std::string& aValue) {
    client_->UserAgent = aValue;
}

void TROIndyHTTPChannel::SetUri(TROUri& aUri) {
    // Guarded against a null client_. A port of 0 or below falls back to 80, the same rule
    // prepareClient uses.
    if (client_) {
        client_->Host = aUri.Host();
        client_->Port = aUri.Port() > 0 ? aUri.Port() : 80;
    }
    TROBaseHTTPChannel::SetUri(aUri);
}

std::string TROIndyHTTPChannel::requestTarget() {
    const std::string& path = GetUri().Path();
    // A path "bin" is sent as "/bin", and an empty path as "/".
    return !path.empty() && path[0] == '/' ? path : "/" + path;
}

void TROIndyHTTPChannel::prepareClient() {
    TROUri& uri = GetUri();
    client_->Host = uri.Host();
    client_->Port = uri.Port() > 0 ? uri.Port() : 80;
    client_->KeepAlive = GetKeepAlive();
    client_->NoDelay = DisableNagle;
    // The two encoding headers go into the request's own fields, the rest as they are.
    auto& headers = GetHeaderList();
    client_->AcceptEncoding = GetHeaderValue(headers, "Accept-Encoding");
    client_->ContentEncoding = GetHeaderValue(headers, "Content-Encoding");
    // Removing the two encoding lines from the channel's list keeps them from also being sent as
    // custom headers.
    SetHeaderValue(headers, "Accept-Encoding", "");
    SetHeaderValue(headers, "Content-Encoding", "");
    client_->CustomHeaders.clear();
    for (const std::string& line : headers) {
        // Lines without a colon are skipped; names keep their spelling and values are trimmed.
        auto colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        client_->CustomHeaders.emplace_back(line.substr(0, colon),
                                            std::string(TrimView(std::string_view(line).substr(colon + 1))));
    }
}

void TROIndyHTTPChannel::IntDispatch(TStream& aRequest, TStream& aResponse) {
    // When PrepareRequest returns an encoded stream, that stream is posted; when it returns null,
    // the plain request is posted.
    std::unique_ptr<TStream> encoded = PrepareRequest(aRequest);
    // Runs on every exit, including exceptions, and disconnects unless keep-alive is on.
    ScopeExit disconnect{[this] {
        if (!GetKeepAlive())
            client_->Disconnect();
    }};

    prepareClient();
    try {
        // start marks where this reply's bytes begin in aResponse, so only those bytes are read
        // for unpacking.
        int64_t start = aResponse.Position();
        client_->Post(requestTarget(), encoded ? *encoded : aRequest, aResponse);
        // A gzip-encoded reply adds gzip to acceptedEncodings_ even when the server's
        // Accept-Encoding header did not list it.
        acceptedEncodings_ = ParseAcceptEncoding(client_->ResponseHeader("Accept-Encoding"));
        lastReplyGzip_ = TextEquals(client_->ResponseHeader("Content-Encoding"), "gzip");
        if (lastReplyGzip_) {
            acceptedEncodings_.Include(aemGZIP);
            int64_t size = aResponse.Size() - start;
            std::string packed(static_cast<size_t>(std::max<int64_t>(size, 0)), '\0');
            aResponse.SetPosition(start);
            aResponse.ReadBuffer(packed.data(), static_cast<int64_t>(packed.size()));
            try {
                // Output is capped at kMaxMessageBytes. On success the stream is emptied, so it
                // then holds only the plain bytes, starting at 0 rather than at start.
                std::string plain = ZDecompressBytes(packed, TZFormat::gzip, kMaxMessageBytes);
                aResponse.SetSize(0);
                aResponse.WriteBuffer(plain.data(), static_cast<int64_t>(plain.size()));
            } catch (const EZLibError&) {
                // The received bytes stay; reading the message fails on them.
            }
            aResponse.SetPosition(0);
        }
        // After a successful call, Content-Encoding is cleared from the channel's header list.
        SetHeaderValue(GetHeaderList(), "Content-Encoding", "");
    } catch (const EIdHTTPProtocolException& e) {
        // Every other HTTP error propagates; only status 500 is taken as a reply.
        if (e.ErrorCode != 500)
            throw;
        // A 500 reply carries the server's exception message: it is the reply, byte for byte.
        aResponse.SetSize(0);
        aResponse.SetPosition(0);
        aResponse.WriteBuffer(e.ErrorMessage.data(), static_cast<int64_t>(e.ErrorMessage.size()));
        aResponse.SetPosition(0);
    }
}

void TROIndyHTTPChannel::GetServiceDescription(std::unique_ptr<TStream>& aStream) {
    auto reply = std::make_unique<TStringStream>();
    prepareClient();
    ScopeExit disconnect{[this] {
        if (!GetKeepAlive())
            client_->Disconnect();
    }};
    // The reply is rewound so the caller reads it from the start; ownership then passes to
    // aStream.
    client_->Get(requestTarget(), *reply);
    reply->SetPosition(0);
    aStream = std::move(reply);
}

void TROIndyHTTPChannel::Assign(const TROComponent* Source) {
    TROBaseHTTPChannel::Assign(Source);
    // Only a source of this same class also contributes its time-out.
    if (auto* s = dynamic_cast<const TROIndyHTTPChannel*>(Source))
        SetTimeout(s->Timeout());
}

void InitROIndyHTTPChannel() {
    // Both schemes map to this class. The finalizer unregisters the class but not the schemes.
    RegisterTransportChannelClass(TransportChannelClass<TROIndyHTTPChannel>());
    RegisterURLScheme("http", TransportChannelClass<TROIndyHTTPChannel>());
    RegisterURLScheme("https", TransportChannelClass<TROIndyHTTPChannel>());
}

void FinalizeROIndyHTTPChannel() {
    UnregisterTransportChannelClass(TransportChannelClass<TROIndyHTTPChannel>());
}
