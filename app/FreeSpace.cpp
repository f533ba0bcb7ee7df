/*
 * Puts the process-wide disk claims in front of received files. RoomForReceiving subtracts what
 * claims hold from the folder's room. FreeSpaceClaim takes its bytes through a request claim when
 * one applies, or else from the process ledger. Its destructor releases only ledger bytes.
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
    const int64_t room = FolderRoom(QFile::encodeName(folder).toStdString());
    if (room == INT64_MAX)
        return UINT64_MAX;
    const uint64_t left = uint64_t(std::max<int64_t>(room, 0));
    // Saturates at zero. Example: room 100 and claimed 150 gives 0.
    return left - std::min(left, ClaimedDiskBytes());
}

FreeSpaceClaim::FreeSpaceClaim(const QString& folder, int64_t bytes) {
    if (bytes < 0)
        return;
    if (bytes > 0 && TRequestDiskClaim::Applies()) {
        request_ = std::make_unique<TRequestDiskClaim>(uint64_t(bytes));
        granted_ = request_->Granted();
        return;
    }
    const int64_t room = FolderRoom(QFile::encodeName(folder).toStdString());
    if (room == INT64_MAX || !ClaimDiskBytes(uint64_t(bytes), room))
        return;
    held_ = bytes;
    granted_ = true;
}

FreeSpaceClaim::~FreeSpaceClaim() {
    if (granted_ && !request_)
        ReleaseDiskBytes(uint64_t(held_));
}
