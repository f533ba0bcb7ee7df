// A stand-in message for channel and proxy tests: a request is "REQ:" + Payload; a reply body
// beginning "EXC:" is raised as an exception of the registered class named up to the next ":".
#pragma once

#include "Guid.h"
#include "StandInMessage.h"
#include "uROClasses.h"
#include "uROClientIntf.h"
#include "uROExceptions.h"
#include "uROHTTPTools.h"

#include <memory>
#include <string>
#include <vector>

// Records each call it gets as a Log entry in call order, so a test can compare the sequence a
// channel or proxy drives against the expected one; Write and Read log only the parameter name and
// move no data.
class FakeMessage : public StandInMessage {
  public:
    using StandInMessage::InitializeMessage;

    // Read at WriteToStream time, so changing it before that call changes what is sent.
    std::string Payload = "hello";
    std::string Reply;            // the last reply body read
    std::vector<std::string> Log; // "init ROchat.op", "finalize", "read", "free", "unset", "apply"
    std::string InterfaceName, MessageName;
    bool OwnsBody = false;

    void InitializeMessage(IROTransport* t, const std::string& i, const std::string& m,
                           TMessageType) override {
        SetHTTPInfo(t, "application/binary");
        InterfaceName = i;
        MessageName = m;
        Log.push_back("init " + i + "." + m);
    }
    void Finalize() override { Log.push_back("finalize"); }
    TGUID GetClientID() override { return id_; }
    void SetClientID(const TGUID& v) override { id_ = v; }
    void Write(const std::string& n, PTypeInfo, const void*, TParamAttributes) override {
        Log.push_back("write " + n);
    }
    void Read(const std::string& n, PTypeInfo, void*, TParamAttributes) override {
        Log.push_back("read " + n);
    }
    std::string GetInterfaceName() override { return InterfaceName; }
    std::string GetMessageName() override { return MessageName; }
    void SetInterfaceName(const std::string& v) override { InterfaceName = v; }
    void SetMessageName(const std::string& v) override { MessageName = v; }
    // Appends "REQ:" + Payload at the stream's current position, then rewinds to 0 so whoever
    // sends the stream starts at its first byte; with the default Payload that is the 9 bytes
    // "REQ:hello".
    void WriteToStream(TStream& s) override {
        std::string bytes = "REQ:" + Payload;
        s.WriteBuffer(bytes.data(), int64_t(bytes.size()));
        s.SetPosition(0);
    }
    // Rewinds before reading, so the whole stream becomes Reply whatever position the caller left
    // it at.
    void ReadFromStream(TStream& s) override {
        s.SetPosition(0);
        Reply.assign(size_t(s.Size()), '\0');
        s.ReadBuffer(Reply.data(), int64_t(Reply.size()));
        Log.push_back("readstream");
        if (Reply.rfind("EXC:", 0) == 0) {
            // The class name runs from byte 4 to the next colon and the message is everything
            // after it: "EXC:EFoo:bad" raises class EFoo with "bad". With no second colon, colon
            // is npos, the rest of the reply becomes the name and, since npos + 1 wraps to 0, the
            // whole reply becomes the message.
            auto colon = Reply.find(':', 4);
            RaiseExceptionOfClass(FindExceptionClass(Reply.substr(4, colon - 4)), Reply.substr(colon + 1));
        }
    }
    // Takes ownership of the stream and keeps it in body_ until FreeStream, with OwnsBody telling
    // a test whether one is held, then parses it as above.
    void ReadFromStream(std::unique_ptr<TStream> s) override {
        body_ = std::move(s);
        OwnsBody = true;
        ReadFromStream(*body_);
    }
    void WriteException(TStream&, const std::exception&) override {}
    TMessageType GetMessageType() override { return mtResponse; }
    int32_t GetPollValue() override { return 0; }
    TROMessageEnvelopeCollection& GetEnvelopes() override { throw EROException("no envelopes"); }
    void FreeStream() override {
        body_.reset();
        OwnsBody = false;
        Log.push_back("free");
    }
    void SetAttributes(IROTransport*, const std::string&, const std::string&, const std::string&,
                       const std::string&) override {}
    void UnsetAttributes(IROTransport*) override { Log.push_back("unset"); }
    void ApplyAttributes(IROTransport*) override { Log.push_back("apply"); }

  private:
    TGUID id_{};
    std::unique_ptr<TStream> body_;
};
