// The serving side of the chat service contract: reads a request, calls the service object and
// writes the response. No widgets.
#pragma once

#include "ROtvchat_Intf.h"
#include "uROServer.h"

#include <span>

// There is one Invoke_ method per published chat operation, and all share one signature so the
// base can dispatch to them through the PublishedMethods table; the response options argument is
// unused by every one of them.
class TROchat_Invoker : public TROInvoker {
  public:
    TROchat_Invoker();
    // The fixed name returned here identifies this invoker class.
    const char* className() const override { return "TROchat_Invoker"; }

    void Invoke_downloadFile(const IInterfacePtr& anInstance, IROMessage& aMessage, IROTransport* aTransport,
                             TROResponseOptions& oResponseOptions);
    void Invoke_OnlyUploadFile(const IInterfacePtr& anInstance, IROMessage& aMessage,
                               IROTransport* aTransport, TROResponseOptions& oResponseOptions);
    void Invoke_getmessage(const IInterfacePtr& anInstance, IROMessage& aMessage, IROTransport* aTransport,
                           TROResponseOptions& oResponseOptions);
    void Invoke_sendfile(const IInterfacePtr& anInstance, IROMessage& aMessage, IROTransport* aTransport,
                         TROResponseOptions& oResponseOptions);
    void Invoke_sendimage(const IInterfacePtr& anInstance, IROMessage& aMessage, IROTransport* aTransport,
                          TROResponseOptions& oResponseOptions);
    void Invoke_getanswer(const IInterfacePtr& anInstance, IROMessage& aMessage, IROTransport* aTransport,
                          TROResponseOptions& oResponseOptions);
    void Invoke_online_notice(const IInterfacePtr& anInstance, IROMessage& aMessage, IROTransport* aTransport,
                              TROResponseOptions& oResponseOptions);

  protected:
    // This is protected because only the base consults the table of published methods.
    std::span<const TROInvokeEntry> PublishedMethods() const override;
};
