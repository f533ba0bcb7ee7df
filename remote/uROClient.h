// The client facade: the layer's registries in one place (proxy, message, channel and exception classes),
// the per-service attributes and the object disposer an invoker frees a call's objects with.
#pragma once

#include "StringList.h"
#include "uROClientIntf.h"
#include "uROExceptions.h"
#include "uROMessage.h"
#include "uROProxy.h"
#include "uROServerIntf.h"
#include "uROTransportChannel.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

// The objects one call made, freed when the disposer goes: with a service object that offers
// IROObjectRetainer, the ones it does not retain, last added first; otherwise all of them, first
// added first.
class TROObjectDisposer {
  public:
    explicit TROObjectDisposer(IInterfacePtr aService);
    ~TROObjectDisposer();
    TROObjectDisposer(const TROObjectDisposer&) = delete;
    TROObjectDisposer& operator=(const TROObjectDisposer&) = delete;

    // Takes the object over; an object already in the list (or null) is not added again.
    template <class T> void Add(T* anObject) {
        add(anObject, [](const void* p) { delete static_cast<const T*>(p); });
    }
    template <class T> void Add(std::unique_ptr<T> anObject) {
        T* p = anObject.get();
        if (contains(p)) {
            anObject.release(); // already owned here
            return;
        }
        Add(anObject.release());
    }
    int Count() const { return static_cast<int>(objects_.size()); }
    bool contains(const void* anObject) const;

  private:
    struct Owned {
        const void* object;
        void (*free)(const void*);
    };
    void add(const void* anObject, void (*aFree)(const void*));

    IInterfacePtr service_;
    std::vector<Owned> objects_;
};

// ---- Service attributes: per service name, a list of name=value pairs.

void SetServiceAttribute(const std::string& aServiceName, const std::string& anAttributeName,
                         const std::string& aValue);
// Empty when the service or the name is absent.
std::string GetServiceAttribute(const std::string& aServiceName, const std::string& anAttributeName);
// The service's list, or nullptr.
TStringList* GetServiceAttributes(const std::string& aServiceName);
// Frees every attribute list (program end).
void ClearServiceAttributes();

// The service description from the program resource "RODLFILE", which this program does not
// have: always raises EResNotFound.
void GetModuleInfo(TStream& aStream, IROTransport* aTransport, std::string& aFormat);
