/*
 * Holds request bodies in memory, growing by doubling and charging each growth to the request,
 * until they pass the spill size; then moves them into a temporary file and claims disk room in
 * whole blocks ahead of each write. HttpBody owns the bytes (block memory, or a file mapped at
 * seal), TBodyStore drives one body for one request through a BodyDiskRoom::Share, and all shares
 * meet in BodyDiskRoom. Under one mutex the room tracks what each source and all strangers hold,
 * and makes some shares give way when a claim does not fit. Waiting claims sleep on a condition
 * variable that departing, settling and finished shares signal.
 */
#include "BodyStore.h"

#include "Classes.h"
#include "ScopeExit.h"
#include "uROBinaryMemoryStream.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

namespace {

// Files take their room in blocks: claims are whole blocks, so the margin holds to the byte.
constexpr uint64_t kDiskBlock = 4096;

// The first memory of a body, which then doubles as bytes come.
constexpr uint64_t kFirstBodyPiece = 64 * 1024;

// Rounds up to whole blocks: 0 stays 0, 1 gives 4096, 4096 stays 4096, 4097 gives 8192.
uint64_t blocksFor(uint64_t bytes) {
    return (bytes + kDiskBlock - 1) / kDiskBlock * kDiskBlock;
}

} // namespace

// ---- HttpBody

HttpBody::~HttpBody() {
    if (!file_) // else the file's mapping, which goes with it
        ResizeBlock(reinterpret_cast<uint8_t*>(data_), capacity_, 0);
}

// Never shrinks, and does nothing once in a file, since the file then takes the bytes; ResizeBlock
// gets old and new capacity and returns the block's address, which replaces data_.
void HttpBody::reserve(size_t capacity) {
    if (capacity <= capacity_ || file_)
        return;
    data_ = reinterpret_cast<char*>(ResizeBlock(reinterpret_cast<uint8_t*>(data_), capacity_, capacity));
    capacity_ = capacity;
}

// Keeps the capacity when count fits, else at least doubles it, clamped to bound only while the
// bound still holds the need. Example: size 100, capacity 128, count 50: need 150, want max(150,
// 256) = 256; bound 200 gives 200, bound 140 (below need) leaves 256.
size_t HttpBody::grownCapacity(size_t count, uint64_t bound) const {
    const size_t need = size_ + count;
    if (need <= capacity_)
        return capacity_;
    size_t want = std::max(need, capacity_ * 2);
    if (bound >= need && want > bound)
        want = size_t(bound);
    return want;
}

// In a file the bytes go straight to it and size_ counts them on top of the head already counted
// by moveToFile.
void HttpBody::append(const void* bytes, size_t count) {
    if (count == 0)
        return;
    if (file_) {
        file_->Append(bytes, count);
        size_ += count;
        return;
    }
    makeRoom(count);
    std::memcpy(data_ + size_, bytes, count);
    size_ += count;
}

void HttpBody::assign(std::string_view bytes) {
    // Builds the copy aside and swaps, so a failed reserve or append leaves this body unchanged;
    // the old bytes go with fresh's destructor.
    HttpBody fresh;
    fresh.reserve(bytes.size());
    fresh.append(bytes.data(), bytes.size());
    swap(fresh);
}

void HttpBody::moveToFile(std::unique_ptr<TTempFileBytes> file) {
    // Held bytes are copied first; if that raises, the body keeps its memory and the file, still
    // owned by the argument, goes with it.
    if (size_ > 0)
        file->Append(data_, size_);
    ResizeBlock(reinterpret_cast<uint8_t*>(data_), capacity_, 0);
    data_ = nullptr;
    capacity_ = 0;
    size_ = size_t(file->Size()); // with the file's head
    file_ = std::move(file);
}

void HttpBody::appendFromPipe(int pipe, size_t count) {
    // Pipe bytes can only go to a file; on a memory body this raises EWriteError.
    if (!file_)
        throw EWriteError();
    file_->AppendFromPipe(pipe, count);
    size_ += count;
}

void HttpBody::seal() {
    // A memory body keeps data_ as it is; the mapping's bytes are const and only cast so data()
    // can return them.
    if (file_)
        data_ = reinterpret_cast<char*>(const_cast<uint8_t*>(file_->Map()));
}

// ---- BodyDiskRoom

BodyDiskRoom::BodyDiskRoom(std::function<int64_t()> room, Bounds bounds)
    : room_(std::move(room)),
      claims_(bounds.claims ? std::move(bounds.claims) : std::make_shared<TDiskClaims>()),
      files_(std::move(bounds.files)), strangersDivisor_(std::max<uint64_t>(1, bounds.strangersDivisor)) {}

// Sources at zero are erased from heldBy_ (see add), so a missing source reads as 0.
uint64_t BodyDiskRoom::HeldBy(uint32_t source) const {
    std::lock_guard lock(m_);
    auto it = heldBy_.find(source);
    return it == heldBy_.end() ? 0 : it->second;
}

uint64_t BodyDiskRoom::HeldByStrangers() const {
    std::lock_guard lock(m_);
    return strangersHeld_;
}

// Friends' shares and the claimant's own are never asked. Shares asked before count their held
// bytes as freed, since they are on their way out; candidates must be unsettled, have a giveWay
// callback, hold bytes, and belong to a source holding more than past.
bool BodyDiskRoom::makeWay(uint32_t claimant, bool forFriend, uint64_t need, uint64_t past) {
    std::vector<Share*> giving;
    uint64_t freed = 0; // by those asked before
    for (Share* s : shares_) {
        if (s->fromFriend_ || s->source_ == claimant)
            continue;
        if (s->gaveWay_)
            freed += s->held_;
        else if (!s->settled_ && s->giveWay_ && s->held_ > 0 && heldByStrangers_[s->source_] > past)
            giving.push_back(s);
    }
    // Largest holding source first, ties by larger share: with source A holding 900 in shares of
    // 500 and 400 and source B holding 600, the order is A's 500, A's 400, then B's 600.
    std::sort(giving.begin(), giving.end(), [&](const Share* a, const Share* b) {
        const uint64_t ha = heldByStrangers_[a->source_], hb = heldByStrangers_[b->source_];
        return ha != hb ? ha > hb : a->held_ > b->held_;
    });
    for (Share* s : giving) {
        // Stops as soon as freed covers need: for need 700, asking A's 500 then A's 400 reaches
        // 900, so B is spared.
        if (freed >= need)
            break;
        // Marked before the callback, so the share's next Claim raises and later makeWay calls
        // count it as freed instead of asking again.
        s->gaveWay_ = true;
        freed += s->held_;
        // Runs under the room's mutex; the flag tells the body whether a friend's claim asked.
        s->giveWay_(forFriend);
    }
    // True even when only shares asked earlier free room, so the caller waits for them.
    return freed > 0;
}

// Registers under the lock so makeWay sees it; the room is used again in the destructor, so it
// must outlive the share.
BodyDiskRoom::Share::Share(BodyDiskRoom& room, uint32_t source, std::function<void(bool)> giveWay,
                           bool fromFriend)
    : room_(room), source_(source), giveWay_(std::move(giveWay)), fromFriend_(fromFriend) {
    std::lock_guard lock(room_.m_);
    room_.shares_.push_back(this);
}

// Returns everything at once: held bytes from the per-source counts, written blocks from the
// room's on-disk total, the claim still ahead of the writes, and the file claim; then wakes
// waiting claims.
BodyDiskRoom::Share::~Share() {
    std::lock_guard lock(room_.m_);
    add(-int64_t(held_));
    room_.onDisk_ -= onDisk_;
    room_.claims_->bytes.Release(held_ - onDisk_);
    if (fileClaimed_)
        room_.claims_->files.Release(1);
    room_.shares_.remove(this);
    room_.released_.notify_all();
}

// Under the lock.
void BodyDiskRoom::Share::add(int64_t bytes) {
    if (bytes == 0)
        return;
    // A negative count subtracts through unsigned wraparound; a source reaching 0 is erased, which
    // keeps heldByStrangers_.size() the number of strangers holding room.
    auto count = [&](std::map<uint32_t, uint64_t>& by) {
        uint64_t& of = by[source_];
        of += uint64_t(bytes);
        if (of == 0)
            by.erase(source_);
    };
    count(room_.heldBy_);
    if (!fromFriend_) {
        count(room_.heldByStrangers_);
        room_.strangersHeld_ += uint64_t(bytes);
    }
}

// Calling it again does nothing; the flag is set only when a files bound exists and its claim
// succeeded, so the destructor releases at most one file claim it really made.
void BodyDiskRoom::Share::ClaimFile() {
    std::lock_guard lock(room_.m_);
    if (fileClaimed_)
        return;
    if (room_.files_ && !room_.claims_->files.Claim(1, room_.files_()))
        throw ERequestRoom("fewer files than the margin of files can be made");
    fileClaimed_ = room_.files_ != nullptr;
}

// Loops until granted or refused; every wait shares one deadline fixed on entry (kGiveWayMs), so a
// claim that keeps being woken still times out.
void BodyDiskRoom::Share::Claim(uint64_t written, uint64_t count, uint64_t ahead) {
    // The whole file's need in blocks: written 5000 and count 1000 give blocksFor(6000) = 8192, of
    // which held_ may already cover part.
    const uint64_t need = blocksFor(written + count);
    std::unique_lock lock(room_.m_);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kGiveWayMs);
    bool waiting = false; // a friend's claim counted in friendsWaiting_
    // However the loop ends, a friend counted as waiting uncounts itself, and the last one wakes
    // strangers held behind it.
    ScopeExit stopWaiting{[&] {
        if (waiting && --room_.friendsWaiting_ == 0)
            room_.released_.notify_all();
    }};
    auto wait = [&](const char* why) {
        if (room_.released_.wait_until(lock, deadline) == std::cv_status::timeout)
            throw ERequestRoom(why);
    };
    for (;;) {
        // Checked on every turn, so a share asked to give way while it waited stops claiming.
        if (gaveWay_)
            throw ERequestRoom("it gave way to a friend's request or a source holding less than its share");
        if (need <= held_)
            return;
        // Without a room function the file system is treated as unbounded; a negative room means
        // the margin is already passed.
        const int64_t room = room_.room_ ? room_.room_() : INT64_MAX;
        if (room < 0)
            throw ERequestRoom("less than the free-space margin is left");
        // Strangers wait while friends wait, so room freed for a friend is not taken first by a
        // stranger.
        if (!fromFriend_ && room_.friendsWaiting_ > 0) {
            wait("a friend's request waits for the room");
            continue;
        }
        const uint64_t least = need - held_;
        // The look-ahead is tried before the bare need: written 5000, count 1000, ahead 20000,
        // held 4096 give least 8192 - 4096 = 4096 and wanted blocksFor(25000) = 28672 - 4096 =
        // 24576.
        const uint64_t wanted = std::max(need, blocksFor(written + std::max(count, ahead))) - held_;
        // The room bodies may use: what is left and what they have written; strangers' part of it.
        const uint64_t base = uint64_t(room) + room_.onDisk_;
        // Friends are not bound by strangers' part; for a stranger, room 10000 plus 2000 on disk
        // with divisor 3 gives a part of 4000.
        const uint64_t part = fromFriend_ ? UINT64_MAX : base / room_.strangersDivisor_;
        for (uint64_t extra : {wanted, least})
            if (room_.strangersHeld_ + extra <= part && room_.claims_->bytes.Claim(extra, room)) {
                held_ += extra;
                add(int64_t(extra));
                return;
            }
        if (fromFriend_) {
            // Strangers' bodies give way, never a friend's: the first claim holds among friends.
            if (!room_.makeWay(source_, true, least, 0))
                throw ERequestRoom("the room is taken by friends' requests and files being written");
            // Counted once across turns, so strangers' claims keep waiting behind it until it
            // ends.
            if (!waiting)
                ++room_.friendsWaiting_;
            waiting = true;
            wait("the strangers' requests asked to give way did not end in time");
            continue;
        }
        // A stranger's share is 1/kDiskShareDivisor of base; a source whose holding plus least
        // would pass it is refused outright.
        const uint64_t share = base / kDiskShareDivisor;
        auto mine = room_.heldByStrangers_.find(source_);
        const uint64_t mineAfter = (mine == room_.heldByStrangers_.end() ? 0 : mine->second) + least;
        if (mineAfter > share)
            throw ERequestRoom("the room is taken, and its source holds its share of it");
        // Strangers holding more than an even split of their part among all that hold room (this one
        // counted) give way to one holding less, so several at their share cannot keep out another.
        const uint64_t holders =
            room_.heldByStrangers_.size() + (mine == room_.heldByStrangers_.end() ? 1 : 0);
        // holders counts this source even when it holds nothing yet: part 4000, base 12000 and
        // three holders give even 1333.
        const uint64_t even = std::min(part, base) / holders;
        // Only sources holding more than this floor give way, so no source is pushed below what
        // the claimant itself would hold after the claim.
        if (!room_.makeWay(source_, false, least, std::max(std::min(share, even), mineAfter)))
            throw ERequestRoom("the room is taken by requests within their shares");
        wait("the requests asked to give way did not end in time");
    }
}

// Moves written blocks from claimed to on disk, capped at held_: held 8192 and written 5000 give
// now 8192, so 8192 minus the earlier onDisk_ leaves the claims and joins the room's onDisk_,
// which enlarges base for later claims.
void BodyDiskRoom::Share::Wrote(uint64_t written) {
    const uint64_t now = std::min(blocksFor(written), held_);
    if (now <= onDisk_)
        return;
    std::lock_guard lock(room_.m_);
    room_.onDisk_ += now - onDisk_;
    room_.claims_->bytes.Release(now - onDisk_);
    onDisk_ = now;
}

// makeWay skips settled shares, so a complete body is never asked to give way; the claim ahead of
// the writes is returned, leaving held_ equal to onDisk_, and waiting claims are woken.
void BodyDiskRoom::Share::Settle() {
    std::lock_guard lock(room_.m_);
    settled_ = true;
    if (held_ > onDisk_) {
        room_.claims_->bytes.Release(held_ - onDisk_);
        add(-int64_t(held_ - onDisk_));
        held_ = onDisk_;
    }
    room_.released_.notify_all();
}

// ---- TRequestDiskClaim

bool TRequestDiskClaim::Applies() {
    const RequestMemory* request = CurrentRequestMemory();
    return request && request->disk;
}

// Without a request on this thread, or with no disk room, nothing is claimed and Granted stays
// false.
TRequestDiskClaim::TRequestDiskClaim(uint64_t bytes) {
    RequestMemory* request = CurrentRequestMemory();
    if (!request || !request->disk)
        return;
    // Its bytes come from memory, not from the connection: nothing to end when asked to give way.
    share_ =
        std::make_unique<BodyDiskRoom::Share>(*request->disk, request->source, nullptr, request->fromFriend);
    try {
        share_->ClaimFile();
        // The whole byte count is claimed at once from offset 0, with the look-ahead equal to it.
        share_->Claim(0, bytes, bytes);
        granted_ = true;
    } catch (const ERequestRoom&) {
        // Refusal shows only through Granted; dropping the share hands back any file claim it
        // made.
        share_.reset();
    }
}

// ---- TBodyStore

bool TBodyStore::Spills(uint64_t length) const {
    // Spilling needs a folder, and the limit is exclusive: a body of exactly spillAbove bytes
    // stays in memory.
    return !request_.spillFolder.empty() && length > request_.spillAbove;
}

// Made once, on first need, and only when the request has a disk room; without one, file bytes are
// written unclaimed.
void TBodyStore::ensureShare() {
    if (request_.disk && !share_)
        share_ = std::make_unique<BodyDiskRoom::Share>(*request_.disk, request_.source, request_.giveWay,
                                                       request_.fromFriend);
}

void TBodyStore::ToFile(uint64_t declared, std::string_view head) {
    if (InFile())
        return;
    ensureShare();
    const uint64_t moving = body_.size();
    if (share_) {
        share_->ClaimFile();
        // The bytes moving from memory plus up to kBodyLookAheadBytes of those still declared are
        // claimed before the file is made.
        share_->Claim(0, moving, moving + std::min(declared, kBodyLookAheadBytes));
    }
    try {
        body_.moveToFile(std::make_unique<TTempFileBytes>(request_.spillFolder, head));
    } catch (const EStreamError& e) {
        // File errors refuse the request, just as running out of room does.
        throw ERequestRoom(e.what());
    }
    // The file now holds the moved bytes, head not counted; wrote() turns their blocks from
    // claimed into on disk.
    inFile_ = moving;
    wrote();
}

std::pair<char*, size_t> TBodyStore::MemoryRoom(size_t want, uint64_t bound) {
    if (body_.capacity() == body_.size()) {
        // Doubling from a first piece: memory grows only as bytes come.
        const size_t step = std::min<uint64_t>(want, std::max<uint64_t>(kFirstBodyPiece, body_.size()));
        const size_t capacity = body_.grownCapacity(step, bound);
        // Only the growth is charged, and a refusal raises before any memory is taken.
        if (!request_.take(capacity - body_.capacity()))
            throw ERequestMemory();
        body_.reserve(capacity);
    }
    return {body_.data() + body_.size(), std::min(want, body_.capacity() - body_.size())};
}

void TBodyStore::Append(const void* bytes, size_t count, uint64_t declared) {
    if (count == 0)
        return;
    // Checked before appending, so bytes that would pass the spill size already go to the file.
    if (!InFile() && Spills(body_.size() + count))
        ToFile(declared);
    if (!InFile()) {
        // With a spill folder, memory capacity never needs to pass spillAbove, since a larger body
        // moves to a file.
        const uint64_t bound = request_.spillFolder.empty() ? UINT64_MAX : request_.spillAbove;
        const size_t capacity = body_.grownCapacity(count, bound);
        if (!request_.take(capacity - body_.capacity()))
            throw ERequestMemory();
        body_.reserve(capacity);
        body_.append(bytes, count);
        return;
    }
    // Room is claimed before the write, so a refused claim leaves the file as it was.
    ClaimAhead(count, declared);
    written(count, [&] { body_.append(bytes, count); });
}

void TBodyStore::ClaimAhead(uint64_t count, uint64_t declared) {
    ensureShare();
    // The look-ahead is at least count, otherwise at most kBodyLookAheadBytes of the declared
    // remainder: count 8000 with 3000 declared claims 8000 ahead.
    if (share_)
        share_->Claim(inFile_, count, std::max(count, std::min(declared, kBodyLookAheadBytes)));
}

void TBodyStore::AppendFromPipe(int pipe, size_t count) {
    written(count, [&] { body_.appendFromPipe(pipe, count); });
}

// A write into the file: a file system that takes no more refuses the request, saying why.
template <class Write> void TBodyStore::written(size_t count, Write write) {
    try {
        write();
    } catch (const EStreamError& e) {
        throw ERequestRoom(e.what());
    }
    // inFile_ advances only after a successful write.
    inFile_ += count;
    wrote();
}

HttpBody TBodyStore::Finish() {
    // Settling returns the room claimed ahead; the share stays in the store, so written blocks
    // stay counted while the store lives.
    if (share_)
        share_->Settle();
    body_.seal();
    return std::move(body_);
}

void TBodyStore::Discard() {
    // The body and its file go before the share, so its room is released only once the file is
    // gone.
    body_ = HttpBody();
    share_.reset();
}

void TBodyStore::wrote() {
    if (share_)
        share_->Wrote(inFile_);
}

// ---- Inflated bodies

namespace {

// A read-only stream over an inflated body, which it owns with the store that holds its room.
class TInflatedStream : public TLendingMemoryStream {
  public:
    // The stream is built on body.data() before body moves into body_; HttpBody's move swaps
    // pointers, so those bytes keep their address.
    TInflatedStream(std::unique_ptr<TBodyStore> store, HttpBody body)
        : TLendingMemoryStream(body.data(), int64_t(body.size())), store_(std::move(store)),
          body_(std::move(body)) {}
    const char* className() const override { return "TInflatedStream"; }

  private:
    std::unique_ptr<TBodyStore> store_;
    HttpBody body_;
};

} // namespace

std::unique_ptr<TStream> InflateRequestBody(std::string_view packed, TZFormat format, uint64_t maxSize) {
    RequestMemory* request = CurrentRequestMemory();
    // Outside a request the body is inflated into plain memory and rewound to its start.
    if (!request) {
        auto plain = std::make_unique<TROBinaryMemoryStream>();
        ZDecompressToStream(packed, format, maxSize, *plain);
        plain->SetPosition(0);
        return plain;
    }
    auto store = std::make_unique<TBodyStore>(*request);
    try {
        // The inflater's piece of memory counts too.
        if (!request->take(std::min<uint64_t>(maxSize, kZInflatePieceBytes)))
            throw ERequestMemory();
        ZDecompressInPieces(packed, format, maxSize,
                            [&](const uint8_t* bytes, size_t count) { store->Append(bytes, count); });
    } catch (const ERequestMemory& e) {
        // A memory refusal refuses the whole request with its reason and is raised again; room
        // refusals and corrupt data pass through without it.
        request->refuse(e.what());
        throw;
    }
    HttpBody body = store->Finish();
    // The stream keeps the store, so its disk share lives as long as the bytes it lends.
    return std::make_unique<TInflatedStream>(std::move(store), std::move(body));
}
