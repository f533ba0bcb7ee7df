// Room for received files: what a file system must keep free, in bytes and in files, and the bytes
// and files being written now (the claims on that file system, request bodies among them:
// FileMapping.h).
#pragma once

#include <QString>

#include <cstdint>
#include <memory>

class TDiskClaims;
class TRequestDiskClaim;

// The free bytes a file system of capacity bytes keeps: kFreeSpaceMarginPercent of it, at most
// kFreeSpaceMarginMaxBytes.
int64_t FreeSpaceMargin(int64_t capacity);

// The bytes folder's file system can still take while keeping its margin beside what claims hold;
// UINT64_MAX when the file system cannot be asked.
uint64_t RoomForReceiving(const QString& folder);

// Holds room for bytes and files in folder's file system while a file is written, when the free
// space and files less what other writers hold still leave the margins after them; empty otherwise,
// or when the file system cannot be asked. On a server's connection thread, as a request's bodies
// claim theirs (TRequestDiskClaim), so that the bodies that give way to it do.
class FreeSpaceClaim {
  public:
    FreeSpaceClaim(const QString& folder, int64_t bytes, int files = 1);
    ~FreeSpaceClaim();
    FreeSpaceClaim(const FreeSpaceClaim&) = delete;
    FreeSpaceClaim& operator=(const FreeSpaceClaim&) = delete;
    explicit operator bool() const { return granted_; }

  private:
    std::shared_ptr<TDiskClaims> claims_;
    int64_t held_ = 0;
    int files_ = 0;
    bool granted_ = false;
    std::unique_ptr<TRequestDiskClaim> request_;
};
