// The concrete HTTP server: the request processing on our HTTP server layer, a listener thread
// and one thread per connection.
#pragma once

#include "FriendAddresses.h"
#include "Limits.h"
#include "uROBaseHTTPServer.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class HttpServerCore;
struct HttpServerRequest;
struct HttpServerReply;

class TROIndyHTTPServer : public TROBaseHTTPServer, public virtual IROTransport {
  public:
    explicit TROIndyHTTPServer(TROComponent* aOwner = nullptr);
    ~TROIndyHTTPServer() override;
    const char* className() const override { return "TROIndyHTTPServer"; }

    // The listening port (8099 until set); 0 takes an ephemeral port, which GetPort then reports
    // while active.
    int GetPort() override;
    void SetPort(int aPort) override;
    // One request per connection whatever the value.
    bool KeepAlive = false;
    bool DisableNagle = false;
    // Live connections from one source address, taken when the server becomes active.
    size_t MaxConnectionsPerAddress = kMaxConnectionsPerAddress;
    // Where large request bodies are held instead of memory, in unlinked files; "" holds them in
    // memory. Taken when the server is activated. A binary value that leads such a body has the
    // file to itself, which can become a file of this file system (TTempFileBytes::MoveOut).
    std::string TempFolder;
    // The bytes the temporary folder may still take beyond its free-space margin (claims left out),
    // asked as large bodies claim room; unset: FolderRoom. Taken when the server is activated.
    std::function<uint64_t(const std::string& folder)> TempFolderRoom;
    // The run's friends: strangers keep out of their part of the connections and of the disk room
    // (HttpServerCore::Limits::friends). Taken when the server is activated.
    std::shared_ptr<const TFriendAddresses> Friends;

    void* GetTransportObject() override { return this; }

    // One request, as the connection thread hands it over.
    void HandleRequest(const HttpServerRequest& aRequest, HttpServerReply& aReply);

  protected:
    void IntSetActive(bool aValue) override;
    bool IntGetActive() override;

  private:
    int port_ = 8099;
    std::unique_ptr<HttpServerCore> core_;
};
