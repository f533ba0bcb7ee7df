// One HTTP request turned into one HTTP reply for any HTTP transport: content codings, the
// dispatcher or built-in page by path, the message through the server, the status.
#pragma once

#include "uROCustomHTTPServer.h"

#include <functional>
#include <memory>

using TROHTTPGetCustomResponseEvent =
    std::function<void(IROHTTPTransport* aTransport, TStream& aRequestStream, TStream& aResponseStream,
                       IROHTTPResponse& aResponse, bool& aHandled)>;

class TROBaseHTTPServer : public TROCustomHTTPServer {
  public:
    const char* className() const override { return "TROBaseHTTPServer"; }

    bool SendExceptionsAs500 = true;
    TROHTTPGetCustomResponseEvent OnCustomResponseEvent;

    TROServerType GetServerType() override { return rstHTTP; }

    // The reply's status and headers go into aResponse, its body into the new aResponseStream
    // (positioned at 0). Exceptions outside the message processing may escape.
    virtual void ProcessRequest(IROHTTPTransport* aTransport, TStream& aRequestStream,
                                std::unique_ptr<TStream>& aResponseStream, IROHTTPResponse& aResponse);

  protected:
    using TROCustomHTTPServer::TROCustomHTTPServer;
};

// "<font size=\"7\">" + text + "</font>"
std::string ROHTTPPage(const std::string& aText);
