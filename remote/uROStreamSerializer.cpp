/*
 * Reads and writes the binary wire form of the remote layer: little-endian fixed-size primitives,
 * int32-length-prefixed byte and UTF-16 strings, one-byte presence flags before objects, binaries
 * and arrays, and type-coded variants. Every TROStreamSerializer method reaches the stream through
 * S(), and the read side checks counts and lengths against the stream's size and remaining bytes
 * before allocating. Structs and arrays go as presence, then class name or count, then contents
 * that the objects themselves serialise through this same serializer. The object hooks give the
 * generic serializer walk the same framing: OpenObjectWrite and OpenObjectRead handle the header,
 * and WriteObjectExtra and ReadObjectExtra handle stream bodies. The free routines at the end wrap
 * a whole object as a class name followed by its array or struct form.
 */
#include "uROStreamSerializer.h"

#include "Extended.h"
#include "Guid.h"
#include "Unicode.h"
#include "uROBinaryHelpers.h"
#include "uROClasses.h"

#include <bit>
#include <cstring>

// Values are moved as raw buffer copies, so native byte order must match the wire; a big-endian
// target fails to build instead of misreading values.
static_assert(std::endian::native == std::endian::little, "the wire is little-endian");

namespace {

// Format templates for RaiseError; the offending length or class name is substituted for %d or %s.
constexpr const char* kInvalidLength = "Stream read error: Invalid string length \"%d\"";
constexpr const char* kUnexpectedEnd = "Unexpected end of stream.";
constexpr const char* kUnknownClass = "Unknown class \"%s\" found in stream.";
// 2^31 bytes; a binary of this size or larger cannot have its length written as an int32, so the
// write routines refuse it.
constexpr int64_t kMaxBinarySize = int64_t(1) << 31;
// Binaries from this size on are borrowed by a body of pieces rather than copied.
constexpr int64_t kBorrowedBinarySize = 64 * 1024;

// Bytes left after the current position, clamped at 0 so a position past the end never gives the
// length checks a negative budget.
int64_t Remaining(TStream& s) {
    int64_t r = s.Size() - s.Position();
    return r < 0 ? 0 : r;
}

// Shared by reading and writing for any type code that has no case in the variant switches.
[[noreturn]] void UnsupportedVariant(int32_t code) {
    RaiseNotSupported(Format("Unsupported variant type \"%d\"", {int64_t(code)}));
}

// Class info Create returns an untyped pointer; this gives it the TObject type so it can be held
// by a unique_ptr.
TObject* AsTObject(void* p) {
    return static_cast<TObject*>(p);
}

// The class a variable's class info stands for (a plain-pointer variable's is its parent).
const TClassInfo* DeclaredClass(const TClassInfo* c) {
    return c->OwnsObject ? c : c->Parent;
}

// The registered class a stream names, which must descend from base (named in the error as
// baseName).
const TClassInfo* StreamedClass(const std::string& name, const TClassInfo* base, const char* baseName) {
    // An unregistered name, or a class that cannot be created, is reported as unknown before the
    // inheritance check, so a streamed name never yields an uncreatable or unrelated class.
    const TClassInfo* found = FindROClass(name);
    if (!found || !found->Create)
        RaiseError(kUnknownClass, {name});
    if (!found->InheritsFrom(base))
        RaiseError("Unexpected class found in stream; class \"%s\" does not descend from \"%s\".",
                   {name, std::string(baseName)});
    return found;
}

// The fewest bytes one element of the type takes on the wire (at least 1).
int64_t MinWireSize(const TTypeInfo* t) {
    // Used by ReadArrayCount to bound counts. Integers of 1, 2 or 4 bytes take that many; wider
    // ordinals, which WriteInteger skips, count as 1 so the bound stays nonzero. Variants take at
    // least their 4-byte code and decimals 16; class elements start with a 1-byte presence flag;
    // GUIDs take 16; strings and others take at least a 4-byte length.
    switch (t->Kind) {
    case tkInteger:
        return OrdTypeSize(t->OrdType) <= 4 ? OrdTypeSize(t->OrdType) : 1;
    case tkFloat:
        return FloatTypeSize(t->FloatType);
    case tkInt64:
        return 8;
    case tkVariant:
        return t == &TypeInfo_Decimal ? 16 : 4;
    case tkClass:
        return 1;
    default:
        return t == &TypeInfo_Guid ? 16 : 4;
    }
}

} // namespace

// ---- Primitives

TStream& TROStreamSerializer::S() {
    // Every primitive goes through here, so a serializer without a stream fails with an error at
    // its first read or write.
    if (!fStream)
        RaiseError(std::string("Stream must be assigned"));
    return *fStream;
}

void TROStreamSerializer::ReadBytes(void* buf, int64_t n) {
    S().ReadBuffer(buf, n);
}

int32_t TROStreamSerializer::ReadInt32() {
    int32_t v;
    S().ReadBuffer(&v, 4);
    return v;
}

void TROStreamSerializer::WriteInt32(int32_t v) {
    S().WriteBuffer(&v, 4);
}

void TROStreamSerializer::WritePresence(bool present) {
    // One byte, 1 for present and 0 for absent; ReadPresence treats any nonzero byte as present.
    uint8_t b = present ? 1 : 0;
    S().WriteBuffer(&b, 1);
}

bool TROStreamSerializer::ReadPresence() {
    uint8_t b;
    ReadBytes(&b, 1);
    return b != 0;
}

int32_t TROStreamSerializer::ReadArrayCount(const TROArray& anArray) {
    // Example: a count of 1000 for an int32 array needs at least 4000 bytes; with 3999 bytes left
    // after the count, the read is refused before Resize allocates anything.
    int32_t count = ReadInt32();
    // Each element takes some bytes: a count the rest of the stream cannot hold is malformed.
    if (count < 0 || int64_t(count) * MinWireSize(anArray.GetItemType()) > Remaining(S()))
        RaiseError("Stream read error: Invalid array length \"%d\"", {int64_t(count)});
    return count;
}

int32_t TROStreamSerializer::ReadLength(int unitSize, int iMaxLength) {
    // Failures come in two tiers. A length over iMaxLength (when that is non-negative), or one
    // larger than the whole stream, is an invalid-length error, while a plausible length that only
    // runs past the remaining bytes raises EReadError. Example: unitSize 2 and n 10 on a 100-byte
    // stream with 12 bytes left: 20 ≤ 100 passes, then 20 > 12 raises EReadError. A negative n
    // passes both checks, and callers turn it into an empty result.
    int32_t n = ReadInt32();
    if ((iMaxLength >= 0 && n > iMaxLength) || int64_t(n) * unitSize > S().Size())
        RaiseError(kInvalidLength, {int64_t(n)});
    if (n > 0 && int64_t(n) * unitSize > Remaining(S()))
        throw EReadError();
    return n;
}

std::string TROStreamSerializer::ReadString8(int iMaxLength) {
    // A zero or negative length gives an empty string, and no bytes are read beyond the length
    // field.
    int32_t n = ReadLength(1, iMaxLength);
    if (n <= 0)
        return {};
    std::string s(static_cast<size_t>(n), '\0');
    ReadBytes(s.data(), n);
    return s;
}

// ---- Integers, enumerations, floats

void TROStreamSerializer::WriteInteger(const std::string&, TOrdType ot, const void* Ref, int) {
    // Only 1-, 2- and 4-byte ordinals go as their raw bytes. ReadInteger applies the same size
    // test, so for a wider ordinal type neither side touches the stream and both stay in step.
    int n = OrdTypeSize(ot);
    if (n <= 4)
        S().WriteBuffer(Ref, n);
}

void TROStreamSerializer::ReadInteger(const std::string&, TOrdType ot, void* Ref, int) {
    int n = OrdTypeSize(ot);
    if (n <= 4)
        ReadBytes(Ref, n);
}

void TROStreamSerializer::WriteInt64(const std::string&, const int64_t& Ref, int) {
    S().WriteBuffer(&Ref, 8);
}
void TROStreamSerializer::ReadInt64(const std::string&, int64_t& Ref, int) {
    ReadBytes(&Ref, 8);
}

void TROStreamSerializer::WriteEnumerated(const std::string&, PTypeInfo t, const void* Ref, int) {
    // Always a 4-byte ordinal, taken from and stored back through the type info.
    WriteInt32(int32_t(GetEnumOrdinal(*t, Ref)));
}

void TROStreamSerializer::ReadEnumerated(const std::string&, PTypeInfo t, void* Ref, int) {
    SetEnumOrdinal(uint32_t(ReadInt32()), *t, Ref);
}

void TROStreamSerializer::WriteFloat(const std::string&, TFloatType ft, const void* Ref, int) {
    // The width comes from the float type alone; no tag or length precedes it.
    S().WriteBuffer(Ref, FloatTypeSize(ft));
}

void TROStreamSerializer::ReadFloat(const std::string&, TFloatType ft, void* Ref, int) {
    ReadBytes(Ref, FloatTypeSize(ft));
}

void TROStreamSerializer::WriteDateTime(const std::string&, const double& Ref, int) {
    S().WriteBuffer(&Ref, 8);
}
void TROStreamSerializer::ReadDateTime(const std::string&, double& Ref, int) {
    ReadBytes(&Ref, 8);
}

// ---- Strings

void TROStreamSerializer::WriteString8(std::string_view s) {
    // The length is the byte count with no terminator, and ReadString8 reads exactly that many
    // bytes back.
    WriteInt32(int32_t(s.size()));
    S().WriteBuffer(s.data(), int64_t(s.size()));
}

void TROStreamSerializer::WriteString16(std::u16string_view s) {
    // The prefix counts UTF-16 code units, not bytes; the body is twice as long, which matches
    // ReadLength(2, ...) on the read side.
    WriteInt32(int32_t(s.size()));
    S().WriteBuffer(s.data(), int64_t(s.size()) * 2);
}

std::u16string TROStreamSerializer::ReadString16(int iMaxLength) {
    int32_t n = ReadLength(2, iMaxLength);
    std::u16string s;
    if (n <= 0)
        return s;
    s.resize(static_cast<size_t>(n));
    ReadBytes(s.data(), int64_t(n) * 2);
    return s;
}

// UTF-8 and ANSI strings share the byte-string form, so the wire carries no marker of which was
// written; wide and Unicode strings likewise share the UTF-16 form.
void TROStreamSerializer::WriteUTF8String(const std::string&, const std::string& Ref, int) {
    WriteString8(Ref);
}
void TROStreamSerializer::WriteAnsiString(const std::string&, const std::string& Ref, int) {
    WriteString8(Ref);
}
void TROStreamSerializer::WriteWideString(const std::string&, const std::u16string& Ref, int) {
    WriteString16(Ref);
}
void TROStreamSerializer::WriteUnicodeString(const std::string&, const std::u16string& Ref, int) {
    WriteString16(Ref);
}

void TROStreamSerializer::ReadUTF8String(const std::string&, std::string& Ref, int, int iMaxLength) {
    Ref = ReadString8(iMaxLength);
}

void TROStreamSerializer::ReadAnsiString(const std::string&, std::string& Ref, int, int iMaxLength) {
    Ref = ReadString8(iMaxLength);
}

void TROStreamSerializer::ReadWideString(const std::string&, std::u16string& Ref, int, int iMaxLength) {
    Ref = ReadString16(iMaxLength);
}

void TROStreamSerializer::ReadUnicodeString(const std::string&, std::u16string& Ref, int, int iMaxLength) {
    Ref = ReadString16(iMaxLength);
}

// ---- GUID, decimal, XML

void TROStreamSerializer::WriteGuid(const std::string&, const std::string& Ref, int) {
    // An empty string writes 16 zero bytes. Any other text must parse as a GUID, or EConvertError
    // is raised before anything is written.
    uint8_t b[16] = {};
    if (!Ref.empty()) {
        TGUID g;
        if (!TryStringToGUID(Ref, g))
            throw EConvertError(Format("\"%s\" is not a valid GUID value", {Ref}));
        GUIDToBytes(g, b);
    }
    S().WriteBuffer(b, 16);
}

void TROStreamSerializer::ReadGuid(const std::string&, std::string& Ref, int) {
    uint8_t b[16];
    // A read of fewer than 16 bytes raises the unexpected-end error instead of converting a
    // partial buffer.
    if (S().Read(b, 16) != 16)
        RaiseError(std::string(kUnexpectedEnd));
    Ref = GUIDToString(GUIDFromBytes(b));
}

void TROStreamSerializer::WriteDecimal(const std::string&, const Variant& Ref, int) {
    uint8_t b[16];
    // Decimals take a fixed 16-byte block with no length or type code.
    DecimalToBytes(VariantToDecimal(Ref), b);
    S().WriteBuffer(b, 16);
}

void TROStreamSerializer::ReadDecimal(const std::string&, Variant& Ref, int) {
    uint8_t b[16];
    if (S().Read(b, 16) != 16)
        RaiseError(std::string(kUnexpectedEnd));
    Ref = DecimalToVariant(DecimalFromBytes(b));
}

void TROStreamSerializer::WriteXml(const std::string&, const IXMLNodePtr& Ref, int) {
    // A null node writes only a zero length, which ReadXml turns back into null; a node whose XML
    // text is empty comes back as null too.
    if (!Ref)
        return WriteInt32(0);
    WriteString8(Ref->GetXML());
}

void TROStreamSerializer::ReadXml(const std::string&, IXMLNodePtr& Ref, int) {
    std::string xml = ReadString8(-1);
    Ref = xml.empty() ? nullptr : std::make_shared<TROXMLNode>(std::move(xml));
}

// ---- Variants

void TROStreamSerializer::WriteVariant(const std::string&, const Variant& v, int) {
    // Every scalar form is the int32 type code followed by a value of that type's width. Example:
    // varSmallint writes the code and then 2 bytes, 6 bytes in all.
    TVarType code = v.VarType();
    if (code & varArray)
        return WriteVariantArray(v, S()); // both array forms write their code
    // put copies the raw bytes of whatever fixed-size value it is given, so the cast in each case
    // fixes the wire width.
    auto put = [this](const auto& value) { S().WriteBuffer(&value, sizeof value); };
    switch (code) {
    case varEmpty:
    case varNull:
    case varError:
        // These three carry only their code; ReadVariant rebuilds empty and null as such, and any
        // error as one fixed error value.
        WriteInt32(code);
        return;
    case varSmallint:
        WriteInt32(code), put(int16_t(v.AsInt64()));
        return;
    case varInteger:
        WriteInt32(code), put(int32_t(v.AsInt64()));
        return;
    case varSingle:
        WriteInt32(code), put(float(v.AsDouble()));
        return;
    case varDouble:
    case varDate:
        WriteInt32(code), put(v.AsDouble());
        return;
    case varCurrency:
        WriteInt32(code), put(v.AsCurrency().Scaled);
        return;
    case varBoolean:
        // Booleans take 4 bytes holding 1 or 0; the reader tests only the low byte.
        WriteInt32(code), put(int32_t(v.AsBoolean() ? 1 : 0));
        return;
    case varDecimal: {
        uint8_t b[16];
        DecimalToBytes(VariantToDecimal(v), b);
        WriteInt32(code);
        S().WriteBuffer(b, 16);
        return;
    }
    case varShortInt:
        WriteInt32(code), put(int8_t(v.AsInt64()));
        return;
    case varByte:
        WriteInt32(code), put(uint8_t(v.AsInt64()));
        return;
    case varWord:
        WriteInt32(code), put(uint16_t(v.AsInt64()));
        return;
    case varLongWord:
        WriteInt32(code), put(uint32_t(v.AsInt64()));
        return;
    case varInt64:
        WriteInt32(code), put(v.AsInt64());
        return;
    case varOleStr:
    case varUString:
    case varString: {
        WriteInt32(code);
        WriteString8(code == varString ? v.StringValue() : v.AsString()); // wide texts go as UTF-8
        return;
    }
    case varFMTBcd:
        WriteInt32(code), put(v.BcdValue());
        return;
    default:
        UnsupportedVariant(code);
    }
}

void TROStreamSerializer::ReadVariant(const std::string&, Variant& Ref, int) {
    // The code alone decides the layout that follows; for example, code varInteger is followed by
    // 4 bytes read into an int32 variant.
    int32_t code = ReadInt32();
    // The argument is a typed zero that only selects the type and width; get returns it filled
    // from the stream.
    auto get = [this](auto value) {
        ReadBytes(&value, sizeof value);
        return value;
    };
    // The exact byte-array code is matched first, because the general array branch below would
    // otherwise take it as well.
    if (code == (varArray | varByte)) {
        Ref = ReadByteArrayVariant(S());
        return;
    }
    if (code & varArray) {
        // Other arrays pass their element type, which is the code with the array flag masked off.
        Ref = ReadVariantArray(S(), TVarType(code & varTypeMask));
        return;
    }
    switch (code) {
    case varEmpty:
        Ref = Variant();
        return;
    case varNull:
        Ref = Variant::Null();
        return;
    case varSmallint:
        Ref = Variant(get(int16_t()));
        return;
    case varInteger:
        Ref = Variant(get(int32_t()));
        return;
    case varSingle:
        // A single is read back as a double variant, so a round trip changes the variant's type
        // but not its value.
        Ref = Variant(double(get(float())));
        return;
    case varDouble:
        Ref = Variant(get(double()));
        return;
    case varCurrency:
        Ref = Variant(Currency{get(int64_t())});
        return;
    case varDate:
        Ref = Variant::Date(get(double()));
        return;
    case varOleStr:
        // OLE and Unicode strings were written as UTF-8 and are decoded back to UTF-16 here;
        // varString stays as bytes.
        Ref = Variant::OleStr(UTF8Decode(ReadString8(-1)));
        return;
    case varUString:
        Ref = Variant(UTF8Decode(ReadString8(-1)));
        return;
    case varError:
        Ref = Variant::Error(VAR_PARAMNOTFOUND);
        return;
    case varBoolean:
        Ref = Variant((get(int32_t()) & 0xFF) != 0);
        return;
    case varDecimal: {
        uint8_t b[16];
        if (S().Read(b, 16) != 16)
            RaiseError(std::string(kUnexpectedEnd));
        Ref = DecimalToVariant(DecimalFromBytes(b));
        return;
    }
    case varShortInt:
        Ref = Variant(get(int8_t()));
        return;
    case varByte:
        Ref = Variant(get(uint8_t()));
        return;
    case varWord:
        Ref = Variant(get(uint16_t()));
        return;
    case varLongWord:
        Ref = Variant(get(int32_t()));
        return; // read back as a signed integer
    case varInt64:
        Ref = Variant(get(int64_t()));
        return;
    case varString:
        Ref = Variant(ReadString8(-1));
        return;
    case varFMTBcd:
        Ref = Variant(get(TBcd()));
        return;
    default:
        UnsupportedVariant(code);
    }
}

// ---- Binary streams

void TROStreamSerializer::WriteBinary(const std::string&, TStream* Ref, int) {
    // The layout is a presence byte, an int32 size, then the bytes. A null stream writes only the
    // absent flag, and an empty one stops after the zero size.
    if (!Ref)
        return WritePresence(false);
    int64_t size = Ref->Size();
    if (size >= kMaxBinarySize)
        RaiseError("Binary value of %d bytes is too large to send", {size});
    WritePresence(true);
    WriteInt32(int32_t(size));
    if (size == 0)
        return;
    // A body of pieces takes a large binary in memory by reference: its writer keeps the binary
    // alive and unchanged until the body is sent (a request's parameters outlive the call).
    auto* pieces = dynamic_cast<TSegmentStream*>(&S());
    auto* memory = dynamic_cast<TCustomMemoryStream*>(Ref);
    // Borrowing needs all four conditions: the target is a segment stream, the source is a memory
    // stream whose buffer can be referenced, the binary is at least 64 KiB, and the writer is at
    // the end of the body so the piece lands in order. Otherwise the bytes are copied from
    // position 0.
    if (pieces && memory && size >= kBorrowedBinarySize && pieces->Position() == pieces->Size()) {
        pieces->AppendBorrowed(memory->Memory(), size_t(size));
        // The source is left at its end, just as the copy path leaves it.
        Ref->SetPosition(size);
        return;
    }
    Ref->SetPosition(0);
    CopyStream(Ref, &S(), size);
}

void TROStreamSerializer::ReadBinary(const std::string&, std::unique_ptr<TROBinaryMemoryStream>& Ref, int) {
    // An absent flag leaves Ref null; a present flag always yields a stream, which is empty when
    // the size is 0.
    if (!ReadPresence()) {
        Ref.reset();
        return;
    }
    Ref = std::make_unique<TROBinaryMemoryStream>();
    int32_t size = ReadInt32();
    // The size is compared as unsigned, so a negative int32 becomes a value of 2^31 or more and
    // fails as an invalid length on any smaller stream instead of slipping through.
    if (int64_t(uint32_t(size)) > S().Size())
        RaiseError(kInvalidLength, {int64_t(size)});
    if (size > Remaining(S()))
        throw EReadError();
    if (size != 0) {
        // Ref borrows the bytes at the current position under the lender's loan, and the source
        // skips past them, so nothing is copied.
        if (auto* lender = dynamic_cast<TLendingMemoryStream*>(&S())) {
            // The bytes stay where they arrived; a value that outlives the loan copies them then.
            Ref->BorrowMemory(lender->Memory() + lender->Position(), size, lender->Loan());
            lender->Seek(size, TSeekOrigin::soCurrent);
            return;
        }
        // The copy path sizes the stream, copies the bytes and then rewinds, so the caller reads
        // from the start.
        Ref->SetSize(size);
        Ref->SetPosition(0);
        CopyStream(&S(), Ref.get(), size);
        Ref->SetPosition(0);
    }
}

// ---- Structs and arrays

void TROStreamSerializer::WriteStruct(const std::string& aName, TROComplexType* Ref, int idx) {
    // Presence, then class name, then contents written by the struct through this serializer;
    // ReadStructObject reads them back in the same order.
    WritePresence(Ref != nullptr);
    if (!Ref)
        return;
    WriteString8(Ref->ClassName());
    Ref->WriteContents(*this);
}

std::unique_ptr<TObject> TROStreamSerializer::ReadStructObject(const TClassInfo* aClass) {
    if (!ReadPresence())
        return nullptr;
    // The name is capped at 256 bytes and must name a registered class that descends from the
    // expected one, so the stream can only create types the declared variable can hold.
    const TClassInfo* found = StreamedClass(ReadString8(256), aClass, aClass->ClassName);
    std::unique_ptr<TObject> obj(AsTObject(found->Create()));
    // Only complex types read contents; any other created class keeps its defaults.
    if (auto* s = dynamic_cast<TROComplexType*>(obj.get()))
        s->ReadContents(*this);
    return obj;
}

bool TROStreamSerializer::ReadStruct(const std::string&, const TClassInfo* aClass, void* Ref, int) {
    // The object, or null when absent, is released into the variable through the class info's
    // Store; the result says whether a value was present.
    std::unique_ptr<TObject> obj = ReadStructObject(DeclaredClass(aClass));
    bool read = obj != nullptr;
    aClass->Store(Ref, obj.release());
    return read;
}

void TROStreamSerializer::WriteArray(const std::string&, TROArray* Ref, int) {
    WritePresence(Ref != nullptr);
    if (!Ref)
        return;
    // The count goes before the contents so the reader can resize the array first.
    WriteInt32(Ref->Count());
    Ref->WriteContents(*this);
}

std::unique_ptr<TObject> TROStreamSerializer::ReadArrayObject(const TClassInfo* aClass) {
    if (!ReadPresence())
        return nullptr;
    // Unlike structs, arrays stream no class name: the declared class is created and must be an
    // array.
    if (!aClass->Create)
        RaiseError(kUnknownClass, {std::string(aClass->ClassName)});
    std::unique_ptr<TObject> obj(AsTObject(aClass->Create()));
    auto* array = dynamic_cast<TROArray*>(obj.get());
    if (!array)
        RaiseError(kUnknownClass, {std::string(aClass->ClassName)});
    // Resize uses the count that ReadArrayCount checked against the remaining bytes, and then the
    // array reads its elements.
    array->Resize(ReadArrayCount(*array));
    array->ReadContents(*this);
    return obj;
}

bool TROStreamSerializer::ReadArray(const std::string&, const TClassInfo* aClass, void* Ref, int) {
    std::unique_ptr<TObject> obj = ReadArrayObject(DeclaredClass(aClass));
    bool read = obj != nullptr;
    aClass->Store(Ref, obj.release());
    return read;
}

// ---- Exceptions

void TROStreamSerializer::WriteException(const std::string&, Exception* Ref, int) {
    // Only remote exceptions have streamed properties; any other exception writes and reads
    // nothing here.
    if (auto* e = dynamic_cast<EROException*>(Ref))
        e->WriteProperties(*this);
}

void TROStreamSerializer::ReadException(const std::string&, Exception* Ref, int) {
    if (auto* e = dynamic_cast<EROException*>(Ref))
        e->ReadProperties(*this);
}

// ---- Object hooks

void TROStreamSerializer::OpenObjectWrite(const std::string& aName, const TClassInfo* aClass, void* anObject,
                                          int& aLevel, bool& aValid, bool& aAssigned, int idx) {
    // aAssigned is set after the base hook. A custom streamable type counts as assigned unless it
    // is a class kind that reports IsNull; anything else is assigned when its pointer is non-null.
    // Streams and exceptions are never treated as TObjects here.
    TROSerializer::OpenObjectWrite(aName, aClass, anObject, aLevel, aValid, aAssigned, idx);
    bool isObject = !aClass->InheritsFrom(&ClassInfo_TStream) && !aClass->InheritsFrom(&ClassInfo_Exception);
    TObject* o = isObject ? AsTObject(anObject) : nullptr;
    if (o && dynamic_cast<IROCustomStreamableType*>(o)) {
        auto* c = dynamic_cast<IROCustomStreamableClass*>(o);
        aAssigned = c ? !c->IsNull() : true;
    } else {
        aAssigned = anObject != nullptr;
    }
    if (!aAssigned)
        return WritePresence(false);
    // Each branch writes the header its reader expects. Arrays get presence and count, structs
    // presence and type name, and enums nothing. Streams get presence only, with the body written
    // by WriteObjectExtra. Remote exceptions get nothing, and other valid objects get presence and
    // their runtime class name.
    if (auto* a = dynamic_cast<IROCustomStreamableArray*>(o)) {
        WritePresence(true);
        WriteInt32(a->GetCount());
        aValid = true;
    } else if (auto* s = dynamic_cast<IROCustomStreamableStruct*>(o)) {
        WritePresence(true);
        WriteLengthPrefixed(S(), s->GetTypeName());
        aValid = true;
    } else if (dynamic_cast<IROCustomStreamableEnum*>(o)) {
        aValid = true;
    } else if (aClass->InheritsFrom(&ClassInfo_TStream)) {
        WritePresence(true);
        aValid = true;
    } else if (auto* arr = dynamic_cast<TROArray*>(o)) {
        WritePresence(true);
        WriteInt32(arr->Count());
        aValid = true;
    } else if (aClass->InheritsFrom(&ClassInfo_EROException)) {
        aValid = true;
    } else if (aValid) {
        WritePresence(true);
        WriteLengthPrefixed(S(), ObjectClassInfo(anObject, aClass)->ClassName);
    }
}

void TROStreamSerializer::WriteObjectExtra(const std::string& aName, const TClassInfo* aClass, void* anObject,
                                           int idx) {
    TROSerializer::WriteObjectExtra(aName, aClass, anObject, idx);
    // For a stream field, the int32 size and the bytes follow the presence flag that
    // OpenObjectWrite wrote; an empty stream writes size 0 and no body.
    if (anObject && aClass->InheritsFrom(&ClassInfo_TStream)) {
        auto* stream = static_cast<TStream*>(anObject);
        int64_t size = stream->Size();
        if (size >= kMaxBinarySize)
            RaiseError("Binary value of %d bytes is too large to send", {size});
        WriteInt32(int32_t(size));
        if (size >= 1) {
            stream->SetPosition(0);
            CopyStream(stream, &S(), size);
        }
    }
}

void TROStreamSerializer::OpenObjectRead(const std::string& aName, const TClassInfo* aClass, void* Ref,
                                         int& aLevel, bool& aValid, bool& aAssigned, int idx) {
    // Mirrors OpenObjectWrite. A custom streamable type reads its presence and its own header into
    // the existing object, which is never replaced.
    TROSerializer::OpenObjectRead(aName, aClass, Ref, aLevel, aValid, aAssigned, idx);
    void* obj = aClass->Load(Ref);
    bool isObject = !aClass->InheritsFrom(&ClassInfo_TStream) && !aClass->InheritsFrom(&ClassInfo_Exception);
    TObject* o = isObject ? AsTObject(obj) : nullptr;
    if (o && dynamic_cast<IROCustomStreamableType*>(o)) {
        aAssigned = ReadPresence();
        if (auto* a = dynamic_cast<IROCustomStreamableArray*>(o)) {
            a->SetNull(!aAssigned);
            if (aAssigned)
                a->SetCount(ReadInt32());
        } else if (auto* s = dynamic_cast<IROCustomStreamableStruct*>(o)) {
            if (aAssigned) {
                // The type name is capped at 256 bytes and kept only if the struct accepts it.
                std::string name = ReadString8(256);
                if (!s->AcceptsTypeName(name))
                    RaiseError(kUnknownClass, {name});
                s->SetTypeName(name);
            }
            s->SetNull(!aAssigned);
        } else if (auto* c = dynamic_cast<IROCustomStreamableClass*>(o)) {
            c->SetNull(!aAssigned);
        }
        return;
    }
    aAssigned = ReadPresence();
    // An absent value stores null into the variable.
    if (!aAssigned)
        return aClass->Store(Ref, nullptr);
    if (aClass->InheritsFrom(&ClassInfo_TStream)) {
        // An existing memory stream is cleared and reused; otherwise a new binary stream is
        // stored. ReadObjectExtra then fills the body.
        if (auto* m = dynamic_cast<TMemoryStream*>(static_cast<TStream*>(obj)))
            m->Clear();
        else
            aClass->Store(Ref, static_cast<TStream*>(new TROBinaryMemoryStream()));
        aValid = true;
    } else if (aClass->InheritsFrom(&TROArray::ClassInfoData)) {
        // A fresh array is created from the declared class and sized from the checked count before
        // it is stored.
        std::unique_ptr<TObject> created(AsTObject(DeclaredClass(aClass)->Create()));
        auto* array = dynamic_cast<TROArray*>(created.get());
        if (!array)
            RaiseError(kUnknownClass, {std::string(aClass->ClassName)});
        array->Resize(ReadArrayCount(*array));
        aClass->Store(Ref, created.release());
        aValid = true;
    } else if (!aValid) {
        RaiseError("Stream read error: Invalid class type encountered: \"%s\"",
                   {std::string(aClass->ClassName)});
    } else {
        aClass->Store(Ref,
                      StreamedClass(ReadString8(256), DeclaredClass(aClass), aClass->ClassName)->Create());
    }
}

void TROStreamSerializer::ReadObjectExtra(const std::string& aName, const TClassInfo* aClass, void* Ref,
                                          int idx) {
    TROSerializer::ReadObjectExtra(aName, aClass, Ref, idx);
    void* obj = aClass->Load(Ref);
    // Only stream fields holding a memory stream receive a body; others return without reading
    // anything.
    if (!obj || !aClass->InheritsFrom(&ClassInfo_TStream))
        return;
    auto* m = dynamic_cast<TMemoryStream*>(static_cast<TStream*>(obj));
    if (!m)
        return;
    // A size below 1 empties the stream. A size larger than the whole stream is an invalid length,
    // and one beyond what remains is a short read; otherwise the stream is refilled and rewound.
    int32_t size = ReadInt32();
    if (size < 1)
        return m->SetSize(0);
    if (size > S().Size())
        RaiseError(kInvalidLength, {int64_t(size)});
    if (size > Remaining(S()))
        throw EReadError();
    m->SetSize(0);
    CopyStream(&S(), m, size);
    m->SetPosition(0);
}

// ---- Plain routines

void StreamToByteArray(Variant& aValue, TStream& aStream) {
    // The whole stream is copied from position 0, wherever its position was before.
    std::vector<uint8_t> bytes(static_cast<size_t>(aStream.Size()));
    aStream.SetPosition(0);
    aStream.ReadBuffer(bytes.data(), int64_t(bytes.size()));
    aValue = Variant::ByteArray(std::move(bytes));
}

void ByteArrayToStream(const Variant& aValue, TStream& aStream) {
    // Writes at the stream's current position, with no rewind or truncation.
    const auto& bytes = aValue.ByteArrayData().Bytes;
    aStream.WriteBuffer(bytes.data(), int64_t(bytes.size()));
}

void WriteObjectToStream(TObject* anObject, TStream& aStream) {
    TROStreamSerializer s(&aStream);
    // A leading class name comes first, empty for null, and a null object writes nothing after it.
    // Arrays and complex types follow in their presence-prefixed form, and any other class is
    // refused.
    s.WriteAnsiString("", anObject ? anObject->ClassName() : "", -1);
    if (auto* array = dynamic_cast<TROArray*>(anObject))
        s.WriteArray("", array, -1);
    else if (auto* st = dynamic_cast<TROComplexType*>(anObject))
        s.WriteStruct("", st, -1);
    else if (anObject)
        RaiseError<EROUnknownType>("Type \"%s\" not supported", {"tkClass"});
}

std::unique_ptr<TObject> ReadObjectFromStream(TStream& aStream) {
    TROStreamSerializer s(&aStream);
    std::string name;
    s.ReadAnsiString("", name, -1, -1);
    // The name only chooses between the array and struct readers. The struct reader then reads its
    // own presence and class name, so the stored struct may be a descendant of the leading class.
    const TClassInfo* cls = FindROClass(name);
    if (!cls)
        RaiseError("Unknown class \"%s\"", {name});
    if (cls->InheritsFrom(&TROArray::ClassInfoData))
        return s.ReadArrayObject(cls);
    return s.ReadStructObject(cls);
}
