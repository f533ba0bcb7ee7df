/*
 * Implements the byte streams: TStream's exact reads, writes and copies built on each subclass's
 * Read, Write and Seek; memory streams over fixed, owned or borrowed blocks; a stream of pieces;
 * and file streams over descriptors. Owned blocks grow through ResizeBlock, which keeps small ones
 * on the heap and large ones in mapped pages counted in gMappedBlocks. A TMemoryStream borrowing
 * under a TMemoryLoan is listed in the loan, and ending the loan makes each listed stream copy the
 * bytes into its own block under the loan's lock.
 */
#include "Classes.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// Finds the end by seeking there and back, so the position is kept; a file stream whose lseek
// fails reports -1.
int64_t TStream::Size() {
    int64_t pos = Seek(0, TSeekOrigin::soCurrent);
    int64_t end = Seek(0, TSeekOrigin::soEnd);
    Seek(pos, TSeekOrigin::soBeginning);
    return end;
}

namespace {

// Moves position as Seek does for a stream held in memory; returns the new position.
int64_t seekInMemory(int64_t& position, int64_t size, int64_t offset, TSeekOrigin origin) {
    // Positions are not clamped: a negative one makes later reads return 0, and one past the end
    // reads nothing. With size 10, Seek(-3, soEnd) gives 7.
    switch (origin) {
    case TSeekOrigin::soBeginning:
        position = offset;
        break;
    case TSeekOrigin::soCurrent:
        position += offset;
        break;
    case TSeekOrigin::soEnd:
        position = size + offset;
        break;
    }
    return position;
}

} // namespace

// Memory, segment and file streams override this; TConstMemoryStream does not, so it raises.
void TStream::SetSize(int64_t) {
    throw EStreamError("Stream size can not be changed");
}

void TStream::ReadBuffer(void* buffer, int64_t count) {
    auto* p = static_cast<uint8_t*>(buffer);
    while (count > 0) {
        // Loops because Read may return fewer bytes than asked, as TFileStream does past its 1 GiB
        // cap per call; 0 or less means the source ran out.
        int64_t n = Read(p, count);
        if (n <= 0)
            throw EReadError();
        p += n;
        count -= n;
    }
}

void TStream::WriteBuffer(const void* buffer, int64_t count) {
    auto* p = static_cast<const uint8_t*>(buffer);
    while (count > 0) {
        // A fixed block returns 0 once full, so writing past a TCustomMemoryStream's block raises
        // EWriteError here.
        int64_t n = Write(p, count);
        if (n <= 0)
            throw EWriteError();
        p += n;
        count -= n;
    }
}

int64_t TStream::CopyFrom(TStream& source, int64_t count) {
    // A count of 0 means the whole source from its start; an empty source then copies nothing and
    // returns 0.
    if (count == 0) {
        source.SetPosition(0);
        count = source.Size();
    }
    // From another memory stream: straight from its memory, in one piece.
    if (auto* mem = dynamic_cast<TCustomMemoryStream*>(&source); mem && mem != this && count > 0) {
        const int64_t pos = mem->Position();
        // When fewer than count bytes remain, the chunked path runs and ReadBuffer raises
        // EReadError on the short source.
        if (pos >= 0 && mem->Size() - pos >= count) {
            WriteBuffer(mem->Memory() + pos, count);
            mem->SetPosition(pos + count);
            return count;
        }
    }
    // Pieces of at most 128 KiB through one buffer: 300000 bytes go as 131072, 131072 and 37856.
    constexpr int64_t piece = 131072;
    std::vector<uint8_t> buf(static_cast<size_t>(std::min(count, piece)));
    int64_t done = 0;
    while (done < count) {
        int64_t n = std::min(piece, count - done);
        source.ReadBuffer(buf.data(), n);
        WriteBuffer(buf.data(), n);
        done += n;
    }
    return done;
}

// ---- TCustomMemoryStream

void TCustomMemoryStream::SetPointer(uint8_t* memory, int64_t size) {
    memory_ = memory;
    size_ = size;
}

// Reads from position_ up to size_; a negative position or one at or past the end reads 0.
int64_t TCustomMemoryStream::Read(void* buffer, int64_t count) {
    if (position_ < 0 || count <= 0)
        return 0;
    int64_t n = size_ - position_;
    if (n <= 0)
        return 0;
    n = std::min(n, count);
    std::memcpy(buffer, memory_ + position_, static_cast<size_t>(n));
    position_ += n;
    return n;
}

int64_t TCustomMemoryStream::Write(const void* buffer, int64_t count) {
    // Fixed blocks: write within the block only.
    if (position_ < 0 || count <= 0)
        return 0;
    // Capped at the bytes left in the block: size 10, position 8, a write of 5 stores 2 and
    // returns 2.
    int64_t n = std::min(count, size_ - position_);
    if (n <= 0)
        return 0;
    std::memcpy(memory_ + position_, buffer, static_cast<size_t>(n));
    position_ += n;
    return n;
}

int64_t TCustomMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
    return seekInMemory(position_, size_, offset, origin);
}

// Writes the whole block whatever the position, and leaves the position as it was.
void TCustomMemoryStream::SaveToStream(TStream& stream) {
    if (size_ > 0)
        stream.WriteBuffer(memory_, size_);
}

void TCustomMemoryStream::SaveToFile(const std::string& fileName) {
    TFileStream f(fileName, fmCreate);
    SaveToStream(f);
}

// ---- Block memory

namespace {

// Blocks of at least 4 MiB are mapped pages; smaller ones use malloc and realloc.
constexpr size_t kLargeBlock = size_t(4) << 20;
constexpr size_t kHugePage = size_t(2) << 20;

size_t mappedLength(size_t capacity) {
    // Rounds up to whole 2 MiB pages: 5 MiB maps 6 MiB. Freeing and remapping recompute this, so
    // it must match what mapBlock was given.
    return (capacity + kHugePage - 1) & ~(kHugePage - 1);
}

std::atomic<size_t> gMappedBlocks{0}; // bytes of all mapped blocks

uint8_t* mapBlock(size_t length) {
    // Over-allocate by one huge page and trim, so that the block starts on a huge-page boundary.
    void* p = ::mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        throw EOutOfMemory();
    const uintptr_t raw = reinterpret_cast<uintptr_t>(p);
    // start is raw rounded up to the next 2 MiB boundary.
    const uintptr_t start = (raw + kHugePage - 1) & ~uintptr_t(kHugePage - 1);
    if (start > raw)
        ::munmap(p, start - raw);
    // Head and tail cut together make one huge page: raw 1 MiB past a boundary loses 1 MiB before
    // and 1 MiB after; an aligned raw loses the whole page at the tail.
    if (const size_t tail = kHugePage - (start - raw); tail > 0)
        ::munmap(reinterpret_cast<void*>(start + length), tail);
    ::madvise(reinterpret_cast<void*>(start), length, MADV_HUGEPAGE);
    gMappedBlocks += length;
    return reinterpret_cast<uint8_t*>(start);
}

} // namespace

size_t MappedBlockBytes() {
    return gMappedBlocks.load();
}

uint8_t* ResizeBlock(uint8_t* block, size_t oldCapacity, size_t newCapacity) {
    // Whether a block is mapped follows from its capacity alone, so callers must pass the capacity
    // the block was made with.
    const bool wasMapped = block && oldCapacity >= kLargeBlock;
    const bool mapped = newCapacity >= kLargeBlock;
    // Capacity 0 frees: a mapped block is unmapped at its rounded length and uncounted, anything
    // else goes to free.
    if (newCapacity == 0) {
        if (wasMapped) {
            ::munmap(block, mappedLength(oldCapacity));
            gMappedBlocks -= mappedLength(oldCapacity);
        } else
            std::free(block);
        return nullptr;
    }
    // A null block has no bytes to keep, whatever oldCapacity says.
    if (!block)
        oldCapacity = 0;
    if (!wasMapped && !mapped) {
        void* p = std::realloc(block, newCapacity);
        if (!p)
            throw EOutOfMemory();
        return static_cast<uint8_t*>(p);
    }
    if (wasMapped && mapped) {
        const size_t oldLength = mappedLength(oldCapacity), newLength = mappedLength(newCapacity);
        // Capacities rounding to the same page count need no change: 4.5 MiB and 5.5 MiB both map
        // 6 MiB.
        if (oldLength == newLength)
            return block;
        // mremap may move the pages without copying them; the counter moves by the difference.
        void* p = ::mremap(block, oldLength, newLength, MREMAP_MAYMOVE);
        if (p == MAP_FAILED)
            throw EOutOfMemory();
        gMappedBlocks += newLength;
        gMappedBlocks -= oldLength;
        if (newLength > oldLength)
            ::madvise(p, newLength, MADV_HUGEPAGE);
        return static_cast<uint8_t*>(p);
    }
    // Between heap and mapped pages: a new block and a copy.
    uint8_t* fresh =
        mapped ? mapBlock(mappedLength(newCapacity)) : static_cast<uint8_t*>(std::malloc(newCapacity));
    if (!fresh)
        throw EOutOfMemory();
    // Only the smaller capacity is copied, so moving from mapped pages to the heap cuts the
    // contents at newCapacity.
    if (block)
        std::memcpy(fresh, block, std::min(oldCapacity, newCapacity));
    // The old block is freed after the copy, through the freeing path above.
    ResizeBlock(block, oldCapacity, 0);
    return fresh;
}

// ---- TMemoryStream

// ---- TMemoryLoan

void TMemoryLoan::End() {
    std::lock_guard lock(m_);
    // Once ended, join refuses new borrowers, so BorrowMemory copies at once instead.
    ended_ = true;
    for (TMemoryStream* b : borrowers_) {
        // A stream that has taken its own copy but not yet left the list needs nothing.
        if (!b->borrowed_)
            continue;
        try {
            // The copy gets a capacity of exactly the stream's size.
            b->ownMemory(b->size_);
        } catch (...) { // no memory for the copy: empty rather than pointing at bytes about to go
            b->memory_ = nullptr;
            b->size_ = b->capacity_ = b->position_ = 0;
            b->borrowed_ = false;
        }
    }
    borrowers_.clear();
}

bool TMemoryLoan::Ended() const {
    std::lock_guard lock(m_);
    return ended_;
}

bool TMemoryLoan::join(TMemoryStream* borrower) {
    // Checking under the lock End holds means a stream either joins before End copies it or is
    // refused.
    std::lock_guard lock(m_);
    if (ended_)
        return false;
    borrowers_.push_back(borrower);
    return true;
}

void TMemoryLoan::leave(TMemoryStream* borrower) {
    std::lock_guard lock(m_);
    std::erase(borrowers_, borrower);
}

// ---- TMemoryStream

TMemoryStream::~TMemoryStream() {
    leaveLoan(); // waits for a loan that is ending: its copy is then freed below
    if (!borrowed_)
        ResizeBlock(memory_, static_cast<size_t>(capacity_), 0);
}

void TMemoryStream::leaveLoan() {
    if (loan_) {
        loan_->leave(this);
        loan_.reset();
    }
}

void TMemoryStream::BorrowMemory(const uint8_t* memory, int64_t size, std::shared_ptr<TMemoryLoan> loan) {
    if (size < 0)
        throw EStreamError("Invalid stream size");
    leaveLoan();
    // A previous own block is freed; borrowed bytes are never freed here.
    if (!borrowed_)
        ResizeBlock(memory_, static_cast<size_t>(capacity_), 0);
    // Every change made through this stream copies first (Write, SetSize and SetCapacity test
    // borrowed_), so lent bytes are only read.
    memory_ = const_cast<uint8_t*>(memory);
    // Capacity equals size, so any growth leaves the borrowed block.
    size_ = capacity_ = size;
    position_ = 0;
    borrowed_ = true;
    // join fails once the loan has ended; the bytes are then copied now, while the caller still
    // holds them.
    if (loan && loan->join(this))
        loan_ = std::move(loan);
    else if (loan) // the loan has ended: the bytes may go at any time
        ownMemory(size);
}

void TMemoryStream::stopBorrowing(int64_t capacity) {
    // Copy first, then leave: in the other order an ending loan could no longer reach a stream
    // still pointing at lent bytes.
    ownMemory(capacity);
    leaveLoan();
}

void TMemoryStream::ownMemory(int64_t capacity) {
    // A negative capacity becomes huge when cast and is refused too.
    if (static_cast<uint64_t>(capacity) > SIZE_MAX / 2)
        throw EOutOfMemory();
    uint8_t* own = ResizeBlock(nullptr, 0, static_cast<size_t>(capacity));
    // Keeps min(size_, capacity) bytes: 100 borrowed bytes into capacity 8192 copies 100; size_
    // and position_ are left to the caller.
    const int64_t keep = std::min(size_, capacity);
    if (keep > 0)
        std::memcpy(own, memory_, static_cast<size_t>(keep));
    memory_ = own;
    capacity_ = capacity;
    borrowed_ = false;
}

void TMemoryStream::SetCapacity(int64_t newCapacity) {
    if (newCapacity < 0)
        throw EStreamError("Invalid stream capacity");
    if (borrowed_) {
        // A borrowed stream always gets a fresh own block, even at its current capacity.
        stopBorrowing(newCapacity);
    } else if (newCapacity != capacity_) {
        if (static_cast<uint64_t>(newCapacity) > SIZE_MAX / 2)
            throw EOutOfMemory();
        memory_ = ResizeBlock(memory_, static_cast<size_t>(capacity_), static_cast<size_t>(newCapacity));
        capacity_ = newCapacity;
    }
    if (size_ > capacity_) { // less room than contents cuts the contents
        size_ = capacity_;
        position_ = std::min(position_, size_);
    }
}

void TMemoryStream::SetSize(int64_t newSize) {
    if (newSize < 0)
        throw EStreamError("Invalid stream size");
    if (borrowed_)
        stopBorrowing(std::max(newSize, size_));
    if (newSize > capacity_) {
        // Grow by a quarter at least, rounded to 8 KiB, so appends stay linear.
        int64_t cap = std::max(newSize, capacity_ + capacity_ / 4);
        // Growing a 10000-byte capacity to size 10001 asks max(10001, 12500) = 12500, rounded up
        // to 16384.
        cap = (cap + 0x1FFF) & ~int64_t(0x1FFF);
        // GrowCapacity may ask for more; by default the rounded value is used.
        SetCapacity(GrowCapacity(cap));
    }
    // Bytes between the old and new size are not cleared here; Write zeroes any gap it leaves.
    size_ = newSize;
    if (position_ > size_)
        position_ = size_;
}

void TMemoryStream::Clear() {
    // Capacity 0 frees the block or, when borrowing, drops the borrowed bytes without a copy.
    SetCapacity(0);
    size_ = 0;
    position_ = 0;
}

int64_t TMemoryStream::Write(const void* buffer, int64_t count) {
    if (position_ < 0 || count <= 0)
        return 0;
    if (borrowed_)
        stopBorrowing(std::max(size_, position_ + count));
    int64_t end = position_ + count;
    if (end > size_) {
        int64_t oldSize = size_;
        int64_t pos = position_;
        SetSize(end);
        position_ = pos;
        // Size 4, position 10, writing 2 bytes: size becomes 12 and bytes 4 to 9 are zero.
        if (pos > oldSize)
            std::memset(memory_ + oldSize, 0, static_cast<size_t>(pos - oldSize));
    }
    std::memcpy(memory_ + position_, buffer, static_cast<size_t>(count));
    position_ = end;
    return count;
}

void TMemoryStream::LoadFromStream(TStream& stream) {
    // Reads the whole source from its start; this stream ends at position 0.
    stream.SetPosition(0);
    int64_t n = stream.Size();
    SetSize(n);
    if (n > 0)
        stream.ReadBuffer(memory_, n);
    position_ = 0;
}

void TMemoryStream::LoadFromFile(const std::string& fileName) {
    TFileStream f(fileName, fmOpenRead);
    LoadFromStream(f);
}

// ---- TSegmentStream

int64_t TSegmentStream::Read(void* buffer, int64_t count) {
    if (position_ < 0 || count <= 0 || position_ >= size_)
        return 0;
    const int64_t want = std::min(count, size_ - position_);
    auto* out = static_cast<uint8_t*>(buffer);
    int64_t start = 0, done = 0;
    // start is each piece's offset. Pieces of 3 and 5 bytes, position 4, count 10: want is 4, the
    // first piece is passed, 4 bytes come from offset 1 of the second.
    for (const Piece& p : pieces_) {
        const int64_t n = static_cast<int64_t>(p.size());
        if (position_ + done < start + n) {
            const int64_t from = position_ + done - start;
            const int64_t take = std::min(n - from, want - done);
            std::memcpy(out + done, p.data() + from, static_cast<size_t>(take));
            done += take;
            if (done == want)
                break;
        }
        start += n;
    }
    position_ += done;
    return done;
}

int64_t TSegmentStream::Write(const void* buffer, int64_t count) {
    if (position_ < 0 || count <= 0)
        return 0;
    const auto* bytes = static_cast<const char*>(buffer);
    // Writes at the end go to the last own piece or a new one, so borrowed bytes are never
    // written.
    if (position_ == size_) {
        if (pieces_.empty() || pieces_.back().isBorrowed())
            pieces_.emplace_back();
        pieces_.back().own.append(bytes, static_cast<size_t>(count));
    } else {
        // Elsewhere everything is gathered first; a write ending past the end grows it, filling
        // any gap with zeros.
        std::string& own = gather();
        const size_t end = static_cast<size_t>(position_ + count);
        if (own.size() < end)
            own.resize(end);
        std::memcpy(own.data() + position_, bytes, static_cast<size_t>(count));
    }
    position_ += count;
    size_ = std::max(size_, position_);
    return count;
}

int64_t TSegmentStream::Seek(int64_t offset, TSeekOrigin origin) {
    return seekInMemory(position_, size_, offset, origin);
}

void TSegmentStream::SetSize(int64_t newSize) {
    if (newSize < 0)
        throw EStreamError("Invalid stream size");
    // Any resize gathers, dropping all borrowed pieces and their keepers.
    gather().resize(static_cast<size_t>(newSize));
    size_ = newSize;
    if (position_ > size_)
        position_ = size_;
}

void TSegmentStream::appendPiece(Piece piece) {
    // A position left past the end by Seek is filled first, so the piece lands there.
    if (position_ > size_) {
        gather().resize(static_cast<size_t>(position_)); // the gap reads as zeros
        size_ = position_;
    }
    size_ += static_cast<int64_t>(piece.size());
    // Empty pieces are never kept.
    if (piece.size() > 0)
        pieces_.push_back(std::move(piece));
    position_ = size_;
}

void TSegmentStream::AppendShared(std::shared_ptr<TCustomMemoryStream> source) {
    if (!source)
        return;
    const uint8_t* bytes = source->Memory();
    const auto length = static_cast<size_t>(source->Size());
    // The piece holds Memory and Size as they are now; the shared pointer keeps the stream alive.
    appendPiece({bytes, length, std::move(source), {}});
}

void TSegmentStream::AppendSegments(const std::shared_ptr<TSegmentStream>& source) {
    if (!source || source.get() == this)
        return;
    // Each piece keeps the whole source alive, and with it the source's own pieces and keepers.
    for (const auto& [bytes, length] : source->Pieces())
        appendPiece({bytes, length, source, {}});
}

void TSegmentStream::AppendBorrowed(const void* data, size_t size) {
    appendPiece({static_cast<const uint8_t*>(data), size, nullptr, {}});
}

std::vector<std::pair<const uint8_t*, size_t>> TSegmentStream::Pieces() const {
    std::vector<std::pair<const uint8_t*, size_t>> out;
    for (const Piece& p : pieces_)
        if (p.size() > 0)
            out.emplace_back(p.data(), p.size());
    return out;
}

std::string& TSegmentStream::gather() {
    // A single own piece is used as is; otherwise every byte is copied into one own piece,
    // releasing every keeper.
    if (pieces_.size() != 1 || pieces_[0].isBorrowed()) {
        std::string all;
        all.reserve(static_cast<size_t>(size_));
        for (const Piece& p : pieces_)
            all.append(reinterpret_cast<const char*>(p.data()), p.size());
        pieces_.clear();
        pieces_.push_back({nullptr, 0, nullptr, std::move(all)});
    }
    return pieces_[0].own;
}

// ---- TFileStream

TFileStream::TFileStream(const std::string& fileName, uint32_t mode) : fileName_(fileName) {
    // fmCreate is tested as all its bits; other modes use the low two: 0 reads, 1 writes, 2 both,
    // 3 reads only.
    if ((mode & fmCreate) == fmCreate) {
        fd_ = ::open(fileName.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd_ < 0)
            throw EFCreateError("Cannot create file \"" + fileName + "\". " + std::strerror(errno));
    } else {
        int flags = (mode & 3) == fmOpenWrite ? O_WRONLY : (mode & 3) == fmOpenReadWrite ? O_RDWR : O_RDONLY;
        fd_ = ::open(fileName.c_str(), flags | O_CLOEXEC);
        if (fd_ < 0)
            throw EFOpenError("Cannot open file \"" + fileName + "\". " + std::strerror(errno));
    }
}

std::unique_ptr<TFileStream> TFileStream::CreateBeside(const std::string& fileName) {
    std::string name = fileName + ".tmpXXXXXX";
    // mkostemp replaces the trailing XXXXXX in name itself.
    int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0)
        throw EFCreateError("Cannot create file \"" + name + "\". " + std::strerror(errno));
    struct stat st {};
    // Copies all permission bits including setuid, setgid and sticky; a missing file gives 0644.
    mode_t mode = ::stat(fileName.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644;
    if (::fchmod(fd, mode) != 0) {
        // errno is saved before close and unlink can change it; the half-made file is removed.
        int err = errno;
        ::close(fd);
        ::unlink(name.c_str());
        throw EFCreateError("Cannot create file \"" + name + "\". " + std::strerror(err));
    }
    return std::unique_ptr<TFileStream>(new TFileStream(std::move(name), fd));
}

TFileStream::~TFileStream() {
    if (fd_ >= 0)
        ::close(fd_);
}

// A failed read or write of a file says what the system said (a full disk, an I/O error...).
int64_t TFileStream::Read(void* buffer, int64_t count) {
    if (count <= 0)
        return 0;
    for (;;) {
        // At most 1 GiB per call; ReadBuffer loops for the rest. Interrupted calls are retried.
        ssize_t n = ::read(fd_, buffer, static_cast<size_t>(std::min<int64_t>(count, 1 << 30)));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw EReadError(std::string("Stream read error: ") + std::strerror(errno));
        return n;
    }
}

int64_t TFileStream::Write(const void* buffer, int64_t count) {
    if (count <= 0)
        return 0;
    for (;;) {
        ssize_t n = ::write(fd_, buffer, static_cast<size_t>(std::min<int64_t>(count, 1 << 30)));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw EWriteError(std::string("Stream write error: ") + std::strerror(errno));
        return n;
    }
}

int64_t TFileStream::Seek(int64_t offset, TSeekOrigin origin) {
    int whence = origin == TSeekOrigin::soBeginning ? SEEK_SET
                 : origin == TSeekOrigin::soCurrent ? SEEK_CUR
                                                    : SEEK_END;
    off_t r = ::lseek(fd_, offset, whence);
    // A failed seek returns -1 rather than raising.
    return r < 0 ? -1 : r;
}

void TFileStream::SetSize(int64_t newSize) {
    if (::ftruncate(fd_, newSize) != 0)
        throw EStreamError("Stream size can not be changed");
    // Shrinking below the position moves it to the new end; growing leaves it.
    if (Position() > newSize)
        SetPosition(newSize);
}

// ---- TStringStream

TStringStream::TStringStream(const std::string& s) {
    if (!s.empty())
        WriteBuffer(s.data(), static_cast<int64_t>(s.size()));
    // The stream holds its own copy of s and starts at 0.
    SetPosition(0);
}

std::string TStringStream::DataString() {
    // The whole contents, whatever the position.
    return std::string(reinterpret_cast<const char*>(Memory()), static_cast<size_t>(Size()));
}
