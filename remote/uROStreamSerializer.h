// The stream serializer: typed values as bare little-endian bytes at the stream's position, no
// names or tags (variants alone carry a type code). Reads check every length against the stream
// before anything is allocated.
#pragma once

#include "Classes.h"
#include "uROSerializer.h"

#include <memory>
#include <string>
#include <string_view>

class TROStreamSerializer : public TROSerializer {
  public:
    // The serializer never owns the stream; it may be set later.
    explicit TROStreamSerializer(TStream* aStream = nullptr) : fStream(aStream) {}
    const char* className() const override { return "TROStreamSerializer"; }

    TStream* GetStream() const { return fStream; }
    void SetStream(TStream* aStream) { fStream = aStream; }

    // Object hooks of the custom streaming.
    void OpenObjectWrite(const std::string& aName, const TClassInfo* aClass, void* anObject, int& aLevel,
                         bool& aValid, bool& aAssigned, int ArrayElementId) override;
    void WriteObjectExtra(const std::string& aName, const TClassInfo* aClass, void* anObject,
                          int ArrayElementId) override;
    void OpenObjectRead(const std::string& aName, const TClassInfo* aClass, void* Ref, int& aLevel,
                        bool& aValid, bool& aAssigned, int ArrayElementId) override;
    void ReadObjectExtra(const std::string& aName, const TClassInfo* aClass, void* Ref,
                         int ArrayElementId) override;

    void WriteInteger(const std::string& aName, TOrdType anOrdType, const void* Ref,
                      int ArrayElementId) override;
    void WriteInt64(const std::string& aName, const int64_t& Ref, int ArrayElementId) override;
    void WriteEnumerated(const std::string& aName, PTypeInfo anEnumTypeInfo, const void* Ref,
                         int ArrayElementId) override;
    void WriteUTF8String(const std::string& aName, const std::string& Ref, int ArrayElementId) override;
    void WriteAnsiString(const std::string& aName, const std::string& Ref, int ArrayElementId) override;
    void WriteWideString(const std::string& aName, const std::u16string& Ref, int ArrayElementId) override;
    void WriteUnicodeString(const std::string& aName, const std::u16string& Ref, int ArrayElementId) override;
    void WriteDateTime(const std::string& aName, const double& Ref, int ArrayElementId) override;
    void WriteFloat(const std::string& aName, TFloatType aFloatType, const void* Ref,
                    int ArrayElementId) override;
    // Unknown codes: EROException "Unsupported variant type \"%d\" Not Supported".
    void WriteVariant(const std::string& aName, const Variant& Ref, int ArrayElementId) override;
    void WriteXml(const std::string& aName, const IXMLNodePtr& Ref, int ArrayElementId) override;
    // An empty text writes 16 zero bytes; an invalid one raises EConvertError.
    void WriteGuid(const std::string& aName, const std::string& Ref, int ArrayElementId) override;
    void WriteDecimal(const std::string& aName, const Variant& Ref, int ArrayElementId) override;
    // A stream of 2^31 bytes or more is refused (EROException) before anything is written.
    void WriteBinary(const std::string& aName, TStream* Ref, int ArrayElementId) override;
    void WriteStruct(const std::string& aName, TROComplexType* Ref, int ArrayElementId) override;
    void WriteArray(const std::string& aName, TROArray* Ref, int ArrayElementId) override;
    void WriteException(const std::string& aName, Exception* Ref, int ArrayElementId) override;

    void ReadInteger(const std::string& aName, TOrdType anOrdType, void* Ref, int ArrayElementId) override;
    void ReadInt64(const std::string& aName, int64_t& Ref, int ArrayElementId) override;
    // The raw ordinal at the type's width, unchecked (a Boolean may read as 2).
    void ReadEnumerated(const std::string& aName, PTypeInfo anEnumTypeInfo, void* Ref,
                        int ArrayElementId) override;
    // A length over iMaxLength or over the stream's size: EROException "Stream read error:
    // Invalid string length \"%d\""; one past the bytes that remain: EReadError. Both before any
    // allocation.
    void ReadUTF8String(const std::string& aName, std::string& Ref, int ArrayElementId,
                        int iMaxLength = -1) override;
    void ReadAnsiString(const std::string& aName, std::string& Ref, int ArrayElementId,
                        int iMaxLength = -1) override;
    void ReadWideString(const std::string& aName, std::u16string& Ref, int ArrayElementId,
                        int iMaxLength = -1) override;
    void ReadUnicodeString(const std::string& aName, std::u16string& Ref, int ArrayElementId,
                           int iMaxLength = -1) override;
    void ReadDateTime(const std::string& aName, double& Ref, int ArrayElementId) override;
    void ReadFloat(const std::string& aName, TFloatType aFloatType, void* Ref, int ArrayElementId) override;
    void ReadVariant(const std::string& aName, Variant& Ref, int ArrayElementId) override;
    void ReadXml(const std::string& aName, IXMLNodePtr& Ref, int ArrayElementId) override;
    // Fewer than 16 bytes: EROException "Unexpected end of stream.".
    void ReadGuid(const std::string& aName, std::string& Ref, int ArrayElementId) override;
    void ReadDecimal(const std::string& aName, Variant& Ref, int ArrayElementId) override;
    void ReadBinary(const std::string& aName, std::unique_ptr<TROBinaryMemoryStream>& Ref,
                    int ArrayElementId) override;
    bool ReadStruct(const std::string& aName, const TClassInfo* aClass, void* Ref,
                    int ArrayElementId) override;
    bool ReadArray(const std::string& aName, const TClassInfo* aClass, void* Ref,
                   int ArrayElementId) override;
    void ReadException(const std::string& aName, Exception* Ref, int ArrayElementId) override;

    // The object part of ReadStruct/ReadArray: a new object of a class descending from aClass,
    // or nullptr for an absent one.
    std::unique_ptr<TObject> ReadStructObject(const TClassInfo* aClass);
    std::unique_ptr<TObject> ReadArrayObject(const TClassInfo* aClass);

  private:
    TStream& S();
    void ReadBytes(void* buf, int64_t n);
    int32_t ReadInt32();
    void WriteInt32(int32_t v);
    // The byte before a value that may be absent: 1 when it is there, 0 when not.
    void WritePresence(bool present);
    bool ReadPresence();
    // An element count, refused when the rest of the stream cannot hold that many elements.
    int32_t ReadArrayCount(const TROArray& anArray);
    // A length N of unitSize-byte units: checked against iMaxLength, the size and what remains.
    int32_t ReadLength(int unitSize, int iMaxLength);
    std::string ReadString8(int iMaxLength);
    std::u16string ReadString16(int iMaxLength);
    void WriteString8(std::string_view s);
    void WriteString16(std::u16string_view s);

    TStream* fStream;
};

// The byte array variant 0..size-1 of the whole stream, read from position 0.
void StreamToByteArray(Variant& aValue, TStream& aStream);
// The byte array's bytes at the stream's position.
void ByteArrayToStream(const Variant& aValue, TStream& aStream);
// The object's class name as an AnsiString, then the object.
void WriteObjectToStream(TObject* anObject, TStream& aStream);
// A class name (registered struct classes; else EROException "Unknown class \"%s\""), then the
// object of that class.
std::unique_ptr<TObject> ReadObjectFromStream(TStream& aStream);
