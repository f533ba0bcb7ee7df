/*
 * Implements the proxy base's constructors, its per-call message choice and the one call sequence
 * every generated operation uses, plus a process-wide registry of proxy classes. The service-based
 * and name-override constructors both delegate to the (message, channel) form and then set their
 * one extra field. Call always takes its message from GetMessage, so a cloning proxy works on a
 * fresh clone for each call while the others reuse the stored message. The registry is a
 * function-local static vector kept sorted by identifier text and searched linearly, ignoring
 * case.
 */
#include "uROProxy.h"

#include "NetLog.h"
#include "ScopeExit.h"
#include "SysUtils.h"
#include "uROClasses.h"

#include <algorithm>
#include <vector>

TROProxy::TROProxy(IROMessage& aMessage, IROTransportChannel& aTransportChannel)
    : message_(&aMessage), channel_(&aTransportChannel) {}

TROProxy::TROProxy(IRORemoteService& aRemoteService)
    : TROProxy(aRemoteService.GetMessage(), aRemoteService.GetTransportChannel()) {
    cloneMessage_ = aRemoteService.GetCloneMessage();
}

TROProxy::TROProxy(const std::string& anInterfaceName, IROMessage& aMessage,
                   IROTransportChannel& aTransportChannel)
    : TROProxy(aMessage, aTransportChannel) {
    interfaceName_ = anInterfaceName;
}

std::string TROProxy::GetInterfaceName() {
    return interfaceName_.empty() ? DoGetInterfaceName() : interfaceName_;
}

std::shared_ptr<IROMessage> TROProxy::GetMessage() {
    // The aliasing constructor with an empty owner gives a shared_ptr that points at message_ but
    // never deletes it, because the proxy does not own the stored message.
    if (!cloneMessage_)
        return std::shared_ptr<IROMessage>(std::shared_ptr<IROMessage>(), message_);
    auto* cloneable = dynamic_cast<IROMessageCloneable*>(message_);
    if (!cloneable)
        throw EInvalidCast("Interface not supported");
    return cloneable->Clone();
}

void TROProxy::Call(const std::string& aLibraryName, const std::string& aMessageName,
                    const std::function<void(IROMessage&)>& writeParams,
                    const std::function<void(IROMessage&)>& readResult) {
    std::shared_ptr<IROMessage> message = GetMessage();
    IROTransportChannel& channel = GetTransportChannel();
    // Each cleanup step catches its own exception, so a failing UnsetAttributes still lets
    // FreeStream run, and neither replaces the exception the call itself raised.
    ScopeExit release{[&] {
        try {
            message->UnsetAttributes(&channel);
        } catch (...) { // the call's own outcome is the one to report
            NetLog("remote call: clearing the message's attributes failed: " + CurrentExceptionText());
        }
        try {
            message->FreeStream();
        } catch (...) {
            NetLog("remote call: freeing the message's stream failed: " + CurrentExceptionText());
        }
    }};
    // The order matters: the request header goes in before writeParams writes the parameters,
    // Finalize runs before Dispatch sends the message, and readResult reads from the same message
    // after Dispatch has put the response in it.
    message->InitializeRequestMessage(&channel, aLibraryName, GetInterfaceName(), aMessageName);
    if (writeParams)
        writeParams(*message);
    message->Finalize();
    channel.Dispatch(*message);
    if (readResult)
        readResult(*message);
}

// ---- Registry

namespace {

struct Entry {
    std::string id;
    TROProxyClass cls;
};

std::vector<Entry>& proxies() {
    static std::vector<Entry> list;
    return list;
}

std::vector<Entry>::iterator findEntry(std::string_view id) {
    auto& list = proxies();
    // TextEquals ignores case, so a lower-case text passed to FindProxyClass(string_view) still
    // finds the upper-case key that GUIDToString produced.
    return std::find_if(list.begin(), list.end(), [&](const Entry& e) { return TextEquals(e.id, id); });
}

} // namespace

void RegisterProxyClass(const TGUID& anInterfaceID, TROProxyClass aProxyClass) {
    std::string id = GUIDToString(anInterfaceID);
    // A duplicate identifier returns here, before insertion, so the first class registered under
    // it stays.
    if (findEntry(id) != proxies().end())
        return;
    auto& list = proxies();
    // The texts are upper-case already, so plain order is the order ignoring case.
    auto at = std::lower_bound(list.begin(), list.end(), id,
                               [](const Entry& e, const std::string& k) { return e.id < k; });
    // Inserting at the lower bound keeps the list sorted, which is why GetProxyClasses can return
    // the identifiers in sorted order without sorting them.
    list.insert(at, Entry{id, aProxyClass});
}

void UnregisterProxyClass(const TGUID& anInterfaceID) {
    auto it = findEntry(GUIDToString(anInterfaceID));
    if (it != proxies().end())
        proxies().erase(it);
}

TROProxyClass FindProxyClass(std::string_view anInterfaceID, bool aSilent) {
    auto it = findEntry(anInterfaceID);
    if (it != proxies().end())
        return it->cls;
    // RaiseError throws, so the nullptr below is returned only in silent mode.
    if (!aSilent)
        RaiseError("Unknown proxy interface \"%s\"", {std::string(anInterfaceID)});
    return nullptr;
}

TROProxyClass FindProxyClass(const TGUID& anInterfaceID, bool aSilent) {
    return FindProxyClass(GUIDToString(anInterfaceID), aSilent);
}

void GetProxyClasses(TStringList& aDest) {
    for (const auto& e : proxies())
        aDest.Add(e.id);
}
