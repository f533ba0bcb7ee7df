/*
 * Implements the base message. It holds the interface name, message name and client ID, sends
 * every typed parameter read and write to a serializer that the subclass makes on first use, and
 * fires the user handlers around each step. Writing ends with WriteToStream, which runs the write
 * handler and then the enabled envelopes over the finished bytes. Reading starts with
 * ReadFromStream, which removes the incoming envelopes before the read handler runs. Clone and
 * Assign copy settings and handlers between messages of accepted classes. Two process-wide
 * registries, kept in function-local statics, list message classes by name and map URI paths to
 * classes for CreateMessageForUri.
 */
#include "uROMessage.h"
#include "Offers.h"

#include "uROClasses.h"
#include "uROHTTPTools.h"
#include "uROSerializer.h"
#include "uROUri.h"

#include <algorithm>

// ---- TROMessage

TROMessage::TROMessage(TROComponent* aOwner) : TROComponent(aOwner), ClientID(NewGuid()) {}

// Clearing the reader through SetRODLReader drops the free notification registered with it.
TROMessage::~TROMessage() {
    SetRODLReader(nullptr);
}

// CreateSerializer is called only on the first use; later calls return the same object, so all
// parameters of one message go through one serializer.
TROSerializer& TROMessage::Serializer() {
    if (!serializer_)
        serializer_ = CreateSerializer();
    return *serializer_;
}

void TROMessage::InitializeMessage(IROTransport* aTransport, const std::string& anInterfaceName,
                                   const std::string& aMessageName, TMessageType) {
    // The handler runs before the names are stored, so inside it GetInterfaceName and
    // GetMessageName still return the previous values.
    if (OnInitializeMessage)
        OnInitializeMessage(*this, aTransport, anInterfaceName, aMessageName);
    InterfaceName = anInterfaceName;
    MessageName = aMessageName;
    // An enabled envelope would not survive the HTTP layer's gzip step.
    if (auto* ex = Offers<IROHTTPTransportEx>(aTransport))
        ex->SetAllowGzipEncoding(!Envelopes.AnyEnabled());
}

// The library name is ignored; this overload only forwards to the four-argument form.
void TROMessage::InitializeMessage(IROTransport* aTransport, const std::string&,
                                   const std::string& anInterfaceName, const std::string& aMessageName,
                                   TMessageType aType) {
    InitializeMessage(aTransport, anInterfaceName, aMessageName, aType);
}

// Each typed initializer passes its message type on, but the base does not store it, and
// GetMessageType reports mtRequest regardless.
void TROMessage::InitializeRequestMessage(IROTransport* aTransport, const std::string& aLibraryName,
                                          const std::string& anInterfaceName,
                                          const std::string& aMessageName) {
    InitializeMessage(aTransport, aLibraryName, anInterfaceName, aMessageName, mtRequest);
}

void TROMessage::InitializeResponseMessage(IROTransport* aTransport, const std::string& aLibraryName,
                                           const std::string& anInterfaceName,
                                           const std::string& aMessageName) {
    InitializeMessage(aTransport, aLibraryName, anInterfaceName, aMessageName, mtResponse);
}

void TROMessage::InitializeEventMessage(IROTransport* aTransport, const std::string& aLibraryName,
                                        const std::string& anInterfaceName, const std::string& aMessageName) {
    InitializeMessage(aTransport, aLibraryName, anInterfaceName, aMessageName, mtEvent);
}

// In the base class no names are stored and no handler runs for exception messages.
void TROMessage::InitializeExceptionMessage(IROTransport*, const std::string&, const std::string&,
                                            const std::string&) {}

void TROMessage::Finalize() {
    if (OnFinalizeMessage)
        OnFinalizeMessage(*this);
}

// The handler gets the value before it is serialized, with const removed to fit the handler type
// it shares with reads; the serializer then writes with element id -1.
void TROMessage::Write(const std::string& aName, PTypeInfo aTypeInfo, const void* Ptr,
                       TParamAttributes Attributes) {
    if (OnWriteMessageParameter)
        OnWriteMessageParameter(*this, aName, aTypeInfo, const_cast<void*>(Ptr), Attributes);
    Serializer().Write(aName, aTypeInfo, Ptr, -1);
}

// Any std::exception from the serializer is rethrown as EROException naming the parameter; for
// example, a failure on "Count" becomes "Error reading parameter Count: " followed by the original
// text. The read handler runs only after a successful read.
void TROMessage::Read(const std::string& aName, PTypeInfo aTypeInfo, void* Ptr, TParamAttributes Attributes) {
    try {
        Serializer().Read(aName, aTypeInfo, Ptr, -1);
    } catch (const std::exception& e) {
        throw EROException(Format("Error reading parameter %s: %s", {aName, std::string(e.what())}));
    }
    if (OnReadMessageParameter)
        OnReadMessageParameter(*this, aName, aTypeInfo, Ptr, Attributes);
}

// Each typed Write and Read from here on forwards unchanged to the serializer and fires none of
// the parameter handlers that Write and Read fire.
void TROMessage::WriteInteger(const std::string& aName, TOrdType anOrdType, const void* Ref,
                              int ArrayElementId) {
    Serializer().WriteInteger(aName, anOrdType, Ref, ArrayElementId);
}
void TROMessage::WriteInt64(const std::string& aName, const int64_t& Ref, int ArrayElementId) {
    Serializer().WriteInt64(aName, Ref, ArrayElementId);
}
void TROMessage::WriteEnumerated(const std::string& aName, PTypeInfo anEnumTypeInfo, const void* Ref,
                                 int ArrayElementId) {
    Serializer().WriteEnumerated(aName, anEnumTypeInfo, Ref, ArrayElementId);
}
void TROMessage::WriteUTF8String(const std::string& aName, const std::string& Ref, int ArrayElementId) {
    Serializer().WriteUTF8String(aName, Ref, ArrayElementId);
}
void TROMessage::WriteAnsiString(const std::string& aName, const std::string& Ref, int ArrayElementId) {
    Serializer().WriteAnsiString(aName, Ref, ArrayElementId);
}
void TROMessage::WriteWideString(const std::string& aName, const std::u16string& Ref, int ArrayElementId) {
    Serializer().WriteWideString(aName, Ref, ArrayElementId);
}
void TROMessage::WriteDateTime(const std::string& aName, const double& Ref, int ArrayElementId) {
    Serializer().WriteDateTime(aName, Ref, ArrayElementId);
}
void TROMessage::WriteFloat(const std::string& aName, TFloatType aFloatType, const void* Ref,
                            int ArrayElementId) {
    Serializer().WriteFloat(aName, aFloatType, Ref, ArrayElementId);
}
void TROMessage::WriteVariant(const std::string& aName, const Variant& Ref, int ArrayElementId) {
    Serializer().WriteVariant(aName, Ref, ArrayElementId);
}
void TROMessage::WriteXml(const std::string& aName, const IXMLNodePtr& Ref, int ArrayElementId) {
    Serializer().WriteXml(aName, Ref, ArrayElementId);
}
void TROMessage::WriteGuid(const std::string& aName, const std::string& Ref, int ArrayElementId) {
    Serializer().WriteGuid(aName, Ref, ArrayElementId);
}
void TROMessage::WriteDecimal(const std::string& aName, const Variant& Ref, int ArrayElementId) {
    Serializer().WriteDecimal(aName, Ref, ArrayElementId);
}
void TROMessage::WriteStruct(const std::string& aName, TROComplexType* Ref, int ArrayElementId) {
    Serializer().WriteStruct(aName, Ref, ArrayElementId);
}
void TROMessage::WriteArray(const std::string& aName, TROArray* Ref, int ArrayElementId) {
    Serializer().WriteArray(aName, Ref, ArrayElementId);
}
void TROMessage::WriteBinary(const std::string& aName, TStream* Ref, int ArrayElementId) {
    Serializer().WriteBinary(aName, Ref, ArrayElementId);
}
void TROMessage::ReadInteger(const std::string& aName, TOrdType anOrdType, void* Ref, int ArrayElementId) {
    Serializer().ReadInteger(aName, anOrdType, Ref, ArrayElementId);
}
void TROMessage::ReadInt64(const std::string& aName, int64_t& Ref, int ArrayElementId) {
    Serializer().ReadInt64(aName, Ref, ArrayElementId);
}
void TROMessage::ReadEnumerated(const std::string& aName, PTypeInfo anEnumTypeInfo, void* Ref,
                                int ArrayElementId) {
    Serializer().ReadEnumerated(aName, anEnumTypeInfo, Ref, ArrayElementId);
}
void TROMessage::ReadUTF8String(const std::string& aName, std::string& Ref, int ArrayElementId,
                                int iMaxLength) {
    Serializer().ReadUTF8String(aName, Ref, ArrayElementId, iMaxLength);
}
void TROMessage::ReadAnsiString(const std::string& aName, std::string& Ref, int ArrayElementId,
                                int iMaxLength) {
    Serializer().ReadAnsiString(aName, Ref, ArrayElementId, iMaxLength);
}
void TROMessage::ReadWideString(const std::string& aName, std::u16string& Ref, int ArrayElementId,
                                int iMaxLength) {
    Serializer().ReadWideString(aName, Ref, ArrayElementId, iMaxLength);
}
void TROMessage::ReadDateTime(const std::string& aName, double& Ref, int ArrayElementId) {
    Serializer().ReadDateTime(aName, Ref, ArrayElementId);
}
void TROMessage::ReadFloat(const std::string& aName, TFloatType aFloatType, void* Ref, int ArrayElementId) {
    Serializer().ReadFloat(aName, aFloatType, Ref, ArrayElementId);
}
void TROMessage::ReadVariant(const std::string& aName, Variant& Ref, int ArrayElementId) {
    Serializer().ReadVariant(aName, Ref, ArrayElementId);
}
void TROMessage::ReadXml(const std::string& aName, IXMLNodePtr& Ref, int ArrayElementId) {
    Serializer().ReadXml(aName, Ref, ArrayElementId);
}
void TROMessage::ReadGuid(const std::string& aName, std::string& Ref, int ArrayElementId) {
    Serializer().ReadGuid(aName, Ref, ArrayElementId);
}
void TROMessage::ReadDecimal(const std::string& aName, Variant& Ref, int ArrayElementId) {
    Serializer().ReadDecimal(aName, Ref, ArrayElementId);
}
bool TROMessage::ReadStruct(const std::string& aName, const TClassInfo* aClass, void* Ref,
                            int ArrayElementId) {
    return Serializer().ReadStruct(aName, aClass, Ref, ArrayElementId);
}
bool TROMessage::ReadArray(const std::string& aName, const TClassInfo* aClass, void* Ref,
                           int ArrayElementId) {
    return Serializer().ReadArray(aName, aClass, Ref, ArrayElementId);
}
void TROMessage::ReadBinary(const std::string& aName, std::unique_ptr<TROBinaryMemoryStream>& Ref,
                            int ArrayElementId) {
    Serializer().ReadBinary(aName, Ref, ArrayElementId);
}

// Both handlers receive the same stream object, because the collection rewrites the caller's
// stream in place instead of replacing it.
void TROMessage::ProcessOutgoingEnvelopes(TStream& aStream) {
    if (OnBeforeProcessOutgoingEnvelopes)
        OnBeforeProcessOutgoingEnvelopes(aStream);
    Envelopes.ProcessOutgoing(aStream);
    if (OnAfterProcessOutgoingEnvelopes)
        OnAfterProcessOutgoingEnvelopes(aStream);
}

void TROMessage::ProcessIncomingEnvelopes(TStream& aStream) {
    if (OnBeforeProcessIncomingEnvelopes)
        OnBeforeProcessIncomingEnvelopes(aStream);
    Envelopes.ProcessIncoming(aStream);
    if (OnAfterProcessIncomingEnvelopes)
        OnAfterProcessIncomingEnvelopes(aStream);
}

// The stream is rewound before the handler so it sees the whole body. It is rewound again before
// the envelopes because the handler may leave the position anywhere. The final rewind leaves the
// wrapped bytes ready to send from 0.
void TROMessage::WriteToStream(TStream& aStream) {
    if (OnWriteToStream) {
        aStream.SetPosition(0);
        OnWriteToStream(aStream);
    }
    aStream.SetPosition(0);
    ProcessOutgoingEnvelopes(aStream);
    aStream.SetPosition(0);
}

// This is the reverse of WriteToStream: the envelopes are removed first, so the read handler sees
// the unwrapped body, and each stage starts at position 0.
void TROMessage::ReadFromStream(TStream& aStream) {
    aStream.SetPosition(0);
    ProcessIncomingEnvelopes(aStream);
    aStream.SetPosition(0);
    if (OnReadFromStream)
        OnReadFromStream(aStream);
    aStream.SetPosition(0);
}

// A null stream is ignored. The qualified call runs the base steps even if a subclass overrides
// the reference overload, and the stream is freed on return.
void TROMessage::ReadFromStream(std::unique_ptr<TStream> aStream) {
    if (aStream)
        TROMessage::ReadFromStream(*aStream);
}

// The exception handler writes first; then the base WriteToStream, called directly rather than
// virtually, runs the write handler and the envelopes over the result.
void TROMessage::WriteException(TStream& aStream, const std::exception& anException) {
    if (OnWriteException)
        OnWriteException(*this, aStream, anException);
    TROMessage::WriteToStream(aStream);
}

// If Assign throws because AcceptsAssignFrom refuses this message, the unique_ptr frees the
// half-built clone.
std::shared_ptr<IROMessage> TROMessage::Clone() {
    std::unique_ptr<TROMessage> clone = NewInstance();
    clone->isClone_ = true;
    clone->Assign(this);
    return std::shared_ptr<IROMessage>(std::move(clone));
}

void TROMessage::GetModuleInfo(TStream&, IROTransport* aTransport, std::string& aFormat) {
    // Neither a description reader nor the "RODLFILE" resource exists in this program.
    throw EResNotFound(Format("Resource \"%s\" not found", {std::string("RODLFILE")}));
}

// With AddServerExceptionPrefix set, the message is substituted into ServerExceptionPrefix, so
// "Disk full" becomes "An exception was raised on the server: Disk full".
std::unique_ptr<EROException> TROMessage::CreateException(const std::string& anExceptionClassName,
                                                          const std::string& aMessage) {
    TROExceptionClass cls = FindExceptionClass(anExceptionClassName);
    std::string text = AddServerExceptionPrefix ? Format(ServerExceptionPrefix, {aMessage}) : aMessage;
    return cls->Create(text);
}

// The exception is raised by default; a handler that clears the flag swallows it, and it is
// destroyed when this returns.
void TROMessage::ProcessException(std::unique_ptr<EROException> anException) {
    bool raise = true;
    if (OnServerException)
        OnServerException(*anException, raise);
    if (raise)
        anException->Raise();
}

// A null source is ignored. The interface and message names, the client ID, the serializer and the
// clone flag are not copied.
void TROMessage::Assign(const TROComponent* Source) {
    if (!Source)
        return;
    auto* src = Offers<const TROMessage>(Source);
    if (!src || !AcceptsAssignFrom(*src))
        throw EROException(Format("Cannot Assign a %s to a %s",
                                  {std::string(className()), std::string(Source->className())}));
    AddServerExceptionPrefix = src->AddServerExceptionPrefix;
    Envelopes.Assign(src->Envelopes);
    OnWriteToStream = src->OnWriteToStream;
    OnReadFromStream = src->OnReadFromStream;
    OnServerException = src->OnServerException;
    OnInitializeMessage = src->OnInitializeMessage;
    OnFinalizeMessage = src->OnFinalizeMessage;
    OnWriteMessageParameter = src->OnWriteMessageParameter;
    OnReadMessageParameter = src->OnReadMessageParameter;
    OnWriteException = src->OnWriteException;
    OnBeforeProcessOutgoingEnvelopes = src->OnBeforeProcessOutgoingEnvelopes;
    OnAfterProcessOutgoingEnvelopes = src->OnAfterProcessOutgoingEnvelopes;
    OnBeforeProcessIncomingEnvelopes = src->OnBeforeProcessIncomingEnvelopes;
    OnAfterProcessIncomingEnvelopes = src->OnAfterProcessIncomingEnvelopes;
    SetRODLReader(src->rodlReader_);
}

// Setting the current reader does nothing. The old reader's notification is removed before the
// switch, and a reader that is already being destroyed is stored as null, so nothing is registered
// with a dying component.
void TROMessage::SetRODLReader(TROComponent* aValue) {
    if (aValue == rodlReader_)
        return;
    if (rodlReader_)
        RORemoveFreeNotification(rodlReader_);
    rodlReader_ = (aValue && !aValue->Destroying()) ? aValue : nullptr;
    if (rodlReader_)
        ROFreeNotification(rodlReader_);
}

// When the reader is freed elsewhere, the pointer is cleared here so it is not used afterwards;
// the base handler still runs for every notification.
void TROMessage::Notification(TROComponent* AComponent, TOperation Operation) {
    if (Operation == opRemove && AComponent == rodlReader_)
        rodlReader_ = nullptr;
    TROComponent::Notification(AComponent, Operation);
}

// ---- Registries

namespace {

// The list is a function-local static, so it exists on first use, even when registration runs
// during static initialization.
std::vector<TROMessageClass>& messageClasses() {
    static std::vector<TROMessageClass> list;
    return list;
}

struct SchemeEntry {
    std::string path;
    TROMessageClass cls;
};

// Holds path-to-class entries plus the class used when no path matches; defaultClass stays null
// until a registration asks to be the default.
struct Schemes {
    std::vector<SchemeEntry> entries;
    TROMessageClass defaultClass = nullptr;
};

Schemes& schemes() {
    static Schemes s;
    return s;
}

} // namespace

// Null and already registered classes are ignored, so the list keeps registration order without
// duplicates.
void RegisterMessageClass(TROMessageClass aClass) {
    auto& list = messageClasses();
    if (aClass && std::find(list.begin(), list.end(), aClass) == list.end())
        list.push_back(aClass);
}

// Removing a class that is not registered leaves the list unchanged.
void UnregisterMessageClass(TROMessageClass aClass) {
    auto& list = messageClasses();
    list.erase(std::remove(list.begin(), list.end(), aClass), list.end());
}

int GetMessageClassCount() {
    return static_cast<int>(messageClasses().size());
}

// at() throws std::out_of_range for an index outside 0 to count minus 1.
TROMessageClass GetMessageClass(int anIndex) {
    return messageClasses().at(anIndex);
}

// The first class in registration order whose Name matches wins.
TROMessageClass FindMessageClass(const std::string& aName, bool aSilent) {
    for (TROMessageClass c : messageClasses())
        if (TextEquals(c->Name, aName))
            return c;
    if (!aSilent)
        throw EROException(Format("Unknown message class \"%s\"", {aName}));
    return nullptr;
}

// Names are appended without clearing aNames first.
void GetMessageClasses(std::vector<std::string>& aNames) {
    for (TROMessageClass c : messageClasses())
        aNames.emplace_back(c->Name);
}

// A path already present gets its class replaced instead of a second entry. aDefault also makes
// the class the fallback for unmatched paths, replacing any earlier default.
void RegisterMessageScheme(const std::string& aPath, TROMessageClass aClass, bool aDefault) {
    Schemes& s = schemes();
    bool present = false;
    for (auto& e : s.entries)
        if (TextEquals(e.path, aPath)) {
            e.cls = aClass;
            present = true;
        }
    if (!present)
        s.entries.push_back({aPath, aClass});
    if (aDefault)
        s.defaultClass = aClass;
}

// Drops every path mapped to the class and clears the default if it was that class, after which
// unmatched paths yield null.
void UnregisterMessageScheme(TROMessageClass aClass) {
    Schemes& s = schemes();
    s.entries.erase(
        std::remove_if(s.entries.begin(), s.entries.end(), [&](auto& e) { return e.cls == aClass; }),
        s.entries.end());
    if (s.defaultClass == aClass)
        s.defaultClass = nullptr;
}

// The search starts from the default, and a matching path overrides it. With no match and no
// default the result is null, so callers must check. For example, with "bin" registered, a URI
// whose Path() is "BIN" gets the bin class.
std::unique_ptr<TROMessage> TROMessage::CreateMessageForUri(TROUri& aUri) {
    Schemes& s = schemes();
    TROMessageClass cls = s.defaultClass;
    for (auto& e : s.entries)
        if (TextEquals(e.path, aUri.Path()))
            cls = e.cls;
    return cls ? cls->Create() : nullptr;
}

// The text is parsed into a TROUri and the call is delegated.
std::unique_ptr<TROMessage> TROMessage::CreateMessageForUri(const std::string& aUri) {
    TROUri uri(aUri);
    return CreateMessageForUri(uri);
}
