/*
 * Takes the bytes of an incoming request to a service call and back, and keeps the process-wide
 * table of class factories. TROServer::DispatchMessage picks the first enabled dispatcher that
 * accepts the request and runs the server's stream hooks around its ProcessMessage. That method
 * clones the dispatcher's message and passes it to processMessage, which answers very short
 * requests itself and otherwise reads the message, finds the class factory by interface name and
 * lets the factory's invoker call the matching Invoke_ method. Failures become replies on the
 * response stream. Factories sit in a static registry under a shared mutex and are matched by
 * interface name first, then by zero-config name.
 */
#include "uROServer.h"
#include "Offers.h"

#include "NetLog.h"
#include "ScopeExit.h"
#include "TypInfo.h"
#include "uROBinMessage.h"
#include "uROBinaryMemoryStream.h"
#include "uROClasses.h"
#include "uROSerializer.h"

#include <algorithm>
#include <shared_mutex>

// ---- Exception class ---------------------------------------------------------------------

void RaiseSendNoResponse() {
    // processMessage catches this type, sets roNoResponse and skips the log line it writes for
    // other failures.
    throw EROSendNoResponse("");
}

void InitROServer() {
    // Returns early when EROSendNoResponse is already registered, so repeated calls register
    // neither class twice.
    for (auto cls : RegisteredExceptionClasses())
        if (cls == ExceptionClass<EROSendNoResponse>())
            return;
    RegisterExceptionClass<EROSendNoResponse>();
    RegisterExceptionClass<EROPoolNoFreeObjects>();
}

void FinalizeROServer() {
    // Unregisters in the reverse order of InitROServer.
    UnregisterExceptionClass<EROPoolNoFreeObjects>();
    UnregisterExceptionClass<EROSendNoResponse>();
}

// ---- Dispatchers -------------------------------------------------------------------------

TROMessageDispatcher::~TROMessageDispatcher() {
    // Undoes the free notification that SetMessage asked for on the server's behalf.
    if (message_)
        message_->RORemoveFreeNotification(&collection_.Server());
}

std::string TROMessageDispatcher::GetName() const {
    // FindDispatcherByName compares against this text too, so looking up "[Unassigned]" can return
    // a dispatcher without a message.
    return message_ ? message_->Name : "[Unassigned]";
}

void TROMessageDispatcher::SetMessage(TROComponent* aMessage) {
    // Both checks run before anything changes, so a raised error leaves the old message and its
    // notification in place.
    if (aMessage == message_)
        return;
    if (aMessage) {
        TROMessageDispatcher* other = collection_.FindDispatcherByMessage(aMessage);
        if (other && other != this)
            RaiseError("Dispatcher for %s already assigned", {aMessage->Name});
        if (!dynamic_cast<IROMessage*>(aMessage))
            RaiseError("Class \"%s\" does not support IROMessage", {std::string(aMessage->className())});
    }
    if (message_)
        message_->RORemoveFreeNotification(&collection_.Server());
    message_ = aMessage;
    messageIntf_ = aMessage ? dynamic_cast<IROMessage*>(aMessage) : nullptr;
    moduleInfo_ = aMessage ? dynamic_cast<IROModuleInfo*>(aMessage) : nullptr;
    // The notification lets TROServer::Notification clear this dispatcher when the message
    // component is removed.
    if (message_)
        message_->ROFreeNotification(&collection_.Server());
}

bool TROMessageDispatcher::CanHandleMessage(IROTransport*, TStream&) {
    // Only the Enabled flag decides here; the transport and request stream are not examined.
    return Enabled;
}

namespace {

// A request that ends in an exception reply (a refusal of the service, a message it cannot read)
// leaves a line on this host too.
void logRefusal(IROTransport* aTransport, const std::string& aCall, const std::exception& e) {
    // The client address is added only when the transport offers the TCP interface.
    auto* tcp = Offers<IROTCPTransport>(aTransport);
    const std::string from = tcp ? " from " + tcp->GetClientAddress() : std::string();
    NetLog("remote call: " + aCall + from + " answered with an exception: " + ExceptionClassName(e) + ": " +
           ExceptionMessage(e));
}

} // namespace

namespace {

bool processMessage(IROMessage* aMessage, IROTransport* aTransport, TStream& aRequestStream,
                    TStream& aResponseStream, TROResponseOptions& oResponseOptions, bool aServeRodl,
                    bool aRequestOutlivesMessage);

} // namespace

bool TROMessageDispatcher::ProcessMessage(IROTransport* aTransport, TStream& aRequestStream,
                                          TStream& aResponseStream, TROResponseOptions& oResponseOptions,
                                          bool aServeRodl) {
    // A message that cannot be cloned raises EInvalidCast and is not served.
    auto* cloneable = Offers<IROMessageCloneable>(message_);
    if (!cloneable)
        throw EInvalidCast();
    // The stored message is never touched by requests: each one works on its own clone.
    std::shared_ptr<IROMessage> clone = cloneable->Clone();
    // The clone is ours alone and dies here, before the request's bytes.
    return processMessage(clone.get(), aTransport, aRequestStream, aResponseStream, oResponseOptions,
                          aServeRodl, true);
}

TROMessageDispatcher& TROMessageDispatchers::Add() {
    // The new dispatcher is appended, so FindDispatcher tries it after every existing one.
    items_.push_back(NewItem());
    return *items_.back();
}

void TROMessageDispatchers::Delete(int anIndex) {
    // anIndex must lie in [0, Count); later dispatchers move down by one.
    items_.erase(items_.begin() + anIndex);
}

TROMessageDispatcher* TROMessageDispatchers::FindDispatcher(IROTransport* aTransport,
                                                            TStream& aRequestStream) {
    // The first dispatcher in list order that accepts the request wins, even if a later one would
    // too.
    for (auto& d : items_)
        if (d->CanHandleMessage(aTransport, aRequestStream))
            return d.get();
    return nullptr;
}

TROMessageDispatcher* TROMessageDispatchers::FindDispatcherByName(std::string_view aName) {
    for (auto& d : items_)
        if (TextEquals(d->GetName(), aName))
            return d.get();
    return nullptr;
}

TROMessageDispatcher* TROMessageDispatchers::FindDispatcherByMessage(const TROComponent* aMessage) {
    for (auto& d : items_)
        if (d->GetMessage() == aMessage)
            return d.get();
    return nullptr;
}

// ---- The server --------------------------------------------------------------------------

TROServer::TROServer(TROComponent* aOwner, std::unique_ptr<TROMessageDispatchers> aDispatchers)
    : TROComponent(aOwner),
      dispatchers_(aDispatchers ? std::move(aDispatchers) : std::make_unique<TROMessageDispatchers>(*this)) {}

TROServer::~TROServer() {
    // Destroys the dispatchers first, so each dispatcher's destructor, which reaches back to this
    // server to drop its message's notification, runs while the server is still whole.
    dispatchers_.reset();
}

void TROServer::SetActive(bool aValue) {
    // Setting the current state again runs no hooks.
    if (IntGetActive() == aValue)
        return;
    if (aValue) {
        if (OnBeforeServerActivate)
            OnBeforeServerActivate(*this);
    } else {
        if (OnBeforeServerDeactivate)
            OnBeforeServerDeactivate(*this);
    }
    IntSetActive(aValue);
    // When IntSetActive did not reach the requested state, the before-hook has run but the
    // after-hook is skipped.
    if (IntGetActive() != aValue)
        return;
    if (aValue) {
        if (OnAfterServerActivate)
            OnAfterServerActivate(*this);
    } else {
        if (OnAfterServerDeactivate)
            OnAfterServerDeactivate(*this);
    }
}

void TROServer::runStreamEvent(const TStreamOperation& anEvent, TStream& aStream) {
    // The stream is rewound before the hook so it sees the whole stream, and again after it so the
    // next reader starts at the beginning.
    if (!anEvent)
        return;
    aStream.SetPosition(0);
    anEvent(aStream);
    aStream.SetPosition(0);
}

bool TROServer::DispatchMessage(TROMessageDispatcher& aDispatcher, IROTransport* aTransport,
                                TStream& aRequestStream, TStream& aResponseStream,
                                TROResponseOptions& oResponseOptions) {
    // Order: the read hook on the request, processing, then the write hook on the response.
    runStreamEvent(OnReadFromStream, aRequestStream);
    bool result =
        aDispatcher.ProcessMessage(aTransport, aRequestStream, aResponseStream, oResponseOptions, ServeRodl);
    runStreamEvent(OnWriteToStream, aResponseStream);
    return result;
}

bool TROServer::DispatchMessage(IROTransport* aTransport, TStream& aRequestStream, TStream& aResponseStream,
                                TROResponseOptions& oResponseOptions) {
    bool result = false;
    // Every failure here, including those of the dispatcher, is logged and sent as the bare
    // message text rather than as an encoded exception message.
    try {
        TROMessageDispatcher* d = dispatchers_->FindDispatcher(aTransport, aRequestStream);
        if (!d)
            RaiseError(std::string("Cannot find message dispatcher. Maybe there is no message component "
                                   "configured for the requested path?"));
        if (!d->Enabled)
            RaiseError(std::string("Dispatcher for this server is disabled."));
        if (!d->MessageIntf())
            RaiseError(std::string("The Dispatcher for this server does not have a message configured."));
        result = DispatchMessage(*d, aTransport, aRequestStream, aResponseStream, oResponseOptions);
    } catch (const std::exception& e) {
        logRefusal(aTransport, "a message", e);
        std::string text = ExceptionMessage(e);
        // An exception with an empty message still gives the client a non-empty body.
        if (text.empty())
            text = "Unhandled exception";
        aResponseStream.WriteBuffer(text.data(), static_cast<int64_t>(text.size()));
        runStreamEvent(OnWriteToStream, aResponseStream);
        result = false;
    }
    // Both the success and failure paths leave the response rewound for the transport.
    aResponseStream.SetPosition(0);
    return result;
}

void TROServer::Notification(TROComponent* AComponent, TOperation Operation) {
    TROComponent::Notification(AComponent, Operation);
    // dispatchers_ is empty while the server is being destroyed, and only removals matter.
    if (Operation != opRemove || !dispatchers_)
        return;
    for (int i = 0; i < dispatchers_->Count(); ++i)
        if (dispatchers_->Items(i).GetMessage() == AComponent)
            dispatchers_->Items(i).SetMessage(nullptr);
}

// ---- Message processing ------------------------------------------------------------------

namespace {

void serviceDescription(IROMessage* aMessage, IROTransport* aTransport, TStream& aResponseStream,
                        TROResponseOptions& oResponseOptions, int64_t aSize, bool aCheckOptions) {
    // The service description is never encrypted; format starts as "text/xml" and GetModuleInfo
    // may change it.
    oResponseOptions.Include(roDontEncrypt);
    std::string format = "text/xml";
    std::string method;
    // Only the empty request checks the HTTP method; an OPTIONS request gets the content type and
    // no body.
    if (aCheckOptions)
        if (auto* request = Offers<IROHTTPRequest>(aTransport))
            method = request->GetMethod();
    auto* info = Offers<IROModuleInfo>(aMessage);
    // A message without module info reports the request as invalid, naming its size.
    if (!info)
        RaiseError("Invalid request stream (%d bytes)", {aSize});
    if (!TextEquals(method, "OPTIONS"))
        info->GetModuleInfo(aResponseStream, aTransport, format);
    if (auto* http = Offers<IROHTTPTransport>(aTransport))
        http->SetContentType(format);
}

void processPoll(IROMessage* aMessage, IROTransport* aTransport, TStream& aResponseStream) {
    // Polls need an existing client ID; processMessage assigns new IDs only to requests and
    // responses.
    if (aMessage->GetClientID() == GUID_NULL)
        throw EROServerException("Poll messages may not be sent with empty Client ID.");
    aMessage->InitializeMessage(aTransport, "", "", mtPollResponse);
    // No event repositories exist in this program, so nothing is ever pending.
    int32_t total = 0, left = 0;
    // Both counts are written as zero.
    aMessage->Write("MessageCount", &TypeInfo_Integer, &total, {});
    aMessage->Write("MessagesLeft", &TypeInfo_Integer, &left, {});
    aMessage->WriteToStream(aResponseStream);
}

} // namespace

bool MainProcessMessage(IROMessage* aMessage, IROTransport* aTransport, TStream& aRequestStream,
                        TStream& aResponseStream, TROResponseOptions& oResponseOptions, bool aServeRodl) {
    // The message belongs to the caller and may outlive the request, so the request is always read
    // by copy.
    return processMessage(aMessage, aTransport, aRequestStream, aResponseStream, oResponseOptions, aServeRodl,
                          false);
}

namespace {

// With aRequestOutlivesMessage a request in memory is read in place instead of copied, binary
// parameters included: the message is gone before the request's bytes are, and the loan of the
// bytes ends here, so that a parameter kept past the call copies its bytes.
bool processMessage(IROMessage* aMessage, IROTransport* aTransport, TStream& aRequestStream,
                    TStream& aResponseStream, TROResponseOptions& oResponseOptions, bool aServeRodl,
                    bool aRequestOutlivesMessage) {
    // Options are reset so a reused variable carries nothing over from an earlier call.
    oResponseOptions = {};
    // This check is outside the try, so a null message propagates to the caller instead of
    // becoming a reply.
    if (!aMessage)
        RaiseError(std::string("Message is NIL"));
    std::shared_ptr<TMemoryLoan> loan;
    // Ends the loan on every exit, returns and exceptions alike, so any parameter that still
    // refers to the request's bytes must have copied them by then.
    ScopeExit endLoan{[&] {
        if (loan)
            loan->End();
    }};
    try {
        const int64_t size = aRequestStream.Size();
        // The size alone picks the answer: 0 or 4 bytes return the service description and 5 bytes
        // a probe reply. For example, a 4-byte request with aServeRodl false raises "Invalid
        // request stream (4 bytes)", which the catch below turns into an exception reply.
        switch (size) {
        case 0:
            serviceDescription(aMessage, aTransport, aResponseStream, oResponseOptions, size, true);
            return true;
        case 4:
            if (!aServeRodl)
                RaiseError("Invalid request stream (%d bytes)", {size});
            serviceDescription(aMessage, aTransport, aResponseStream, oResponseOptions, size, false);
            return true;
        case 5:
            // A probe: its five bytes are not examined.
            aResponseStream.WriteBuffer("PROBEDOK", 8);
            return true;
        default:
            break;
        }
        // Attributes come from the transport before the message body is read.
        aMessage->ApplyAttributes(aTransport);
        // Reads from the start whatever position earlier hooks left.
        aRequestStream.SetPosition(0);
        auto* inMemory =
            aRequestOutlivesMessage ? dynamic_cast<TCustomMemoryStream*>(&aRequestStream) : nullptr;
        if (inMemory) {
            // The lender wraps the request's memory without copying it; the loan handle is kept so
            // the scope guard can end it.
            auto lender = std::make_unique<TLendingMemoryStream>(inMemory->Memory(), inMemory->Size());
            loan = lender->Loan();
            aMessage->ReadFromStream(std::move(lender));
        } else
            aMessage->ReadFromStream(aRequestStream);
        // Requests and responses are both handled as calls on a service.
        switch (aMessage->GetMessageType()) {
        case mtRequest:
        case mtResponse: {
            if (aMessage->GetInterfaceName().empty())
                RaiseError(std::string("The message does not have an interface name"));
            if (aMessage->GetMessageName().empty())
                RaiseError(std::string("The message does not have a name"));
            // A call without a client ID gets a fresh one, which the factory receives in
            // CreateInstance.
            if (aMessage->GetClientID() == GUID_NULL)
                aMessage->SetClientID(NewGuid());
            // FindClassFactory raises when no factory matches, giving an exception reply.
            std::shared_ptr<IROClassFactory> factory = FindClassFactory(aMessage->GetInterfaceName());
            bool result =
                factory->GetInvoker()->HandleMessage(*factory, *aMessage, aTransport, oResponseOptions);
            // The response is written after HandleMessage returns, whatever it returned.
            aMessage->WriteToStream(aResponseStream);
            return result;
        }
        case mtPoll:
            processPoll(aMessage, aTransport, aResponseStream);
            return true;
        default:
            throw EROServerException(
                Format("Unsupported message type %d.", {int64_t(aMessage->GetMessageType())}));
        }
    } catch (const std::exception& e) {
        // A no-response exception still writes an exception message; roNoResponse tells the caller
        // not to send it.
        if (dynamic_cast<const EROSendNoResponse*>(&e))
            oResponseOptions.Include(roNoResponse);
        else
            logRefusal(aTransport, aMessage->GetInterfaceName() + "." + aMessage->GetMessageName(), e);
        // The exception reply keeps the interface and message names of the failed call.
        aMessage->InitializeExceptionMessage(aTransport, "", aMessage->GetInterfaceName(),
                                             aMessage->GetMessageName());
        aMessage->WriteException(aResponseStream, e);
        return false;
    }
}

} // namespace

// ---- Invokers ----------------------------------------------------------------------------

namespace {

// Searched after a service's own published methods; the last two entries map shorter names onto
// the same two methods.
const TROInvokeEntry kBaseMethods[] = {
    RO_INVOKE_ENTRY(TROInvoker, RegisterEventClient),
    RO_INVOKE_ENTRY(TROInvoker, UnregisterEventClient),
    RO_INVOKE_ENTRY(TROInvoker, GetEventsData),
    {"Invoke_RegisterClient", &TROInvoker::Invoke_RegisterEventClient},
    {"Invoke_UnregisterClient", &TROInvoker::Invoke_UnregisterEventClient},
};

IROServerEventsBroker& asBroker(const IInterfacePtr& anInstance) {
    // Services that do not offer the broker interface fail with EInvalidCast.
    auto* broker = Offers<IROServerEventsBroker>(anInstance.get());
    if (!broker)
        throw EInvalidCast();
    return *broker;
}

std::string readString(IROMessage& aMessage, const char* aName) {
    std::string value;
    // Values are read as AnsiString by name, so the caller's order of reads follows the message
    // layout.
    aMessage.Read(aName, &TypeInfo_AnsiString, &value, {});
    return value;
}

} // namespace

TMessageInvokeMethod TROInvoker::MethodAddress(std::string_view aName) const {
    // Published methods come first, so a service can replace any of the base entries by publishing
    // the same name.
    for (const auto& e : PublishedMethods())
        if (TextEquals(e.Name, aName))
            return e.Method;
    for (const auto& e : kBaseMethods)
        if (TextEquals(e.Name, aName))
            return e.Method;
    return nullptr;
}

bool TROInvoker::HandleMessage(IROClassFactory& aFactory, IROMessage& aMessage, IROTransport* aTransport,
                               TROResponseOptions& oResponseOptions) {
    // Abstract services refuse every call before a method is looked up or an instance created.
    if (FAbstract)
        RaiseError("Interface \"%s\" is declared as an abstract service.", {aFactory.GetInterfaceName()});
    const std::string operation = aMessage.GetMessageName();
    // Published names are short strings: at most 255 bytes.
    std::string methodName = ("Invoke_" + operation).substr(0, 255);
    TMessageInvokeMethod method = MethodAddress(methodName);
    if (!method)
        RaiseError("Unknown method %s for interface %s", {operation, aFactory.GetInterfaceName()});

    const TGUID clientID = aMessage.GetClientID();
    // A factory without a creator returns nothing here and the call raises.
    IInterfacePtr instance = aFactory.CreateInstance(clientID);
    if (!instance)
        RaiseError("Class factory did not return an instance of \"%s\"", {aMessage.GetInterfaceName()});
    // The instance is released however the call ends.
    ScopeExit release{[&] {
        try {
            aFactory.ReleaseInstance(clientID, instance);
        } catch (...) { // the call's own outcome is the one to report
            NetLog("remote call: releasing the service of " + aFactory.GetInterfaceName() +
                   " failed: " + CurrentExceptionText());
        }
    }};
    BeforeInvoke(method, instance, aFactory, aMessage, aTransport);
    // Only std::exception failures reach AfterInvoke with the exception; others skip it and go
    // straight up.
    try {
        (this->*method)(instance, aMessage, aTransport, oResponseOptions);
    } catch (const std::exception& e) {
        AfterInvoke(method, instance, aFactory, aMessage, aTransport, &e);
        throw;
    }
    AfterInvoke(method, instance, aFactory, aMessage, aTransport, nullptr);
    // Reports true for every call that did not throw.
    return true;
}

void TROInvoker::BeforeInvoke(TMessageInvokeMethod, const IInterfacePtr& anInstance, IROClassFactory&,
                              IROMessage& aMessage, IROTransport* aTransport) {
    // The hooks may read the body: the invoke method then finds it where it was.
    TStream* body = nullptr;
    // Only messages that offer stream access can have their body position restored.
    if (auto* access = Offers<IROStreamAccess>(&aMessage))
        body = access->GetStream();
    const int64_t position = body ? body->Position() : 0;
    // Each hook may read the body; the position is restored after each one so the invoke method
    // reads from where the hooks found it.
    if (auto* activation = Offers<IROObjectActivation>(anInstance.get())) {
        activation->OnActivate(aMessage.GetClientID(), aMessage);
        if (body)
            body->SetPosition(position);
    }
    if (auto* notifier = Offers<IRODispatchNotifier>(anInstance.get())) {
        notifier->GetDispatchInfo(aTransport, aMessage);
        if (body)
            body->SetPosition(position);
    }
}

void TROInvoker::AfterInvoke(TMessageInvokeMethod, const IInterfacePtr& anInstance, IROClassFactory&,
                             IROMessage& aMessage, IROTransport*, const std::exception*) {
    // Deactivation runs whether the call succeeded or failed.
    if (auto* activation = Offers<IROObjectActivation>(anInstance.get()))
        activation->OnDeactivate(aMessage.GetClientID());
}

void TROInvoker::eventClient(const IInterfacePtr& anInstance, IROMessage& aMessage, IROTransport* aTransport,
                             TROResponseOptions& oResponseOptions, bool aRegister) {
    // ClientID is read before EventTypes, in that fixed order.
    const std::string client = readString(aMessage, "ClientID");
    const std::string types = readString(aMessage, "EventTypes");
    IROServerEventsBroker& broker = asBroker(anInstance);
    // An inactive broker ignores the request, but the response is still built.
    if (broker.IsEventsBrokerActive()) {
        if (aRegister)
            broker.RegisterEventClient(client, types);
        else
            broker.UnregisterEventClient(client, types);
    }
    aMessage.InitializeResponseMessage(aTransport, "Library", "Service",
                                       aRegister ? "RegisterEventClientResponse"
                                                 : "UnregisterEventClientResponse");
    aMessage.Finalize();
    // Replaces all options with roNoResponse, so no reply goes back for (un)registration.
    oResponseOptions = {roNoResponse};
}

void TROInvoker::Invoke_RegisterEventClient(const IInterfacePtr& anInstance, IROMessage& aMessage,
                                            IROTransport* aTransport, TROResponseOptions& oResponseOptions) {
    eventClient(anInstance, aMessage, aTransport, oResponseOptions, true);
}

void TROInvoker::Invoke_UnregisterEventClient(const IInterfacePtr& anInstance, IROMessage& aMessage,
                                              IROTransport* aTransport,
                                              TROResponseOptions& oResponseOptions) {
    eventClient(anInstance, aMessage, aTransport, oResponseOptions, false);
}

void TROInvoker::Invoke_GetEventsData(const IInterfacePtr& anInstance, IROMessage& aMessage,
                                      IROTransport* aTransport, TROResponseOptions& oResponseOptions) {
    // Unlike eventClient, a reply is sent.
    oResponseOptions = {};
    const std::string client = readString(aMessage, "ClientID");
    IROServerEventsBroker& broker = asBroker(anInstance);
    auto data = std::make_unique<TROBinaryMemoryStream>();
    int32_t count = broker.GetEventsData(client, *data);
    aMessage.InitializeResponseMessage(aTransport, "Library", "Service", "GetEventsDataResponse");
    aMessage.Write("Result", &TypeInfo_Integer, &count, {});
    // The stream variable itself is passed, as TypeInfo_TROBinaryMemoryStream expects a unique_ptr
    // variable.
    aMessage.Write("EventsData", &TypeInfo_TROBinaryMemoryStream, &data, {});
    aMessage.Finalize();
}

void CheckRoles(TROInvoker&, const IInterfacePtr& anInstance, const std::vector<std::string>& aRoles) {
    // No required roles means every service passes, role-aware or not.
    if (aRoles.empty())
        return;
    auto* aware = Offers<IRORolesAwareService>(anInstance.get());
    // A service that cannot check roles fails any call that requires some.
    if (!aware)
        throw SessionDoesNotHaveRequiredRolesException(
            "Session does not have all the required roles for this action.");
    aware->CheckRoles(aRoles);
}

// ---- Service objects ---------------------------------------------------------------------

void TRORemotable::RetainObject(const void* anObject) {
    // The list is created on first use; the same object may be retained more than once.
    if (!retained_)
        retained_ = std::make_unique<std::vector<const void*>>();
    retained_->push_back(anObject);
}

void TRORemotable::ReleaseObject(const void* anObject) {
    if (!retained_)
        return;
    auto it = std::find(retained_->begin(), retained_->end(), anObject);
    // Removes one occurrence, so an object retained twice needs two releases.
    if (it != retained_->end())
        retained_->erase(it);
}

bool TRORemotable::IsRetained(const void* anObject) {
    // False when nothing was ever retained.
    return retained_ && std::find(retained_->begin(), retained_->end(), anObject) != retained_->end();
}

// ---- Class factories ---------------------------------------------------------------------

TROClassFactory::TROClassFactory(const std::string& anInterfaceName, TRORemotableCreatorFunc aCreatorFunc,
                                 TROInvokerClass anInvokerClass)
    : creator_(std::move(aCreatorFunc)), interfaceName_(anInterfaceName),
      invokerClass_(std::move(anInvokerClass)) {}

std::shared_ptr<TROClassFactory> TROClassFactory::Create(const std::string& anInterfaceName,
                                                         TRORemotableCreatorFunc aCreatorFunc,
                                                         TROInvokerClass anInvokerClass) {
    auto factory = std::make_shared<TROClassFactory>(anInterfaceName, std::move(aCreatorFunc),
                                                     std::move(anInvokerClass));
    // The factory is registered as soon as it is made, and the registry holds a share of it.
    RegisterClassFactory(factory);
    return factory;
}

IInterfacePtr TROClassFactory::CreateInstance(const TGUID&) {
    // Without a creator this returns an empty pointer, which HandleMessage reports as a missing
    // instance.
    return creator_ ? creator_() : nullptr;
}

void TROClassFactory::ReleaseInstance(const TGUID&, IInterfacePtr& anInstance) {
    // Dropping the reference is all the release does; the client ID is not used.
    anInstance.reset();
}

std::shared_ptr<IROInvoker> TROClassFactory::GetInvoker() {
    // The invoker is made on first request only, once across threads; without an invoker class it
    // stays empty.
    std::call_once(invokerOnce_, [this] {
        if (invokerClass_)
            invoker_ = invokerClass_();
    });
    return invoker_;
}

bool TROClassFactory::IsZeroConfigName(const std::string& aName) {
    // Called by the registry lookup while it holds its own shared lock.
    std::lock_guard lock(namesLock_);
    return std::any_of(zeroConfigNames_.begin(), zeroConfigNames_.end(),
                       [&](const std::string& n) { return TextEquals(n, aName); });
}

void TROClassFactory::AddZeroConfigName(const std::string& aName) {
    std::string name = aName;
    // Names are normalised before storing: "svc" becomes "_svc", then, lacking a "._tcp." or
    // "._udp." ending, "_svc_rcsdk._tcp.".
    if (name.empty() || name[0] != '_')
        name = "_" + name;
    if (!EndsWithText("._tcp.", name, false) && !EndsWithText("._udp.", name, false)) {
        if (!EndsWithText("_rcsdk.", name, false))
            name += "_rcsdk.";
        name += "_tcp.";
    }
    std::lock_guard lock(namesLock_);
    zeroConfigNames_.push_back(name);
}

void TROClassFactory::RemoveZeroConfigName(const std::string& aName) {
    std::lock_guard lock(namesLock_);
    // Only the first matching name is removed.
    auto it = std::find_if(zeroConfigNames_.begin(), zeroConfigNames_.end(),
                           [&](const std::string& n) { return TextEquals(n, aName); });
    if (it != zeroConfigNames_.end())
        zeroConfigNames_.erase(it);
}

std::vector<std::string> TROClassFactory::GetZeroConfigNames() {
    std::lock_guard lock(namesLock_);
    // Returns a copy so callers can iterate without holding the lock.
    return zeroConfigNames_;
}

namespace {

// created turns true on the first registration and never back, even when every factory is later
// removed.
struct FactoryRegistry {
    std::shared_mutex lock;
    std::vector<std::shared_ptr<IROClassFactory>> items;
    bool created = false;
};

FactoryRegistry& registry() {
    // A function-local static, built on first use.
    static FactoryRegistry r;
    return r;
}

// A shared pointer is returned, so the factory stays usable after the lock is released even if it
// is unregistered meanwhile.
std::shared_ptr<IROClassFactory> lookup(std::string_view aName) {
    auto& r = registry();
    std::shared_lock lock(r.lock);
    // Interface names are checked across every factory before any zero-config name, so an
    // interface name wins over another factory's zero-config name.
    for (auto& f : r.items)
        if (TextEquals(f->GetInterfaceName(), aName))
            return f;
    for (auto& f : r.items)
        if (auto* zc = dynamic_cast<IROClassFactory_ZeroConfig*>(f.get()))
            if (zc->IsZeroConfigName(std::string(aName)))
                return f;
    return nullptr;
}

} // namespace

int RegisterClassFactory(const std::shared_ptr<IROClassFactory>& aFactory) {
    auto& r = registry();
    std::unique_lock lock(r.lock);
    r.created = true;
    r.items.push_back(aFactory);
    // The index is the position at registration; it shifts when an earlier factory is
    // unregistered.
    return static_cast<int>(r.items.size()) - 1;
}

void UnregisterClassFactory(const IROClassFactory* aFactory) {
    auto& r = registry();
    std::unique_lock lock(r.lock);
    auto it =
        std::find_if(r.items.begin(), r.items.end(), [&](const auto& f) { return f.get() == aFactory; });
    if (it != r.items.end())
        r.items.erase(it);
}

std::shared_ptr<IROClassFactory> FindClassFactory(std::string_view anInterfaceName) {
    auto f = lookup(anInterfaceName);
    // Raises when neither an interface name nor a zero-config name matches.
    if (!f)
        RaiseError("Class factory for interface %s not found", {std::string(anInterfaceName)});
    return f;
}

std::shared_ptr<IROClassFactory> TryFindClassFactory(std::string_view anInterfaceName) {
    // Returns an empty pointer instead of raising.
    return lookup(anInterfaceName);
}

bool ClassFactoryExists(std::string_view anInterfaceName) {
    {
        // The shared lock is released before lookup takes it again, so this thread never holds it
        // twice.
        std::shared_lock lock(registry().lock);
        if (!registry().created)
            return false;
    }
    return lookup(anInterfaceName) != nullptr;
}

void GetClassFactoryNames(std::vector<std::string>& aNames) {
    auto& r = registry();
    std::shared_lock lock(r.lock);
    aNames.clear();
    // Names come in registration order; the list is cleared first.
    for (auto& f : r.items)
        aNames.push_back(f->GetInterfaceName());
}

void GetClassFactoryZeroConfNames(std::vector<std::string>& aNames) {
    auto& r = registry();
    std::shared_lock lock(r.lock);
    aNames.clear();
    // Only factories that implement the zero-config interface contribute names.
    for (auto& f : r.items)
        if (auto* zc = dynamic_cast<IROClassFactory_ZeroConfig*>(f.get()))
            for (auto& n : zc->GetZeroConfigNames())
                aNames.push_back(n);
}
