/*
 * Client side of the ROchat contract: a proxy in an anonymous namespace implements IROchat over
 * the remote call layer. Each operation writes its arguments into the message by parameter name
 * and wire type, in the operation's parameter order, then makes one call through TROProxy::Call
 * and reads the value named "Result" back. CoROchat::Create makes such proxies on a given message
 * and channel. InitROtvchat_Intf registers the proxy class under IID_IROchat, and
 * FinalizeROtvchat_Intf removes it.
 */
#include "ROtvchat_Intf.h"

#include "TypInfo.h"
#include "uROProxy.h"
#include "uROSerializer.h"

namespace {

class TROchat_Proxy : public TROProxy, public IROchat {
  public:
    static constexpr const char* ClassName = "TROchat_Proxy";
    using TROProxy::TROProxy;
    const char* className() const override { return ClassName; }

    // Sends only the file name; the stream read back from "Result" is handed to the caller as a
    // unique_ptr.
    std::unique_ptr<TROBinaryMemoryStream> downloadFile(const std::string& fileName) override {
        return call<std::unique_ptr<TROBinaryMemoryStream>>(
            "downloadFile", TypeInfo_TROBinaryMemoryStream,
            [&](IROMessage& m) { utf8(m, "fileName", fileName); });
    }
    std::string OnlyUploadFile(const std::u16string& aName, TROBinaryMemoryStream* aFile) override {
        // Its result travels as AnsiString, while sendfile's travels as UTF8String, though both
        // arrive as std::string.
        return call<std::string>("OnlyUploadFile", TypeInfo_AnsiString, [&](IROMessage& m) {
            wide(m, "aName", aName);
            binary(m, "aFile", aFile);
        });
    }
    std::u16string getmessage(const std::string& msg, const std::string& cname, const std::u16string& cip,
                              const std::u16string& cmid) override {
        return call<std::u16string>("getmessage", TypeInfo_WideString, [&](IROMessage& m) {
            utf8(m, "msg", msg);
            utf8(m, "cname", cname);
            wide(m, "cip", cip);
            wide(m, "cmid", cmid);
        });
    }
    std::string sendfile(TROBinaryMemoryStream* afile, const std::string& filename, const std::string& cname,
                         const std::u16string& cip, const std::u16string& cmid) override {
        // The binary comes first here, before the name and the caller's identity, matching the
        // interface's parameter order.
        return call<std::string>("sendfile", TypeInfo_UTF8String, [&](IROMessage& m) {
            binary(m, "afile", afile);
            utf8(m, "filename", filename);
            utf8(m, "cname", cname);
            wide(m, "cip", cip);
            wide(m, "cmid", cmid);
        });
    }
    std::u16string sendimage(const std::u16string& Ipstr, TROBinaryMemoryStream* img,
                             const std::string& cname, const std::u16string& cip,
                             const std::string& cmid) override {
        return call<std::u16string>("sendimage", TypeInfo_WideString, [&](IROMessage& m) {
            wide(m, "Ipstr", Ipstr);
            binary(m, "img", img);
            utf8(m, "cname", cname);
            wide(m, "cip", cip);
            // cmid is a std::string in this operation, so it is written as AnsiString directly
            // rather than through wide().
            m.Write("cmid", &TypeInfo_AnsiString, &cmid, {});
        });
    }
    std::string getanswer(const std::string& cname, const std::u16string& cip,
                          const std::u16string& cmid) override {
        // getanswer and online_notice carry the same three identifying arguments, so both go
        // through who().
        return call<std::string>("getanswer", TypeInfo_AnsiString,
                                 [&](IROMessage& m) { who(m, cname, cip, cmid); });
    }
    std::string online_notice(const std::string& cname, const std::u16string& cip,
                              const std::u16string& cmid) override {
        return call<std::string>("online_notice", TypeInfo_AnsiString,
                                 [&](IROMessage& m) { who(m, cname, cip, cmid); });
    }

  private:
    // Write takes the value's address and the type info that decides its encoding on the wire.
    static void utf8(IROMessage& m, const char* aName, const std::string& v) {
        m.Write(aName, &TypeInfo_UTF8String, &v, {});
    }
    static void wide(IROMessage& m, const char* aName, const std::u16string& v) {
        m.Write(aName, &TypeInfo_WideString, &v, {});
    }
    // The caller's stream is written as it is and stays the caller's.
    static void binary(IROMessage& m, const char* aName, TROBinaryMemoryStream* v) {
        // The address of the pointer goes with the Ref type, so a null stream is written as nil.
        m.Write(aName, &TypeInfo_TROBinaryMemoryStreamRef, &v, {});
    }
    static void who(IROMessage& m, const std::string& cname, const std::u16string& cip,
                    const std::u16string& cmid) {
        utf8(m, "cname", cname);
        wide(m, "cip", cip);
        wide(m, "cmid", cmid);
    }

    // One complete call; the message lets go of its body in every case (TROProxy::Call).
    template <class R, class Params>
    R call(const char* anOperation, const TTypeInfo& aResultType, Params&& aParams) {
        // Value-initialized: an empty string or a null stream until the result reader fills it.
        R result{};
        // Names the library and the operation, and supplies the writer of the arguments and the
        // reader of the typed result.
        Call(kROchatLibraryName, anOperation, aParams,
             [&](IROMessage& m) { m.Read("Result", &aResultType, &result, {}); });
        return result;
    }

  protected:
    // The interface name the proxy reports, "ROchat", is the service name the server side
    // registers.
    std::string DoGetInterfaceName() override { return kROchatInterfaceName; }
};

} // namespace

std::unique_ptr<IROchat> CoROchat::Create(IROMessage& aMessage, IROTransportChannel& aChannel) {
    // The proxy keeps references to the message and the channel, so both must outlive it.
    return std::make_unique<TROchat_Proxy>(aMessage, aChannel);
}

void InitROtvchat_Intf() {
    // Registers the proxy class in the client registry under the interface's GUID.
    RegisterProxyClass(IID_IROchat, ProxyClass<TROchat_Proxy>());
}

void FinalizeROtvchat_Intf() {
    UnregisterProxyClass(IID_IROchat);
}
