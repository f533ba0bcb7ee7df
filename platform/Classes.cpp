#include "Classes.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <unistd.h>
#include <vector>

int64_t TStream::Size() {
    int64_t pos = Seek(0, TSeekOrigin::soCurrent);
    int64_t end = Seek(0, TSeekOrigin::soEnd);
    Seek(pos, TSeekOrigin::soBeginning);
    return end;
}

void TStream::SetSize(int64_t) { throw EStreamError("Stream size can not be changed"); }

void TStream::ReadBuffer(void* buffer, int64_t count) {
    auto* p = static_cast<uint8_t*>(buffer);
    while (count > 0) {
        int64_t n = Read(p, count);
        if (n <= 0) throw EReadError();
        p += n;
        count -= n;
    }
}

void TStream::WriteBuffer(const void* buffer, int64_t count) {
    auto* p = static_cast<const uint8_t*>(buffer);
    while (count > 0) {
        int64_t n = Write(p, count);
        if (n <= 0) throw EWriteError();
        p += n;
        count -= n;
    }
}

int64_t TStream::CopyFrom(TStream& source, int64_t count) {
    if (count == 0) {
        source.SetPosition(0);
        count = source.Size();
    }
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

int64_t TCustomMemoryStream::Read(void* buffer, int64_t count) {
    if (position_ < 0 || count <= 0) return 0;
    int64_t n = size_ - position_;
    if (n <= 0) return 0;
    n = std::min(n, count);
    std::memcpy(buffer, memory_ + position_, static_cast<size_t>(n));
    position_ += n;
    return n;
}

int64_t TCustomMemoryStream::Write(const void* buffer, int64_t count) {
    // Fixed blocks: write within the block only.
    if (position_ < 0 || count <= 0) return 0;
    int64_t n = std::min(count, size_ - position_);
    if (n <= 0) return 0;
    std::memcpy(memory_ + position_, buffer, static_cast<size_t>(n));
    position_ += n;
    return n;
}

int64_t TCustomMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
    switch (origin) {
    case TSeekOrigin::soBeginning: position_ = offset; break;
    case TSeekOrigin::soCurrent: position_ += offset; break;
    case TSeekOrigin::soEnd: position_ = size_ + offset; break;
    }
    return position_;
}

void TCustomMemoryStream::SaveToStream(TStream& stream) {
    if (size_ > 0) stream.WriteBuffer(memory_, size_);
}

void TCustomMemoryStream::SaveToFile(const std::string& fileName) {
    TFileStream f(fileName, fmCreate);
    SaveToStream(f);
}

// ---- TMemoryStream

TMemoryStream::~TMemoryStream() { std::free(memory_); }

void TMemoryStream::SetCapacity(int64_t newCapacity) {
    if (newCapacity < 0) throw EStreamError("Invalid stream capacity");
    if (newCapacity == capacity_) return;
    if (newCapacity == 0) {
        std::free(memory_);
        memory_ = nullptr;
        capacity_ = 0;
        return;
    }
    if (static_cast<uint64_t>(newCapacity) > SIZE_MAX) throw EOutOfMemory();
    void* p = std::realloc(memory_, static_cast<size_t>(newCapacity));
    if (!p) throw EOutOfMemory();
    memory_ = static_cast<uint8_t*>(p);
    capacity_ = newCapacity;
}

void TMemoryStream::SetSize(int64_t newSize) {
    if (newSize < 0) throw EStreamError("Invalid stream size");
    if (newSize > capacity_) {
        // Grow by a quarter at least, rounded to 8 KiB, so appends stay linear.
        int64_t cap = std::max(newSize, capacity_ + capacity_ / 4);
        cap = (cap + 0x1FFF) & ~int64_t(0x1FFF);
        SetCapacity(GrowCapacity(cap));
    }
    size_ = newSize;
    if (position_ > size_) position_ = size_;
}

void TMemoryStream::Clear() {
    SetCapacity(0);
    size_ = 0;
    position_ = 0;
}

int64_t TMemoryStream::Write(const void* buffer, int64_t count) {
    if (position_ < 0 || count <= 0) return 0;
    int64_t end = position_ + count;
    if (end > size_) {
        int64_t oldSize = size_;
        int64_t pos = position_;
        SetSize(end);
        position_ = pos;
        if (pos > oldSize) std::memset(memory_ + oldSize, 0, static_cast<size_t>(pos - oldSize));
    }
    std::memcpy(memory_ + position_, buffer, static_cast<size_t>(count));
    position_ = end;
    return count;
}

void TMemoryStream::LoadFromStream(TStream& stream) {
    stream.SetPosition(0);
    int64_t n = stream.Size();
    SetSize(n);
    if (n > 0) stream.ReadBuffer(memory_, n);
    position_ = 0;
}

void TMemoryStream::LoadFromFile(const std::string& fileName) {
    TFileStream f(fileName, fmOpenRead);
    LoadFromStream(f);
}

// ---- TFileStream

TFileStream::TFileStream(const std::string& fileName, uint32_t mode) : fileName_(fileName) {
    if ((mode & fmCreate) == fmCreate) {
        fd_ = ::open(fileName.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd_ < 0)
            throw EFCreateError("Cannot create file \"" + fileName + "\". " + std::strerror(errno));
    } else {
        int flags = (mode & 3) == fmOpenWrite ? O_WRONLY : (mode & 3) == fmOpenReadWrite ? O_RDWR : O_RDONLY;
        fd_ = ::open(fileName.c_str(), flags | O_CLOEXEC);
        if (fd_ < 0) throw EFOpenError("Cannot open file \"" + fileName + "\". " + std::strerror(errno));
    }
}

TFileStream::~TFileStream() {
    if (fd_ >= 0) ::close(fd_);
}

int64_t TFileStream::Read(void* buffer, int64_t count) {
    if (count <= 0) return 0;
    for (;;) {
        ssize_t n = ::read(fd_, buffer, static_cast<size_t>(std::min<int64_t>(count, 1 << 30)));
        if (n < 0 && errno == EINTR) continue;
        return n < 0 ? 0 : n;
    }
}

int64_t TFileStream::Write(const void* buffer, int64_t count) {
    if (count <= 0) return 0;
    for (;;) {
        ssize_t n = ::write(fd_, buffer, static_cast<size_t>(std::min<int64_t>(count, 1 << 30)));
        if (n < 0 && errno == EINTR) continue;
        return n < 0 ? 0 : n;
    }
}

int64_t TFileStream::Seek(int64_t offset, TSeekOrigin origin) {
    int whence = origin == TSeekOrigin::soBeginning ? SEEK_SET : origin == TSeekOrigin::soCurrent ? SEEK_CUR : SEEK_END;
    off_t r = ::lseek(fd_, offset, whence);
    return r < 0 ? -1 : r;
}

void TFileStream::SetSize(int64_t newSize) {
    if (::ftruncate(fd_, newSize) != 0) throw EStreamError("Stream size can not be changed");
    if (Position() > newSize) SetPosition(newSize);
}

// ---- TStringStream

TStringStream::TStringStream(const std::string& s) {
    if (!s.empty()) WriteBuffer(s.data(), static_cast<int64_t>(s.size()));
    SetPosition(0);
}

std::string TStringStream::DataString() {
    return std::string(reinterpret_cast<const char*>(Memory()), static_cast<size_t>(Size()));
}
