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

FreeSpaceClaim::FreeSpaceClaim(const QString& folder, int64_t bytes) {
    struct statvfs fs {};
    if (bytes < 0 || ::statvfs(QFile::encodeName(folder).constData(), &fs) != 0)
        return;
    const int64_t unit = int64_t(fs.f_frsize ? fs.f_frsize : fs.f_bsize);
    const int64_t capacity = int64_t(fs.f_blocks) * unit;
    const int64_t available = int64_t(fs.f_bavail) * unit;
    std::lock_guard lock(gMutex);
    if (available - gHeld - bytes < FreeSpaceMargin(capacity))
        return;
    gHeld += bytes;
    held_ = bytes;
    granted_ = true;
}

FreeSpaceClaim::~FreeSpaceClaim() {
    std::lock_guard lock(gMutex);
    gHeld -= held_;
}
