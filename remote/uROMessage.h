// The abstract message: names, client ID, named typed parameters through its serializer, the
// message events, envelopes, received exceptions; and the registry of message classes.
#pragma once

#include "Classes.h"
#include "Guid.h"
#include "uROClientIntf.h"
#include "uROComponent.h"
#include "uROExceptions.h"
#include "uROMessageEnvelope.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

class TROSerializer;
class TROUri;
class TROMessage;

using TROServerExceptionEvent = std::function<void(EROException& anException, bool& RaiseException)>;
using TROFinalizeMessageEvent = std::function<void(TROMessage& Sender)>;
using TROInitializeMessageEvent =
    std::function<void(TROMessage& Sender, IROTransport* aTransport, const std::string& anInterfaceName,
                       const std::string& aMessageName)>;
using TROReadMessageParameterEvent =
    std::function<void(TROMessage& Sender, const std::string& aName, PTypeInfo aTypeInfo, void* DataRef,
                       TParamAttributes Attributes)>;
using TROWriteMessageParameterEvent = TROReadMessageParameterEvent;
using TROWriteExceptionEvent =
    std::function<void(TROMessage& Sender, TStream& aStream, const std::exception& E)>;

// The text a received exception gets with AddServerExceptionPrefix.
inline constexpr const char* ServerExceptionPrefix = "An exception was raised on the server: %s";

class TROMessage : public TROComponent, public IROMessage, public IROMessageCloneable, public IROModuleInfo {
  public:
    explicit TROMessage(TROComponent* aOwner = nullptr);
    ~TROMessage() override;
    const char* className() const override { return "TROMessage"; }

    // ---- IROMessage
    void InitializeMessage(IROTransport* aTransport, const std::string& anInterfaceName,
                           const std::string& aMessageName, TMessageType aType) override;
    void InitializeMessage(IROTransport* aTransport, const std::string& aLibraryName,
                           const std::string& anInterfaceName, const std::string& aMessageName,
                           TMessageType aType) override;
    void InitializeRequestMessage(IROTransport* aTransport, const std::string& aLibraryName,
                                  const std::string& anInterfaceName,
                                  const std::string& aMessageName) override;
    void InitializeResponseMessage(IROTransport* aTransport, const std::string& aLibraryName,
                                   const std::string& anInterfaceName,
                                   const std::string& aMessageName) override;
    void InitializeEventMessage(IROTransport* aTransport, const std::string& aLibraryName,
                                const std::string& anInterfaceName, const std::string& aMessageName) override;
    void InitializeExceptionMessage(IROTransport* aTransport, const std::string& aLibraryName,
                                    const std::string& anInterfaceName,
                                    const std::string& aMessageName) override;
    void Finalize() override;

    TGUID GetClientID() override { return ClientID; }
    void SetClientID(const TGUID& aValue) override { ClientID = aValue; }

    void Write(const std::string& aName, PTypeInfo aTypeInfo, const void* Ptr,
               TParamAttributes Attributes) override;
    void Read(const std::string& aName, PTypeInfo aTypeInfo, void* Ptr, TParamAttributes Attributes) override;

    std::string GetInterfaceName() override { return InterfaceName; }
    std::string GetMessageName() override { return MessageName; }
    void SetInterfaceName(const std::string& aValue) override { InterfaceName = aValue; }
    void SetMessageName(const std::string& aValue) override { MessageName = aValue; }

    // The base steps: after writing (handler, outgoing envelopes, rewind) and before reading
    // (incoming envelopes, handler, rewind). Concrete messages run them around their bytes.
    void WriteToStream(TStream& aStream) override;
    void ReadFromStream(TStream& aStream) override;
    void ReadFromStream(std::unique_ptr<TStream> aStream) override;
    void WriteException(TStream& aStream, const std::exception& anException) override;

    TMessageType GetMessageType() override { return mtRequest; }
    int32_t GetPollValue() override { return 10; }
    TROMessageEnvelopeCollection& GetEnvelopes() override { return Envelopes; }
    void FreeStream() override {}

    void SetAttributes(IROTransport*, const std::string&, const std::string&, const std::string&,
                       const std::string&) override {}
    void UnsetAttributes(IROTransport*) override {}
    void ApplyAttributes(IROTransport*) override {}

    // Typed values, passed unchanged to the serializer.
    void WriteInteger(const std::string& aName, TOrdType anOrdType, const void* Ref,
                      int ArrayElementId) override;
    void WriteInt64(const std::string& aName, const int64_t& Ref, int ArrayElementId) override;
    void WriteEnumerated(const std::string& aName, PTypeInfo anEnumTypeInfo, const void* Ref,
                         int ArrayElementId) override;
    void WriteUTF8String(const std::string& aName, const std::string& Ref, int ArrayElementId) override;
    void WriteAnsiString(const std::string& aName, const std::string& Ref, int ArrayElementId) override;
    void WriteWideString(const std::string& aName, const std::u16string& Ref, int ArrayElementId) override;
    void WriteDateTime(const std::string& aName, const double& Ref, int ArrayElementId) override;
    void WriteFloat(const std::string& aName, TFloatType aFloatType, const void* Ref,
                    int ArrayElementId) override;
    void WriteVariant(const std::string& aName, const Variant& Ref, int ArrayElementId) override;
    void WriteXml(const std::string& aName, const IXMLNodePtr& Ref, int ArrayElementId) override;
    void WriteGuid(const std::string& aName, const std::string& Ref, int ArrayElementId) override;
    void WriteDecimal(const std::string& aName, const Variant& Ref, int ArrayElementId) override;
    void WriteStruct(const std::string& aName, TROComplexType* Ref, int ArrayElementId) override;
    void WriteArray(const std::string& aName, TROArray* Ref, int ArrayElementId) override;
    void WriteBinary(const std::string& aName, TStream* Ref, int ArrayElementId) override;

    void ReadInteger(const std::string& aName, TOrdType anOrdType, void* Ref, int ArrayElementId) override;
    void ReadInt64(const std::string& aName, int64_t& Ref, int ArrayElementId) override;
    void ReadEnumerated(const std::string& aName, PTypeInfo anEnumTypeInfo, void* Ref,
                        int ArrayElementId) override;
    void ReadUTF8String(const std::string& aName, std::string& Ref, int ArrayElementId,
                        int iMaxLength = -1) override;
    void ReadAnsiString(const std::string& aName, std::string& Ref, int ArrayElementId,
                        int iMaxLength = -1) override;
    void ReadWideString(const std::string& aName, std::u16string& Ref, int ArrayElementId,
                        int iMaxLength = -1) override;
    void ReadDateTime(const std::string& aName, double& Ref, int ArrayElementId) override;
    void ReadFloat(const std::string& aName, TFloatType aFloatType, void* Ref, int ArrayElementId) override;
    void ReadVariant(const std::string& aName, Variant& Ref, int ArrayElementId) override;
    void ReadXml(const std::string& aName, IXMLNodePtr& Ref, int ArrayElementId) override;
    void ReadGuid(const std::string& aName, std::string& Ref, int ArrayElementId) override;
    void ReadDecimal(const std::string& aName, Variant& Ref, int ArrayElementId) override;
    bool ReadStruct(const std::string& aName, const TClassInfo* aClass, void* Ref,
                    int ArrayElementId) override;
    bool ReadArray(const std::string& aName, const TClassInfo* aClass, void* Ref,
                   int ArrayElementId) override;
    void ReadBinary(const std::string& aName, std::unique_ptr<TROBinaryMemoryStream>& Ref,
                    int ArrayElementId) override;

    // ---- IROMessageCloneable: a new message of the same class, assigned from this one.
    std::shared_ptr<IROMessage> Clone() override;
    // ---- IROModuleInfo: this program has no service description, so this fails with
    // EResNotFound "Resource \"RODLFILE\" not found".
    void GetModuleInfo(TStream& aStream, IROTransport* aTransport, std::string& aFormat) override;

    // Reads the exception body at the body's position and builds the exception.
    virtual std::unique_ptr<EROException> ReadException() = 0;
    // The class registered under the name (EROUnregisteredServerException when none), with the
    // server prefix when AddServerExceptionPrefix is set.
    std::unique_ptr<EROException> CreateException(const std::string& anExceptionClassName,
                                                  const std::string& aMessage);
    // Copies the prefix flag, the envelope items, the handlers and RODLReader from a message of
    // this class (or a descendant); else EROException "Cannot Assign a %s to a %s".
    void Assign(const TROComponent* Source) override;
    virtual bool IsValidMessage(const void* aData, int32_t aLength) = 0;
    bool IsClone() const { return isClone_; }

    // A new message of the class registered under the URI's path, else the default class.
    static std::unique_ptr<TROMessage> CreateMessageForUri(TROUri& aUri);
    static std::unique_ptr<TROMessage> CreateMessageForUri(const std::string& aUri);

    TROComponent* GetRODLReader() const { return rodlReader_; }
    void SetRODLReader(TROComponent* aValue);
    void Notification(TROComponent* AComponent, TOperation Operation) override;

    // ---- Fields and events
    std::string InterfaceName;
    std::string MessageName;
    TGUID ClientID;
    bool AddServerExceptionPrefix = true;
    TROMessageEnvelopeCollection Envelopes{this};

    TStreamOperation OnReadFromStream;
    TStreamOperation OnWriteToStream;
    TROServerExceptionEvent OnServerException;
    TROInitializeMessageEvent OnInitializeMessage;
    TROFinalizeMessageEvent OnFinalizeMessage;
    TROWriteMessageParameterEvent OnWriteMessageParameter;
    TROReadMessageParameterEvent OnReadMessageParameter;
    TROWriteExceptionEvent OnWriteException;
    TStreamOperation OnBeforeProcessOutgoingEnvelopes;
    TStreamOperation OnAfterProcessOutgoingEnvelopes;
    TStreamOperation OnBeforeProcessIncomingEnvelopes;
    TStreamOperation OnAfterProcessIncomingEnvelopes;

  protected:
    // The serializer, made by CreateSerializer on first use and kept for the message's life.
    TROSerializer& Serializer();
    virtual std::unique_ptr<TROSerializer> CreateSerializer() = 0;
    // A new message of the same class (the parameterless constructor).
    virtual std::unique_ptr<TROMessage> NewInstance() const = 0;
    // Whether Assign takes this source: a message of this class or a descendant.
    virtual bool AcceptsAssignFrom(const TROMessage& aSource) const = 0;

    // After a received exception body: OnServerException may keep it from being raised.
    void ProcessException(std::unique_ptr<EROException> anException);
    void ProcessOutgoingEnvelopes(TStream& aStream);
    void ProcessIncomingEnvelopes(TStream& aStream);

  private:
    std::unique_ptr<TROSerializer> serializer_;
    TROComponent* rodlReader_ = nullptr;
    bool isClone_ = false;
};

// ---- The registry of message classes

// A message class: its name and how to make one.
struct TROMessageClassInfo {
    const char* Name;
    std::unique_ptr<TROMessage> (*Create)();
};
using TROMessageClass = const TROMessageClassInfo*;

template <class M> TROMessageClass MessageClass() {
    static const TROMessageClassInfo info{
        M::ClassName, []() -> std::unique_ptr<TROMessage> { return std::make_unique<M>(); }};
    return &info;
}

void RegisterMessageClass(TROMessageClass aClass);
void UnregisterMessageClass(TROMessageClass aClass);
int GetMessageClassCount();
TROMessageClass GetMessageClass(int anIndex);
// ASCII case ignored; unknown: EROException "Unknown message class \"%s\"", or nullptr when silent.
TROMessageClass FindMessageClass(const std::string& aName, bool aSilent = false);
void GetMessageClasses(std::vector<std::string>& aNames);

// The URL-scheme registry of message classes: a path ("bin") and the default class.
void RegisterMessageScheme(const std::string& aPath, TROMessageClass aClass, bool aDefault);
void UnregisterMessageScheme(TROMessageClass aClass);
