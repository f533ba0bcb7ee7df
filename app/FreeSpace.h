// Room for received files: what a file system must keep free, and the bytes being written now
// (the claims of the whole process, request bodies among them: FileMapping.h).
#pragma once

#include <QString>

#include <cstdint>
#include <memory>

class TRequestDiskClaim;

// The free bytes a file system of capacity bytes keeps: kFreeSpaceMarginPercent of it, at most
// kFreeSpaceMarginMaxBytes.
int64_t FreeSpaceMargin(int64_t capacity);

// The bytes folder's file system can still take while keeping its margin beside what claims hold;
// UINT64_MAX when the file system cannot be asked.
uint64_t RoomForReceiving(const QString& folder);

// Holds room for bytes in folder's file system while a file is written, when the free space less
// what other writers hold still leaves the margin after them; empty otherwise, or when the file
// system cannot be asked. On a server's connection thread, as a request's bodies claim theirs
// (TRequestDiskClaim), so that bodies of a source past its share give way to it.
class FreeSpaceClaim {
  public:
    FreeSpaceClaim(const QString& folder, int64_t bytes);
    ~FreeSpaceClaim();
    FreeSpaceClaim(const FreeSpaceClaim&) = delete;
    FreeSpaceClaim& operator=(const FreeSpaceClaim&) = delete;
    explicit operator bool() const { return granted_; }

  private:
    int64_t held_ = 0;
    bool granted_ = false;
    std::unique_ptr<TRequestDiskClaim> request_;
};
