// What every HTTP client channel shares: user agent, keep-alive, the gzip negotiation and the
// client side of the HTTP transport interface through which a message sets its content type.
#pragma once

#include "uROHTTPTools.h"
#include "uROTransportChannel.h"

#include <memory>
#include <string>
#include <vector>

class TROBaseHTTPChannel : public TROTransportChannel, public IROHTTPTransport, public IROHTTPTransportEx {
  public:
    static constexpr const char* ClassName = "TROBaseHTTPChannel";
    explicit TROBaseHTTPChannel(TROComponent* aOwner = nullptr);
    const char* className() const override { return ClassName; }

    // ---- IROTransport / IROTCPTransport
    void* GetTransportObject() override { return static_cast<TROTransportChannel*>(this); }
    std::string GetClientAddress() override { return {}; }

    // ---- IROHTTPTransport, client side
    void SetHeaders(const std::string& aName, const std::string& aValue) override;
    std::string GetHeaders(const std::string& aName) override;
    std::string GetContentType() override = 0;
    void SetContentType(const std::string& aValue) override = 0;
    std::string GetUserAgent() override { return userAgent_; }
    void SetUserAgent(const std::string& aValue) override { userAgent_ = aValue; }
    std::string GetTargetURL() override { return TROTransportChannel::GetTargetURL(); }
    // A text equal to the current one (blanks and control characters trimmed) changes nothing;
    // another one also forgets the encodings learnt from the server.
    void SetTargetURL(const std::string& aValue) override;
    void SetPathInfo(const std::string&) override {}
    std::string GetPathInfo() override { return {}; }
    std::string GetQueryString() override { return {}; }
    std::string GetLocation() override { return {}; }
    std::string GetQueryParameter(const std::string&) override { return {}; }

    // ---- IROHTTPTransportEx: the gzip-permitted flag a message sets.
    bool GetAllowGzipEncoding() override { return gzipPermitted_; }
    void SetAllowGzipEncoding(bool aValue) override { gzipPermitted_ = aValue; }

    // Any scheme other than exactly "http" or "https" becomes "http".
    void SetUri(TROUri& aUri) override;

    virtual bool GetKeepAlive() { return keepAlive_; }
    virtual void SetKeepAlive(bool aValue) { keepAlive_ = aValue; }
    virtual std::vector<std::string>& GetHeaderList() { return headers_; }

    bool DisableNagle = false;
    bool AllowGzipEncoding = false;
    int32_t MinSizeForGzipEncoding = 4096;
    // What the server accepts, learnt from its replies.
    TROHTTPAcceptEncodingModes AcceptedEncodings() const { return acceptedEncodings_; }
    bool LastReplyGzip() const { return lastReplyGzip_; }

    void Assign(const TROComponent* Source) override;

  protected:
    // The shared first part of every post: CheckProperties, then the encoding headers. Returns the
    // body to post: the request gzipped when both sides allow it, otherwise none (post the request as
    // it is). The request itself is never changed, so a retry posts the same bytes again.
    std::unique_ptr<TStream> PrepareRequest(TStream& aRequest);

    TROHTTPAcceptEncodingModes acceptedEncodings_{aemIdentity};
    bool lastReplyGzip_ = false;

  private:
    bool keepAlive_ = false;
    bool gzipPermitted_ = false;
    std::string userAgent_;
    std::vector<std::string> headers_;
};
