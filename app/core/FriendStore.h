// The friend table (kbmuser) and the conversation table (vt_chatlist) with their rules: the schema,
// the friend file's load and save, online, offline and unread, the row limits and the cursor kept on
// the user's row. No widget: the main window owns one and shows its tables.
#pragma once

#include "FriendAddresses.h"
#include "ShownPeers.h"

#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>

class TMemoryTable;

class TFriendStore {
  public:
    // The friend table's columns: IPstr, cname, count, status, mid.
    static void DefineFriendFields(TMemoryTable& t);
    // The conversation table's columns: IPstr, cname, status (text), mid.
    static void DefineChatListFields(TMemoryTable& t);

    // The friend table closed (opened by the first activation or load), the conversation table open.
    TFriendStore();
    ~TFriendStore();
    TFriendStore(const TFriendStore&) = delete;
    TFriendStore& operator=(const TFriendStore&) = delete;

    TMemoryTable& Friends() { return *kbmuser_; }
    TMemoryTable& Conversations() { return *vt_chatlist_; }
    // The addresses of the friends, kept up to date with every change of the friend table, for the
    // threads that keep the budgets peers share: the rows whose address answered in this run (a row
    // loaded from the file counts once its address has answered again), until a call made to that
    // address fails.
    const std::shared_ptr<TFriendAddresses>& FriendAddresses() const { return friendAddresses_; }
    // Which machine id is shown at which address (friend rows, and open conversations without one),
    // kept up to date likewise, for the chat service's threads.
    const std::shared_ptr<TShownPeers>& ShownPeers() const { return shown_; }
    // Whether what the caller at ip sends naming mid is shown: the row of mid is at ip, or without a
    // row, its open conversation is.
    bool Shows(const std::string& mid, const std::string& ip) const { return shown_->Shows(mid, ip); }
    // The rows at ip count as friends from now on (ip answered), or no longer (a call made to ip
    // failed).
    void AddressAnswered(const std::string& ip);
    void AddressFailed(const std::string& ip);
    // Whether ip is a friend's address (FriendAddresses).
    bool IsFriendAddress(const std::string& ip) const { return friendAddresses_->Has(ip); }
    // Whether a row is at ip, or was there before it moved in this run.
    bool IsRowAddress(const std::string& ip);
    // The address the row of mid had before it moved in this run (the one the friend list file
    // keeps for it); none when it has not moved.
    std::optional<std::string> HomeOf(const std::string& mid) const;

    // Takes the friends of the file at path, every one offline, their nicknames as they are shown
    // (ShownNickname). A file of another schema, or one that
    // cannot be read (a FIFO or a device in its place too), leaves the table empty, is logged with
    // why, and is kept aside by Save (path.bak, else path.bak.1 ...). No file: nothing.
    void Load(const QString& path);
    // Whether a file existed at Load but was not taken.
    bool LoadFailed() const { return loadFailed_; }
    // Writes the friend table to path (raises on failure); a row that moved in this run is written
    // at the address it had before.
    void Save(const QString& path);

    // The friend of mid, whose address ip answered, online at ip under nickname (as it is shown,
    // ShownNickname; a whole nickname stays when nickname is its ASCII form, DegradedNickname), its
    // conversation row too; true when a conversation row exists. The rows at ip count as friends
    // from now on. Nothing happens for ownIp, an address that is not dotted, a bad machine id or a
    // row past the limits.
    bool SetOnline(const std::string& ip, const std::string& nickname, const std::string& mid,
                   const std::string& ownIp);
    // Only a row of mid whose address is ip goes offline, in both tables.
    void SetOffline(const std::string& mid, const std::string& ip);
    // Every friend offline; with conversations, every conversation row too.
    void SetAllOffline(bool conversations = true);
    // Whether the friend row of mid says online; at ip.
    bool IsOnline(const std::string& mid);
    bool IsOnlineAt(const std::string& mid, const std::string& ip);
    // The nickname of the friend row of mid, none without one.
    std::optional<std::string> NicknameOf(const std::string& mid);
    // The friend row of mid: one more unread message; none (0) once the user has seen them.
    void RaiseUnread(const std::string& mid);
    void ClearUnread(const std::string& mid);
    // The current friend with its unread count cleared; none for an empty table.
    std::optional<std::string> OpenCurrent();
    // The current friend row deleted; nothing for an empty table.
    void DeleteCurrent();
    // Every friend row gone.
    void Clear();
    // Whether (ip, mid) may be listed (FriendRowFits over every row); the cursor stays.
    bool RowFits(const std::string& ip, const std::string& mid);
    // The addresses of all friend rows; the cursor stays.
    std::unordered_set<std::string> Addresses();
    // The address of the friend row of mid, none without one.
    std::optional<std::string> AddressOf(const std::string& mid);
    // The friend row of mid made current; false when there is none. None: the current row stays.
    bool Choose(const std::optional<std::string>& mid);

    void AddConversation(const std::string& mid, const std::string& ip, const std::string& nickname);
    void DeleteConversation(const std::string& mid);

    // Background work moves the friend table's cursor; this puts it back on the row that was current,
    // the user's, so the grid's selection survives it. The grid is told once, at the end.
    class KeepCursor {
      public:
        explicit KeepCursor(TFriendStore& store);
        ~KeepCursor();
        KeepCursor(const KeepCursor&) = delete;
        KeepCursor& operator=(const KeepCursor&) = delete;

      private:
        TMemoryTable& table_;
        std::optional<std::string> mid_;
    };

    // The further backup names tried past path.bak (path.bak.1 ... path.bak.N).
    static constexpr int kMaxBackups = 100;

  private:
    void setAside(const QString& path);
    // The friends' addresses and what is shown where, told to friendAddresses_ and shown_ (once at
    // the end of a batch).
    void publish();
    // Publishes once, at its end, what the changes within it made.
    class Batch {
      public:
        explicit Batch(TFriendStore& store) : store_(store) { ++store_.batch_; }
        ~Batch() {
            if (--store_.batch_ == 0 && std::exchange(store_.dirty_, false))
                store_.publish();
        }
        Batch(const Batch&) = delete;
        Batch& operator=(const Batch&) = delete;

      private:
        TFriendStore& store_;
    };
    // A field of the friend row of mid, read without moving the cursor; none without a row.
    std::optional<std::string> fieldOf(const std::string& mid, const char* field);

    std::unique_ptr<TMemoryTable> kbmuser_;
    std::unique_ptr<TMemoryTable> vt_chatlist_;
    bool loadFailed_ = false;
    std::shared_ptr<TFriendAddresses> friendAddresses_ = std::make_shared<TFriendAddresses>();
    std::shared_ptr<TShownPeers> shown_ = std::make_shared<TShownPeers>();
    // Addresses of rows that answered in this run (some may have no row any longer).
    struct TextHash {
        using is_transparent = void;
        size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
    };
    std::unordered_set<std::string, TextHash, std::equal_to<>> answered_;
    std::map<std::string, std::string> home_; // mid -> the address its row had before it moved
    int batch_ = 0;
    bool dirty_ = false;
};
