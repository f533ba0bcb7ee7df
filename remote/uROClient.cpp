/*
 * Frees the objects one call made, keeps a program-wide table of per-service name=value
 * attributes, and has a module-info routine that always fails. The disposer holds pairs of an
 * object and its typed delete function. When it is destroyed, it asks the service's
 * IROObjectRetainer, if the service offers one, about each object. Attribute lists are made on the
 * first set for a service and freed only by ClearServiceAttributes.
 */
#include "uROClient.h"
#include "Offers.h"

#include "NetLog.h"
#include "SysUtils.h"
#include "uROClasses.h"

#include <algorithm>

// ---- TROObjectDisposer

TROObjectDisposer::TROObjectDisposer(IInterfacePtr aService) : service_(std::move(aService)) {}

TROObjectDisposer::~TROObjectDisposer() {
    if (auto* retainer = Offers<IROObjectRetainer>(service_.get())) {
        // Walks newest first, so objects added later are freed before the ones added earlier.
        for (auto it = objects_.rbegin(); it != objects_.rend(); ++it) {
            bool retained = true;
            try {
                retained = retainer->IsRetained(it->object);
            } catch (...) { // kept rather than freed under its holder
                NetLog("remote call: asking whether an object is retained failed: " + CurrentExceptionText());
            }
            if (!retained)
                it->free(it->object);
        }
    } else {
        for (const auto& o : objects_)
            o.free(o.object);
    }
}

bool TROObjectDisposer::contains(const void* anObject) const {
    return std::any_of(objects_.begin(), objects_.end(),
                       [&](const Owned& o) { return o.object == anObject; });
}

void TROObjectDisposer::add(const void* anObject, void (*aFree)(const void*)) {
    // Skipping duplicates keeps each pointer in the list once, so the destructor never deletes it
    // twice.
    if (!anObject || contains(anObject))
        return;
    objects_.push_back({anObject, aFree});
}

// ---- Service attributes

namespace {

std::vector<std::pair<std::string, std::unique_ptr<TStringList>>>& attributes() {
    static std::vector<std::pair<std::string, std::unique_ptr<TStringList>>> list;
    return list;
}

TStringList* findAttributes(std::string_view aServiceName) {
    // Names match ignoring a-z case, so "Login" and "LOGIN" share one list, and a set never makes
    // a second entry for them.
    for (auto& [name, list] : attributes())
        if (TextEquals(name, aServiceName))
            return list.get();
    return nullptr;
}

} // namespace

void SetServiceAttribute(const std::string& aServiceName, const std::string& anAttributeName,
                         const std::string& aValue) {
    TStringList* list = findAttributes(aServiceName);
    if (!list) {
        attributes().emplace_back(aServiceName, std::make_unique<TStringList>());
        list = attributes().back().second.get();
    }
    list->SetValues(anAttributeName, aValue);
}

std::string GetServiceAttribute(const std::string& aServiceName, const std::string& anAttributeName) {
    TStringList* list = findAttributes(aServiceName);
    return list ? list->Values(anAttributeName) : std::string();
}

TStringList* GetServiceAttributes(const std::string& aServiceName) {
    return findAttributes(aServiceName);
}

void ClearServiceAttributes() {
    // Any list pointer handed out by GetServiceAttributes is invalid after this.
    attributes().clear();
}

void GetModuleInfo(TStream&, IROTransport*, std::string&) {
    throw EResNotFound(Format("Resource \"%s\" not found", {std::string("RODLFILE")}));
}
