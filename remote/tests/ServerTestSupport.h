// A registered test service with its invoker, and a small text message that stands in for the
// binary message where a test is about the server's steps rather than the bytes.
#pragma once

#include "Guid.h"
#include "RequestMemory.h"
#include "StandInMessage.h"
#include "TypInfo.h"
#include "uROClasses.h"
#include "uROHTTPTools.h"
#include "uROSerializer.h"
#include "uROServer.h"

#include <atomic>
#include <map>
#include <sstream>
#include <string>

namespace servertest {

// ---- The service ---------------------------------------------------------------------------

class ITestService {
  public:
    virtual ~ITestService() = default;
    virtual std::string Echo(const std::string& aText) = 0;
    virtual void Fail(const std::string& aText) = 0;
};

// inline gives one instance of each counter shared by every file that includes this header, and
// atomic keeps concurrent increments from being lost. Tests compare this one with the number of
// live TTestService objects.
inline std::atomic<int> liveServices{0};
// This counter is raised in each TTestService_Invoker constructor.
inline std::atomic<int> invokersMade{0};
// This counter shows how many times Echo actually ran.
inline std::atomic<int> echoCalls{0};

class TTestService : public TRORemotable, public ITestService {
  public:
    // The constructor and destructor together keep liveServices equal to the number of
    // TTestService objects in existence.
    TTestService() { ++liveServices; }
    ~TTestService() override { --liveServices; }
    std::string Echo(const std::string& aText) override {
        ++echoCalls;
        return aText;
    }
    // Fail picks its failure by text: "norespond" calls RaiseSendNoResponse, "foreign" throws a
    // std::runtime_error outside the library's exception classes, and any other text throws
    // EROUserError carrying that text.
    void Fail(const std::string& aText) override {
        if (aText == "norespond")
            RaiseSendNoResponse();
        if (aText == "foreign")
            throw std::runtime_error("foreign failure");
        throw EROUserError(aText);
    }
};

// Each Invoke_ method reads its parameters from the request message, calls into the service, and
// for Echo and Size initialises the same message as the response and writes Result into it.
class TTestService_Invoker : public TROInvoker {
  public:
    TTestService_Invoker() { ++invokersMade; }

    void Invoke_Echo(const IInterfacePtr& anInstance, IROMessage& aMessage, IROTransport* aTransport,
                     TROResponseOptions&) {
        // Echo alone checks roles, before anything is read, so a caller lacking them never reaches
        // the service.
        CheckRoles(*this, anInstance, GetRequiredRoles());
        // The instance has to implement ITestService; otherwise EInvalidCast is thrown.
        auto* service = dynamic_cast<ITestService*>(anInstance.get());
        if (!service)
            throw EInvalidCast();
        std::string text;
        aMessage.Read("Text", &TypeInfo_AnsiString, &text, {});
        std::string result = service->Echo(text);
        // Text is read before the response is initialised, because on TFakeMessage the
        // initialisation clears the parameters.
        aMessage.InitializeResponseMessage(aTransport, "TestLibrary", "TestService", "EchoResponse");
        aMessage.Write("Result", &TypeInfo_AnsiString, &result, {});
        aMessage.Finalize();
    }
    // Its binary "Data" read as a service's parameter is; the result is its size and what the
    // request this thread serves holds of the memory of all requests then.
    void Invoke_Size(const IInterfacePtr&, IROMessage& aMessage, IROTransport* aTransport,
                     TROResponseOptions&) {
        std::unique_ptr<TROBinaryMemoryStream> data;
        aMessage.Read("Data", &TypeInfo_TROBinaryMemoryStream, &data, {});
        const RequestMemory* request = CurrentRequestMemory();
        // The result is "size held", with -1 for a nil Data or for no current request memory. For
        // example, 3 bytes of data with no request memory give "3 -1".
        std::string result = std::to_string(data ? data->Size() : -1) + " " +
                             std::to_string(request ? int64_t(request->held()) : -1);
        // The stream is freed only after held() has been sampled and before the response is built.
        data.reset();
        aMessage.InitializeResponseMessage(aTransport, "TestLibrary", "TestService", "SizeResponse");
        aMessage.Write("Result", &TypeInfo_AnsiString, &result, {});
        aMessage.Finalize();
    }
    // No response is written here: each path of TTestService::Fail either throws or calls
    // RaiseSendNoResponse.
    void Invoke_Fail(const IInterfacePtr& anInstance, IROMessage& aMessage, IROTransport*,
                     TROResponseOptions&) {
        auto* service = dynamic_cast<ITestService*>(anInstance.get());
        if (!service)
            throw EInvalidCast();
        std::string text;
        aMessage.Read("Text", &TypeInfo_AnsiString, &text, {});
        service->Fail(text);
    }

  protected:
    // The server finds methods by name through this table, so a new Invoke_ method needs an entry
    // here. Being static, the table is built once.
    std::span<const TROInvokeEntry> PublishedMethods() const override {
        static const TROInvokeEntry table[] = {
            RO_INVOKE_ENTRY(TTestService_Invoker, Echo),
            RO_INVOKE_ENTRY(TTestService_Invoker, Fail),
            RO_INVOKE_ENTRY(TTestService_Invoker, Size),
        };
        return table;
    }
};

// Registers "TestService" for the life of the object.
struct RegisteredTestService {
    // InitROServer runs before the factory is created. The factory pairs "TestService" with a
    // maker of new TTestService objects and with the invoker class.
    RegisteredTestService() {
        InitROServer();
        factory = TROClassFactory::Create(
            "TestService", [] { return std::make_shared<TTestService>(); },
            InvokerClassOf<TTestService_Invoker>());
    }
    // Unregistering on destruction removes the name again, so it does not outlive the object.
    ~RegisteredTestService() { UnregisterClassFactory(factory.get()); }
    std::shared_ptr<TROClassFactory> factory;
};

// ---- The stand-in message ----------------------------------------------------------------

// Lines: "FAKE", type ordinal, interface, operation, client ID, then name=value parameters.
class TFakeMessage : public TROComponent,
                     public StandInMessage,
                     public IROMessageCloneable,
                     public IROModuleInfo {
  public:
    const char* className() const override { return "TROFakeMessage"; }
    using StandInMessage::InitializeMessage;

    // Setting the names and type also clears params, so after a response is initialised the
    // request's parameters are gone.
    void InitializeMessage(IROTransport* aTransport, const std::string& anInterfaceName,
                           const std::string& aMessageName, TMessageType aType) override {
        intf = anInterfaceName;
        op = aMessageName;
        type = aType;
        params.clear();
        SetHTTPInfo(aTransport, "application/binary");
    }
    void Finalize() override {}
    TGUID GetClientID() override { return clientID; }
    void SetClientID(const TGUID& aValue) override { clientID = aValue; }

    // Every parameter is stored as text: integers as decimal int32, binary streams as their whole
    // raw memory whatever their position, and any other type as a std::string.
    void Write(const std::string& aName, PTypeInfo aTypeInfo, const void* Ptr, TParamAttributes) override {
        if (aTypeInfo->Kind == tkInteger)
            params[aName] = std::to_string(*static_cast<const int32_t*>(Ptr));
        else if (aTypeInfo == &TypeInfo_TROBinaryMemoryStream) {
            auto& stream = **static_cast<const std::unique_ptr<TROBinaryMemoryStream>*>(Ptr);
            params[aName].assign(reinterpret_cast<const char*>(stream.Memory()), size_t(stream.Size()));
        } else
            params[aName] = *static_cast<const std::string*>(Ptr);
    }
    // A missing name raises an error. The integer kind is parsed with std::stoi, so non-numeric
    // text throws std::invalid_argument.
    void Read(const std::string& aName, PTypeInfo aTypeInfo, void* Ptr, TParamAttributes) override {
        auto it = params.find(aName);
        if (it == params.end())
            RaiseError("Error reading parameter %s: %s", {aName, std::string("missing")});
        if (aTypeInfo->Kind == tkInteger)
            *static_cast<int32_t*>(Ptr) = std::stoi(it->second);
        else
            *static_cast<std::string*>(Ptr) = it->second;
    }

    std::string GetInterfaceName() override { return intf; }
    std::string GetMessageName() override { return op; }
    void SetInterfaceName(const std::string& v) override { intf = v; }
    void SetMessageName(const std::string& v) override { op = v; }

    // The encoding is five header lines followed by one name=value line per parameter, in the
    // map's sorted order of names.
    std::string Encode() const {
        std::string s = "FAKE\n" + std::to_string(int(type)) + "\n" + intf + "\n" + op + "\n" +
                        GUIDToString(clientID) + "\n";
        for (auto& [n, v] : params)
            s += n + "=" + v + "\n";
        return s;
    }
    // The first line has to be "FAKE". The next four lines fill the header, and each remaining
    // line is split at its first '='.
    void Decode(const std::string& s) {
        std::istringstream in(s);
        std::string line, t, guid;
        if (!std::getline(in, line) || line != "FAKE")
            throw EROInvalidStream("Invalid fake message");
        std::getline(in, t);
        std::getline(in, intf);
        std::getline(in, op);
        std::getline(in, guid);
        type = TMessageType(std::stoi(t));
        clientID = StringToGUID(guid);
        params.clear();
        while (std::getline(in, line)) {
            auto eq = line.find('=');
            params[line.substr(0, eq)] = line.substr(eq + 1);
        }
    }

    // The text is written at the stream's current position, and the stream is then rewound so the
    // caller can read it from the start.
    void WriteToStream(TStream& aStream) override {
        std::string s = Encode();
        aStream.WriteBuffer(s.data(), int64_t(s.size()));
        aStream.SetPosition(0);
    }
    // The whole stream is read from position 0, whatever its position was.
    void ReadFromStream(TStream& aStream) override {
        std::string s(size_t(aStream.Size()), '\0');
        aStream.SetPosition(0);
        aStream.ReadBuffer(s.data(), int64_t(s.size()));
        Decode(s);
        // As the binary message does: an exception message raises what it carries.
        if (type == mtException)
            RaiseExceptionOfClass(FindExceptionClass(params["Class"]), params["Text"]);
    }
    // The owning overload frees the stream when the call returns.
    void ReadFromStream(std::unique_ptr<TStream> aStream) override { ReadFromStream(*aStream); }
    // The type and params are replaced with just Class and Text, which ReadFromStream uses to
    // raise the exception again.
    void WriteException(TStream& aStream, const std::exception& e) override {
        type = mtException;
        params = {{"Class", ExceptionClassName(e)}, {"Text", ExceptionMessage(e)}};
        WriteToStream(aStream);
    }

    TMessageType GetMessageType() override { return type; }
    int32_t GetPollValue() override { return 0; }
    // Envelopes are not supported; this always throws.
    TROMessageEnvelopeCollection& GetEnvelopes() override { throw EROException("no envelopes"); }
    void FreeStream() override {}
    void SetAttributes(IROTransport*, const std::string&, const std::string&, const std::string&,
                       const std::string&) override {}
    void UnsetAttributes(IROTransport*) override {}
    void ApplyAttributes(IROTransport*) override {}

    // The clone is a fresh, empty message; none of this one's fields are copied.
    std::shared_ptr<IROMessage> Clone() override { return std::make_shared<TFakeMessage>(); }
    void GetModuleInfo(TStream&, IROTransport*, std::string&) override {
        throw EResNotFound("Resource \"RODLFILE\" not found");
    }

    std::string intf, op;
    TMessageType type = mtRequest;
    // Each message starts with a newly created client GUID.
    TGUID clientID = CreateGUID();
    std::map<std::string, std::string> params;
};

// The bytes of a request for the fake message.
inline std::string FakeRequest(const std::string& anInterface, const std::string& anOperation,
                               const std::map<std::string, std::string>& aParams = {},
                               TMessageType aType = mtRequest, TGUID aClientID = CreateGUID()) {
    // Builds request bytes directly from their parts, without a transport.
    TFakeMessage m;
    m.intf = anInterface;
    m.op = anOperation;
    m.type = aType;
    m.clientID = aClientID;
    m.params = aParams;
    return m.Encode();
}

// The parts of a fake message's bytes.
struct FakeParts {
    TMessageType type;
    std::string intf, op;
    TGUID clientID;
    std::map<std::string, std::string> params;
};
// Throws EROInvalidStream when the first line is not "FAKE".
inline FakeParts FakeReply(const std::string& aBytes) {
    TFakeMessage m;
    m.Decode(aBytes);
    return {m.type, m.intf, m.op, m.clientID, m.params};
}

} // namespace servertest
