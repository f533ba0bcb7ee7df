// The test service reached the way the program reaches its peers: a proxy on a binary message
// and an HTTP client channel, the HTTP server with the binary message's dispatcher, the invoker.
#pragma once

#include "ServerTestSupport.h"
#include "uROBinMessage.h"
#include "uROIndyHTTPChannel.h"
#include "uROIndyHTTPServer.h"
#include "uROProxy.h"

namespace servertest {

class TTestService_Proxy : public TROProxy, public ITestService {
  public:
    using TROProxy::TROProxy;
    std::string Echo(const std::string& aText) override {
        std::string result;
        Call(
            "TestLibrary", "Echo", [&](IROMessage& m) { m.Write("Text", &TypeInfo_AnsiString, &aText, {}); },
            [&](IROMessage& m) { m.Read("Result", &TypeInfo_AnsiString, &result, {}); });
        return result;
    }
    void Fail(const std::string& aText) override {
        Call(
            "TestLibrary", "Fail", [&](IROMessage& m) { m.Write("Text", &TypeInfo_AnsiString, &aText, {}); },
            nullptr);
    }

  protected:
    std::string DoGetInterfaceName() override { return "TestService"; }
};

// The server side as the program configures it: dispatcher "ROMessage1" with the binary message.
struct BinServer {
    BinServer() {
        InitROBinMessage();
        message.Name = "ROMessage1";
        server.Dispatchers().Add().SetMessage(&message);
        server.SetPort(0);
        server.SetActive(true);
    }
    uint16_t port() { return uint16_t(server.GetPort()); }
    TROBinMessage message;
    TROIndyHTTPServer server;
};

// One caller: its own message, channel and proxy.
struct BinClient {
    explicit BinClient(uint16_t port, int timeoutMs = 5000) : proxy(message, channel) {
        InitROIndyHTTPChannel();
        channel.SetTargetURL("http://127.0.0.1:" + std::to_string(port) + "/bin");
        channel.SetTimeout(timeoutMs);
    }
    TROBinMessage message;
    TROIndyHTTPChannel channel;
    TTestService_Proxy proxy;
};

} // namespace servertest
