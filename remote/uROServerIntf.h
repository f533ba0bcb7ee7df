// The interfaces through which the server reaches registered services, and the request and
// reply sides of HTTP on the server. "X offers Y" is dynamic_cast<Y*>(x).
#pragma once

#include "uROClientIntf.h"

#include <memory>
#include <string>
#include <vector>

struct TGUID;
class TROInvoker;

// The basic interface a service object is held by; service classes derive from it (through
// TRORemotable) and from their service interface.
class IInterface {
  public:
    virtual ~IInterface() = default;
};
using IInterfacePtr = std::shared_ptr<IInterface>;

enum TROResponseOption { roNoResponse, roDontEncrypt };
using TROResponseOptions = TROSet<TROResponseOption>;

class IROInvoker;

class IROClassFactory {
  public:
    virtual ~IROClassFactory() = default;
    // One service object per call; the client ID is not used.
    virtual IInterfacePtr CreateInstance(const TGUID& aClientID) = 0;
    // Drops the reference (which frees the object when nothing else holds it).
    virtual void ReleaseInstance(const TGUID& aClientID, IInterfacePtr& anInstance) = 0;
    virtual std::string GetInterfaceName() = 0;
    // The one invoker of the factory, made once.
    virtual std::shared_ptr<IROInvoker> GetInvoker() = 0;
};

class IROInvoker {
  public:
    virtual ~IROInvoker() = default;
    // Runs the operation the message names on a new service object; True when it ran.
    virtual bool HandleMessage(IROClassFactory& aFactory, IROMessage& aMessage, IROTransport* aTransport,
                               TROResponseOptions& oResponseOptions) = 0;
};

class IROClassFactory_ZeroConfig {
  public:
    virtual ~IROClassFactory_ZeroConfig() = default;
    virtual bool IsZeroConfigName(const std::string& aName) = 0;
    virtual void AddZeroConfigName(const std::string& aName) = 0;
    virtual void RemoveZeroConfigName(const std::string& aName) = 0;
    virtual std::vector<std::string> GetZeroConfigNames() = 0;
};

// Every published invoke method: "Invoke_" + operation name.
using TMessageInvokeMethod = void (TROInvoker::*)(const IInterfacePtr& anInstance, IROMessage& aMessage,
                                                  IROTransport* aTransport,
                                                  TROResponseOptions& oResponseOptions);

// Kept alive by the service object: the object disposer of a call leaves these alone.
class IROObjectRetainer {
  public:
    virtual ~IROObjectRetainer() = default;
    virtual void RetainObject(const void* anObject) = 0;
    virtual void ReleaseObject(const void* anObject) = 0;
    virtual bool IsRetained(const void* anObject) = 0;
};

// ---- Hooks a service object may offer (nothing in this system implements them) --------------

class IROObjectActivation {
  public:
    virtual ~IROObjectActivation() = default;
    virtual void OnActivate(const TGUID& aClientID, IROMessage& aMessage) = 0;
    virtual void OnDeactivate(const TGUID& aClientID) = 0;
};

class IRODispatchNotifier {
  public:
    virtual ~IRODispatchNotifier() = default;
    virtual void GetDispatchInfo(IROTransport* aTransport, IROMessage& aMessage) = 0;
};

class IRORolesAwareService {
  public:
    virtual ~IRORolesAwareService() = default;
    // May raise when the session lacks a role.
    virtual void CheckRoles(const std::vector<std::string>& aRoles) = 0;
};

class IROServerEventsBroker {
  public:
    virtual ~IROServerEventsBroker() = default;
    virtual void RegisterEventClient(const std::string& aClientID, const std::string& anEventTypes) = 0;
    virtual void UnregisterEventClient(const std::string& aClientID, const std::string& anEventTypes) = 0;
    // The number of pending events of the client, their bytes written into aEventsData.
    virtual int32_t GetEventsData(const std::string& aClientID, TStream& aEventsData) = 0;
    virtual bool IsEventsBrokerActive() = 0;
};

class IROEventRepository {
  public:
    virtual ~IROEventRepository() = default;
    // Writes the client's pending events: an int32 count, then each as int32 length and bytes.
    virtual void GetEventData(const TGUID& aClientID, TStream& aStream) = 0;
};

// A message that answers a named service description besides its own.
class IRONamedModuleInfo {
  public:
    virtual ~IRONamedModuleInfo() = default;
    virtual std::string GetModuleInfoName() = 0;
    virtual void GetModuleInfo(TStream& aStream, IROTransport* aTransport, std::string& aFormat) = 0;
};

// ---- HTTP on the server ------------------------------------------------------------------

// The request side of an HTTP server transport.
class IROHTTPRequest {
  public:
    virtual ~IROHTTPRequest() = default;
    virtual std::string GetQueryString() = 0;
    virtual std::string GetPassword() = 0;
    virtual std::string GetUserName() = 0;
    // The request's own content type (the transport's GetContentType is the reply's).
    virtual std::string GetRequestContentType() = 0;
    // "GET", "POST", "OPTIONS" ... as sent.
    virtual std::string GetMethod() = 0;
    virtual void SetPathInfo(const std::string& aValue) = 0;
    virtual std::string GetPathInfo() = 0;
    virtual bool GetHasAuthentication() = 0;
    virtual std::string GetLocation() = 0;
    virtual void SetHeaders(const std::string& aName, const std::string& aValue) = 0;
    virtual std::string GetHeaders(const std::string& aName) = 0;
    virtual std::string GetQueryParameter(const std::string& aName) = 0;
};

// The status and headers of one reply.
class IROHTTPResponse {
  public:
    virtual ~IROHTTPResponse() = default;
    // An empty value removes the header.
    virtual void SetHeader(const std::string& aName, const std::string& aValue) = 0;
    virtual std::string GetHeader(const std::string& aName) = 0;
    virtual int32_t GetCode() = 0;
    virtual void SetCode(int32_t aCode) = 0;
    virtual std::string GetStatus() = 0;
    virtual void SetStatus(const std::string& aStatus) = 0;
    virtual std::string GetContentType() = 0;
    virtual void SetContentType(const std::string& aValue) = 0;
};

class IROHTTPServer;

// A component that serves every path below its own.
class IROHTTPDispatcher {
  public:
    virtual ~IROHTTPDispatcher() = default;
    virtual void Process(IROHTTPRequest& aRequest, IROHTTPResponse& aResponse, TStream& aRequestStream,
                         TStream& aResponseStream) = 0;
    virtual bool CanHandlePath(const std::string& aPath) = 0;
    virtual void ClearServer() = 0;
};

class IROHTTPServer {
  public:
    virtual ~IROHTTPServer() = default;
    virtual void RegisterDispatcher(IROHTTPDispatcher* aDispatcher) = 0;
    virtual void UnregisterDispatcher(IROHTTPDispatcher* aDispatcher) = 0;
};
