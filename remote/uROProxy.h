// The base of generated proxies: the message and channel a proxy was made on, the service's
// interface name, the message to use for one call, and the call pattern every operation follows.
// Also the registry of proxy classes by interface identifier.
#pragma once

#include "Guid.h"
#include "StringList.h"
#include "uROClientIntf.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>

class TROUri;

// A component that supplies a proxy with its message, channel and clone setting.
class IRORemoteService {
  public:
    virtual ~IRORemoteService() = default;
    virtual IROMessage& GetMessage() = 0;
    virtual IROTransportChannel& GetTransportChannel() = 0;
    virtual bool GetCloneMessage() = 0;
};

class TROProxy {
  public:
    // Message and channel are not owned; they must outlive the proxy.
    TROProxy(IROMessage& aMessage, IROTransportChannel& aTransportChannel);
    explicit TROProxy(IRORemoteService& aRemoteService);
    // The interface name sent is anInterfaceName, whatever the class answers.
    TROProxy(const std::string& anInterfaceName, IROMessage& aMessage,
             IROTransportChannel& aTransportChannel);
    virtual ~TROProxy() = default;
    TROProxy(const TROProxy&) = delete;
    TROProxy& operator=(const TROProxy&) = delete;

    virtual const char* className() const { return "TROProxy"; }

    // The override when set, else the class's own name (DoGetInterfaceName).
    std::string GetInterfaceName();
    // The message for one call: the stored one, or with CloneMessage a clone of it (a message
    // that cannot be cloned raises EInvalidCast "Interface not supported").
    virtual std::shared_ptr<IROMessage> GetMessage();
    IROTransportChannel& GetTransportChannel() { return *channel_; }

    bool CloneMessage() const { return cloneMessage_; }

  protected:
    // The service's interface name, e.g. "ROchat".
    virtual std::string DoGetInterfaceName() = 0;

    // One call as every generated operation makes it: a request on the message with the channel,
    // the parameters written by writeParams, Finalize, Dispatch, then readResult (when given).
    // Always, also after a failure: UnsetAttributes and FreeStream on the message. A failure
    // propagates unchanged.
    void Call(const std::string& aLibraryName, const std::string& aMessageName,
              const std::function<void(IROMessage&)>& writeParams,
              const std::function<void(IROMessage&)>& readResult);

  private:
    IROMessage* message_;
    IROTransportChannel* channel_;
    std::string interfaceName_;
    bool cloneMessage_ = false;
};

// A proxy class reference: its name and how to make one on a message and a channel.
struct TROProxyClassInfo {
    const char* Name;
    std::unique_ptr<TROProxy> (*Create)(IROMessage& aMessage, IROTransportChannel& aTransportChannel);
};
using TROProxyClass = const TROProxyClassInfo*;

// The class reference of P (P needs a public static ClassName and a (message, channel) constructor).
template <class P> TROProxyClass ProxyClass() {
    static const TROProxyClassInfo info{
        P::ClassName, [](IROMessage& m, IROTransportChannel& c) -> std::unique_ptr<TROProxy> {
            return std::make_unique<P>(m, c);
        }};
    return &info;
}

// ---- The registry of proxy classes, keyed by the identifier's braced upper-case text.

// A second registration under the same identifier is ignored.
void RegisterProxyClass(const TGUID& anInterfaceID, TROProxyClass aProxyClass);
void UnregisterProxyClass(const TGUID& anInterfaceID);
// Unknown: nullptr when silent, else EROException "Unknown proxy interface \"%s\"".
TROProxyClass FindProxyClass(const TGUID& anInterfaceID, bool aSilent = false);
// By the identifier's text, in any letter case.
TROProxyClass FindProxyClass(std::string_view anInterfaceID, bool aSilent = false);
// The identifier texts, sorted ignoring case.
void GetProxyClasses(TStringList& aDest);
