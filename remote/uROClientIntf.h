// The interfaces through which proxies, invokers, channels and servers meet messages and
// transports. "X offers Y" is dynamic_cast<Y*>(x).
#pragma once

#include "Classes.h"
#include "SysUtils.h"

#include <cstdint>
#include <exception>
#include <initializer_list>
#include <memory>
#include <string>

struct TGUID;
struct TTypeInfo;
using PTypeInfo = const TTypeInfo*;
struct TClassInfo;
enum TOrdType : uint8_t;
enum TFloatType : uint8_t;

class TROMessageEnvelopeCollection;
class TROServerLocator;
class TRODLLibrary;
class TROComplexType;
class TROArray;
class TROBinaryMemoryStream;
class Variant;
class IXMLNode;
using IXMLNodePtr = std::shared_ptr<IXMLNode>;

// A small Pascal-style set over an enumeration with at most 32 members.
template <class E> class TROSet {
  public:
    constexpr TROSet() = default;
    constexpr TROSet(std::initializer_list<E> items) {
        for (E e : items)
            Include(e);
    }
    constexpr bool Contains(E e) const { return (bits_ >> static_cast<unsigned>(e)) & 1u; }
    constexpr TROSet& Include(E e) {
        bits_ |= 1u << static_cast<unsigned>(e);
        return *this;
    }
    constexpr TROSet& Exclude(E e) {
        bits_ &= ~(1u << static_cast<unsigned>(e));
        return *this;
    }
    constexpr bool Empty() const { return bits_ == 0; }
    constexpr uint32_t Bits() const { return bits_; }
    friend constexpr bool operator==(TROSet a, TROSet b) { return a.bits_ == b.bits_; }

  private:
    uint32_t bits_ = 0;
};

enum TMessageType {
    mtRequest,
    mtResponse,
    mtAsyncMessage,
    mtException,
    mtQueryServiceInfo,
    mtEvent,
    mtPoll,
    mtPollResponse,
    mtAsyncAck,
};

enum TParamAttribute { paIsDateTime, paIsArrayElement };
using TParamAttributes = TROSet<TParamAttribute>;

enum TProgressType { ptUnknown, ptStart, ptInProgress, ptDone };
enum TProgressDirection { pdUnknown, pdSending, pdReceiving };

// ---- Transports --------------------------------------------------------------------------

class IROTransport {
  public:
    virtual ~IROTransport() = default;
    // The object behind the transport (a channel, or the server's per-request transport).
    virtual void* GetTransportObject() = 0;
};

class IROTCPTransport : public virtual IROTransport {
  public:
    virtual std::string GetClientAddress() = 0;
};

class IROHTTPTransport : public IROTCPTransport {
  public:
    virtual void SetHeaders(const std::string& aName, const std::string& aValue) = 0;
    virtual std::string GetHeaders(const std::string& aName) = 0;
    virtual std::string GetContentType() = 0;
    virtual void SetContentType(const std::string& aValue) = 0;
    virtual std::string GetUserAgent() = 0;
    virtual void SetUserAgent(const std::string& aValue) = 0;
    virtual std::string GetTargetURL() = 0;
    virtual void SetTargetURL(const std::string& aValue) = 0;
    virtual void SetPathInfo(const std::string& aValue) = 0;
    virtual std::string GetPathInfo() = 0;
    virtual std::string GetQueryString() = 0;
    virtual std::string GetLocation() = 0;
    virtual std::string GetQueryParameter(const std::string& aName) = 0;
};

// Whether the HTTP layer may gzip the body (False when a transport is made).
class IROHTTPTransportEx {
  public:
    virtual ~IROHTTPTransportEx() = default;
    virtual bool GetAllowGzipEncoding() = 0;
    virtual void SetAllowGzipEncoding(bool aValue) = 0;
};

// ---- Messages ----------------------------------------------------------------------------

class IROMessage {
  public:
    virtual ~IROMessage() = default;

    virtual void InitializeMessage(IROTransport* aTransport, const std::string& anInterfaceName,
                                   const std::string& aMessageName, TMessageType aType) = 0;
    // The library name is dropped.
    virtual void InitializeMessage(IROTransport* aTransport, const std::string& aLibraryName,
                                   const std::string& anInterfaceName, const std::string& aMessageName,
                                   TMessageType aType) = 0;
    // A request may hold its binary parameters by reference, not as a copy: the caller keeps them
    // alive and unchanged until the message is freed or initialised again (a proxy's arguments
    // outlive its call, which frees the message's body at its end).
    virtual void InitializeRequestMessage(IROTransport* aTransport, const std::string& aLibraryName,
                                          const std::string& anInterfaceName,
                                          const std::string& aMessageName) = 0;
    virtual void InitializeResponseMessage(IROTransport* aTransport, const std::string& aLibraryName,
                                           const std::string& anInterfaceName,
                                           const std::string& aMessageName) = 0;
    virtual void InitializeEventMessage(IROTransport* aTransport, const std::string& aLibraryName,
                                        const std::string& anInterfaceName,
                                        const std::string& aMessageName) = 0;
    // Sets the transport's HTTP information only; names, type and body stay.
    virtual void InitializeExceptionMessage(IROTransport* aTransport, const std::string& aLibraryName,
                                            const std::string& anInterfaceName,
                                            const std::string& aMessageName) = 0;
    virtual void Finalize() = 0;

    virtual TGUID GetClientID() = 0;
    virtual void SetClientID(const TGUID& aValue) = 0;

    // A named parameter through the serializer, by its run-time type. A failed read raises
    // EROException "Error reading parameter %s: %s".
    virtual void Write(const std::string& aName, PTypeInfo aTypeInfo, const void* Ptr,
                       TParamAttributes Attributes) = 0;
    virtual void Read(const std::string& aName, PTypeInfo aTypeInfo, void* Ptr,
                      TParamAttributes Attributes) = 0;

    virtual std::string GetInterfaceName() = 0;
    virtual std::string GetMessageName() = 0;
    virtual void SetInterfaceName(const std::string& aValue) = 0;
    virtual void SetMessageName(const std::string& aValue) = 0;

    // Header and body at the destination's position; the destination ends rewound to 0.
    virtual void WriteToStream(TStream& aStream) = 0;
    // Copy form: the message keeps a copy; the source stays the caller's.
    virtual void ReadFromStream(TStream& aStream) = 0;
    // Take-over form: the source becomes the message's body (or is dropped after inflating).
    // The message owns it from here on, whatever happens.
    virtual void ReadFromStream(std::unique_ptr<TStream> aStream) = 0;
    // A complete exception message for the exception; a foreign std::exception goes out as
    // class "Exception" with its what().
    virtual void WriteException(TStream& aStream, const std::exception& anException) = 0;

    virtual TMessageType GetMessageType() = 0;
    virtual int32_t GetPollValue() = 0;
    virtual TROMessageEnvelopeCollection& GetEnvelopes() = 0;
    // Frees the body when the message owns one.
    virtual void FreeStream() = 0;

    // Hooks with no effect in this system.
    virtual void SetAttributes(IROTransport* aTransport, const std::string& aValue1,
                               const std::string& aValue2, const std::string& aValue3,
                               const std::string& aValue4) = 0;
    // Called by a proxy after each call.
    virtual void UnsetAttributes(IROTransport* aTransport) = 0;
    // Called by a channel before reading a reply and by a server before reading a request.
    virtual void ApplyAttributes(IROTransport* aTransport) = 0;

    // Typed values straight through the serializer's operation of the same kind. Messages
    // without a serializer keep these defaults, which raise EAbstractError.
    virtual void WriteInteger(const std::string&, TOrdType, const void*, int) { throw EAbstractError(); }
    virtual void WriteInt64(const std::string&, const int64_t&, int) { throw EAbstractError(); }
    virtual void WriteEnumerated(const std::string&, PTypeInfo, const void*, int) { throw EAbstractError(); }
    virtual void WriteUTF8String(const std::string&, const std::string&, int) { throw EAbstractError(); }
    virtual void WriteAnsiString(const std::string&, const std::string&, int) { throw EAbstractError(); }
    virtual void WriteWideString(const std::string&, const std::u16string&, int) { throw EAbstractError(); }
    virtual void WriteDateTime(const std::string&, const double&, int) { throw EAbstractError(); }
    virtual void WriteFloat(const std::string&, TFloatType, const void*, int) { throw EAbstractError(); }
    virtual void WriteVariant(const std::string&, const Variant&, int) { throw EAbstractError(); }
    virtual void WriteXml(const std::string&, const IXMLNodePtr&, int) { throw EAbstractError(); }
    virtual void WriteGuid(const std::string&, const std::string&, int) { throw EAbstractError(); }
    virtual void WriteDecimal(const std::string&, const Variant&, int) { throw EAbstractError(); }
    virtual void WriteStruct(const std::string&, TROComplexType*, int) { throw EAbstractError(); }
    virtual void WriteArray(const std::string&, TROArray*, int) { throw EAbstractError(); }
    virtual void WriteBinary(const std::string&, TStream*, int) { throw EAbstractError(); }

    virtual void ReadInteger(const std::string&, TOrdType, void*, int) { throw EAbstractError(); }
    virtual void ReadInt64(const std::string&, int64_t&, int) { throw EAbstractError(); }
    virtual void ReadEnumerated(const std::string&, PTypeInfo, void*, int) { throw EAbstractError(); }
    virtual void ReadUTF8String(const std::string&, std::string&, int, int = -1) { throw EAbstractError(); }
    virtual void ReadAnsiString(const std::string&, std::string&, int, int = -1) { throw EAbstractError(); }
    virtual void ReadWideString(const std::string&, std::u16string&, int, int = -1) {
        throw EAbstractError();
    }
    virtual void ReadDateTime(const std::string&, double&, int) { throw EAbstractError(); }
    virtual void ReadFloat(const std::string&, TFloatType, void*, int) { throw EAbstractError(); }
    virtual void ReadVariant(const std::string&, Variant&, int) { throw EAbstractError(); }
    virtual void ReadXml(const std::string&, IXMLNodePtr&, int) { throw EAbstractError(); }
    virtual void ReadGuid(const std::string&, std::string&, int) { throw EAbstractError(); }
    virtual void ReadDecimal(const std::string&, Variant&, int) { throw EAbstractError(); }
    virtual bool ReadStruct(const std::string&, const TClassInfo*, void*, int) { throw EAbstractError(); }
    virtual bool ReadArray(const std::string&, const TClassInfo*, void*, int) { throw EAbstractError(); }
    virtual void ReadBinary(const std::string&, std::unique_ptr<TROBinaryMemoryStream>&, int) {
        throw EAbstractError();
    }
};

// Clones free themselves when their last reference goes.
class IROMessageCloneable {
  public:
    virtual ~IROMessageCloneable() = default;
    virtual std::shared_ptr<IROMessage> Clone() = 0;
};

class IROModuleInfo {
  public:
    virtual ~IROModuleInfo() = default;
    // Writes the service description; aFormat receives its content type.
    virtual void GetModuleInfo(TStream& aStream, IROTransport* aTransport, std::string& aFormat) = 0;
};

// ---- Client channels ---------------------------------------------------------------------

class IROTransportChannel : public virtual IROTransport {
  public:
    virtual void AssignServerLocator(TROServerLocator* aServerLocator, const std::exception* anException) = 0;
    virtual bool ProbeServer(TROServerLocator* aServerLocator) = 0;
    virtual void ProbeAllServers() = 0;
    // Sends the request bytes; the reply bytes end in aResponse, positioned at 0.
    virtual void DispatchStreams(TStream& aRequest, TStream& aResponse) = 0;
    // Sends the filled message and reads the reply back into it; failures propagate.
    virtual void Dispatch(IROMessage& aMessage) = 0;
    virtual void BeforeDispatch(IROMessage& aMessage) = 0;
};

class IROMetadataReader {
  public:
    virtual ~IROMetadataReader() = default;
    virtual void GetServiceDescription(std::unique_ptr<TStream>& aStream) = 0;
    virtual void GetServiceLibrary(std::unique_ptr<TRODLLibrary>& aLibrary) = 0;
};

class IROTransportChannelAsyncException {
  public:
    virtual ~IROTransportChannelAsyncException() = default;
    virtual void DoAsyncException(bool anAsync, const std::exception& anException) = 0;
};
