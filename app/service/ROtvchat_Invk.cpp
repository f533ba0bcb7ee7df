/*
 * Serves the chat interface's remote calls. Each Invoke_ method checks roles, reads the request's
 * parameters by name and wire type, calls the same-named method on the service object behind
 * anInstance, and writes that method's one result as "<name>Response". kMethods hands the seven
 * methods to the TROInvoker base through PublishedMethods. Binary parameters are read into owned
 * streams, lent to the service as raw pointers, and freed before the response is written.
 */
#include "ROtvchat_Invk.h"

#include "TypInfo.h"
#include "uROSerializer.h"

namespace {

// A null instance, or one that does not implement IROchat, gives a null dynamic_cast result and
// ends the call with EInvalidCast instead of being dereferenced.
IROchat& Service(const IInterfacePtr& anInstance) {
    auto* service = dynamic_cast<IROchat*>(anInstance.get());
    if (!service)
        throw EInvalidCast();
    return *service;
}

// The value is value-initialised first, so it starts empty or zero, and Read fills it through its
// address using the given type info.
template <class T> T ReadParam(IROMessage& aMessage, const char* aName, const TTypeInfo& aType) {
    T value{};
    aMessage.Read(aName, &aType, &value, {});
    return value;
}

// The three string readers differ only in wire type, and that type must match what the client
// wrote for the parameter: sendimage reads cmid as Ansi, while every other method reads cmid as
// Wide.
std::string ReadUTF8(IROMessage& m, const char* aName) {
    return ReadParam<std::string>(m, aName, TypeInfo_UTF8String);
}
std::string ReadAnsi(IROMessage& m, const char* aName) {
    return ReadParam<std::string>(m, aName, TypeInfo_AnsiString);
}
std::u16string ReadWide(IROMessage& m, const char* aName) {
    return ReadParam<std::u16string>(m, aName, TypeInfo_WideString);
}
// Freed when the call ends, whatever happens. The value may borrow the request's bytes: free it
// before writing the response, which ends the loan and would make a value still alive copy them.
std::unique_ptr<TROBinaryMemoryStream> ReadBinary(IROMessage& m, const char* aName) {
    // Read stores the stream it creates into value through its address, so ownership sits here at
    // once, and the stream is freed even if a later read or the service throws.
    std::unique_ptr<TROBinaryMemoryStream> value;
    m.Read(aName, &TypeInfo_TROBinaryMemoryStream, &value, {});
    return value;
}

// Steps 4 and 5: the response with its one result.
template <class T>
void WriteResponse(IROMessage& aMessage, IROTransport* aTransport, const char* aResponseName,
                   const TTypeInfo& aType, const T& aResult) {
    // The order is fixed: initialise the response for this library, interface and response name,
    // write the single "Result" field, finalise, then unset the transport's attributes.
    aMessage.InitializeResponseMessage(aTransport, kROchatLibraryName, kROchatInterfaceName, aResponseName);
    aMessage.Write("Result", &aType, &aResult, {});
    aMessage.Finalize();
    aMessage.UnsetAttributes(aTransport);
}

// This is the table PublishedMethods returns to the base; its seven entries pair with the seven
// Invoke_ methods of the class.
const TROInvokeEntry kMethods[] = {
    RO_INVOKE_ENTRY(TROchat_Invoker, downloadFile),  RO_INVOKE_ENTRY(TROchat_Invoker, OnlyUploadFile),
    RO_INVOKE_ENTRY(TROchat_Invoker, getmessage),    RO_INVOKE_ENTRY(TROchat_Invoker, sendfile),
    RO_INVOKE_ENTRY(TROchat_Invoker, sendimage),     RO_INVOKE_ENTRY(TROchat_Invoker, getanswer),
    RO_INVOKE_ENTRY(TROchat_Invoker, online_notice),
};

} // namespace

TROchat_Invoker::TROchat_Invoker() {
    FAbstract = false;
}

std::span<const TROInvokeEntry> TROchat_Invoker::PublishedMethods() const {
    return kMethods;
}

void TROchat_Invoker::Invoke_downloadFile(const IInterfacePtr& anInstance, IROMessage& aMessage,
                                          IROTransport* aTransport, TROResponseOptions&) {
    // Roles are checked before any parameter is read or the service is touched.
    CheckRoles(*this, anInstance, GetRequiredRoles());
    const std::string fileName = ReadUTF8(aMessage, "fileName");
    // The returned stream stays owned here while WriteResponse writes it, and is freed when this
    // method returns.
    std::unique_ptr<TROBinaryMemoryStream> result = Service(anInstance).downloadFile(fileName);
    WriteResponse(aMessage, aTransport, "downloadFileResponse", TypeInfo_TROBinaryMemoryStream, result);
}

void TROchat_Invoker::Invoke_OnlyUploadFile(const IInterfacePtr& anInstance, IROMessage& aMessage,
                                            IROTransport* aTransport, TROResponseOptions&) {
    CheckRoles(*this, anInstance, GetRequiredRoles());
    const std::u16string aName = ReadWide(aMessage, "aName");
    auto aFile = ReadBinary(aMessage, "aFile");
    // The service only borrows aFile through get(); it must not keep the pointer, because the
    // stream is freed on the next line.
    const std::string result = Service(anInstance).OnlyUploadFile(aName, aFile.get());
    aFile.reset(); // see ReadBinary
    WriteResponse(aMessage, aTransport, "OnlyUploadFileResponse", TypeInfo_AnsiString, result);
}

void TROchat_Invoker::Invoke_getmessage(const IInterfacePtr& anInstance, IROMessage& aMessage,
                                        IROTransport* aTransport, TROResponseOptions&) {
    CheckRoles(*this, anInstance, GetRequiredRoles());
    const std::string msg = ReadUTF8(aMessage, "msg");
    const std::string cname = ReadUTF8(aMessage, "cname");
    const std::u16string cip = ReadWide(aMessage, "cip");
    const std::u16string cmid = ReadWide(aMessage, "cmid");
    // A wide result is written as WideString, matching the type the service returns.
    const std::u16string result = Service(anInstance).getmessage(msg, cname, cip, cmid);
    WriteResponse(aMessage, aTransport, "getmessageResponse", TypeInfo_WideString, result);
}

void TROchat_Invoker::Invoke_sendfile(const IInterfacePtr& anInstance, IROMessage& aMessage,
                                      IROTransport* aTransport, TROResponseOptions&) {
    CheckRoles(*this, anInstance, GetRequiredRoles());
    auto afile = ReadBinary(aMessage, "afile");
    const std::string filename = ReadUTF8(aMessage, "filename");
    const std::string cname = ReadUTF8(aMessage, "cname");
    const std::u16string cip = ReadWide(aMessage, "cip");
    const std::u16string cmid = ReadWide(aMessage, "cmid");
    // afile is lent only for the length of this call, in the same way as aFile in OnlyUploadFile.
    const std::string result = Service(anInstance).sendfile(afile.get(), filename, cname, cip, cmid);
    afile.reset(); // see ReadBinary
    WriteResponse(aMessage, aTransport, "sendfileResponse", TypeInfo_UTF8String, result);
}

void TROchat_Invoker::Invoke_sendimage(const IInterfacePtr& anInstance, IROMessage& aMessage,
                                       IROTransport* aTransport, TROResponseOptions&) {
    CheckRoles(*this, anInstance, GetRequiredRoles());
    const std::u16string Ipstr = ReadWide(aMessage, "Ipstr");
    auto img = ReadBinary(aMessage, "img");
    const std::string cname = ReadUTF8(aMessage, "cname");
    const std::u16string cip = ReadWide(aMessage, "cip");
    // cmid is Ansi here, unlike in the other methods, so it is read as a narrow string.
    const std::string cmid = ReadAnsi(aMessage, "cmid");
    const std::u16string result = Service(anInstance).sendimage(Ipstr, img.get(), cname, cip, cmid);
    img.reset(); // see ReadBinary
    WriteResponse(aMessage, aTransport, "sendimageResponse", TypeInfo_WideString, result);
}

void TROchat_Invoker::Invoke_getanswer(const IInterfacePtr& anInstance, IROMessage& aMessage,
                                       IROTransport* aTransport, TROResponseOptions&) {
    CheckRoles(*this, anInstance, GetRequiredRoles());
    const std::string cname = ReadUTF8(aMessage, "cname");
    const std::u16string cip = ReadWide(aMessage, "cip");
    const std::u16string cmid = ReadWide(aMessage, "cmid");
    const std::string result = Service(anInstance).getanswer(cname, cip, cmid);
    // The narrow result goes out as AnsiString, while sendfile writes its narrow result as
    // UTF8String.
    WriteResponse(aMessage, aTransport, "getanswerResponse", TypeInfo_AnsiString, result);
}

void TROchat_Invoker::Invoke_online_notice(const IInterfacePtr& anInstance, IROMessage& aMessage,
                                           IROTransport* aTransport, TROResponseOptions&) {
    CheckRoles(*this, anInstance, GetRequiredRoles());
    const std::string cname = ReadUTF8(aMessage, "cname");
    const std::u16string cip = ReadWide(aMessage, "cip");
    const std::u16string cmid = ReadWide(aMessage, "cmid");
    const std::string result = Service(anInstance).online_notice(cname, cip, cmid);
    WriteResponse(aMessage, aTransport, "online_noticeResponse", TypeInfo_AnsiString, result);
}
