#include "FreeSpace.h"

#include "Limits.h"

#include <QFile>

#include <sys/statvfs.h>

#include <algorithm>
#include <mutex>

namespace {

std::mutex gMutex;
int64_t gHeld = 0; // bytes of the files being written, in all folders

} // namespace

int64_t FreeSpaceMargin(int64_t capacity) {
    capacity = std::max<int64_t>(capacity, 0);
    const int64_t share =
        capacity / 100 * kFreeSpaceMarginPercent + capacity % 100 * kFreeSpaceMarginPercent / 100;
    return std::min(share, kFreeSpaceMarginMaxBytes);
}

namespace {

// The free bytes of folder's file system and its margin; false when it cannot be asked.
bool FreeAndMargin(const QString& folder, int64_t& available, int64_t& margin) {
    struct statvfs fs {};
    if (::statvfs(QFile::encodeName(folder).constData(), &fs) != 0)
        return false;
    const int64_t unit = int64_t(fs.f_frsize ? fs.f_frsize : fs.f_bsize);
    available = int64_t(fs.f_bavail) * unit;
    margin = FreeSpaceMargin(int64_t(fs.f_blocks) * unit);
    return true;
}

} // namespace

uint64_t RoomForReceiving(const QString& folder) {
    int64_t available = 0, margin = 0;
    if (!FreeAndMargin(folder, available, margin))
        return UINT64_MAX;
    std::lock_guard lock(gMutex);
    return uint64_t(std::max<int64_t>(available - gHeld - margin, 0));
}

FreeSpaceClaim::FreeSpaceClaim(const QString& folder, int64_t bytes) {
    int64_t available = 0, margin = 0;
    if (bytes < 0 || !FreeAndMargin(folder, available, margin))
        return;
    std::lock_guard lock(gMutex);
    if (available - gHeld - bytes < margin)
        return;
    gHeld += bytes;
    held_ = bytes;
    granted_ = true;
}

FreeSpaceClaim::~FreeSpaceClaim() {
    std::lock_guard lock(gMutex);
    gHeld -= held_;
}
