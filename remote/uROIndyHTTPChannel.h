// The HTTP client channel through which every remote call leaves the process: a POST of the
// request bytes to TargetURL with HTTP/1.0 on a new connection per call (unless KeepAlive).
#pragma once

#include "uROBaseHTTPClient.h"

#include <atomic>
#include <cstdint>
#include <memory>

class THTTPClient;
class TROIndyProgress;

class TROIndyHTTPChannel : public TROBaseHTTPChannel {
  public:
    static constexpr const char* ClassName = "TROIndyHTTPChannel";
    // User agent "Remote Call SDK", target http://127.0.0.1:8099/bin, Timeout -1.
    explicit TROIndyHTTPChannel(TROComponent* aOwner = nullptr);
    ~TROIndyHTTPChannel() override;
    const char* className() const override { return ClassName; }
    TROTransportChannelClass ClassType() const override {
        return TransportChannelClass<TROIndyHTTPChannel>();
    }

    // The HTTP client, owned by the channel.
    THTTPClient& IndyClient() { return *client_; }

    // The time-out of a call in milliseconds: no read waits longer for data, and the whole call,
    // connect and every interim reply included, ends within it; <= 0: none.
    int32_t Timeout() const;
    void SetTimeout(int32_t aValue);
    // The deadline of the whole call alone, in milliseconds; SetTimeout sets it to the time-out.
    int32_t CallTimeout() const;
    void SetCallTimeout(int32_t aValue);

    std::string GetContentType() override;
    void SetContentType(const std::string& aValue) override;
    std::string GetUserAgent() override;
    void SetUserAgent(const std::string& aValue) override;
    void SetUri(TROUri& aUri) override;

    // An HTTP GET of TargetURL.
    void GetServiceDescription(std::unique_ptr<TStream>& aStream) override;

    void Assign(const TROComponent* Source) override;

  protected:
    void IntDispatch(TStream& aRequest, TStream& aResponse) override;
    // Gives the probe channel the channel's time-out.
    void PrepareProbeChannel() override;
    bool IsKindOf(const TROComponent* Source) const override {
        return dynamic_cast<const TROIndyHTTPChannel*>(Source) != nullptr;
    }

  private:
    std::string requestTarget();
    void prepareClient();

    std::unique_ptr<THTTPClient> client_;
    std::unique_ptr<TROIndyProgress> progress_;
    std::atomic<int32_t> probeTimeout_{-1}; // Timeout, for the timer's thread
};

// Registers the channel class and the schemes "http" and "https"; the finalization removes the
// class again.
void InitROIndyHTTPChannel();
void FinalizeROIndyHTTPChannel();
