/*
 * Reads and writes the binary message format: a fixed 28-byte TBinHeader with a signature, a
 * compression flag bit, a type code and a client ID, followed by a body that holds the interface
 * and message names and then the serialized data. TROBinMessage keeps the body as a stream and
 * binds its serializer to whichever body is current, so every body change goes through setBody.
 * Writing builds the header from the body's size and the settings. Reading checks the header, then
 * inflates or adopts the body, then reads names, an exception or a poll value by type code.
 * LeadingBinaryAt inspects raw request bytes without building a message.
 */
#include "uROBinMessage.h"
#include "Offers.h"

#include "BodyStore.h"
#include "RequestMemory.h"
#include "ZLib.h"
#include "uROBinaryHelpers.h"
#include "uROClasses.h"
#include "uROHTTPTools.h"
#include "uROStreamSerializer.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr char kSignature[] = "RO107";
// Of an interface or message name.
constexpr int kMaxNameLength = 256;
constexpr char kEncryptedSignature[] = "roroc";
constexpr const char* kBinaryContentType = "application/binary";

} // namespace

// ---- TBinHeader

TBinHeader::TBinHeader() {
    // Only the signature is set; the value-initialized array leaves flags, type, reserved and
    // client ID at zero.
    std::memcpy(bytes_.data(), kSignature, 5);
}

TBinHeader::TBinHeader(TStream& aStream) {
    aStream.ReadBuffer(bytes_.data(), Size);
    // The encrypted signature is tested first, so such a stream gets the explanatory message
    // rather than the generic incompatible-header one.
    if (IsEncryptedSignature())
        RaiseInvalidStreamError("Invalid binary header. It seems that encryption is active on the other side "
                                "of the communication, "
                                "but not locally?",
                                {}, aStream);
    if (!IsValidSignature())
        RaiseInvalidStreamError("Invalid binary header. Either incompatible or not a binary message.", {},
                                aStream);
}

bool TBinHeader::IsValidSignature() const {
    return std::memcmp(bytes_.data(), kSignature, 5) == 0;
}

bool TBinHeader::IsEncryptedSignature() const {
    return std::memcmp(bytes_.data(), kEncryptedSignature, 5) == 0;
}

void TBinHeader::SetCompressed(bool aValue) {
    // Only bit 0 of the flags byte changes; the other flag bits are kept.
    bytes_[5] = aValue ? (bytes_[5] | 1) : (bytes_[5] & ~1);
}

uint16_t TBinHeader::GetReserved() const {
    // Two bytes at offsets 10 and 11, low byte first: bytes 0x34 then 0x12 give 0x1234.
    return uint16_t(bytes_[10] | (bytes_[11] << 8));
}

void TBinHeader::SetReserved(uint16_t aValue) {
    bytes_[10] = uint8_t(aValue);
    bytes_[11] = uint8_t(aValue >> 8);
}

TGUID TBinHeader::GetClientID() const {
    // The client ID fills the last 16 bytes, from offset 12 to the end of the 28-byte header.
    return GUIDFromBytes(bytes_.data() + 12);
}

void TBinHeader::SetClientID(const TGUID& aValue) {
    GUIDToBytes(aValue, bytes_.data() + 12);
}

void TBinHeader::WriteToStream(TStream& aStream) const {
    aStream.WriteBuffer(bytes_.data(), Size);
}

uint8_t MessageTypeCode(TMessageType aType) {
    // mtRequest and any type not listed here are written with the plain message code.
    switch (aType) {
    case mtException:
        return MESSAGE_TYPE_EXCEPTION;
    case mtEvent:
        return MESSAGE_TYPE_EVENT;
    case mtPoll:
        return MESSAGE_TYPE_POLL;
    case mtPollResponse:
        return MESSAGE_TYPE_POLLRESPONSE;
    default:
        return MESSAGE_TYPE_MESSAGE;
    }
}

// ---- TROBinMessage

TROBinMessage::TROBinMessage(TROComponent* aOwner) : TROMessage(aOwner) {}

TROBinMessage::~TROBinMessage() = default;

std::unique_ptr<TROSerializer> TROBinMessage::CreateSerializer() {
    return std::make_unique<TROStreamSerializer>();
}

TROStreamSerializer& TROBinMessage::streamSerializer() {
    return static_cast<TROStreamSerializer&>(Serializer());
}

void TROBinMessage::setBody(std::unique_ptr<TStream> aBody) {
    body_ = std::move(aBody);
    // Every body change passes through here, so the serializer always reads and writes the current
    // body; a null body leaves the serializer with no stream.
    streamSerializer().SetStream(body_.get());
}

void TROBinMessage::FreeStream() {
    setBody(nullptr);
}

void TROBinMessage::InitializeMessage(IROTransport* aTransport, const std::string& anInterfaceName,
                                      const std::string& aMessageName, TMessageType aType) {
    TROMessage::InitializeMessage(aTransport, anInterfaceName, aMessageName, aType);
    SetHTTPInfo(aTransport, kBinaryContentType);
    // A request is written by a proxy whose arguments outlive the call: its body borrows large
    // binary parameters instead of copying them (see IROMessage::InitializeRequestMessage).
    if (aType == mtRequest)
        setBody(std::make_unique<TSegmentStream>());
    else
        setBody(std::make_unique<TROBinaryMemoryStream>());
    messageType_ = aType;
    // Poll and poll-response bodies carry no names; every other type starts its body with the
    // interface name and then the message name, each length-prefixed.
    if (aType != mtPoll && aType != mtPollResponse) {
        WriteUTF8StringToStream(*body_, anInterfaceName);
        WriteUTF8StringToStream(*body_, aMessageName);
    }
    // A binary message is never gzip-encoded by the HTTP layer.
    if (auto* ex = Offers<IROHTTPTransportEx>(aTransport))
        ex->SetAllowGzipEncoding(false);
}

void TROBinMessage::InitializeExceptionMessage(IROTransport* aTransport, const std::string&,
                                               const std::string&, const std::string&) {
    // Only the HTTP content type is set here; the body is built later by WriteException.
    SetHTTPInfo(aTransport, kBinaryContentType);
}

void TROBinMessage::writeMessage(TStream& aStream, uint8_t aTypeCode) {
    int64_t size = body_ ? body_->Size() : 0;
    // The choice uses the uncompressed body size. With the default MinSizeForCompression of 4096,
    // a 4096-byte body is compressed and a 4095-byte one is not; a missing body counts as size 0.
    bool compress = UseCompression && size >= MinSizeForCompression;
    TBinHeader header;
    header.SetCompressed(compress);
    header.SetMessageType(aTypeCode);
    header.SetClientID(ClientID);
    header.WriteToStream(aStream);
    // With no body, only the 28 header bytes are written.
    if (!body_)
        return;
    // Rewound so the whole body is written, whatever position the serializer left it at.
    body_->SetPosition(0);
    if (compress) {
        TStreamBytes bytes(*body_);
        std::string z = ZCompressBytes(bytes.view(), TZFormat::zlib);
        aStream.WriteBuffer(z.data(), static_cast<int64_t>(z.size()));
        // The second figure is the whole output stream's size after writing, so it includes the
        // header and anything written before it.
        if (OnCompress)
            OnCompress(int32_t(size), int32_t(aStream.Size()), 0);
    } else if (size > 0) {
        // Sent as it is: a stream of pieces borrows the body instead of copying it.
        auto* pieces = dynamic_cast<TSegmentStream*>(&aStream);
        auto memory = std::dynamic_pointer_cast<TCustomMemoryStream>(body_);
        auto segments = std::dynamic_pointer_cast<TSegmentStream>(body_);
        // The body is borrowed only when the output is a piece stream positioned at its end, so
        // the appended body lands right after the header; in every other case the bytes are
        // copied.
        if (pieces && (memory || segments) && pieces->Position() == pieces->Size()) {
            if (memory)
                pieces->AppendShared(memory);
            else
                pieces->AppendSegments(segments);
            // The body's position is moved to its end, where a copy would have left it.
            body_->SetPosition(size);
        } else {
            aStream.CopyFrom(*body_, size);
        }
    }
}

void TROBinMessage::WriteToStream(TStream& aStream) {
    writeMessage(aStream, MessageTypeCode(messageType_));
    TROMessage::WriteToStream(aStream);
}

void TROBinMessage::WriteException(TStream& aStream, const std::exception& anException) {
    // The hook sees the output stream before anything is written to it.
    if (OnWriteException)
        OnWriteException(*this, aStream, anException);
    // The new body holds the class name, the message text and, for an EROException, its
    // properties; ReadException reads them back in the same order.
    setBody(std::make_unique<TROBinaryMemoryStream>());
    WriteUTF8StringToStream(*body_, ExceptionClassName(anException));
    WriteLengthPrefixed(*body_, ExceptionMessage(anException));
    if (auto* ro = dynamic_cast<const EROException*>(&anException)) {
        TROStreamSerializer properties(body_.get());
        const_cast<EROException*>(ro)->WriteProperties(properties);
    }
    writeMessage(aStream, MESSAGE_TYPE_EXCEPTION);
    TROMessage::WriteToStream(aStream);
}

void TROBinMessage::ReadFromStream(TStream& aStream) {
    TROMessage::ReadFromStream(aStream);
    // The previous body is dropped before the header is read, so a failing header leaves the
    // message with no body.
    setBody(nullptr);
    TBinHeader header(aStream);
    if (header.GetCompressed()) {
        readMessage(header, aStream, nullptr);
    } else {
        auto copy = std::make_unique<TROBinaryMemoryStream>();
        copy->CopyFrom(aStream, 0);
        // The copy takes the source from its start, header included, so its position is moved past
        // the 28 header bytes to where the names begin.
        copy->SetPosition(TBinHeader::Size);
        readMessage(header, aStream, std::move(copy));
    }
}

void TROBinMessage::ReadFromStream(std::unique_ptr<TStream> aStream) {
    if (!aStream)
        throw EROException("Source must be assigned");
    TROMessage::ReadFromStream(*aStream);
    setBody(nullptr);
    TBinHeader header(*aStream);
    TStream& source = *aStream;
    // When uncompressed, the caller's stream itself becomes the body, already positioned just
    // after the header that the constructor read.
    if (header.GetCompressed())
        readMessage(header, source, nullptr);
    else
        readMessage(header, source, std::move(aStream));
}

void TROBinMessage::readMessage(const TBinHeader& aHeader, TStream& aSource, std::unique_ptr<TStream> aBody) {
    lastCompressed_ = aHeader.GetCompressed();
    ClientID = aHeader.GetClientID();
    // The source is read from just past the header and inflated with MaxDecompressedSize as the
    // limit. aBody is null on this path and is replaced by the inflated stream.
    if (lastCompressed_) {
        // Into a body of a peer's request as gzip bodies are (in memory charged to it, or its file),
        // read in place.
        int64_t sourceSize = aSource.Size();
        std::unique_ptr<TStream> body =
            InflateRequestBody(TStreamBytes(aSource).view(), TZFormat::zlib, MaxDecompressedSize);
        body->SetPosition(0);
        if (OnDecompress)
            OnDecompress(int32_t(body->Size()), int32_t(sourceSize), 0);
        aBody = std::move(body);
    }
    setBody(std::move(aBody));

    // Messages and events both become mtRequest, and a poll reads a 4-byte value. Any other code,
    // such as a poll response, only sets the body and leaves messageType_ unchanged.
    switch (aHeader.GetMessageType()) {
    case MESSAGE_TYPE_MESSAGE:
    case MESSAGE_TYPE_EVENT:
        messageType_ = mtRequest;
        // A name longer than kMaxNameLength raises an error; LeadingBinaryAt applies the same
        // limit.
        InterfaceName = ReadStringFromStream(*body_, kMaxNameLength);
        MessageName = ReadStringFromStream(*body_, kMaxNameLength);
        break;
    case MESSAGE_TYPE_EXCEPTION:
        messageType_ = mtException;
        ProcessException(ReadException());
        break;
    case MESSAGE_TYPE_POLL: {
        messageType_ = mtPoll;
        int32_t value = 0;
        if (body_->Read(&value, 4) != 4)
            RaiseError("Unexpected end of stream.");
        pollValue_ = value;
        break;
    }
    default:
        break;
    }
}

std::unique_ptr<EROException> TROBinMessage::ReadException() {
    if (!body_)
        throw EROException("No message body");
    TStream& body = *body_;
    // The class name is limited to 256 bytes and the text to 65536.
    std::string className = ReadStringFromStream(body, 256);
    std::string text = ReadUTF8StringFromStream(body, 65536);
    std::unique_ptr<EROException> e = CreateException(className, text);
    e->ReadProperties(streamSerializer());
    // The extra text is read only when at least a 4-byte length remains after the properties, and
    // it is kept only for an EROServerException.
    if (body.Size() - body.Position() >= 4) {
        std::string extra = ReadOptionalUTF8String(body);
        if (auto* server = dynamic_cast<EROServerException*>(e.get()))
            server->ExtraText = extra;
    }
    return e;
}

bool TROBinMessage::IsValidMessage(const void* aData, int32_t aLength) {
    if (!aData || aLength < 5)
        return false;
    // A buffer starting with either signature counts as binary; the encrypted one is rejected
    // later by TBinHeader's constructor with its own message.
    return std::memcmp(aData, kSignature, 5) == 0 || std::memcmp(aData, kEncryptedSignature, 5) == 0;
}

void TROBinMessage::Assign(const TROComponent* Source) {
    TROMessage::Assign(Source);
    // The settings are copied only from another binary message; any other source gives only the
    // base properties.
    if (auto* src = Offers<const TROBinMessage>(Source)) {
        UseCompression = src->UseCompression;
        MinSizeForCompression = src->MinSizeForCompression;
        CompressionBufferSize = src->CompressionBufferSize;
        OnCompress = src->OnCompress;
        OnDecompress = src->OnDecompress;
        SendExceptionInUnicode = src->SendExceptionInUnicode;
        MaxDecompressedSize = src->MaxDecompressedSize;
    }
}

void InitROBinMessage() {
    TROMessageClass cls = MessageClass<TROBinMessage>();
    RegisterMessageClass(cls);
    RegisterMessageScheme("bin", cls, true);
}

// body may hold only the first bytes of the request, while length is its full size. Example: names
// of 3 and 2 bytes give at = 28+4+3 = 35, then 35+4+2 = 41. Byte 41 is the nonzero presence flag
// and bytes 42 to 45 the value's size, so the bytes start at 46, which is returned only if 46 plus
// that size fits within length.
size_t LeadingBinaryAt(std::string_view body, uint64_t length) {
    if (body.size() < size_t(TBinHeader::Size) || std::memcmp(body.data(), kSignature, 5) != 0)
        return 0;
    const auto flags = uint8_t(body[5]), type = uint8_t(body[6]);
    // Compressed bodies, and any type other than message or event, give 0.
    if ((flags & 1) != 0 || (type != MESSAGE_TYPE_MESSAGE && type != MESSAGE_TYPE_EVENT))
        return 0;
    auto int32At = [&](size_t at, int32_t& v) {
        // The check is written so that at + 4 is never computed past the end, and so cannot
        // overflow.
        if (at > body.size() || body.size() - at < 4)
            return false;
        std::memcpy(&v, body.data() + at, 4);
        return true;
    };
    // The interface and message names, as readMessage takes them.
    size_t at = TBinHeader::Size;
    for (int name = 0; name < 2; ++name) {
        int32_t n = 0;
        if (!int32At(at, n) || n > kMaxNameLength)
            return 0;
        // A negative name length counts as empty, as ReadUTF8StringFromStream returns an empty
        // string for n <= 0.
        at += 4 + size_t(std::max(n, 0));
    }
    // A present value and its size.
    int32_t size = 0;
    if (at >= body.size() || body[at] == 0 || !int32At(at + 1, size) || size <= 0)
        return 0;
    at += 5;
    return at + uint64_t(size) <= length ? at : 0;
}
