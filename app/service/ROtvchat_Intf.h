// The chat service contract "ROchat": the interface IROchat with its seven operations, and the
// proxy that carries a call of it over the remote call layer. No widgets.
#pragma once

#include "Guid.h"
#include "Limits.h"
#include "uROBinaryMemoryStream.h"
#include "uROClientIntf.h"

#include <cstdint>
#include <memory>
#include <string>

// {CEF98DEA-11E2-4A73-B6F5-8C767B2D01D0}
inline constexpr TGUID IID_IROchat{
    0xCEF98DEA, 0x11E2, 0x4A73, {0xB6, 0xF5, 0x8C, 0x76, 0x7B, 0x2D, 0x01, 0xD0}};

// The service and library names a call carries.
inline constexpr const char* kROchatInterfaceName = "ROchat";
inline constexpr const char* kROchatLibraryName = "ROtvchat";

// UTF8String and AnsiString are std::string, WideString std::u16string. A binary argument is the
// caller's and may be null (nil); a binary result belongs to the caller.
class IROchat {
  public:
    virtual ~IROchat() = default;
    virtual std::unique_ptr<TROBinaryMemoryStream> downloadFile(const std::string& fileName) = 0;
    virtual std::string OnlyUploadFile(const std::u16string& aName, TROBinaryMemoryStream* aFile) = 0;
    virtual std::u16string getmessage(const std::string& msg, const std::string& cname,
                                      const std::u16string& cip, const std::u16string& cmid) = 0;
    virtual std::string sendfile(TROBinaryMemoryStream* afile, const std::string& filename,
                                 const std::string& cname, const std::u16string& cip,
                                 const std::u16string& cmid) = 0;
    // cmid travels as an AnsiString here, unlike the other operations.
    virtual std::u16string sendimage(const std::u16string& Ipstr, TROBinaryMemoryStream* img,
                                     const std::string& cname, const std::u16string& cip,
                                     const std::string& cmid) = 0;
    virtual std::string getanswer(const std::string& cname, const std::u16string& cip,
                                  const std::u16string& cmid) = 0;
    virtual std::string online_notice(const std::string& cname, const std::u16string& cip,
                                      const std::u16string& cmid) = 0;
};

// Makes proxies of IROchat.
class CoROchat {
  public:
    CoROchat() = delete;
    // A proxy on the message and channel, which must outlive it; the caller holds the only reference.
    static std::unique_ptr<IROchat> Create(IROMessage& aMessage, IROTransportChannel& aChannel);
};

// The proxy class of IROchat enters the client registry (at start-up, before the class factory).
void InitROtvchat_Intf();
void FinalizeROtvchat_Intf();
