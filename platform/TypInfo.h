// Small run-time type tables: type kinds, ordinal and float types, enumeration names, classes with
// their published properties. Serializers choose how to stream a variable by these tables.
//
// A variable described by a TTypeInfo has this C++ storage:
//   tkInteger            int8_t/uint8_t/int16_t/uint16_t/int32_t/uint32_t by OrdType
//   tkEnumeration, tkBool an unsigned integer (or an enum on one) of the OrdType's width; a
//                        Boolean is a uint8_t, never a bool, so any ordinal read stays defined
//   tkInt64 / tkQWord    int64_t / uint64_t
//   tkFloat              float, double, TExtended80, int64_t (Comp), Currency by FloatType;
//                        TDateTime is a double
//   tkSString, tkLString, tkAString  std::string (8-bit bytes, UTF-8 for UTF8String)
//   tkWString, tkUString std::u16string
//   tkVariant            Variant
//   tkClass              per the class info's Load/Store (see TClassInfo)
//   tkMethod             anything; never streamed
#pragma once

#include "Classes.h"
#include "SysUtils.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <vector>

enum TTypeKind : uint8_t {
    tkUnknown = 0,
    tkInteger = 1,
    tkChar = 2,
    tkEnumeration = 3,
    tkFloat = 4,
    tkSet = 5,
    tkMethod = 6,
    tkSString = 7,
    tkLString = 8,
    tkAString = 9,
    tkWString = 10,
    tkVariant = 11,
    tkArray = 12,
    tkRecord = 13,
    tkInterface = 14,
    tkClass = 15,
    tkObject = 16,
    tkWChar = 17,
    tkBool = 18,
    tkInt64 = 19,
    tkQWord = 20,
    tkDynArray = 21,
    tkInterfaceRaw = 22,
    tkProcVar = 23,
    tkUString = 24,
    tkUChar = 25,
    tkHelper = 26,
    tkFile = 27,
    tkClassRef = 28,
    tkPointer = 29,
};

// "tkInteger", "tkSet" ...; "tkUnknown" for a number outside the table.
const char* TypeKindName(TTypeKind kind);

enum TOrdType : uint8_t { otSByte, otUByte, otSWord, otUWord, otSLong, otULong, otSQWord, otUQWord };
// 1, 2, 4 or 8.
int OrdTypeSize(TOrdType ot);

enum TFloatType : uint8_t { ftSingle, ftDouble, ftExtended, ftComp, ftCurr };
int FloatTypeSize(TFloatType ft);

struct TClassInfo;
struct TTypeInfo;
class TObject;

// A published property: its name, type and where its value lies in an object.
struct TPropInfo {
    const char* Name;
    const TTypeInfo* PropType;
    // The address of the property's storage in obj (obj as the class's erased pointer, see Load).
    void* (*Field)(void* obj);
};

// A class: name, parent, published properties in declared order, how to make one, and how a
// variable of the class type holds its object. A variable is a std::unique_ptr<T> (MakeClassInfo)
// or a plain T* (MakeClassRefInfo). Load gives the variable's object (nullptr when none) as its
// erased pointer (EraseObject); Store puts a new object into the variable (nullptr clears it): a
// unique_ptr takes it over and frees what it held.
struct TClassInfo {
    const char* ClassName;
    const TClassInfo* Parent;
    const TPropInfo* Props;
    int PropCount;
    void* (*Create)(); // a new object (erased), or nullptr for a class that cannot be made by name
    void* (*Load)(const void* variable);
    void (*Store)(void* variable, void* obj);
    void (*Free)(void* obj);
    const std::type_info* CppType;
    // The erased pointer of an object given as a pointer to its most derived class CppType.
    void* (*EraseMostDerived)(void* obj);
    // Whether a variable owns its object (std::unique_ptr) or only points at it (T*).
    bool OwnsObject;

    bool InheritsFrom(const TClassInfo* other) const;
    // Properties of this class and its ancestors, ancestors' first, in declared order.
    std::vector<const TPropInfo*> AllProps() const;
};

struct TEnumTypeData {
    int32_t MinValue;
    int32_t MaxValue;
    const char* const* Names; // MaxValue - MinValue + 1 names
};

struct TTypeInfo {
    TTypeKind Kind;
    const char* Name;
    TOrdType OrdType = otSLong;
    TFloatType FloatType = ftDouble;
    const TEnumTypeData* EnumData = nullptr;
    const TClassInfo* ClassType = nullptr;

    // The type's name (a class type's is its class name).
    const char* TypeName() const;
};

using PTypeInfo = const TTypeInfo*;

// Enumeration names: "" for an ordinal outside the type; -1 for a name the type lacks (ASCII
// case ignored). Boolean gives "False"/"True".
std::string GetEnumName(const TTypeInfo& type, int value);
int GetEnumValue(const TTypeInfo& type, std::string_view name);

// A published property by name (ASCII case ignored) or nullptr.
const TPropInfo* GetPropInfo(const TClassInfo* cls, std::string_view name);

// The root of classes that carry their own class info.
class TObject {
  public:
    virtual ~TObject() = default;
    virtual const TClassInfo* ClassInfo() const = 0;
    const char* ClassName() const { return ClassInfo()->ClassName; }
    bool InheritsFrom(const TClassInfo* cls) const { return ClassInfo()->InheritsFrom(cls); }
};

// Class infos found by their C++ type (for callers that hold an object by its dynamic type).
void RegisterClassInfo(const TClassInfo* cls);
const TClassInfo* FindClassInfo(const std::type_info& type);

// The type tables of the built-in types.
extern const TTypeInfo TypeInfo_ShortInt; // int8_t
extern const TTypeInfo TypeInfo_Byte;     // uint8_t
extern const TTypeInfo TypeInfo_SmallInt; // int16_t
extern const TTypeInfo TypeInfo_Word;     // uint16_t
extern const TTypeInfo TypeInfo_Integer;  // int32_t
extern const TTypeInfo TypeInfo_Cardinal; // uint32_t
extern const TTypeInfo TypeInfo_Int64;
extern const TTypeInfo TypeInfo_QWord;
extern const TTypeInfo TypeInfo_Boolean; // tkBool, uint8_t storage
extern const TTypeInfo TypeInfo_Single;
extern const TTypeInfo TypeInfo_Double;
extern const TTypeInfo TypeInfo_Extended;  // TExtended80
extern const TTypeInfo TypeInfo_Comp;      // int64_t
extern const TTypeInfo TypeInfo_Currency;  // Currency
extern const TTypeInfo TypeInfo_TDateTime; // double, known by identity
extern const TTypeInfo TypeInfo_AnsiString;
extern const TTypeInfo TypeInfo_UTF8String; // known by identity
extern const TTypeInfo TypeInfo_ShortString;
extern const TTypeInfo TypeInfo_WideString;
extern const TTypeInfo TypeInfo_UnicodeString;
extern const TTypeInfo TypeInfo_Variant;
extern const TTypeInfo TypeInfo_Char;
extern const TTypeInfo TypeInfo_WideChar;

// ---- Declaring tables

// How objects of class T are passed around untyped ("erased"): as a pointer to the root of their
// family, TObject*, Exception* or TStream*, so any class of a family can be recovered from it.
template <class T> void* EraseObject(T* p) {
    if (!p)
        return nullptr;
    if constexpr (std::is_base_of_v<TObject, T>)
        return static_cast<TObject*>(p);
    else if constexpr (std::is_base_of_v<Exception, T>)
        return static_cast<Exception*>(p);
    else if constexpr (std::is_base_of_v<TStream, T>)
        return static_cast<TStream*>(p);
    else
        return p;
}
template <class T> T* UneraseObject(void* p) {
    if (!p)
        return nullptr;
    if constexpr (std::is_base_of_v<TObject, T>)
        return dynamic_cast<T*>(static_cast<TObject*>(p));
    else if constexpr (std::is_base_of_v<Exception, T>)
        return dynamic_cast<T*>(static_cast<Exception*>(p));
    else if constexpr (std::is_base_of_v<TStream, T>)
        return dynamic_cast<T*>(static_cast<TStream*>(p));
    else
        return static_cast<T*>(p);
}

namespace typinfo_detail {
template <class T> struct MemberOf;
template <class C, class F> struct MemberOf<F C::*> { using Class = C; };
template <class T> struct Ops {
    static void* Create() {
        if constexpr (std::is_default_constructible_v<T> && !std::is_abstract_v<T>)
            return EraseObject<T>(new T());
        else
            return nullptr;
    }
    static void* Load(const void* variable) {
        return EraseObject<T>(static_cast<const std::unique_ptr<T>*>(variable)->get());
    }
    static void Store(void* variable, void* obj) {
        static_cast<std::unique_ptr<T>*>(variable)->reset(UneraseObject<T>(obj));
    }
    static void* LoadRef(const void* variable) { return EraseObject<T>(*static_cast<T* const*>(variable)); }
    static void StoreRef(void* variable, void* obj) { *static_cast<T**>(variable) = UneraseObject<T>(obj); }
    static void Free(void* obj) { delete UneraseObject<T>(obj); }
    static void* EraseMostDerived(void* obj) { return EraseObject<T>(static_cast<T*>(obj)); }
};
} // namespace typinfo_detail

// The storage of member Member in an object passed as its erased pointer.
template <auto Member> void* PublishedField(void* obj) {
    using C = typename typinfo_detail::MemberOf<decltype(Member)>::Class;
    return &(UneraseObject<C>(obj)->*Member);
}

// The class info of T with its own published properties (declared order; the ancestors' come
// from parent). creatable: whether the class can be made by name (default constructor).
template <class T, size_t N>
constexpr TClassInfo MakeClassInfo(const char* name, const TClassInfo* parent, const TPropInfo (&props)[N],
                                   bool creatable = true) {
    using O = typinfo_detail::Ops<T>;
    return TClassInfo{name,     parent,    props,    int(N),     creatable ? &O::Create : nullptr,
                      &O::Load, &O::Store, &O::Free, &typeid(T), &O::EraseMostDerived,
                      true};
}
template <class T>
constexpr TClassInfo MakeClassInfo(const char* name, const TClassInfo* parent, bool creatable = true) {
    using O = typinfo_detail::Ops<T>;
    return TClassInfo{name,     parent,    nullptr,  0,          creatable ? &O::Create : nullptr,
                      &O::Load, &O::Store, &O::Free, &typeid(T), &O::EraseMostDerived,
                      true};
}
// The class info of variables that are plain T* (not owned): the class of cls, whose name and
// properties it shares and from which it descends. A read stores a new object into the pointer
// that the caller then owns; what the pointer held is not freed.
template <class T> constexpr TClassInfo MakeClassRefInfo(const char* name, const TClassInfo* cls) {
    using O = typinfo_detail::Ops<T>;
    return TClassInfo{name,        cls,          nullptr,  0,          nullptr,
                      &O::LoadRef, &O::StoreRef, &O::Free, &typeid(T), &O::EraseMostDerived,
                      false};
}
// The type table of a class type.
constexpr TTypeInfo ClassTypeInfo(const TClassInfo* cls) {
    return TTypeInfo{tkClass, nullptr, otSLong, ftDouble, nullptr, cls};
}
// The type table of an enumeration stored in width ot with the given names from ordinal 0.
constexpr TTypeInfo EnumTypeInfo(const char* name, const TEnumTypeData& data, TOrdType ot = otUByte) {
    return TTypeInfo{tkEnumeration, name, ot, ftDouble, &data, nullptr};
}
