// The server side of the chat service "ROchat": one TROchat per call, on the connection's thread.
// It never touches a window or a table: texts, answers and pictures go to the GUI thread as
// hand-over records; a received file is stored in "receivedfiles/" right here. No widgets.
#pragma once

#include "ChatHandOver.h"
#include "ChatRules.h"
#include "ConversationBound.h"
#include "ROtvchat_Intf.h"
#include "uROServer.h"

#include <QImage>
#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

// What the service objects of the run use: the program folder (ending in "/") and the hand-over
// target. Set before the server starts; read by every call.
struct TROchatContext {
    QString programFolder;
    IChatHandOver* handOver = nullptr;
    // What each conversation may still take; the run's windows count theirs into ConversationBound().
    TConversationBound* conversations = &ConversationBound();
};
void SetROchatContext(std::shared_ptr<const TROchatContext> aContext);
std::shared_ptr<const TROchatContext> ROchatContext();

// ---- Steps of the operations ---------------------------------------------------------------

// Stores afile as folder + ReceivedFileName(filename), through a temporary file and a rename.
// "" when stored, "error" when the name is refused, a symlink is in the way, the file is too
// large, it would leave less than the free-space margin (FreeSpace.h) or writing fails. A folder that cannot
// be made, or a nil afile, raises.
std::string StoreReceivedFile(const QString& folder, TROBinaryMemoryStream* afile,
                              const std::string& filename);

// The pixel memory all decodes of received pictures hold at once, charged before each decode.
class TPictureDecodeBudget {
  public:
    explicit TPictureDecodeBudget(int64_t limit) : limit_(limit) {}
    // Takes n bytes, or false when they would pass the limit.
    bool Take(int64_t n);
    void Give(int64_t n);
    int64_t Held() const { return held_; }

  private:
    const int64_t limit_;
    std::atomic<int64_t> held_{0};
};
// The run's budget, kMaxDecodingPictureBytes.
TPictureDecodeBudget& PictureDecodeBudget();

// The picture in the bytes (type recognised from the content), decoded to at most kMaxPictureCopySide
// a side, charged to budget at the size its header declares. Raises EROException with the decoder's
// error when the bytes are no picture, when the declared size passes the allocation limit, or when
// the budget has no room for it.
QImage DecodePicture(TROBinaryMemoryStream* img, std::string* format = nullptr,
                     TPictureDecodeBudget& budget = PictureDecodeBudget());

// ---- The service -------------------------------------------------------------------------

class TROchat : public TRORemotable, public IROchat, public IRODispatchNotifier {
  public:
    // aClientAddress: the address the call comes from, when known before the dispatch.
    explicit TROchat(std::shared_ptr<const TROchatContext> aContext,
                     std::optional<std::string> aClientAddress = std::nullopt);
    const char* className() const override { return "TROchat"; }

    // Notes the address the call comes from, before the operation runs.
    void GetDispatchInfo(IROTransport* aTransport, IROMessage& aMessage) override;

    std::unique_ptr<TROBinaryMemoryStream> downloadFile(const std::string& fileName) override;
    std::string OnlyUploadFile(const std::u16string& aName, TROBinaryMemoryStream* aFile) override;
    std::u16string getmessage(const std::string& msg, const std::string& cname, const std::u16string& cip,
                              const std::u16string& cmid) override;
    std::string sendfile(TROBinaryMemoryStream* afile, const std::string& filename, const std::string& cname,
                         const std::u16string& cip, const std::u16string& cmid) override;
    std::u16string sendimage(const std::u16string& Ipstr, TROBinaryMemoryStream* img,
                             const std::string& cname, const std::u16string& cip,
                             const std::string& cmid) override;
    std::string getanswer(const std::string& cname, const std::u16string& cip,
                          const std::u16string& cmid) override;
    std::string online_notice(const std::string& cname, const std::u16string& cip,
                              const std::u16string& cmid) override;

  private:
    void checkCaller(const std::string& cip) const;
    std::shared_ptr<const TROchatContext> context_;
    std::optional<std::string> clientAddress_;
};

// The creator handed to the class factory: a new TROchat on the run's context.
IInterfacePtr Create_ROchat();

// The class factory "ROchat" enters the server registry (after the proxy class; before any window),
// and the picture decoder gets its allocation limit.
void InitROchat_Impl();
void FinalizeROchat_Impl();
