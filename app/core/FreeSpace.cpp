/*
 * Turns a folder's free room, less what its file system's TDiskClaims already hold, into room a
 * receiver may use. FreeSpaceClaim holds bytes and files against those claims while it lives, or
 * passes the bytes to a TRequestDiskClaim when that applies.
 */
#include "FreeSpace.h"

#include "BodyStore.h"
#include "FileMapping.h"
#include "Limits.h"

#include <QFile>

#include <algorithm>

int64_t FreeSpaceMargin(int64_t capacity) {
    return FreeSpaceMarginBytes(capacity);
}

uint64_t RoomForReceiving(const QString& folder) {
    const std::string name = QFile::encodeName(folder).toStdString();
    const int64_t room = FolderRoom(name);
    if (room == INT64_MAX)
        return UINT64_MAX;
    // Negative room counts as none, and claims beyond the room floor the result at zero: room 500
    // with 800 claimed gives 0.
    const uint64_t left = uint64_t(std::max<int64_t>(room, 0));
    return left - std::min(left, TDiskClaims::Of(name)->bytes.Claimed());
}

FreeSpaceClaim::FreeSpaceClaim(const QString& folder, int64_t bytes, int files) {
    if (bytes < 0)
        return;
    if ((bytes > 0 || files > 0) && TRequestDiskClaim::Applies()) {
        request_ = std::make_unique<TRequestDiskClaim>(uint64_t(bytes));
        granted_ = request_->Granted();
        return;
    }
    const std::string name = QFile::encodeName(folder).toStdString();
    const int64_t room = FolderRoom(name);
    if (room == INT64_MAX)
        return;
    claims_ = TDiskClaims::Of(name);
    // Files are claimed first and handed back if the byte claim fails, so a refused claim holds
    // nothing.
    if (!claims_->files.Claim(uint64_t(std::max(files, 0)), FolderFileRoom(name)))
        return;
    files_ = std::max(files, 0);
    if (!claims_->bytes.Claim(uint64_t(bytes), room)) {
        claims_->files.Release(uint64_t(files_));
        files_ = 0;
        return;
    }
    held_ = bytes;
    granted_ = true;
}

FreeSpaceClaim::~FreeSpaceClaim() {
    // Only claims taken here are released here.
    if (granted_ && !request_) {
        claims_->bytes.Release(uint64_t(held_));
        claims_->files.Release(uint64_t(files_));
    }
}
