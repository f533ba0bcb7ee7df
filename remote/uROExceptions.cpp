/*
 * Implements the exception family and its class registry. RaiseExceptionOfClass builds an
 * exception from a class reference and throws it as that class, and FindExceptionClass maps a
 * received class name back to a reference. The registry is a function-local vector guarded by
 * registryLock. InitROExceptions and FinalizeROExceptions add and remove this unit's classes under
 * a separate lock and flag.
 */
#include "uROExceptions.h"

#include <algorithm>
#include <mutex>

void TROBaseSerializer::ReadObjectProperties(void*, const std::type_info&) {
    throw EAbstractError();
}
void TROBaseSerializer::WriteObjectProperties(void*, const std::type_info&) {
    throw EAbstractError();
}

void EROException::Assign(const std::exception& source) {
    if (auto* e = dynamic_cast<const EROException*>(&source))
        Message = e->Message;
}

void EROException::ReadProperties(TROBaseSerializer& serializer) {
    // dynamic_cast<void*> gives the most derived object's address, and typeid(*this) gives its
    // dynamic type, so a call made through the base reaches the subclass's type table.
    serializer.ReadObjectProperties(dynamic_cast<void*>(this), typeid(*this));
}

void EROException::WriteProperties(TROBaseSerializer& serializer) {
    serializer.WriteObjectProperties(dynamic_cast<void*>(this), typeid(*this));
}

EROIncorrectUri::EROIncorrectUri(const std::string& message, int helpContext)
    : EROException(message.empty() ? std::string("URI can not be parsed") : message, helpContext) {}

void RaiseExceptionOfClass(TROExceptionClass cls, const std::string& message) {
    // Raise throws a copy, so unique_ptr frees the heap object during unwinding.
    std::unique_ptr<EROException> e = cls->Create(message);
    e->Raise();
    throw EROException(message); // not reached: Raise always throws
}

namespace {

// Filled at start-up and only read afterwards; the lock only keeps a late registration safe.
std::mutex registryLock;

std::vector<TROExceptionClass>& registry() {
    static std::vector<TROExceptionClass> list;
    return list;
}

bool sameAsciiText(std::string_view a, std::string_view b) {
    // Only a-z is folded, so "eroUnknownType" matches "EROUNKNOWNTYPE", while any other byte must
    // match exactly.
    auto up = [](char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; };
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return up(x) == up(y); });
}

// This lock is kept apart from registryLock because InitROExceptions holds it while
// RegisterExceptionClass takes registryLock. Using one non-recursive mutex for both would
// deadlock.
std::mutex initLock;
bool initialized = false;

} // namespace

void RegisterExceptionClass(TROExceptionClass cls) {
    std::lock_guard g(registryLock);
    if (cls)
        registry().push_back(cls);
}

void UnregisterExceptionClass(TROExceptionClass cls) {
    std::lock_guard g(registryLock);
    auto& list = registry();
    auto it = std::find(list.begin(), list.end(), cls);
    if (it != list.end())
        list.erase(it);
}

TROExceptionClass FindExceptionClass(std::string_view name) {
    std::lock_guard g(registryLock);
    // The scan runs in registration order, so if two classes share a name, the one registered
    // first wins.
    for (TROExceptionClass cls : registry())
        if (sameAsciiText(cls->Name, name))
            return cls;
    return ExceptionClass<EROUnregisteredServerException>();
}

std::vector<TROExceptionClass> RegisteredExceptionClasses() {
    std::lock_guard g(registryLock);
    // A copy is returned, so callers can iterate it without holding the lock.
    return registry();
}

void InitROExceptions() {
    std::lock_guard g(initLock);
    if (initialized)
        return;
    // The flag is set under initLock, so a concurrent second call waits and then returns without
    // registering again.
    initialized = true;
    RegisterExceptionClass<EROUnknownType>();
    RegisterExceptionClass<EROMessageTooLarge>();
    RegisterExceptionClass<EROSessionNotFound>();
    RegisterExceptionClass<EROSessionExpired>();
    RegisterExceptionClass<SessionNotFoundException>();
    RegisterExceptionClass<SessionDoesNotHaveRequiredRolesException>();
}

void FinalizeROExceptions() {
    std::lock_guard g(initLock);
    if (!initialized)
        return;
    initialized = false;
    UnregisterExceptionClass<EROUnknownType>();
    UnregisterExceptionClass<EROMessageTooLarge>();
    UnregisterExceptionClass<SessionNotFoundException>();
    UnregisterExceptionClass<EROSessionExpired>();
    UnregisterExceptionClass<EROSessionNotFound>();
    UnregisterExceptionClass<SessionDoesNotHaveRequiredRolesException>();
}

std::string ExceptionClassName(const std::exception& e) {
    if (auto* x = dynamic_cast<const Exception*>(&e))
        return x->className();
    return "Exception";
}

std::string ExceptionMessage(const std::exception& e) {
    if (auto* x = dynamic_cast<const Exception*>(&e))
        return x->Message;
    return e.what();
}
