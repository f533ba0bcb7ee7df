// The server base with its message dispatchers and the processing of one request message;
// invokers, class factories and their registry; the base of service implementations.
#pragma once

#include "Guid.h"
#include "uROComponent.h"
#include "uROExceptions.h"
#include "uROServerIntf.h"

#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// A service raises it to ask for no reply.
RO_EXCEPTION_CLASS(EROSendNoResponse, EROException);
[[noreturn]] void RaiseSendNoResponse();

// No pooled service object was free; raised by nothing here, known for re-creation.
RO_EXCEPTION_CLASS(EROPoolNoFreeObjects, EROException);

// Registers this unit's exception classes, EROSendNoResponse and then the class factories'
// EROPoolNoFreeObjects (repeated calls change nothing); FinalizeROServer unregisters both.
void InitROServer();
void FinalizeROServer();

enum TROServerType { rstNonIPBased, rstTCP, rstHTTP, rstUDP, rstSuperHTTP, rstSuperTCP };

class TROServer;
class TROMessageDispatchers;

using TROServerNotifyEvent = std::function<void(TROServer& Sender)>;
using TStreamOperation = std::function<void(TStream& aStream)>;

// ---- Dispatchers -------------------------------------------------------------------------

class TROMessageDispatcher {
  public:
    explicit TROMessageDispatcher(TROMessageDispatchers& aCollection) : collection_(aCollection) {}
    virtual ~TROMessageDispatcher();
    TROMessageDispatcher(const TROMessageDispatcher&) = delete;
    TROMessageDispatcher& operator=(const TROMessageDispatcher&) = delete;
    virtual const char* className() const { return "TROMessageDispatcher"; }

    // The message component's name, or "[Unassigned]" without one.
    std::string GetName() const;
    void SetName(const std::string& aValue) { name_ = aValue; }

    TROComponent* GetMessage() const { return message_; }
    // The component must offer IROMessage and may serve only one dispatcher of the collection.
    virtual void SetMessage(TROComponent* aMessage);
    IROMessage* MessageIntf() const { return messageIntf_; }
    IROModuleInfo* ModuleInfoIntf() const { return moduleInfo_; }

    bool Enabled = true;

    virtual bool CanHandleMessage(IROTransport* aTransport, TStream& aRequestStream);
    // Runs the request on a clone of the message.
    bool ProcessMessage(IROTransport* aTransport, TStream& aRequestStream, TStream& aResponseStream,
                        TROResponseOptions& oResponseOptions, bool aServeRodl);

    TROMessageDispatchers& Collection() const { return collection_; }

  private:
    TROMessageDispatchers& collection_;
    TROComponent* message_ = nullptr;
    std::string name_;
    IROMessage* messageIntf_ = nullptr;
    IROModuleInfo* moduleInfo_ = nullptr;
};

class TROMessageDispatchers {
  public:
    explicit TROMessageDispatchers(TROServer& aServer) : server_(aServer) {}
    virtual ~TROMessageDispatchers() = default;
    TROMessageDispatchers(const TROMessageDispatchers&) = delete;
    TROMessageDispatchers& operator=(const TROMessageDispatchers&) = delete;
    virtual const char* className() const { return "TROMessageDispatchers"; }

    virtual bool SupportsMultipleDispatchers() const { return false; }
    // A new item of the collection's item class, appended.
    TROMessageDispatcher& Add();

    int Count() const { return static_cast<int>(items_.size()); }
    TROMessageDispatcher& Items(int anIndex) const { return *items_.at(anIndex); }
    void Delete(int anIndex);
    void Clear() { items_.clear(); }

    TROMessageDispatcher* FindDispatcher(IROTransport* aTransport, TStream& aRequestStream);
    TROMessageDispatcher* FindDispatcherByName(std::string_view aName);
    TROMessageDispatcher* FindDispatcherByMessage(const TROComponent* aMessage);

    TROServer& Server() const { return server_; }

  protected:
    virtual std::unique_ptr<TROMessageDispatcher> NewItem() {
        return std::make_unique<TROMessageDispatcher>(*this);
    }

  private:
    TROServer& server_;
    std::vector<std::unique_ptr<TROMessageDispatcher>> items_;
};

// ---- The server --------------------------------------------------------------------------

class TROServer : public TROComponent {
  public:
    // A concrete server's destructor must switch it off (SetActive(false)) first.
    ~TROServer() override;
    const char* className() const override { return "TROServer"; }

    bool GetActive() { return IntGetActive(); }
    void SetActive(bool aValue);

    TROMessageDispatchers& Dispatchers() const { return *dispatchers_; }

    TROServerNotifyEvent OnBeforeServerActivate;
    TROServerNotifyEvent OnAfterServerActivate;
    TROServerNotifyEvent OnBeforeServerDeactivate;
    TROServerNotifyEvent OnAfterServerDeactivate;
    TStreamOperation OnReadFromStream;
    TStreamOperation OnWriteToStream;
    bool ServeRodl = true;

    virtual int GetPort() { return -1; }
    virtual void SetPort(int aPort) {}
    virtual TROServerType GetServerType() { return rstNonIPBased; }

    // One request through the given dispatcher; True when it was served without exception.
    bool DispatchMessage(TROMessageDispatcher& aDispatcher, IROTransport* aTransport, TStream& aRequestStream,
                         TStream& aResponseStream, TROResponseOptions& oResponseOptions);
    // The form for transports without paths: the first dispatcher that can handle the request.
    // Failures are written as their text into the response stream.
    bool DispatchMessage(IROTransport* aTransport, TStream& aRequestStream, TStream& aResponseStream,
                         TROResponseOptions& oResponseOptions);

    void Notification(TROComponent* AComponent, TOperation Operation) override;

  protected:
    // The collection is made by the derived class (its own dispatcher class).
    TROServer(TROComponent* aOwner, std::unique_ptr<TROMessageDispatchers> aDispatchers = nullptr);

    virtual void IntSetActive(bool aValue) = 0;
    virtual bool IntGetActive() = 0;

  private:
    void runStreamEvent(const TStreamOperation& anEvent, TStream& aStream);
    std::unique_ptr<TROMessageDispatchers> dispatchers_;
};

// Reads the request into the message, answers the probe and service-description requests,
// runs the called operation through its class factory's invoker and writes the response, or an
// exception message (result False) when anything fails.
bool MainProcessMessage(IROMessage* aMessage, IROTransport* aTransport, TStream& aRequestStream,
                        TStream& aResponseStream, TROResponseOptions& oResponseOptions, bool aServeRodl);

// ---- Invokers ----------------------------------------------------------------------------

struct TROInvokeEntry {
    const char* Name; // "Invoke_" + operation name
    TMessageInvokeMethod Method;
};
// An entry of an invoker's table: RO_INVOKE_ENTRY(TROchat_Invoker, getmessage).
#define RO_INVOKE_ENTRY(InvokerClass, Operation)                                                             \
    TROInvokeEntry {                                                                                         \
        "Invoke_" #Operation, static_cast<TMessageInvokeMethod>(&InvokerClass::Invoke_##Operation)           \
    }

class TROInvoker : public IROInvoker {
  public:
    TROInvoker() = default;
    virtual const char* className() const { return "TROInvoker"; }

    bool HandleMessage(IROClassFactory& aFactory, IROMessage& aMessage, IROTransport* aTransport,
                       TROResponseOptions& oResponseOptions) override;
    virtual void BeforeInvoke(TMessageInvokeMethod aMethodPtr, const IInterfacePtr& anInstance,
                              IROClassFactory& aFactory, IROMessage& aMessage, IROTransport* aTransport);
    virtual void AfterInvoke(TMessageInvokeMethod aMethodPtr, const IInterfacePtr& anInstance,
                             IROClassFactory& aFactory, IROMessage& aMessage, IROTransport* aTransport,
                             const std::exception* anException);
    virtual std::vector<std::string> GetRequiredRoles() { return {}; }

    // The published method of that name (ASCII case ignored): the class's own, then the base's.
    TMessageInvokeMethod MethodAddress(std::string_view aName) const;

    // Built-in methods every invoker publishes.
    void Invoke_RegisterEventClient(const IInterfacePtr& anInstance, IROMessage& aMessage,
                                    IROTransport* aTransport, TROResponseOptions& oResponseOptions);
    void Invoke_UnregisterEventClient(const IInterfacePtr& anInstance, IROMessage& aMessage,
                                      IROTransport* aTransport, TROResponseOptions& oResponseOptions);
    void Invoke_GetEventsData(const IInterfacePtr& anInstance, IROMessage& aMessage, IROTransport* aTransport,
                              TROResponseOptions& oResponseOptions);

  protected:
    // A derived invoker's own methods; searched before the base's.
    virtual std::span<const TROInvokeEntry> PublishedMethods() const { return {}; }
    bool FAbstract = false;

  private:
    void eventClient(const IInterfacePtr& anInstance, IROMessage& aMessage, IROTransport* aTransport,
                     TROResponseOptions& oResponseOptions, bool aRegister);
};

// The role check every generated invoke method runs first.
void CheckRoles(TROInvoker& anInvoker, const IInterfacePtr& anInstance,
                const std::vector<std::string>& aRoles);

// ---- Service objects ---------------------------------------------------------------------

class TRORemotable : public IInterface, public IROObjectRetainer {
  public:
    TRORemotable() = default;
    virtual const char* className() const { return "TRORemotable"; }
    void RetainObject(const void* anObject) override;
    void ReleaseObject(const void* anObject) override;
    bool IsRetained(const void* anObject) override;

  private:
    std::unique_ptr<std::vector<const void*>> retained_;
};

// ---- Class factories ---------------------------------------------------------------------

using TRORemotableCreatorFunc = std::function<IInterfacePtr()>;
using TROInvokerClass = std::function<std::shared_ptr<IROInvoker>()>;

template <class T> TROInvokerClass InvokerClassOf() {
    return [] { return std::make_shared<T>(); };
}

class TROClassFactory : public IROClassFactory, public IROClassFactory_ZeroConfig {
  public:
    // Makes the factory and registers it.
    static std::shared_ptr<TROClassFactory> Create(const std::string& anInterfaceName,
                                                   TRORemotableCreatorFunc aCreatorFunc,
                                                   TROInvokerClass anInvokerClass);
    TROClassFactory(const std::string& anInterfaceName, TRORemotableCreatorFunc aCreatorFunc,
                    TROInvokerClass anInvokerClass);
    virtual const char* className() const { return "TROClassFactory"; }

    IInterfacePtr CreateInstance(const TGUID& aClientID) override;
    void ReleaseInstance(const TGUID& aClientID, IInterfacePtr& anInstance) override;
    std::string GetInterfaceName() override { return interfaceName_; }
    // Made on the first call, once, whatever the number of threads asking.
    std::shared_ptr<IROInvoker> GetInvoker() override;

    bool IsZeroConfigName(const std::string& aName) override;
    void AddZeroConfigName(const std::string& aName) override;
    void RemoveZeroConfigName(const std::string& aName) override;
    std::vector<std::string> GetZeroConfigNames() override;

  private:
    TRORemotableCreatorFunc creator_;
    std::string interfaceName_;
    std::shared_ptr<IROInvoker> invoker_;
    std::once_flag invokerOnce_;
    TROInvokerClass invokerClass_;
    std::mutex namesLock_;
    std::vector<std::string> zeroConfigNames_;
};

// The process-wide registry of class factories, in registration order.
int RegisterClassFactory(const std::shared_ptr<IROClassFactory>& aFactory);
void UnregisterClassFactory(const IROClassFactory* aFactory);
// The first factory whose interface name equals the name ignoring ASCII case, else the first
// whose zero-configuration names hold it. None: EROException "Class factory for interface %s not found".
std::shared_ptr<IROClassFactory> FindClassFactory(std::string_view anInterfaceName);
std::shared_ptr<IROClassFactory> TryFindClassFactory(std::string_view anInterfaceName);
bool ClassFactoryExists(std::string_view anInterfaceName);
void GetClassFactoryNames(std::vector<std::string>& aNames);
void GetClassFactoryZeroConfNames(std::vector<std::string>& aNames);
