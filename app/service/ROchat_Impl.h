// The server side of the chat service "ROchat": one TROchat per call, on the connection's thread.
// It never touches a window or a table: texts, answers and pictures go to the GUI thread as
// hand-over records; a received file is stored in "receivedfiles/" right here. No widgets.
#pragma once

#include "ChatHandOver.h"
#include "ChatRules.h"
#include "ConversationBound.h"
#include "FriendAddresses.h"
#include "Limits.h"
#include "ROtvchat_Intf.h"
#include "ShownPeers.h"
#include "uROBinMessage.h"
#include "uROServer.h"

#include <QImage>
#include <QString>

#include <atomic>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

// The pixel memory all decodes of received pictures hold at once, charged before each decode, the
// part of it one source address's decodes may hold (by default all of it), and the part that
// strangers' decodes (of addresses that are no friend's) may hold together. A friend's decode that
// finds the budget short waits, within kGiveWayMs, for strangers' decodes to end, and strangers' wait
// behind it; among friends the first decodes hold.
class TPictureDecodeBudget {
  public:
    // The share of the budget that the run gives one source address: a quarter.
    static constexpr int kSourceShares = 4;

    // friends: who is a friend (null: nobody, and strangers' part is the whole budget).
    explicit TPictureDecodeBudget(int64_t limit, int64_t perSource = INT64_MAX,
                                  std::shared_ptr<const TFriendAddresses> friends = nullptr,
                                  int64_t strangers = INT64_MAX);
    // Takes n bytes for a decode of a picture from source (empty: no source's share, a stranger's),
    // or false when they would pass a limit.
    bool Take(const std::string& source, int64_t n);
    bool Take(int64_t n) { return Take({}, n); }
    void Give(const std::string& source, int64_t n);
    void Give(int64_t n) { Give({}, n); }
    int64_t Held() const;
    int64_t HeldBy(const std::string& source) const;
    int64_t HeldByStrangers() const;
    // Friends' decodes waiting for strangers' to end.
    int FriendsWaiting() const;

  private:
    struct Holding {
        int64_t bytes = 0;
        bool fromFriend = false;
    };
    const int64_t limit_, perSource_, strangers_;
    const std::shared_ptr<const TFriendAddresses> friends_;
    mutable std::mutex mutex_;
    std::condition_variable given_;
    int64_t held_ = 0, strangersHeld_ = 0;
    int friendsWaiting_ = 0;
    std::map<std::string, Holding> bySource_;
};

// What strangers' calls (of addresses that are no friend's) store in receivedfiles/ during a run,
// together: at most bytes, in at most files; and the names those files took, so that a friend's file
// of one of them takes it and the stranger's moves on (what the friend's text names is his).
class TStrangersFiles {
  public:
    explicit TStrangersFiles(int64_t bytes = kMaxStrangersReceivedBytes,
                             int64_t files = kMaxStrangersReceivedFiles);
    // One file of bytes more, or false when it would pass either limit.
    bool Take(int64_t bytes);
    void Give(int64_t bytes);
    int64_t Bytes() const;
    int64_t Files() const;
    // Which file stands at a name: device, inode and status change time (a new file of a reused
    // inode differs in the last).
    using FileId = std::tuple<uint64_t, uint64_t, int64_t>;
    // A stranger's file took name in the folder, as the file given.
    void Named(const std::string& name, const FileId& file);
    // Whether the file at name is a stranger's of this run.
    bool Holds(const std::string& name, const FileId& file) const;
    // A name is no stranger's file's now.
    void Forget(const std::string& name);

  private:
    const int64_t bytes_, files_;
    mutable std::mutex mutex_;
    int64_t heldBytes_ = 0, heldFiles_ = 0;
    std::map<std::string, FileId> names_; // at most files_ of them
};

// What the service objects of a run use: the program folder (ending in "/"), the hand-over target,
// what each conversation may still take, the budget of picture decodes, the friends' addresses and
// which machine id is shown at which address (none: a service without windows hands over all),
// and what strangers may still store.
struct TROchatContext {
    QString programFolder;
    IChatHandOver* handOver = nullptr;
    std::shared_ptr<TConversationBound> conversations =
        std::make_shared<TConversationBound>(kMaxConversationBytes, kMaxAllConversationsBytes);
    std::shared_ptr<TPictureDecodeBudget> pictures = std::make_shared<TPictureDecodeBudget>(
        kMaxDecodingPictureBytes, kMaxDecodingPictureBytes / TPictureDecodeBudget::kSourceShares);
    std::shared_ptr<const TFriendAddresses> friends = std::make_shared<TFriendAddresses>();
    std::shared_ptr<const TShownPeers> shown;
    std::shared_ptr<TStrangersFiles> strangersFiles = std::make_shared<TStrangersFiles>();
};

// The binary message of a run's server. Every clone the server makes for a call carries the run's
// context, and the service object that serves the call takes it from there: no run state is
// process-wide, and two runs in one process keep apart.
class TChatMessage : public TROBinMessage {
  public:
    explicit TChatMessage(std::shared_ptr<const TROchatContext> aContext) : context_(std::move(aContext)) {}
    const std::shared_ptr<const TROchatContext>& Context() const { return context_; }

  protected:
    std::unique_ptr<TROMessage> NewInstance() const override {
        return std::make_unique<TChatMessage>(context_);
    }

  private:
    std::shared_ptr<const TROchatContext> context_;
};

// ---- Steps of the operations ---------------------------------------------------------------

// Stores afile in folder (the program folder's "receivedfiles/", opened without following a link:
// OpenFolderBelow) under ReceivedFileName(filename), or the first free name of it ("report_1.txt")
// when something is there: it never replaces anything. Written to a temporary file, which takes the
// name once complete. "" when stored, "error" when the name is refused, the file is too large, it
// would leave less than the free-space margin or fewer files than its margin (FreeSpace.h), it would
// pass strangers' total (strangers: the run's, for a stranger's call; null for a friend's) or
// writing fails. A folder that cannot be made or opened (a link), or a nil afile, raises. For a
// friend's call, yielding is the run's strangers' files: one of them at the name moves to its first
// free name, and the friend's file takes the name.
std::string StoreReceivedFile(const QString& folder, TROBinaryMemoryStream* afile,
                              const std::string& filename, TStrangersFiles* strangers = nullptr,
                              TStrangersFiles* yielding = nullptr);

// The picture in the bytes (type recognised from the content), decoded to at most kMaxPictureCopySide
// a side, charged to budget (for source, the caller's address) at the size its header declares.
// Raises EROException with the decoder's error when the bytes are no picture, when the declared size
// passes the allocation limit, or when the budget or source's share of it has no room for it.
QImage DecodePicture(TROBinaryMemoryStream* img, std::string* format, TPictureDecodeBudget& budget,
                     const std::string& source = {});

// ---- The service -------------------------------------------------------------------------

class TROchat : public TRORemotable, public IROchat, public IRODispatchNotifier {
  public:
    // aContext: the run's, when known before the dispatch (else taken from the call's message);
    // aClientAddress: the address the call comes from, when known before the dispatch.
    explicit TROchat(std::shared_ptr<const TROchatContext> aContext = nullptr,
                     std::optional<std::string> aClientAddress = std::nullopt);
    const char* className() const override { return "TROchat"; }

    // Notes the run the call is for and the address it comes from, before the operation runs.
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
    // A text or picture that would not be shown gets the exception reply, never the OK result.
    void checkShown(const std::string& mid, const std::string& ip) const;
    // The run's context; raises when the call came through no run's server.
    const TROchatContext& context() const;
    std::shared_ptr<const TROchatContext> context_;
    std::optional<std::string> clientAddress_;
};

// The creator handed to the class factory: a new TROchat, which learns its run from the call.
IInterfacePtr Create_ROchat();

// The class factory "ROchat" enters the server registry (after the proxy class; before any window),
// and the picture decoder gets its allocation limit.
void InitROchat_Impl();
void FinalizeROchat_Impl();
