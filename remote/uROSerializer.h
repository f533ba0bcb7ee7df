// The format-neutral half of value streaming: dispatch of a named value by its run-time type to
// the typed operations of a concrete serializer, and property-by-property streaming of objects.
#pragma once

#include "TypInfo.h"
#include "Variants.h"
#include "uROBinaryMemoryStream.h"
#include "uROExceptions.h"
#include "uROTypes.h"

#include <cstdint>
#include <memory>
#include <string>
#include <typeinfo>

// Type tables recognised by identity, beside the built-in ones of TypInfo.h.
extern const TTypeInfo TypeInfo_Guid;     // std::string holding the braced GUID text
extern const TTypeInfo TypeInfo_Decimal;  // Variant holding the 16-byte decimal array
extern const TTypeInfo TypeInfo_IXMLNode; // IXMLNodePtr

// Classes the serializers stream without published properties of their own.
extern const TClassInfo ClassInfo_TStream;
extern const TClassInfo ClassInfo_TMemoryStream;
extern const TClassInfo ClassInfo_TROBinaryMemoryStream;
extern const TClassInfo ClassInfo_Exception;
extern const TClassInfo ClassInfo_EROException;
// Binary parameters: a std::unique_ptr<TROBinaryMemoryStream> variable ...
extern const TTypeInfo TypeInfo_TROBinaryMemoryStream;
// ... or a plain TROBinaryMemoryStream* that the caller owns (a read stores a new stream into it
// that the caller then owns).
extern const TTypeInfo TypeInfo_TROBinaryMemoryStreamRef;

// Classes that stream themselves (found by dynamic_cast on the object).
class IROCustomStreamableType {
  public:
    virtual ~IROCustomStreamableType() = default;
    virtual void Write(TROSerializer& aSerializer, const std::string& aName) = 0;
    virtual void Read(TROSerializer& aSerializer, const std::string& aName) = 0;
};
class IROCustomStreamableClass : public IROCustomStreamableType {
  public:
    virtual std::string GetTypeName() = 0;
    virtual void SetTypeName(const std::string& aName) = 0;
    virtual bool AcceptsTypeName(const std::string& aName) = 0;
    virtual void SetNull(bool aIsNull) = 0;
    virtual bool IsNull() = 0;
};
class IROCustomStreamableStruct : public IROCustomStreamableClass {};
class IROCustomStreamableArray : public IROCustomStreamableClass {
  public:
    virtual int GetCount() = 0;
    virtual void SetCount(int aCount) = 0;
};
class IROCustomStreamableEnum {
  public:
    virtual ~IROCustomStreamableEnum() = default;
};
// Called after an object's published properties were streamed.
class IROObjectStreamExtender {
  public:
    virtual ~IROObjectStreamExtender() = default;
    virtual void Write(TROSerializer& aSerializer) = 0;
    virtual void Read(TROSerializer& aSerializer) = 0;
};

// Objects are passed to the hooks and the property streaming as erased pointers (TypInfo.h:
// TObject*, Exception* or TStream*) together with their class info.
class TROSerializer : public TROBaseSerializer {
  public:
    const char* className() const override { return "TROSerializer"; }

    // A value by its type: Ref is the variable, stored as TypInfo.h describes. Unsupported
    // types raise EROUnknownType "Type \"%s\" not supported" with the kind's name (Read: kinds
    // other than class and interface raise EROException). A failed read of a class-typed value
    // frees its object and leaves the variable empty.
    void Write(const std::string& aName, PTypeInfo aTypeInfo, const void* Ref, int ArrayElementId = -1);
    void Read(const std::string& aName, PTypeInfo aTypeInfo, void* Ref, int ArrayElementId = -1);

    // The published properties of an object (by its dynamic C++ type; classes without a
    // registered class info stream nothing).
    void ReadObjectProperties(void* object, const std::type_info& type) override;
    void WriteObjectProperties(void* object, const std::type_info& type) override;
    void WriteObjectProperties(void* anObject, const TClassInfo* aClass);
    void ReadObjectProperties(void* anObject, const TClassInfo* aClass);
    void WriteStructContents(TROComplexType* aStruct);
    void ReadStructContents(TROComplexType* aStruct);

    // The ordinal at the type's width (1, 2 or 4 bytes), zero-extended; the store keeps the low
    // bytes.
    static uint32_t GetEnumOrdinal(const TTypeInfo& aType, const void* Ref);
    static void SetEnumOrdinal(uint32_t aValue, const TTypeInfo& aType, void* Ref);

    // False: properties stream sorted by name in byte order.
    virtual bool KeepsDeclaredOrder() { return false; }

    // Object hooks of the custom streaming.
    virtual void OpenObjectWrite(const std::string& aName, const TClassInfo* aClass, void* anObject,
                                 int& aLevel, bool& aValid, bool& aAssigned, int ArrayElementId);
    virtual void CloseObjectWrite(const std::string& aName, const TClassInfo* aClass, void* anObject,
                                  int& aLevel);
    virtual void WriteObjectExtra(const std::string& aName, const TClassInfo* aClass, void* anObject,
                                  int ArrayElementId);
    virtual void ReadObjectExtra(const std::string& aName, const TClassInfo* aClass, void* Ref,
                                 int ArrayElementId);
    virtual void OpenObjectRead(const std::string& aName, const TClassInfo* aClass, void* Ref, int& aLevel,
                                bool& aValid, bool& aAssigned, int ArrayElementId);
    virtual void CloseObjectRead(const std::string& aName, const TClassInfo* aClass, void* Ref, int& aLevel);

    // Typed writes.
    virtual void WriteInteger(const std::string& aName, TOrdType anOrdType, const void* Ref,
                              int ArrayElementId) = 0;
    virtual void WriteInt64(const std::string& aName, const int64_t& Ref, int ArrayElementId) = 0;
    virtual void WriteEnumerated(const std::string& aName, PTypeInfo anEnumTypeInfo, const void* Ref,
                                 int ArrayElementId) = 0;
    virtual void WriteUTF8String(const std::string& aName, const std::string& Ref, int ArrayElementId) = 0;
    virtual void WriteAnsiString(const std::string& aName, const std::string& Ref, int ArrayElementId) = 0;
    virtual void WriteWideString(const std::string& aName, const std::u16string& Ref, int ArrayElementId) = 0;
    virtual void WriteUnicodeString(const std::string& aName, const std::u16string& Ref,
                                    int ArrayElementId) = 0;
    virtual void WriteDateTime(const std::string& aName, const double& Ref, int ArrayElementId) = 0;
    virtual void WriteFloat(const std::string& aName, TFloatType aFloatType, const void* Ref,
                            int ArrayElementId) = 0;
    virtual void WriteVariant(const std::string& aName, const Variant& Ref, int ArrayElementId) = 0;
    virtual void WriteXml(const std::string& aName, const IXMLNodePtr& Ref, int ArrayElementId) = 0;
    virtual void WriteGuid(const std::string& aName, const std::string& Ref, int ArrayElementId) = 0;
    virtual void WriteDecimal(const std::string& aName, const Variant& Ref, int ArrayElementId) = 0;
    // nullptr is the absent stream.
    virtual void WriteBinary(const std::string& aName, TStream* Ref, int ArrayElementId) = 0;
    virtual void WriteStruct(const std::string& aName, TROComplexType* Ref, int ArrayElementId) = 0;
    virtual void WriteArray(const std::string& aName, TROArray* Ref, int ArrayElementId) = 0;
    virtual void WriteException(const std::string& aName, Exception* Ref, int ArrayElementId) = 0;

    // Typed reads; the string reads take a maximum length (-1 for none).
    virtual void ReadInteger(const std::string& aName, TOrdType anOrdType, void* Ref, int ArrayElementId) = 0;
    virtual void ReadInt64(const std::string& aName, int64_t& Ref, int ArrayElementId) = 0;
    virtual void ReadEnumerated(const std::string& aName, PTypeInfo anEnumTypeInfo, void* Ref,
                                int ArrayElementId) = 0;
    virtual void ReadUTF8String(const std::string& aName, std::string& Ref, int ArrayElementId,
                                int iMaxLength = -1) = 0;
    virtual void ReadAnsiString(const std::string& aName, std::string& Ref, int ArrayElementId,
                                int iMaxLength = -1) = 0;
    virtual void ReadWideString(const std::string& aName, std::u16string& Ref, int ArrayElementId,
                                int iMaxLength = -1) = 0;
    virtual void ReadUnicodeString(const std::string& aName, std::u16string& Ref, int ArrayElementId,
                                   int iMaxLength = -1) = 0;
    virtual void ReadDateTime(const std::string& aName, double& Ref, int ArrayElementId) = 0;
    virtual void ReadFloat(const std::string& aName, TFloatType aFloatType, void* Ref,
                           int ArrayElementId) = 0;
    virtual void ReadVariant(const std::string& aName, Variant& Ref, int ArrayElementId) = 0;
    virtual void ReadXml(const std::string& aName, IXMLNodePtr& Ref, int ArrayElementId) = 0;
    virtual void ReadGuid(const std::string& aName, std::string& Ref, int ArrayElementId) = 0;
    virtual void ReadDecimal(const std::string& aName, Variant& Ref, int ArrayElementId) = 0;
    // Ref becomes the stream read, or empty for an absent one.
    virtual void ReadBinary(const std::string& aName, std::unique_ptr<TROBinaryMemoryStream>& Ref,
                            int ArrayElementId) = 0;
    // Ref (a variable of aClass, TypInfo.h) gets the object read; returns whether one was.
    virtual bool ReadStruct(const std::string& aName, const TClassInfo* aClass, void* Ref,
                            int ArrayElementId) = 0;
    virtual bool ReadArray(const std::string& aName, const TClassInfo* aClass, void* Ref,
                           int ArrayElementId) = 0;
    virtual void ReadException(const std::string& aName, Exception* Ref, int ArrayElementId) = 0;

    // "item".
    virtual std::string ArrayItemName(PTypeInfo anItemType, const void* Ref) { return "item"; }

  private:
    void WriteClass(const std::string& aName, const TTypeInfo& aType, const void* Ref, int ArrayElementId);
    void ReadClass(const std::string& aName, const TTypeInfo& aType, void* Ref, int ArrayElementId);
    void WriteCustomObject(const std::string& aName, const TClassInfo* aClass, void* anObject,
                           int ArrayElementId);
    void ReadCustomObject(const std::string& aName, const TClassInfo* aClass, void* Ref, int ArrayElementId);
};

// The class info of an erased object's dynamic class (TObject family), else fallback.
const TClassInfo* ObjectClassInfo(void* anObject, const TClassInfo* fallback);
