#include "FileMapping.h"

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <fcntl.h>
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
        all_[reinterpret_cast<uintptr_t>(start)] = {length, fd};
    }
    void remove(const void* start) {
        std::lock_guard lock(m_);
        all_.erase(reinterpret_cast<uintptr_t>(start));
    }
    bool find(const void* p, size_t count, int& fd, int64_t& offset) const {
        const auto at = reinterpret_cast<uintptr_t>(p);
        std::lock_guard lock(m_);
        auto it = all_.upper_bound(at);
        if (it == all_.begin())
            return false;
        --it;
        const auto [length, file] = it->second;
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
    auto fail = [&](const std::string& why) {
        ::close(fd);
        throw EFOpenError("Cannot open file \"" + fileName + "\". " + why);
    };
    if (::fstat(fd, &st) != 0)
        fail(systemText());
    if (!S_ISREG(st.st_mode))
        fail("Not a regular file");
    size_ = st.st_size;
    if (size_ >= MappedFrom) {
        void* p = ::mmap(nullptr, size_t(size_), PROT_READ, MAP_SHARED, fd, 0);
        if (p == MAP_FAILED)
            fail(systemText());
        data_ = static_cast<const uint8_t*>(p);
        mapped_ = true;
        fd_ = fd; // kept: sockets read the file through it
        sendMappings().add(data_, size_t(size_), fd_);
        return;
    } else {
        copy_.resize(size_t(size_));
        size_t done = 0;
        while (done < copy_.size()) {
            const ssize_t n = ::pread(fd, copy_.data() + done, copy_.size() - done, off_t(done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                fail(systemText());
            if (n == 0)
                break; // shrunk since fstat: what is there
            done += size_t(n);
        }
        copy_.resize(done);
        size_ = int64_t(done);
        data_ = reinterpret_cast<const uint8_t*>(copy_.data());
    }
    ::close(fd);
}

TFileMapping::~TFileMapping() {
    if (mapped_) {
        sendMappings().remove(data_);
        ::munmap(const_cast<uint8_t*>(data_), size_t(size_));
        ::close(fd_);
    }
}

bool TFileMapping::FileOf(const void* p, size_t count, int& fd, int64_t& offset) {
    return sendMappings().find(p, count, fd, offset);
}

// ---- TTempFileBytes

TTempFileBytes::TTempFileBytes(const std::string& folder) {
    const std::string dir = folder.empty() ? std::string(".") : folder;
    fd_ = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd_ < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        // No unnamed files on this file system: a named one, unlinked at once.
        std::string name = dir + "/.body-XXXXXX";
        fd_ = ::mkostemp(name.data(), O_CLOEXEC);
        if (fd_ >= 0)
            ::unlink(name.c_str());
    }
    if (fd_ < 0)
        throw EFCreateError("Cannot create a temporary file in \"" + dir + "\". " + systemText());
}

TTempFileBytes::~TTempFileBytes() {
    if (map_) {
        tempMappings().remove(map_);
        ::munmap(map_, size_t(size_));
    }
    if (fd_ >= 0)
        ::close(fd_);
}

void TTempFileBytes::Append(const void* bytes, size_t count) {
    if (map_)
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
    if (map_)
        throw EWriteError();
    while (count > 0) {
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
    if (map_ || size_ == 0)
        return map_;
    // Only this object knows the file, so the mapping cannot shrink under its readers.
    void* p = ::mmap(nullptr, size_t(size_), PROT_READ, MAP_SHARED, fd_, 0);
    if (p == MAP_FAILED)
        throw EOutOfMemory();
    map_ = static_cast<uint8_t*>(p);
    tempMappings().add(map_, size_t(size_), fd_);
    return map_;
}

bool TTempFileBytes::FileOf(const void* p, size_t count, int& fd, int64_t& offset) {
    return tempMappings().find(p, count, fd, offset);
}

// ---- TTempFileStream

TTempFileStream::TTempFileStream(std::unique_ptr<TTempFileBytes> file) : file_(std::move(file)) {
    SetPointer(const_cast<uint8_t*>(file_->Map()), int64_t(file_->Size()));
}

uint64_t FolderFreeSpace(const std::string& folder) {
    struct statvfs st {};
    if (::statvfs(folder.empty() ? "." : folder.c_str(), &st) != 0)
        return UINT64_MAX;
    return uint64_t(st.f_bavail) * uint64_t(st.f_frsize);
}
