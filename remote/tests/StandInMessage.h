// What every stand-in message of the tests shares: the library-named, typed and exception
// initialisers, all in terms of the four-argument InitializeMessage.
#pragma once

#include "uROClientIntf.h"
#include "uROHTTPTools.h"

#include <string>

class StandInMessage : public IROMessage {
  public:
    using IROMessage::InitializeMessage;

    void InitializeMessage(IROTransport* t, const std::string&, const std::string& i, const std::string& m,
                           TMessageType ty) override {
        InitializeMessage(t, i, m, ty);
    }
    void InitializeRequestMessage(IROTransport* t, const std::string& l, const std::string& i,
                                  const std::string& m) override {
        InitializeMessage(t, l, i, m, mtRequest);
    }
    void InitializeResponseMessage(IROTransport* t, const std::string& l, const std::string& i,
                                   const std::string& m) override {
        InitializeMessage(t, l, i, m, mtResponse);
    }
    void InitializeEventMessage(IROTransport* t, const std::string& l, const std::string& i,
                                const std::string& m) override {
        InitializeMessage(t, l, i, m, mtEvent);
    }
    // Only the HTTP info is set here. InitializeMessage is not called, so the names and type set
    // earlier remain.
    void InitializeExceptionMessage(IROTransport* t, const std::string&, const std::string&,
                                    const std::string&) override {
        SetHTTPInfo(t, "application/binary");
    }
};
