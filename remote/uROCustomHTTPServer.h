// The HTTP server base: dispatchers by path, the fixed built-in pages, the cross-origin answer
// and the list of extended dispatchers.
#pragma once

#include "uROHTTPDispatch.h"
#include "uROHTTPTools.h"
#include "uROServer.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

using TROCustomClientAccessPolicyMethod =
    std::function<void(TROComponent* aSender, std::string& aPolicyContent)>;
using TROHTTPSendCrossOriginHeader = std::function<void(std::string& AllowedOrigin)>;

class TROExtendedHTTPDispatcherList : public IROHTTPServer {
  public:
    ~TROExtendedHTTPDispatcherList() override;
    void RegisterDispatcher(IROHTTPDispatcher* aDispatcher) override;
    void UnregisterDispatcher(IROHTTPDispatcher* aDispatcher) override;
    const std::vector<IROHTTPDispatcher*>& Items() const { return items_; }

  private:
    std::vector<IROHTTPDispatcher*> items_;
};

class TROCustomHTTPServer : public TROServer, public IROHTTPServer {
  public:
    const char* className() const override { return "TROCustomHTTPServer"; }

    int32_t MinSizeForGzipEncoding = 4096;
    TROCustomClientAccessPolicyMethod OnGetCustomClientAccessPolicy;
    TROClientAccessPolicyType SendClientAccessPolicyXml = captAllowAll;
    bool ServeInfoPage = true;
    bool SendCrossOriginHeader = false;
    TROHTTPSendCrossOriginHeader OnSendCrossOriginHeader;

    TROHTTPMessageDispatchers& Dispatchers() const {
        return static_cast<TROHTTPMessageDispatchers&>(TROServer::Dispatchers());
    }

    // Path up to "?", one leading "/" off; then "/" + the first segment and the rest.
    static void SplitPath(const std::string& aPath, std::string& oDispatcherPath, std::string& oSubPath);
    void AddCrossOriginHeaders(IROHTTPTransport* aTransport, IROHTTPResponse& aResponse);
    // Whether a fixed page takes the path; the page is written with its content type.
    bool ServeBuiltInPage(IROHTTPTransport* aTransport, IROHTTPResponse& aResponse, TStream& aResponseStream,
                          const std::string& aDispatcherPath, const std::string& aSubPath);
    bool ProcessExtendedDispatcher(const std::string& aDispatcherPath, IROHTTPTransport* aTransport,
                                   IROHTTPResponse& aResponse, TStream& aRequestStream,
                                   TStream& aResponseStream);

    // The service description: this program has none, so this raises EResNotFound
    // "Resource \"RODLFILE\" not found".
    [[noreturn]] void GetServiceDescription(TStream& aStream, std::string& aFormat);

    void RegisterDispatcher(IROHTTPDispatcher* aDispatcher) override {
        extended_.RegisterDispatcher(aDispatcher);
    }
    void UnregisterDispatcher(IROHTTPDispatcher* aDispatcher) override {
        extended_.UnregisterDispatcher(aDispatcher);
    }

  protected:
    explicit TROCustomHTTPServer(TROComponent* aOwner);

  private:
    TROExtendedHTTPDispatcherList extended_;
};

// The stored documents the built-in pages serve.
const std::string& StoredDocStyleSheet();
const std::string& StoredDocTransformation();
const std::string& StoredFavIcon();
