// Message dispatchers chosen by the first segment of the request path.
#pragma once

#include "uROServer.h"

#include <string>
#include <string_view>

class TROHTTPDispatcher : public TROMessageDispatcher {
  public:
    using TROMessageDispatcher::TROMessageDispatcher;
    const char* className() const override { return "TROHTTPDispatcher"; }

    std::string PathInfo;

    // Without a PathInfo, the message's class name gives it: "TROBinMessage" gives "Bin".
    void SetMessage(TROComponent* aMessage) override;
    // Enabled, and the normalised PathInfo equals the transport's normalised path.
    bool CanHandleMessage(IROTransport* aTransport, TStream& aRequestStream) override;
};

class TROHTTPMessageDispatchers : public TROMessageDispatchers {
  public:
    using TROMessageDispatchers::TROMessageDispatchers;
    const char* className() const override { return "TROHTTPMessageDispatchers"; }
    bool SupportsMultipleDispatchers() const override { return true; }

    TROHTTPDispatcher& Add() { return static_cast<TROHTTPDispatcher&>(TROMessageDispatchers::Add()); }
    // Last to first: the first whose PathInfo (or "/" + PathInfo) equals the path ignoring ASCII case.
    TROHTTPDispatcher* FindDispatcherByPath(std::string_view aDispatcherPath);

  protected:
    std::unique_ptr<TROMessageDispatcher> NewItem() override {
        return std::make_unique<TROHTTPDispatcher>(*this);
    }
};
