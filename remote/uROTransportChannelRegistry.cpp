/*
 * Process-wide registries of channel classes and URL schemes, guarded by one shared mutex: lookups
 * take it shared, changes take it exclusively. Classes are kept sorted by upper-cased name as they
 * are inserted; schemes keep insertion order and map a scheme to the class made for a URI.
 */
#include "uROTransportChannel.h"

#include "uROClasses.h"

#include <algorithm>
#include <mutex>
#include <shared_mutex>

// ---- Registries

namespace {

// Both registries; registering may run on several threads at once.
std::shared_mutex& registryLock() {
    static std::shared_mutex lock;
    return lock;
}

std::vector<TROTransportChannelClass>& channelClasses() {
    static std::vector<TROTransportChannelClass> list;
    return list;
}

struct SchemeEntry {
    std::string scheme;
    TROTransportChannelClass cls;
};

std::vector<SchemeEntry>& schemes() {
    static std::vector<SchemeEntry> list;
    return list;
}

// Upper-cases ASCII letters only; this is the sort key for class names.
std::string upper(std::string_view s) {
    std::string r(s);
    for (char& c : r)
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
    return r;
}

} // namespace

namespace {

// Callers hold the lock; the first name matching by TextEquals wins.
TROTransportChannelClass findChannelClass(std::string_view aName) {
    for (auto c : channelClasses())
        if (TextEquals(c->Name, aName))
            return c;
    return nullptr;
}

} // namespace

void RegisterTransportChannelClass(TROTransportChannelClass aClass) {
    std::unique_lock lock(registryLock());
    auto& list = channelClasses();
    // A second class under an already registered name is ignored, and the first is kept.
    if (findChannelClass(aClass->Name))
        return;
    // Inserting at the upper-cased position keeps the list sorted, so "Alpha" precedes "beta" and
    // GetTransportChannelClasses needs no sort of its own.
    auto at = std::lower_bound(list.begin(), list.end(), aClass,
                               [](auto a, auto b) { return upper(a->Name) < upper(b->Name); });
    list.insert(at, aClass);
}

void UnregisterTransportChannelClass(TROTransportChannelClass aClass) {
    std::unique_lock lock(registryLock());
    auto& list = channelClasses();
    // Removes by identity; a class that is not registered leaves the list unchanged.
    list.erase(std::remove(list.begin(), list.end(), aClass), list.end());
}

TROTransportChannelClass FindTransportChannelClass(std::string_view aName, bool aSilent) {
    TROTransportChannelClass found = nullptr;
    {
        std::shared_lock lock(registryLock());
        found = findChannelClass(aName);
    }
    // The lock is released before the error is raised.
    if (!found && !aSilent)
        RaiseError("Unknown transport channel class \"%s\"", {std::string(aName)});
    return found;
}

void GetTransportChannelClasses(TStringList& aDest) {
    std::shared_lock lock(registryLock());
    // Appends to aDest without clearing it.
    for (auto c : channelClasses())
        aDest.Add(c->Name);
}

void RegisterURLScheme(const std::string& aScheme, TROTransportChannelClass aClass) {
    std::unique_lock lock(registryLock());
    for (auto& e : schemes())
        if (TextEquals(e.scheme, aScheme)) {
            e.cls = aClass;
            return;
        }
    schemes().push_back({aScheme, aClass});
}

void UnregisterURLScheme(const std::string& aScheme) {
    std::unique_lock lock(registryLock());
    auto& list = schemes();
    list.erase(
        std::remove_if(list.begin(), list.end(), [&](auto& e) { return TextEquals(e.scheme, aScheme); }),
        list.end());
}

std::unique_ptr<TROTransportChannel> CreateChannelForUri(TROUri& aUri, TROComponent* aOwner) {
    TROTransportChannelClass cls = nullptr;
    {
        std::shared_lock lock(registryLock());
        for (auto& e : schemes())
            if (TextEquals(e.scheme, aUri.Protocol())) {
                cls = e.cls;
                break;
            }
    }
    if (!cls)
        return nullptr;
    // The channel is made and pointed at the URI after the lock is released.
    auto channel = cls->Create(aOwner);
    channel->SetUri(aUri);
    return channel;
}

std::unique_ptr<TROTransportChannel> CreateChannelForUri(const std::string& aUri, TROComponent* aOwner) {
    // Parsing may throw for a malformed text before any lookup happens.
    TROUri uri(aUri);
    return CreateChannelForUri(uri, aOwner);
}
