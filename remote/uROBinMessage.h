// The binary message: a 28-byte header ("RO107", flags, type code, client ID) followed by the
// body, optionally zlib-compressed.
#pragma once

#include "Limits.h"
#include "Offers.h"
#include "uROBinaryMemoryStream.h"
#include "uROMessage.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

class TROStreamSerializer;

using TROCompressionEvent =
    std::function<void(int32_t OriginalSize, int32_t CompressedSize, int32_t CompressionTime)>;

// The header as on the wire.
class TBinHeader {
  public:
    static constexpr int Size = 28;

    // "RO107" and zeros.
    TBinHeader();
    // Reads 28 bytes (EReadError "Stream read error" when fewer) and checks the signature
    // (EROInvalidStream, the encryption text for "roroc").
    explicit TBinHeader(TStream& aStream);

    bool IsValidSignature() const;
    bool IsEncryptedSignature() const;
    bool GetCompressed() const { return bytes_[5] & 1; }
    void SetCompressed(bool aValue);
    uint8_t GetMessageType() const { return bytes_[6]; }
    void SetMessageType(uint8_t aValue) { bytes_[6] = aValue; }
    uint16_t GetReserved() const;
    void SetReserved(uint16_t aValue);
    TGUID GetClientID() const;
    void SetClientID(const TGUID& aValue);
    void WriteToStream(TStream& aStream) const;
    const std::array<uint8_t, Size>& Bytes() const { return bytes_; }

  private:
    std::array<uint8_t, Size> bytes_{};
};

// Header type codes.
enum : uint8_t {
    MESSAGE_TYPE_MESSAGE = 0,
    MESSAGE_TYPE_EXCEPTION = 1,
    MESSAGE_TYPE_EVENT = 2,
    MESSAGE_TYPE_POLL = 128,
    MESSAGE_TYPE_POLLRESPONSE = 129,
};

// The binary message's own settings (the message is reached as IROMessage besides).
class IROBinMessage {
  public:
    virtual ~IROBinMessage() = default;
    virtual int32_t GetCompressionBufferSize() = 0;
    virtual bool GetUseCompression() = 0;
    virtual int32_t GetMinSizeForCompression() = 0;
    virtual void SetMinSizeForCompression(int32_t aValue) = 0;
    virtual void SetCompressionBufferSize(int32_t aValue) = 0;
    virtual void SetUseCompression(bool aValue) = 0;
    // Bit 0 of the flags of the last header read.
    virtual bool GetLastMessageCompressed() = 0;
    // The current body, or nullptr.
    virtual TStream* GetStream() = 0;
};

class IROStreamAccess {
  public:
    virtual ~IROStreamAccess() = default;
    // The current body, or nullptr.
    virtual TStream* GetStream() = 0;
};

class TROBinMessage : public TROMessage, public IROBinMessage, public IROStreamAccess {
  public:
    static constexpr const char* ClassName = "TROBinMessage";

    explicit TROBinMessage(TROComponent* aOwner = nullptr);
    ~TROBinMessage() override;
    const char* className() const override { return ClassName; }

    void InitializeMessage(IROTransport* aTransport, const std::string& anInterfaceName,
                           const std::string& aMessageName, TMessageType aType) override;
    using TROMessage::InitializeMessage;
    void InitializeExceptionMessage(IROTransport* aTransport, const std::string& aLibraryName,
                                    const std::string& anInterfaceName,
                                    const std::string& aMessageName) override;

    void WriteToStream(TStream& aStream) override;
    void ReadFromStream(TStream& aStream) override;
    void ReadFromStream(std::unique_ptr<TStream> aStream) override;
    void WriteException(TStream& aStream, const std::exception& anException) override;
    std::unique_ptr<EROException> ReadException() override;
    void FreeStream() override;
    TMessageType GetMessageType() override { return messageType_; }
    int32_t GetPollValue() override { return pollValue_; }
    bool IsValidMessage(const void* aData, int32_t aLength) override;
    void Assign(const TROComponent* Source) override;

    // IROBinMessage, IROStreamAccess
    int32_t GetCompressionBufferSize() override { return CompressionBufferSize; }
    void SetCompressionBufferSize(int32_t aValue) override { CompressionBufferSize = aValue; }
    bool GetUseCompression() override { return UseCompression; }
    void SetUseCompression(bool aValue) override { UseCompression = aValue; }
    int32_t GetMinSizeForCompression() override { return MinSizeForCompression; }
    void SetMinSizeForCompression(int32_t aValue) override { MinSizeForCompression = aValue; }
    bool GetLastMessageCompressed() override { return lastCompressed_; }
    TStream* GetStream() override { return body_.get(); }

    bool UseCompression = true;
    int32_t MinSizeForCompression = 4096;
    // Kept and copied; it does not change the bytes written.
    int32_t CompressionBufferSize = 262144;
    // Both settings give the same bytes.
    bool SendExceptionInUnicode = false;
    TROCompressionEvent OnCompress;
    TROCompressionEvent OnDecompress;
    // Inflating a compressed body beyond this raises EZDecompressionError.
    uint64_t MaxDecompressedSize = kMaxMessageBytes;

  protected:
    std::unique_ptr<TROSerializer> CreateSerializer() override;
    std::unique_ptr<TROMessage> NewInstance() const override { return std::make_unique<TROBinMessage>(); }
    bool AcceptsAssignFrom(const TROMessage& aSource) const override {
        return Offers<const TROBinMessage>(&aSource) != nullptr;
    }

  private:
    TROStreamSerializer& streamSerializer();
    void setBody(std::unique_ptr<TStream> aBody);
    // Header with the type code and the body, compressed when it is large enough.
    void writeMessage(TStream& aStream, uint8_t aTypeCode);
    // Both read forms after the header: a compressed source is inflated into a new body,
    // otherwise aBody becomes the body; then the names, exception or poll value are read.
    void readMessage(const TBinHeader& aHeader, TStream& aSource, std::unique_ptr<TStream> aBody);

    std::shared_ptr<TStream> body_; // shared only with a request stream that borrows it
    bool lastCompressed_ = false;
    TMessageType messageType_ = mtRequest;
    int32_t pollValue_ = 0;
};

// The header type code written for a message type.
uint8_t MessageTypeCode(TMessageType aType);

// Where the bytes of a request's first parameter begin in its body, when body holds the start of
// an uncompressed request of length bytes whose first parameter is a binary value lying whole
// within it; 0 otherwise. The server keeps those bytes in a file of their own (HttpServerCore's
// Limits::bulkAt), so that a received file can become the stored one.
size_t LeadingBinaryAt(std::string_view body, uint64_t length);

// Registers the binary message as a message class and under "bin" as the default (once).
void InitROBinMessage();
