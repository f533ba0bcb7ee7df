/*
 * Streams structs and arrays through a serializer, and keeps a mutex-guarded list of struct class
 * infos that can be found by name. Arrays write their own published properties before their
 * elements.
 */
#include "uROTypes.h"

#include "uROClasses.h"
#include "uROSerializer.h"

#include <algorithm>
#include <mutex>

constinit const TClassInfo TROComplexType::ClassInfoData =
    MakeClassInfo<TROComplexType>("TROComplexType", nullptr, false);
constinit const TClassInfo TROArray::ClassInfoData = MakeClassInfo<TROArray>("TROArray", nullptr, false);

void TROComplexType::WriteContents(TROSerializer& serializer) {
    serializer.WriteStructContents(this);
}
void TROComplexType::ReadContents(TROSerializer& serializer) {
    serializer.ReadStructContents(this);
}

void TROArray::WriteContents(TROSerializer& serializer) {
    serializer.WriteObjectProperties(static_cast<TObject*>(this), ClassInfo());
    const TTypeInfo* itemType = GetItemType();
    for (int i = 0; i < Count(); ++i) {
        // Each element goes out under the name the serializer gives for its type and value,
        // together with its index.
        const void* ref = GetItemRef(i);
        serializer.Write(serializer.ArrayItemName(itemType, ref), itemType, ref, i);
    }
}

void TROArray::ReadContents(TROSerializer& serializer) {
    serializer.ReadObjectProperties(static_cast<TObject*>(this), ClassInfo());
    const TTypeInfo* itemType = GetItemType();
    // Reads into the elements already present, as many as Count returns; this method never resizes
    // the array.
    for (int i = 0; i < Count(); ++i) {
        void* ref = GetItemRef(i);
        serializer.Read(serializer.ArrayItemName(itemType, ref), itemType, ref, i);
    }
}

namespace {
struct StructRegistry {
    std::mutex lock;
    std::vector<const TClassInfo*> classes;
};
StructRegistry& Structs() {
    static StructRegistry r;
    return r;
}
} // namespace

void RegisterROClass(const TClassInfo* cls) {
    auto& r = Structs();
    std::lock_guard g(r.lock);
    // Registering the same class info twice keeps a single entry.
    if (std::find(r.classes.begin(), r.classes.end(), cls) == r.classes.end())
        r.classes.push_back(cls);
}

void UnregisterROClass(const TClassInfo* cls) {
    auto& r = Structs();
    std::lock_guard g(r.lock);
    // Removes by identity; a class info that is not in the list is ignored.
    r.classes.erase(std::remove(r.classes.begin(), r.classes.end(), cls), r.classes.end());
}

const TClassInfo* FindROClass(std::string_view name) {
    auto& r = Structs();
    std::lock_guard g(r.lock);
    // Returns the first registered class whose name matches by TextEquals, or nullptr.
    for (const TClassInfo* c : r.classes)
        if (TextEquals(c->ClassName, name))
            return c;
    return nullptr;
}
