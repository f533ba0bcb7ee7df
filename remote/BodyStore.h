// One policy for every request body the HTTP server holds, whatever its kind (a declared length,
// chunks, a gzip body inflated, or both): in memory up to the spill size, charged to its request
// (RequestMemory); past it in an unnamed file beside the received files, whose disk room it claims
// as its bytes are written, a bounded look-ahead at a time (BodyDiskRoom). Past the room the
// request is refused and the file is gone.
#pragma once

#include "FileMapping.h"
#include "Limits.h"
#include "RequestMemory.h"
#include "ZLib.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

// Bytes of a request body. Large bodies grow without copying (block memory of Classes.h), or go
// into a temporary file (moveToFile), whose mapping seal() makes the body's bytes.
class HttpBody {
  public:
    HttpBody() = default;
    HttpBody(std::string_view bytes) { assign(bytes); }
    HttpBody(const HttpBody& other) { assign(other); }
    HttpBody(HttpBody&& other) noexcept { swap(other); }
    HttpBody& operator=(const HttpBody& other) {
        if (this != &other)
            assign(other);
        return *this;
    }
    HttpBody& operator=(HttpBody&& other) noexcept {
        HttpBody gone(std::move(other));
        swap(gone);
        return *this;
    }
    HttpBody& operator=(std::string_view bytes) {
        assign(bytes);
        return *this;
    }
    ~HttpBody();

    const char* data() const { return data_; }
    char* data() { return data_; }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    size_t capacity() const { return capacity_; }
    void reserve(size_t capacity);
    // Room for count more bytes: the capacity at least doubles, but stays within bound when the
    // bound holds them.
    void makeRoom(size_t count, uint64_t bound = UINT64_MAX) { reserve(grownCapacity(count, bound)); }
    // The capacity makeRoom would give.
    size_t grownCapacity(size_t count, uint64_t bound = UINT64_MAX) const;
    void append(const void* bytes, size_t count);
    // Counts count more bytes, written by the caller into the reserved space after size().
    void grow(size_t count) { size_ = count > capacity_ - size_ ? capacity_ : size_ + count; }
    void assign(std::string_view bytes);
    // From now on the bytes go to file, those held so far first (raises EWriteError like append
    // does then); data() is null until seal().
    void moveToFile(std::unique_ptr<TTempFileBytes> file);
    bool inFile() const { return file_ != nullptr; }
    // In a file: count bytes waiting in a pipe appended (see TTempFileBytes::AppendFromPipe).
    void appendFromPipe(int pipe, size_t count);
    // A body in a file becomes its read-only mapping; nothing is appended afterwards.
    void seal();
    operator std::string_view() const { return {data_, size_}; }
    friend bool operator==(const HttpBody& a, std::string_view b) { return std::string_view(a) == b; }

  private:
    void swap(HttpBody& other) noexcept {
        std::swap(data_, other.data_);
        std::swap(size_, other.size_);
        std::swap(capacity_, other.capacity_);
        std::swap(file_, other.file_);
    }
    char* data_ = nullptr;
    size_t size_ = 0;
    size_t capacity_ = 0;
    std::unique_ptr<TTempFileBytes> file_;
};

// The disk room that a server's bodies under way claim, beside every other claim on their file
// system (TDiskClaims). A body claims whole blocks, as its bytes are about to be written; what it has
// written stays its source's until it ends. Claims are granted while the room holds them, a
// stranger's while strangers' bodies together stay within their part of the room bodies may use (the
// room now and what they have written, 1/strangersDivisor of it). When they do not:
// - a friend's body makes strangers' bodies give way, of the stranger holding the most first, and
//   waits for their room (strangers' claims wait behind it); friends' bodies never give way, so
//   that among friends the first claim holds;
// - a stranger holding less than its share (1/kDiskShareDivisor of the room) makes the bodies of
//   strangers holding more than their share, or than an even split of strangers' part among the
//   strangers holding room, and more than it would hold, give way, largest first, and waits for their
//   room; a stranger past its share is refused.
struct BodyDiskBounds {
    // The claims of the bodies' file system (null: claims of its own).
    std::shared_ptr<TDiskClaims> claims;
    // The files it can still make beyond its margin of them (null: as many as asked).
    std::function<int64_t()> files;
    // Strangers' part of the room: 1/strangersDivisor (1: all of it).
    uint64_t strangersDivisor = 1;
};

class BodyDiskRoom {
  public:
    using Bounds = BodyDiskBounds;
    // room: what the folder's file system can still take beyond its margin (FolderRoom).
    explicit BodyDiskRoom(std::function<int64_t()> room, Bounds bounds = {});
    BodyDiskRoom(const BodyDiskRoom&) = delete;
    BodyDiskRoom& operator=(const BodyDiskRoom&) = delete;

    // One body's file: what it holds until it goes.
    class Share {
      public:
        // giveWay ends the body's reading from outside (shuts its connection down), told whether it
        // gives way to a friend's; a share without one never gives way.
        Share(BodyDiskRoom& room, uint32_t source, std::function<void(bool toFriend)> giveWay,
              bool fromFriend = false);
        ~Share();
        Share(const Share&) = delete;
        Share& operator=(const Share&) = delete;

        // Room for the file to grow from written to written + count bytes, claimed up to written +
        // ahead when it must be claimed at all. Raises ERequestRoom when refused or made to give way.
        void Claim(uint64_t written, uint64_t count, uint64_t ahead);
        // The file itself, before it is made: ERequestRoom when no file can be made beyond the
        // margin of files.
        void ClaimFile();
        // The file holds written bytes now: what is on the disk is no claim any more.
        void Wrote(uint64_t written);
        // The body is complete: it can no longer give way, and the room it claimed ahead goes back.
        void Settle();

      private:
        friend class BodyDiskRoom;
        void add(int64_t bytes); // to what its source and strangers hold
        BodyDiskRoom& room_;
        const uint32_t source_;
        std::function<void(bool toFriend)> giveWay_;
        const bool fromFriend_;
        uint64_t held_ = 0;   // claimed, whole blocks: on the disk and ahead
        uint64_t onDisk_ = 0; // the blocks of the bytes written
        bool fileClaimed_ = false;
        bool gaveWay_ = false;
        bool settled_ = false;
    };

    // Bytes the bodies of a source hold, and of all strangers (tests).
    uint64_t HeldBy(uint32_t source) const;
    uint64_t HeldByStrangers() const;
    TDiskClaims& Claims() { return *claims_; }

  private:
    // Under the lock: makes strangers' bodies give way for need bytes (to a friend's, or a
    // stranger's), beside those asked before that have not gone yet: those of sources other than
    // claimant holding more than past, largest first; false when there are none.
    bool makeWay(uint32_t claimant, bool forFriend, uint64_t need, uint64_t past);

    std::function<int64_t()> room_;
    std::shared_ptr<TDiskClaims> claims_;
    std::function<int64_t()> files_;
    const uint64_t strangersDivisor_;
    mutable std::mutex m_;
    std::condition_variable released_;
    std::list<Share*> shares_;
    std::map<uint32_t, uint64_t> heldBy_;          // per source, none at 0
    std::map<uint32_t, uint64_t> heldByStrangers_; // the same, of strangers' bodies
    uint64_t strangersHeld_ = 0;
    uint64_t onDisk_ = 0;    // of all bodies
    int friendsWaiting_ = 0; // friends' claims waiting for strangers' room
};

// Room claimed for bytes that the request served on this thread writes beside its bodies (a
// received file written from memory), under the rule of its bodies: a friend's, or a stranger's
// within strangers' part and its source's share, and the bodies that give way to it.
class TRequestDiskClaim {
  public:
    // Whether a request whose bodies claim disk room is served on this thread.
    static bool Applies();
    explicit TRequestDiskClaim(uint64_t bytes);
    bool Granted() const { return granted_; }

  private:
    std::unique_ptr<BodyDiskRoom::Share> share_;
    bool granted_ = false;
};

// One body being received (or inflated) for a request, under that request's policy.
class TBodyStore {
  public:
    explicit TBodyStore(RequestMemory& request) : request_(request) {}
    TBodyStore(const TBodyStore&) = delete;
    TBodyStore& operator=(const TBodyStore&) = delete;

    RequestMemory& Request() { return request_; }
    uint64_t Size() const { return body_.size(); }
    bool InFile() const { return body_.inFile(); }
    // Whether a body of length bytes goes into a file from its start.
    bool Spills(uint64_t length) const;
    // From now on in a file, whose room is claimed first (declared, here and below: the bytes still
    // to come, UINT64_MAX when not known). head, given before any byte is held, is no part of the
    // file (TTempFileBytes).
    void ToFile(uint64_t declared, std::string_view head = {});
    // In memory: room for up to want more bytes, its growth charged to the request; the body's
    // capacity grows at most to bound. Raises ERequestMemory when refused.
    std::pair<char*, size_t> MemoryRoom(size_t want, uint64_t bound);
    void Commit(size_t count) { body_.grow(count); }
    // Appends bytes: in memory (moved into a file past the spill size) or in the file. Raises
    // ERequestMemory (or ERequestRoom) when refused.
    void Append(const void* bytes, size_t count, uint64_t declared = UINT64_MAX);
    // For a file (made later, or now): room for count more bytes; then those bytes from a pipe.
    void ClaimAhead(uint64_t count, uint64_t declared);
    void AppendFromPipe(int pipe, size_t count);
    // The body whole (mapped when in a file); its room claimed ahead goes back.
    HttpBody Finish();
    // The body and its file gone at once, its room back.
    void Discard();

  private:
    void ensureShare();
    template <class Write> void written(size_t count, Write write);
    void wrote();

    RequestMemory& request_;
    // Before the body: the file goes first, then the room it held.
    std::unique_ptr<BodyDiskRoom::Share> share_;
    HttpBody body_;
    uint64_t inFile_ = 0; // bytes in the file (the head left out)
};

// A body inflated (gzip, or the zlib form of a compressed message), up to maxSize bytes, into a body
// store of the request served on this thread: in memory charged to it, past its spill size in a file
// whose room it claims; read in place, and lending its bytes to the values read from it. Outside a
// request, into memory. Refused, it raises ERequestMemory and the request is refused; corrupt data
// raise EZDecompressionError.
std::unique_ptr<TStream> InflateRequestBody(std::string_view packed, TZFormat format, uint64_t maxSize);
