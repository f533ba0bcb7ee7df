/*
 * Defines descriptors for a few built-in types and classes, then the format-independent part of
 * the serializer. Write and Read look at a value's type descriptor and pass the value to the
 * matching type-specific virtual writer or reader. WriteClass and ReadClass send objects on to
 * custom, array, struct, binary or exception handling. The property routines walk a class's
 * published properties in one shared order, so reading meets the fields in the same sequence that
 * writing produced. A custom object goes through open, properties, extra and close hooks, which a
 * concrete format can override to add its own framing.
 */
#include "uROSerializer.h"

#include "uROClasses.h"

#include <algorithm>
#include <cstring>

// These three descriptors share their kinds with ordinary strings, variants and interfaces, so the
// code tells them apart by address and never by Kind.
constinit const TTypeInfo TypeInfo_Guid{tkAString, "Guid"};
constinit const TTypeInfo TypeInfo_Decimal{tkVariant, "Decimal"};
constinit const TTypeInfo TypeInfo_IXMLNode{tkInterface, "IXMLNode"};

// The parent chain TROBinaryMemoryStream, then TMemoryStream, then TStream makes
// InheritsFrom(&ClassInfo_TStream) true for binary streams, and that keeps them out of
// IsObjectClass.
constinit const TClassInfo ClassInfo_TStream = MakeClassInfo<TStream>("TStream", nullptr, false);
constinit const TClassInfo ClassInfo_TMemoryStream =
    MakeClassInfo<TMemoryStream>("TMemoryStream", &ClassInfo_TStream);
constinit const TClassInfo ClassInfo_TROBinaryMemoryStream =
    MakeClassInfo<TROBinaryMemoryStream>("TROBinaryMemoryStream", &ClassInfo_TMemoryStream);
constinit const TClassInfo ClassInfo_Exception = MakeClassInfo<Exception>("Exception", nullptr);
constinit const TClassInfo ClassInfo_EROException =
    MakeClassInfo<EROException>("EROException", &ClassInfo_Exception);
namespace {
// This is a second descriptor for the same class, reachable only through
// TypeInfo_TROBinaryMemoryStreamRef, so the two type infos are different addresses.
constinit const TClassInfo ClassInfo_TROBinaryMemoryStreamRef =
    MakeClassRefInfo<TROBinaryMemoryStream>("TROBinaryMemoryStream", &ClassInfo_TROBinaryMemoryStream);
}
constinit const TTypeInfo TypeInfo_TROBinaryMemoryStream = ClassTypeInfo(&ClassInfo_TROBinaryMemoryStream);
constinit const TTypeInfo TypeInfo_TROBinaryMemoryStreamRef =
    ClassTypeInfo(&ClassInfo_TROBinaryMemoryStreamRef);

namespace {

constexpr const char* kNotSupported = "Type \"%s\" not supported";

// Streams and exceptions are never treated as TObject here. Every helper below that casts to
// TObject* goes through this test first.
bool IsObjectClass(const TClassInfo* c) {
    return !c->InheritsFrom(&ClassInfo_TStream) && !c->InheritsFrom(&ClassInfo_Exception);
}

TObject* AsObject(void* obj, const TClassInfo* c) {
    // A null object and any stream or exception class give nullptr, and only then does the void
    // pointer get cast to TObject*.
    return obj && IsObjectClass(c) ? static_cast<TObject*>(obj) : nullptr;
}

template <class I> I* Offers(void* obj, const TClassInfo* c) {
    // dynamic_cast of nullptr is nullptr, so null objects, streams and exceptions offer no
    // interface.
    return dynamic_cast<I*>(AsObject(obj, c));
}

[[noreturn]] void UnknownType(TTypeKind kind) {
    // Both helpers report the same message text. UnknownType raises EROUnknownType, while
    // NotSupported raises the plain RaiseError exception, and each caller picks which of the two
    // applies.
    RaiseError<EROUnknownType>(kNotSupported, {TypeKindName(kind)});
}
[[noreturn]] void NotSupported(TTypeKind kind) {
    RaiseError(kNotSupported, {TypeKindName(kind)});
}

} // namespace

// Returns the object's own class when it is a non-null TObject. For a null object, a stream or an
// exception it returns the declared class, so callers get a class even without a live object.
const TClassInfo* ObjectClassInfo(void* anObject, const TClassInfo* fallback) {
    if (TObject* o = AsObject(anObject, fallback))
        return o->ClassInfo();
    return fallback;
}

// ---- Dispatch

void TROSerializer::Write(const std::string& aName, PTypeInfo t, const void* Ref, int idx) {
    // The Guid test comes before the switch because its kind is tkAString. Without it a Guid would
    // go out as an ansi string.
    if (t == &TypeInfo_Guid)
        return WriteGuid(aName, *static_cast<const std::string*>(Ref), idx);
    switch (t->Kind) {
    case tkInteger:
        return WriteInteger(aName, t->OrdType, Ref, idx);
    case tkEnumeration:
    case tkBool:
        return WriteEnumerated(aName, t, Ref, idx);
    case tkFloat:
        if (t == &TypeInfo_TDateTime)
            return WriteDateTime(aName, *static_cast<const double*>(Ref), idx);
        return WriteFloat(aName, t->FloatType, Ref, idx);
    case tkSString:
    case tkLString:
    case tkAString:
        // Only the exact UTF8String descriptor is written as UTF-8. Every other string kind is
        // written as ansi.
        if (t == &TypeInfo_UTF8String)
            return WriteUTF8String(aName, *static_cast<const std::string*>(Ref), idx);
        return WriteAnsiString(aName, *static_cast<const std::string*>(Ref), idx);
    case tkWString:
        return WriteWideString(aName, *static_cast<const std::u16string*>(Ref), idx);
    case tkVariant:
        // For example, t == &TypeInfo_Decimal has kind tkVariant but goes to WriteDecimal rather
        // than WriteVariant.
        if (t == &TypeInfo_Decimal)
            return WriteDecimal(aName, *static_cast<const Variant*>(Ref), idx);
        return WriteVariant(aName, *static_cast<const Variant*>(Ref), idx);
    case tkInterface:
        if (t == &TypeInfo_IXMLNode)
            return WriteXml(aName, *static_cast<const IXMLNodePtr*>(Ref), idx);
        // UnknownType never returns, so control cannot fall through into the tkClass case.
        UnknownType(tkInterface);
    case tkClass:
        return WriteClass(aName, *t, Ref, idx);
    case tkInt64:
        return WriteInt64(aName, *static_cast<const int64_t*>(Ref), idx);
    case tkUString:
        return WriteUnicodeString(aName, *static_cast<const std::u16string*>(Ref), idx);
    default:
        UnknownType(t->Kind);
    }
}

void TROSerializer::Read(const std::string& aName, PTypeInfo t, void* Ref, int idx) {
    if (t == &TypeInfo_Guid)
        return ReadGuid(aName, *static_cast<std::string*>(Ref), idx);
    switch (t->Kind) {
    case tkInteger:
        return ReadInteger(aName, t->OrdType, Ref, idx);
    case tkEnumeration:
    case tkBool:
        return ReadEnumerated(aName, t, Ref, idx);
    case tkFloat:
        if (t == &TypeInfo_TDateTime)
            return ReadDateTime(aName, *static_cast<double*>(Ref), idx);
        return ReadFloat(aName, t->FloatType, Ref, idx);
    case tkSString:
    case tkLString:
    case tkAString:
        if (t == &TypeInfo_UTF8String)
            return ReadUTF8String(aName, *static_cast<std::string*>(Ref), idx, -1);
        return ReadAnsiString(aName, *static_cast<std::string*>(Ref), idx, -1);
    case tkWString:
        return ReadWideString(aName, *static_cast<std::u16string*>(Ref), idx, -1);
    case tkVariant:
        if (t == &TypeInfo_Decimal)
            return ReadDecimal(aName, *static_cast<Variant*>(Ref), idx);
        return ReadVariant(aName, *static_cast<Variant*>(Ref), idx);
    case tkInterface:
        if (t == &TypeInfo_IXMLNode)
            return ReadXml(aName, *static_cast<IXMLNodePtr*>(Ref), idx);
        UnknownType(tkInterface);
    case tkClass:
        return ReadClass(aName, *t, Ref, idx);
    case tkInt64:
        return ReadInt64(aName, *static_cast<int64_t*>(Ref), idx);
    case tkUString:
        return ReadUnicodeString(aName, *static_cast<std::u16string*>(Ref), idx, -1);
    default:
        NotSupported(t->Kind);
    }
}

void TROSerializer::WriteClass(const std::string& aName, const TTypeInfo& t, const void* Ref, int idx) {
    const TClassInfo* cls = t.ClassType;
    // Load reads the object pointer that the variable at Ref holds. The checks below run in
    // priority order, so a struct or array that implements IROCustomStreamableType is written as a
    // custom object. A null object offers nothing and is routed by its declared class; a null
    // array, for instance, reaches WriteArray with nullptr.
    void* obj = cls->Load(Ref);
    if (Offers<IROCustomStreamableType>(obj, cls))
        return WriteCustomObject(aName, cls, obj, idx);
    if (cls->InheritsFrom(&TROArray::ClassInfoData))
        return WriteArray(aName, static_cast<TROArray*>(AsObject(obj, cls)), idx);
    if (cls->InheritsFrom(&TROComplexType::ClassInfoData))
        return WriteStruct(aName, static_cast<TROComplexType*>(AsObject(obj, cls)), idx);
    if (cls->InheritsFrom(&ClassInfo_TROBinaryMemoryStream))
        return WriteBinary(aName, static_cast<TStream*>(obj), idx);
    if (cls->InheritsFrom(&ClassInfo_Exception))
        return WriteException(aName, static_cast<Exception*>(obj), idx);
    UnknownType(tkClass);
}

void TROSerializer::ReadClass(const std::string& aName, const TTypeInfo& t, void* Ref, int idx) {
    const TClassInfo* cls = t.ClassType;
    // The object held before reading is kept so that, after a failure, the catch block can tell an
    // object the reader created apart from the caller's own.
    void* before = cls->Load(Ref);
    try {
        if (Offers<IROCustomStreamableType>(before, cls)) {
            ReadCustomObject(aName, cls, Ref, idx);
        } else if (cls->InheritsFrom(&TROArray::ClassInfoData)) {
            ReadArray(aName, cls, Ref, idx);
        } else if (cls->InheritsFrom(&TROComplexType::ClassInfoData)) {
            ReadStruct(aName, cls, Ref, idx);
        } else if (cls->InheritsFrom(&ClassInfo_TROBinaryMemoryStream)) {
            // ReadBinary fills a fresh unique_ptr, and release hands the pointer to Store so that
            // the unique_ptr does not delete it. An empty result stores nullptr in the variable.
            std::unique_ptr<TROBinaryMemoryStream> stream;
            ReadBinary(aName, stream, idx);
            cls->Store(Ref, stream ? static_cast<TStream*>(stream.release()) : nullptr);
        } else if (cls->InheritsFrom(&ClassInfo_Exception)) {
            // Exceptions are read into the object that is already there, not replaced.
            ReadException(aName, static_cast<Exception*>(before), idx);
        } else {
            UnknownType(tkClass);
        }
    } catch (...) {
        // The partial object goes; the variable is left empty.
        void* now = cls->Load(Ref);
        // The variable is always cleared. The object is freed only when the descriptor does not
        // own it and it is not the one present before. For example, before is null and ReadStruct
        // stores a new object X and then throws: now is X, which differs from before, so X is
        // freed, and the exception is rethrown unchanged.
        cls->Store(Ref, nullptr);
        if (!cls->OwnsObject && now && now != before)
            cls->Free(now);
        throw;
    }
}

// ---- Property streaming

namespace {

std::vector<const TPropInfo*> StreamedProps(const TClassInfo* cls, bool declaredOrder) {
    std::vector<const TPropInfo*> props;
    // Properties of unknown or method type are skipped. Without declared order they are sorted
    // with strcmp, which compares bytes and so puts upper case first: "b", "A", "a" becomes "A",
    // "a", "b". The stable sort keeps equal names in their declared order.
    for (const TPropInfo* p : cls->AllProps())
        if (p->PropType->Kind != tkUnknown && p->PropType->Kind != tkMethod)
            props.push_back(p);
    if (!declaredOrder)
        std::stable_sort(props.begin(), props.end(), [](const TPropInfo* a, const TPropInfo* b) {
            return std::strcmp(a->Name, b->Name) < 0;
        });
    return props;
}

} // namespace

void TROSerializer::WriteObjectProperties(void* anObject, const TClassInfo* aClass) {
    // A null object or class writes nothing at all, and the extender below is not called either.
    if (!anObject || !aClass)
        return;
    for (const TPropInfo* p : StreamedProps(aClass, KeepsDeclaredOrder())) {
        const TTypeInfo* t = p->PropType;
        const void* f = p->Field(anObject);
        switch (t->Kind) {
        case tkInteger:
            WriteInteger(p->Name, t->OrdType, f, -1);
            break;
        case tkEnumeration:
        case tkBool:
            WriteEnumerated(p->Name, t, f, -1);
            break;
        case tkFloat:
            if (t == &TypeInfo_TDateTime)
                WriteDateTime(p->Name, *static_cast<const double*>(f), -1);
            else
                WriteFloat(p->Name, t->FloatType, f, -1);
            break;
        case tkSString:
        case tkLString:
        case tkAString:
            // Within properties, a Guid is detected inside the string case. All other ansi string
            // kinds are written as UTF-8, unlike in Write, and both wide kinds are written as wide
            // strings.
            if (t == &TypeInfo_Guid)
                WriteGuid(p->Name, *static_cast<const std::string*>(f), -1);
            else
                WriteUTF8String(p->Name, *static_cast<const std::string*>(f), -1);
            break;
        case tkWString:
        case tkUString:
            WriteWideString(p->Name, *static_cast<const std::u16string*>(f), -1);
            break;
        case tkVariant:
            if (t == &TypeInfo_Decimal)
                WriteDecimal(p->Name, *static_cast<const Variant*>(f), -1);
            else
                WriteVariant(p->Name, *static_cast<const Variant*>(f), -1);
            break;
        case tkInterface:
            if (t != &TypeInfo_IXMLNode)
                NotSupported(t->Kind);
            // NotSupported never returns, so WriteXml is reached only for the IXMLNode descriptor.
            WriteXml(p->Name, *static_cast<const IXMLNodePtr*>(f), -1);
            break;
        case tkClass:
            // Class-typed properties go through Write to get the full class dispatch, including
            // custom, array and binary handling.
            Write(p->Name, t, f, -1);
            break;
        case tkInt64:
            WriteInt64(p->Name, *static_cast<const int64_t*>(f), -1);
            break;
        default:
            NotSupported(t->Kind);
        }
    }
    // The extender writes after all the properties. ReadObjectProperties calls the reading side at
    // the same point, which keeps the two streams aligned.
    if (auto* ext = Offers<IROObjectStreamExtender>(anObject, aClass))
        ext->Write(*this);
}

void TROSerializer::ReadObjectProperties(void* anObject, const TClassInfo* aClass) {
    if (!anObject || !aClass)
        return;
    // This uses the same StreamedProps ordering as writing, which is needed because formats that
    // keep no names depend on the sequence. Here unknown kinds raise EROUnknownType.
    for (const TPropInfo* p : StreamedProps(aClass, KeepsDeclaredOrder())) {
        const TTypeInfo* t = p->PropType;
        void* f = p->Field(anObject);
        switch (t->Kind) {
        case tkInteger:
            ReadInteger(p->Name, t->OrdType, f, -1);
            break;
        case tkEnumeration:
        case tkBool:
            ReadEnumerated(p->Name, t, f, -1);
            break;
        case tkFloat:
            if (t == &TypeInfo_TDateTime)
                ReadDateTime(p->Name, *static_cast<double*>(f), -1);
            else
                ReadFloat(p->Name, t->FloatType, f, -1);
            break;
        case tkSString:
        case tkLString:
        case tkAString:
            if (t == &TypeInfo_Guid)
                ReadGuid(p->Name, *static_cast<std::string*>(f), -1);
            else
                ReadUTF8String(p->Name, *static_cast<std::string*>(f), -1, -1);
            break;
        case tkWString:
        case tkUString:
            ReadWideString(p->Name, *static_cast<std::u16string*>(f), -1, -1);
            break;
        case tkVariant:
            if (t == &TypeInfo_Decimal)
                ReadDecimal(p->Name, *static_cast<Variant*>(f), -1);
            else
                ReadVariant(p->Name, *static_cast<Variant*>(f), -1);
            break;
        case tkInterface:
            if (t != &TypeInfo_IXMLNode)
                UnknownType(t->Kind);
            ReadXml(p->Name, *static_cast<IXMLNodePtr*>(f), -1);
            break;
        case tkClass:
            Read(p->Name, t, f, -1);
            break;
        case tkInt64:
            ReadInt64(p->Name, *static_cast<int64_t*>(f), -1);
            break;
        default:
            UnknownType(t->Kind);
        }
    }
    if (auto* ext = Offers<IROObjectStreamExtender>(anObject, aClass))
        ext->Read(*this);
}

void TROSerializer::WriteObjectProperties(void* object, const std::type_info& type) {
    // A type with no registered descriptor is silently skipped. EraseMostDerived turns the pointer
    // into the form the descriptor's property accessors expect.
    if (const TClassInfo* cls = FindClassInfo(type))
        WriteObjectProperties(cls->EraseMostDerived(object), cls);
}

void TROSerializer::ReadObjectProperties(void* object, const std::type_info& type) {
    if (const TClassInfo* cls = FindClassInfo(type))
        ReadObjectProperties(cls->EraseMostDerived(object), cls);
}

void TROSerializer::WriteStructContents(TROComplexType* aStruct) {
    // The struct's own dynamic ClassInfo is used, so the properties of a derived struct are
    // streamed too.
    if (aStruct)
        WriteObjectProperties(static_cast<TObject*>(aStruct), aStruct->ClassInfo());
}

void TROSerializer::ReadStructContents(TROComplexType* aStruct) {
    if (aStruct)
        ReadObjectProperties(static_cast<TObject*>(aStruct), aStruct->ClassInfo());
}

uint32_t TROSerializer::GetEnumOrdinal(const TTypeInfo& aType, const void* Ref) {
    // The width comes from the ordinal size: 1, 2 or 4 bytes. Signed and unsigned types of the
    // same width read alike, so a signed byte holding -1 gives 255.
    switch (aType.OrdType) {
    case otSByte:
    case otUByte:
        return *static_cast<const uint8_t*>(Ref);
    case otSWord:
    case otUWord:
        return *static_cast<const uint16_t*>(Ref);
    default:
        return *static_cast<const uint32_t*>(Ref);
    }
}

void TROSerializer::SetEnumOrdinal(uint32_t aValue, const TTypeInfo& aType, void* Ref) {
    // The value is truncated to the field's width. For example, 300 stored into a byte field
    // becomes 44.
    switch (aType.OrdType) {
    case otSByte:
    case otUByte:
        *static_cast<uint8_t*>(Ref) = uint8_t(aValue);
        break;
    case otSWord:
    case otUWord:
        *static_cast<uint16_t*>(Ref) = uint16_t(aValue);
        break;
    default:
        *static_cast<uint32_t*>(Ref) = aValue;
    }
}

// ---- Custom streaming

void TROSerializer::OpenObjectWrite(const std::string&, const TClassInfo* aClass, void* anObject, int&,
                                    bool& aValid, bool& aAssigned, int) {
    // By default only complex types and EROException descendants are valid. Assigned is true for a
    // non-null object, and level is left untouched.
    aValid =
        aClass->InheritsFrom(&TROComplexType::ClassInfoData) || aClass->InheritsFrom(&ClassInfo_EROException);
    aAssigned = anObject != nullptr;
}

void TROSerializer::CloseObjectWrite(const std::string&, const TClassInfo*, void*, int&) {}

void TROSerializer::WriteObjectExtra(const std::string& aName, const TClassInfo* aClass, void* anObject,
                                     int) {
    // A custom streamable object writes itself. An array writes each item under its item type,
    // with index i and a name from ArrayItemName. A null object or any other class writes nothing
    // here.
    if (auto* custom = Offers<IROCustomStreamableType>(anObject, aClass)) {
        custom->Write(*this, aName);
    } else if (auto* array = dynamic_cast<TROArray*>(AsObject(anObject, aClass))) {
        const TTypeInfo* itemType = array->GetItemType();
        for (int i = 0; i < array->Count(); ++i) {
            const void* ref = array->GetItemRef(i);
            Write(ArrayItemName(itemType, ref), itemType, ref, i);
        }
    }
}

void TROSerializer::ReadObjectExtra(const std::string& aName, const TClassInfo* aClass, void* Ref, int) {
    // The object is loaded again from Ref, so it is whatever is there after the properties were
    // read. Items are read into the array's existing Count() slots; the array is not resized.
    void* obj = aClass->Load(Ref);
    if (auto* custom = Offers<IROCustomStreamableType>(obj, aClass)) {
        custom->Read(*this, aName);
    } else if (auto* array = dynamic_cast<TROArray*>(AsObject(obj, aClass))) {
        const TTypeInfo* itemType = array->GetItemType();
        for (int i = 0; i < array->Count(); ++i) {
            void* ref = array->GetItemRef(i);
            Read(ArrayItemName(itemType, ref), itemType, ref, i);
        }
    }
}

void TROSerializer::OpenObjectRead(const std::string&, const TClassInfo* aClass, void* Ref, int&,
                                   bool& aValid, bool& aAssigned, int) {
    aValid =
        aClass->InheritsFrom(&TROComplexType::ClassInfoData) || aClass->InheritsFrom(&ClassInfo_EROException);
    // Assigned reflects whether the variable already holds an object before reading.
    aAssigned = aClass->Load(Ref) != nullptr;
}

void TROSerializer::CloseObjectRead(const std::string&, const TClassInfo*, void*, int&) {}

void TROSerializer::WriteCustomObject(const std::string& aName, const TClassInfo* aClass, void* anObject,
                                      int idx) {
    int level = 0;
    bool valid = false, assigned = false;
    OpenObjectWrite(aName, aClass, anObject, level, valid, assigned, idx);
    // Properties are written through the object's dynamic class, so fields of derived classes are
    // included. The error names that dynamic class.
    const TClassInfo* own = ObjectClassInfo(anObject, aClass);
    if (assigned && !valid)
        RaiseError(kNotSupported, {std::string(own->ClassName)});
    if (assigned)
        WriteObjectProperties(anObject, own);
    // A null object skips the properties, but the extra and close steps still run, so a format can
    // record the empty value.
    WriteObjectExtra(aName, aClass, anObject, -1);
    CloseObjectWrite(aName, aClass, anObject, level);
}

void TROSerializer::ReadCustomObject(const std::string& aName, const TClassInfo* aClass, void* Ref, int idx) {
    int level = 0;
    bool valid = false, assigned = false;
    OpenObjectRead(aName, aClass, Ref, level, valid, assigned, idx);
    // The object is loaded only after OpenObjectRead, so it picks up any object stored in the
    // variable by that hook. A null object skips validation and properties, and the extra and
    // close steps still run.
    void* obj = aClass->Load(Ref);
    const TClassInfo* own = ObjectClassInfo(obj, aClass);
    if (obj && assigned && !valid)
        RaiseError<EROUnknownType>(kNotSupported, {std::string(own->ClassName)});
    if (obj && assigned)
        ReadObjectProperties(obj, own);
    ReadObjectExtra(aName, aClass, Ref, idx);
    CloseObjectRead(aName, aClass, Ref, level);
}
