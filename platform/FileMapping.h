// Files held by the system's page cache instead of the program's own memory: a file mapped
// read-only for sending, and bytes kept in an unlinked temporary file, mapped once complete.
#pragma once

#include "Classes.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

// A file opened for sending. Large files are mapped read-only; small ones are read into memory.
// The mapping's bytes are meant to be handed to the kernel only (written to a socket): if another
// program shrinks the file meanwhile, such a write fails with EFAULT, where touching the lost pages
// from the program would raise SIGBUS. Smaller than MappedFrom, nothing is mapped, so no reader
// ever touches a mapping that can shrink.
class TFileMapping {
  public:
    static constexpr int64_t MappedFrom = int64_t(1) << 20;
    // Raises EFOpenError when the file cannot be opened or read, or is no regular file.
    explicit TFileMapping(const std::string& fileName);
    ~TFileMapping();
    TFileMapping(const TFileMapping&) = delete;
    TFileMapping& operator=(const TFileMapping&) = delete;

    const uint8_t* data() const { return data_; }
    int64_t size() const { return size_; }
    bool mapped() const { return mapped_; }

    // Whether the count bytes at p lie in such a mapping, and then the file's descriptor and where
    // in it they begin: a socket takes them from the file, without the program's page tables.
    // Valid for as long as the bytes are.
    static bool FileOf(const void* p, size_t count, int& fd, int64_t& offset);

  private:
    int fd_ = -1;
    const uint8_t* data_ = nullptr;
    int64_t size_ = 0;
    bool mapped_ = false;
    std::string copy_;
};

// Bytes appended to an unlinked temporary file of a folder, then mapped read-only as a whole.
// The file has no name from the start, so nothing of it is left behind, however the program ends.
// A head given at the start is no part of the file: the mapping shows it just before the file's
// bytes, so that the file begins with what follows the head and can become a file of its own.
class TTempFileBytes {
  public:
    // Raises EFCreateError when the folder takes no file.
    explicit TTempFileBytes(const std::string& folder, std::string_view head = {});
    ~TTempFileBytes();
    TTempFileBytes(const TTempFileBytes&) = delete;
    TTempFileBytes& operator=(const TTempFileBytes&) = delete;

    // Raises EWriteError when the file takes no more (a full disk...). Not after Map.
    void Append(const void* bytes, size_t count);
    // The same for count bytes waiting in a pipe, moved without passing through the program.
    void AppendFromPipe(int pipe, size_t count);
    // The head and what was appended.
    uint64_t Size() const { return head_.size() + size_; }
    // Maps what was written, after the head; the bytes stay until this object goes. Raises
    // EOutOfMemory when refused. Nothing may be appended afterwards.
    const uint8_t* Map();
    const uint8_t* Data() const { return data_; }

    // Whether the count bytes at p lie in the file part of such a mapping, and then the file's
    // descriptor and where in it they begin: for copying them file to file inside the system.
    // Valid for as long as the bytes are.
    static bool FileOf(const void* p, size_t count, int& fd, int64_t& offset);
    // When the count bytes at p begin such a file, cuts the file to them and links it as the new
    // file path with the given mode, without copying a byte; false, with nothing changed, when
    // they do not, or the path is on another file system or taken. After true the mapping's bytes
    // are gone: nothing may read them, and FileOf no longer knows them.
    static bool MoveOut(const void* p, size_t count, const std::string& path, unsigned mode);
    // The same for the file name of the folder dir (a descriptor).
    static bool MoveOut(const void* p, size_t count, int dir, const std::string& name, unsigned mode);

  private:
    int fd_ = -1;
    std::string head_;
    uint64_t size_ = 0;         // the file's
    uint8_t* region_ = nullptr; // the mapping: the head's pages, then the file's
    size_t regionSize_ = 0, headPages_ = 0;
    const uint8_t* data_ = nullptr;
};

// A read-only stream over a complete temporary file's mapping, which it owns.
class TTempFileStream : public TCustomMemoryStream {
  public:
    explicit TTempFileStream(std::unique_ptr<TTempFileBytes> file);
    const char* className() const override { return "TTempFileStream"; }
    int64_t Write(const void*, int64_t) override { return 0; }

  private:
    std::unique_ptr<TTempFileBytes> file_;
};

// Bytes an unprivileged program may still write into the folder's file system; UINT64_MAX when the
// system cannot tell.
uint64_t FolderFreeSpace(const std::string& folder);
// Those bytes less the file system's free-space margin (FreeSpaceMarginBytes), below 0 when less
// than the margin is free, or when it has no more files to make beyond its margin of them
// (FolderFileRoom); INT64_MAX when the system cannot tell. What claims hold is not left out.
int64_t FolderRoom(const std::string& folder);
// The files (inodes) an unprivileged program may still make on the folder's file system less its
// margin of them (FreeInodesMargin), below 0 when fewer are left; INT64_MAX when it does not count
// them.
int64_t FolderFileRoom(const std::string& folder);

// Claims of one kind (bytes, or files) on one file system: granted when all of them together, with
// the new one, stay within the room given. A room below 0 grants nothing, INT64_MAX everything.
class TClaimCount {
  public:
    bool Claim(uint64_t count, int64_t room);
    void Release(uint64_t count);
    uint64_t Claimed() const;

  private:
    mutable std::mutex m_;
    uint64_t claimed_ = 0;
};

// Room claimed on one file system for bytes about to be written there (received files, request
// bodies) and for files about to be made. Each claim is given back once its bytes are written or
// will not be, or its file is made or will not be.
class TDiskClaims {
  public:
    // The claims on the file system that holds folder, one object for each file system, shared by
    // every writer there while any holds it; a folder the system cannot tell of gets one of its own.
    static std::shared_ptr<TDiskClaims> Of(const std::string& folder);

    TClaimCount bytes, files;
};
