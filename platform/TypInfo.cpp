/*
 * Implements the run-time type tables declared in the header: names of type kinds, byte sizes of
 * ordinal and float types, enumeration name and value lookup, and property and ancestry searches
 * that walk each class info's Parent chain. A process-wide registry maps a C++ type_info to the
 * class info registered for it. The registry is created on first use and guarded by a mutex, so
 * RegisterClassInfo must run for a class before FindClassInfo can return it. The built-in type
 * tables at the end are constant objects, and Boolean is the only one of them that carries
 * enumeration data.
 */
#include "TypInfo.h"

#include <mutex>
#include <typeindex>
#include <unordered_map>

namespace {

// Indexed by TTypeKind, so entry k must name the enumerator whose value is k; the 30 entries run
// from tkUnknown = 0 to tkPointer = 29.
const char* const kKindNames[] = {
    "tkUnknown", "tkInteger", "tkChar",      "tkEnumeration", "tkFloat",        "tkSet",
    "tkMethod",  "tkSString", "tkLString",   "tkAString",     "tkWString",      "tkVariant",
    "tkArray",   "tkRecord",  "tkInterface", "tkClass",       "tkObject",       "tkWChar",
    "tkBool",    "tkInt64",   "tkQWord",     "tkDynArray",    "tkInterfaceRaw", "tkProcVar",
    "tkUString", "tkUChar",   "tkHelper",    "tkFile",        "tkClassRef",     "tkPointer",
};

const char* const kBoolNames[] = {"False", "True"};
// Ordinals 0 and 1 map to kBoolNames[0] and [1], so GetEnumName(TypeInfo_Boolean, 1) yields
// "True".
const TEnumTypeData kBoolData{0, 1, kBoolNames};

// Holds the last class info registered for each C++ type; the mutex serializes registration and
// lookup across threads.
struct ClassRegistry {
    std::mutex lock;
    std::unordered_map<std::type_index, const TClassInfo*> byType;
};
// A function-local static, so the registry is built on first call and can be used from other
// static initializers whatever their order.
ClassRegistry& Registry() {
    static ClassRegistry r;
    return r;
}

} // namespace

const char* TypeKindName(TTypeKind kind) {
    // The unsigned kind is compared against the table size, so a value such as 40 cast to
    // TTypeKind yields "tkUnknown" instead of reading past the array.
    return kind < std::size(kKindNames) ? kKindNames[kind] : "tkUnknown";
}

int OrdTypeSize(TOrdType ot) {
    switch (ot) {
    case otSByte:
    case otUByte:
        return 1;
    case otSWord:
    case otUWord:
        return 2;
    case otSLong:
    case otULong:
        return 4;
    // otSQWord and otUQWord land here, as does any value outside the enum.
    default:
        return 8;
    }
}

int FloatTypeSize(TFloatType ft) {
    switch (ft) {
    case ftSingle:
        return 4;
    // The extended format takes 10 bytes.
    case ftExtended:
        return 10;
    // ftDouble, ftComp and ftCurr are all 8-byte values.
    default:
        return 8;
    }
}

const char* TTypeInfo::TypeName() const {
    // A class type's name comes from its class info; otherwise the table's own Name is used, and
    // "" when Name is null.
    return ClassType ? ClassType->ClassName : Name ? Name : "";
}

bool TClassInfo::InheritsFrom(const TClassInfo* other) const {
    // The walk starts at this class, so a class inherits from itself; infos are compared by
    // address, so two infos with the same name do not match.
    for (const TClassInfo* c = this; c; c = c->Parent)
        if (c == other)
            return true;
    return false;
}

// The recursion builds the ancestors' list first and then appends this class's properties; a name
// that is redeclared appears once per declaring class.
std::vector<const TPropInfo*> TClassInfo::AllProps() const {
    std::vector<const TPropInfo*> out;
    if (Parent)
        out = Parent->AllProps();
    for (int i = 0; i < PropCount; ++i)
        out.push_back(&Props[i]);
    return out;
}

std::string GetEnumName(const TTypeInfo& type, int value) {
    const TEnumTypeData* d = type.EnumData;
    // The range check guards the Names index: with MinValue 0 and MaxValue 1, value 2 returns ""
    // instead of reading a third name.
    if (!d || value < d->MinValue || value > d->MaxValue)
        return {};
    return d->Names[value - d->MinValue];
}

int GetEnumValue(const TTypeInfo& type, std::string_view name) {
    const TEnumTypeData* d = type.EnumData;
    if (!d)
        return -1;
    // Linear scan from MinValue upward; the first case-insensitive match wins, so with duplicate
    // names the lowest ordinal is returned.
    for (int v = d->MinValue; v <= d->MaxValue; ++v)
        if (SameText(d->Names[v - d->MinValue], name))
            return v;
    return -1;
}

const TPropInfo* GetPropInfo(const TClassInfo* cls, std::string_view name) {
    // A class's own properties are searched before its parent's, so a descendant's property hides
    // an ancestor's property of the same name; a null cls gives nullptr.
    for (const TClassInfo* c = cls; c; c = c->Parent)
        for (int i = 0; i < c->PropCount; ++i)
            if (SameText(c->Props[i].Name, name))
                return &c->Props[i];
    return nullptr;
}

void RegisterClassInfo(const TClassInfo* cls) {
    auto& r = Registry();
    std::lock_guard g(r.lock);
    // Null infos and infos without CppType are ignored; registering a second info for the same C++
    // type replaces the first.
    if (cls && cls->CppType)
        r.byType[std::type_index(*cls->CppType)] = cls;
}

const TClassInfo* FindClassInfo(const std::type_info& type) {
    auto& r = Registry();
    std::lock_guard g(r.lock);
    // The match is on the exact type, so an object whose dynamic class was never registered gives
    // nullptr even when an ancestor was registered.
    auto it = r.byType.find(std::type_index(type));
    return it == r.byType.end() ? nullptr : it->second;
}

// The initializers follow member order Kind, Name, OrdType, FloatType, EnumData; omitted members
// keep their defaults (otSLong, ftDouble, nullptr).
const TTypeInfo TypeInfo_ShortInt{tkInteger, "ShortInt", otSByte};
const TTypeInfo TypeInfo_Byte{tkInteger, "Byte", otUByte};
const TTypeInfo TypeInfo_SmallInt{tkInteger, "SmallInt", otSWord};
const TTypeInfo TypeInfo_Word{tkInteger, "Word", otUWord};
const TTypeInfo TypeInfo_Integer{tkInteger, "LongInt", otSLong};
const TTypeInfo TypeInfo_Cardinal{tkInteger, "LongWord", otULong};
const TTypeInfo TypeInfo_Int64{tkInt64, "Int64", otSQWord};
const TTypeInfo TypeInfo_QWord{tkQWord, "QWord", otUQWord};
// ftDouble is passed only to reach the EnumData slot; the ordinal width is one byte (otUByte).
const TTypeInfo TypeInfo_Boolean{tkBool, "Boolean", otUByte, ftDouble, &kBoolData};
// Float tables differ by FloatType; the otSLong they pass is only the default OrdType and does not
// give their size.
const TTypeInfo TypeInfo_Single{tkFloat, "Single", otSLong, ftSingle};
const TTypeInfo TypeInfo_Double{tkFloat, "Double", otSLong, ftDouble};
const TTypeInfo TypeInfo_Extended{tkFloat, "Extended", otSLong, ftExtended};
const TTypeInfo TypeInfo_Comp{tkFloat, "Comp", otSLong, ftComp};
const TTypeInfo TypeInfo_Currency{tkFloat, "Currency", otSLong, ftCurr};
// Has the same kind and float type as Double, so code can tell it from Double only by comparing
// its address with this table.
const TTypeInfo TypeInfo_TDateTime{tkFloat, "TDateTime", otSLong, ftDouble};
const TTypeInfo TypeInfo_AnsiString{tkAString, "AnsiString"};
const TTypeInfo TypeInfo_UTF8String{tkAString, "UTF8String"};
const TTypeInfo TypeInfo_ShortString{tkSString, "ShortString"};
const TTypeInfo TypeInfo_WideString{tkWString, "WideString"};
const TTypeInfo TypeInfo_UnicodeString{tkUString, "UnicodeString"};
const TTypeInfo TypeInfo_Variant{tkVariant, "Variant"};
const TTypeInfo TypeInfo_Char{tkChar, "Char", otUByte};
const TTypeInfo TypeInfo_WideChar{tkWChar, "WideChar", otUWord};
