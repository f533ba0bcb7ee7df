/*
 * Implements the parts every HTTP client channel shares: header access through the header list, a
 * target URL change that forgets the learnt encodings, a scheme forced to http or https, and the
 * preparation of each request body. PrepareRequest sets Accept-Encoding and Content-Encoding on
 * every call. It gzips only when the channel's AllowGzipEncoding, the server's learnt gzip
 * acceptance and the message-set permission all allow it, there is no encryption and the request
 * is large enough.
 */
#include "uROBaseHTTPClient.h"

#include "SysUtils.h"
#include "ZLib.h"

#include <memory>

TROBaseHTTPChannel::TROBaseHTTPChannel(TROComponent* aOwner) : TROTransportChannel(aOwner) {}

void TROBaseHTTPChannel::SetHeaders(const std::string& aName, const std::string& aValue) {
    SetHeaderValue(GetHeaderList(), aName, aValue);
}

std::string TROBaseHTTPChannel::GetHeaders(const std::string& aName) {
    return GetHeaderValue(GetHeaderList(), aName);
}

void TROBaseHTTPChannel::SetTargetURL(const std::string& aValue) {
    if (GetTargetURL() == TrimView(aValue))
        return;
    TROTransportChannel::SetTargetURL(aValue);
    // A new URL may be a different server, so only identity is assumed until its replies say
    // otherwise.
    acceptedEncodings_ = {aemIdentity};
}

void TROBaseHTTPChannel::SetUri(TROUri& aUri) {
    TROTransportChannel::SetUri(aUri);
    TROUri& own = GetUri();
    if (own.Protocol() != "http" && own.Protocol() != "https")
        own.SetProtocol("http");
}

std::unique_ptr<TStream> TROBaseHTTPChannel::PrepareRequest(TStream& aRequest) {
    CheckProperties();
    if (!AllowGzipEncoding) {
        SetHeaders("Accept-Encoding", "identity");
        SetHeaders("Content-Encoding", "");
        return nullptr;
    }
    SetHeaders("Accept-Encoding", "gzip, identity");
    if (!acceptedEncodings_.Contains(aemGZIP) || !gzipPermitted_ ||
        Encryption().EncryptionMethod != tetNone || aRequest.Size() < MinSizeForGzipEncoding) {
        SetHeaders("Content-Encoding", "");
        return nullptr;
    }
    // The whole request is read from position 0 and then rewound, so the caller's stream is left
    // at its start.
    std::string plain(static_cast<size_t>(aRequest.Size()), '\0');
    aRequest.SetPosition(0);
    aRequest.ReadBuffer(plain.data(), static_cast<int64_t>(plain.size()));
    aRequest.SetPosition(0);
    const std::string packed = ZCompressBytes(plain, TZFormat::gzip);
    auto encoded = std::make_unique<TMemoryStream>();
    encoded->WriteBuffer(packed.data(), static_cast<int64_t>(packed.size()));
    encoded->SetPosition(0);
    // Set only once the compressed body exists, so the header matches the returned stream.
    SetHeaders("Content-Encoding", "gzip");
    return encoded;
}

void TROBaseHTTPChannel::Assign(const TROComponent* Source) {
    // The base copies its own properties first, and the rest are copied only when the source is
    // also an HTTP channel.
    TROTransportChannel::Assign(Source);
    if (auto* s = dynamic_cast<const TROBaseHTTPChannel*>(Source)) {
        AllowGzipEncoding = s->AllowGzipEncoding;
        DisableNagle = s->DisableNagle;
        // The getters are non-const virtuals, hence the const_cast, and going through them lets a
        // subclass supply its own values.
        SetKeepAlive(const_cast<TROBaseHTTPChannel*>(s)->GetKeepAlive());
        MinSizeForGzipEncoding = s->MinSizeForGzipEncoding;
        SetUserAgent(const_cast<TROBaseHTTPChannel*>(s)->GetUserAgent());
    }
}
