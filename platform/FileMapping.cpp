/*
 * Gives read-only byte access to files and to spooled temporary data. A large file is mapped and a
 * small one copied into memory; temporary data is appended to an unnamed file and later mapped
 * behind an in-memory head. Two registries map address ranges back to a descriptor and offset, so
 * FileOf can find the file behind a pointer, and MoveOut can give a temporary file a name. Also
 * reports free room on a file system and counts room claimed per device, shared by every folder on
 * that device.
 */
#include "FileMapping.h"

#include "Limits.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

std::string systemText() {
    return std::strerror(errno);
}

// Mappings that know their file: start -> (length, descriptor).
class MappingRegistry {
  public:
    void add(const void* start, size_t length, int fd) {
        std::lock_guard lock(m_);
        // Keyed by start address; adding the same start again replaces the entry.
        all_[reinterpret_cast<uintptr_t>(start)] = {length, fd};
    }
    void remove(const void* start) {
        std::lock_guard lock(m_);
        all_.erase(reinterpret_cast<uintptr_t>(start));
    }
    bool find(const void* p, size_t count, int& fd, int64_t& offset) const {
        const auto at = reinterpret_cast<uintptr_t>(p);
        std::lock_guard lock(m_);
        // The last mapping that starts at or before p is the only one that can contain it.
        auto it = all_.upper_bound(at);
        if (it == all_.begin())
            return false;
        --it;
        const auto [length, file] = it->second;
        // Written without sums that could overflow: with a mapping of 100 bytes at 1000, p at 1090
        // with count 10 gives offset 90, but count 11 fails.
        if (at - it->first > length || count > length - (at - it->first))
            return false;
        fd = file;
        offset = int64_t(at - it->first);
        return true;
    }

  private:
    mutable std::mutex m_;
    std::map<uintptr_t, std::pair<size_t, int>> all_;
};

// Built on first use; a separate registry holds the temporary files.
MappingRegistry& sendMappings() {
    static MappingRegistry r;
    return r;
}

MappingRegistry& tempMappings() {
    static MappingRegistry r;
    return r;
}

} // namespace

// ---- TFileMapping

TFileMapping::TFileMapping(const std::string& fileName) {
    const int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw EFOpenError("Cannot open file \"" + fileName + "\". " + systemText());
    struct stat st {};
    // Closes the descriptor before throwing, so a failure leaks nothing.
    auto fail = [&](const std::string& why) {
        ::close(fd);
        throw EFOpenError("Cannot open file \"" + fileName + "\". " + why);
    };
    if (::fstat(fd, &st) != 0)
        fail(systemText());
    if (!S_ISREG(st.st_mode))
        fail("Not a regular file");
    size_ = st.st_size;
    // Files from MappedFrom bytes up are mapped; smaller ones are read into copy_.
    if (size_ >= MappedFrom) {
        void* p = ::mmap(nullptr, size_t(size_), PROT_READ, MAP_SHARED, fd, 0);
        if (p == MAP_FAILED)
            fail(systemText());
        data_ = static_cast<const uint8_t*>(p);
        mapped_ = true;
        fd_ = fd; // kept: sockets read the file through it
        // Registering lets FileOf turn a pointer into these bytes back into the descriptor and
        // offset.
        sendMappings().add(data_, size_t(size_), fd_);
        return;
    } else {
        copy_.resize(size_t(size_));
        size_t done = 0;
        while (done < copy_.size()) {
            // Reads at explicit offsets and retries calls interrupted by signals.
            const ssize_t n = ::pread(fd, copy_.data() + done, copy_.size() - done, off_t(done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                fail(systemText());
            if (n == 0)
                break; // shrunk since fstat: what is there
            done += size_t(n);
        }
        // Keeps only what was read, so size_ matches the bytes held.
        copy_.resize(done);
        size_ = int64_t(done);
        data_ = reinterpret_cast<const uint8_t*>(copy_.data());
    }
    ::close(fd);
}

TFileMapping::~TFileMapping() {
    if (mapped_) {
        // Removed before unmapping, so a lookup never returns a released range.
        sendMappings().remove(data_);
        ::munmap(const_cast<uint8_t*>(data_), size_t(size_));
        ::close(fd_);
    }
}

bool TFileMapping::FileOf(const void* p, size_t count, int& fd, int64_t& offset) {
    return sendMappings().find(p, count, fd, offset);
}

// ---- TTempFileBytes

TTempFileBytes::TTempFileBytes(const std::string& folder, std::string_view head) : head_(head) {
    const std::string dir = folder.empty() ? std::string(".") : folder;
    // An O_TMPFILE file has no name and disappears when its descriptor closes.
    fd_ = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd_ < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        // No unnamed files on this file system: a named one, unlinked at once.
        std::string name = dir + "/.body-XXXXXX";
        fd_ = ::mkostemp(name.data(), O_CLOEXEC);
        // Unlinking at once leaves the file reachable only through fd_, like an unnamed one.
        if (fd_ >= 0)
            ::unlink(name.c_str());
    }
    if (fd_ < 0)
        throw EFCreateError("Cannot create a temporary file in \"" + dir + "\". " + systemText());
}

TTempFileBytes::~TTempFileBytes() {
    if (region_) {
        // The registry key is the start of the file part, not of the head.
        tempMappings().remove(region_ + headPages_);
        ::munmap(region_, regionSize_);
    }
    if (fd_ >= 0)
        ::close(fd_);
}

void TTempFileBytes::Append(const void* bytes, size_t count) {
    // Appending is refused once Map has run.
    if (data_)
        throw EWriteError();
    const auto* p = static_cast<const uint8_t*>(bytes);
    while (count > 0) {
        const ssize_t n = ::write(fd_, p, count);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw EWriteError("Stream write error: " + (n < 0 ? systemText() : std::string("no room")));
        p += n;
        count -= size_t(n);
        size_ += uint64_t(n);
    }
}

void TTempFileBytes::AppendFromPipe(int pipe, size_t count) {
    if (data_)
        throw EWriteError();
    while (count > 0) {
        // Moves data from the pipe into the file without copying it through this process.
        const ssize_t n = ::splice(pipe, nullptr, fd_, nullptr, count, SPLICE_F_MOVE);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw EWriteError("Stream write error: " + (n < 0 ? systemText() : std::string("no room")));
        count -= size_t(n);
        size_ += uint64_t(n);
    }
}

const uint8_t* TTempFileBytes::Map() {
    // Maps only once; with nothing appended it returns data_ unchanged and maps nothing, even when
    // a head was given.
    if (data_ || Size() == 0)
        return data_;
    // The head ends where its last page ends, and the file's mapping follows on the next page.
    const size_t page = size_t(::sysconf(_SC_PAGESIZE));
    // Rounds the head up to whole pages: with 4096-byte pages a 10-byte head takes 4096 and an
    // empty head takes 0.
    const size_t headPages = (head_.size() + page - 1) / page * page;
    const size_t regionSize = headPages + size_t(size_);
    // Only this object knows the file, so the mapping cannot shrink under its readers.
    void* p = headPages == 0
                  ? ::mmap(nullptr, regionSize, PROT_READ, MAP_SHARED, fd_, 0)
                  : ::mmap(nullptr, regionSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        throw EOutOfMemory();
    auto* region = static_cast<uint8_t*>(p);
    if (headPages > 0) {
        // MAP_FIXED puts the file over the anonymous pages that follow the head, so the head and
        // the file bytes form one contiguous range.
        if (size_ > 0 && ::mmap(region + headPages, size_t(size_), PROT_READ, MAP_SHARED | MAP_FIXED, fd_,
                                0) == MAP_FAILED) {
            ::munmap(region, regionSize);
            throw EOutOfMemory();
        }
        // The head is copied to the end of its pages so that it ends right where the file bytes
        // begin: a 10-byte head starts at region+4086.
        std::memcpy(region + headPages - head_.size(), head_.data(), head_.size());
        ::mprotect(region, headPages, PROT_READ);
    }
    region_ = region;
    regionSize_ = regionSize;
    headPages_ = headPages;
    data_ = region + headPages - head_.size();
    if (size_ > 0)
        tempMappings().add(region + headPages, size_t(size_), fd_);
    return data_;
}

bool TTempFileBytes::FileOf(const void* p, size_t count, int& fd, int64_t& offset) {
    return tempMappings().find(p, count, fd, offset);
}

bool TTempFileBytes::MoveOut(const void* p, size_t count, const std::string& path, unsigned mode) {
    return MoveOut(p, count, AT_FDCWD, path, mode);
}

bool TTempFileBytes::MoveOut(const void* p, size_t count, int dir, const std::string& name, unsigned mode) {
    int fd = -1;
    int64_t offset = 0;
    // p must be the start of the file data, and the mode is set before the name appears.
    if (count == 0 || !FileOf(p, count, fd, offset) || offset != 0 || ::fchmod(fd, mode_t(mode)) != 0)
        return false;
    // Linked while still whole; only the cut changes what the mapping shows.
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    // Tries the /proc path first and then AT_EMPTY_PATH, either of which links the descriptor's
    // file under the new name.
    if (::linkat(AT_FDCWD, self.c_str(), dir, name.c_str(), AT_SYMLINK_FOLLOW) != 0 &&
        ::linkat(fd, "", dir, name.c_str(), AT_EMPTY_PATH) != 0)
        return false;
    // Cuts the file to count bytes; if that fails, the new name is removed again.
    if (::ftruncate(fd, off_t(count)) != 0) {
        ::unlinkat(dir, name.c_str(), 0);
        return false;
    }
    // After the move the range is no longer looked up as a temporary file.
    tempMappings().remove(p);
    return true;
}

// ---- TTempFileStream

TTempFileStream::TTempFileStream(std::unique_ptr<TTempFileBytes> file) : file_(std::move(file)) {
    // The stream reads the mapped range, the head included.
    SetPointer(const_cast<uint8_t*>(file_->Map()), int64_t(file_->Size()));
}

uint64_t FolderFreeSpace(const std::string& folder) {
    struct statvfs st {};
    // A folder that cannot be examined reports unlimited space.
    if (::statvfs(folder.empty() ? "." : folder.c_str(), &st) != 0)
        return UINT64_MAX;
    return uint64_t(st.f_bavail) * uint64_t(st.f_frsize);
}

namespace {

int64_t fileRoomOf(const struct statvfs& st) {
    if (st.f_files == 0)
        return INT64_MAX; // a file system that does not count its files
    // Keeps a margin of inodes free; the result goes negative when fewer than that remain.
    return int64_t(st.f_favail) - FreeInodesMargin(int64_t(st.f_files));
}

} // namespace

int64_t FolderRoom(const std::string& folder) {
    struct statvfs st {};
    if (::statvfs(folder.empty() ? "." : folder.c_str(), &st) != 0)
        return INT64_MAX;
    // -1 means the file system has run out of file slots, whatever space it has.
    if (fileRoomOf(st) < 0)
        return -1;
    const auto unit = int64_t(st.f_frsize ? st.f_frsize : st.f_bsize);
    // Space for unprivileged users minus a margin based on the file system's total size.
    return int64_t(st.f_bavail) * unit - FreeSpaceMarginBytes(int64_t(st.f_blocks) * unit);
}

int64_t FolderFileRoom(const std::string& folder) {
    struct statvfs st {};
    if (::statvfs(folder.empty() ? "." : folder.c_str(), &st) != 0)
        return INT64_MAX;
    return fileRoomOf(st);
}

// ---- TDiskClaims

std::shared_ptr<TDiskClaims> TDiskClaims::Of(const std::string& folder) {
    struct stat st {};
    // A folder that cannot be examined gets its own claims object, not shared with anything.
    if (::stat(folder.empty() ? "." : folder.c_str(), &st) != 0)
        return std::make_shared<TDiskClaims>();
    static std::mutex m;
    static std::map<dev_t, std::weak_ptr<TDiskClaims>> all;
    std::lock_guard lock(m);
    // Prunes entries whose claims no one holds any more, so the map does not grow without end.
    for (auto it = all.begin(); it != all.end();)
        it = it->second.expired() ? all.erase(it) : std::next(it);
    // One claims object per device id, so every folder on the same file system counts against the
    // same claims.
    std::weak_ptr<TDiskClaims>& entry = all[st.st_dev];
    auto claims = entry.lock();
    if (!claims) {
        claims = std::make_shared<TDiskClaims>();
        entry = claims;
    }
    return claims;
}

bool TClaimCount::Claim(uint64_t count, int64_t room) {
    std::lock_guard lock(m_);
    // INT64_MAX means unlimited; otherwise the sum must fit the room, checked without overflow:
    // with room 100 and 70 claimed, 40 more fails because 70 > 60.
    if (room < 0 || (room != INT64_MAX && (count > uint64_t(room) || claimed_ > uint64_t(room) - count)))
        return false;
    claimed_ += count;
    return true;
}

void TClaimCount::Release(uint64_t count) {
    std::lock_guard lock(m_);
    // Never releases more than is claimed, so claimed_ cannot wrap below zero.
    claimed_ -= std::min(count, claimed_);
}

uint64_t TClaimCount::Claimed() const {
    std::lock_guard lock(m_);
    return claimed_;
}
