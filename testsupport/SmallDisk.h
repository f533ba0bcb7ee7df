// A small file system of its own (tmpfs, of so many bytes and files) over a folder, in a mount
// namespace of the calling thread and the threads it starts from then on (root, or root of a user
// namespace, as the test sandbox gives); and a watch on its free space.
#pragma once

#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

namespace servertest {

class SmallDisk {
  public:
    // bytes in all, and at most inodes files (0: the system's default).
    SmallDisk(const std::string& folder, int64_t bytes, int64_t inodes = 0) : folder_(folder) {
        const std::string size =
            "size=" + std::to_string(bytes) + (inodes > 0 ? ",nr_inodes=" + std::to_string(inodes) : "");
        mounted_ = ::unshare(CLONE_NEWNS) == 0 &&
                   ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                   ::mount("tmpfs", folder_.c_str(), "tmpfs", 0, size.c_str()) == 0;
    }
    ~SmallDisk() {
        if (mounted_)
            ::umount2(folder_.c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool mounted() const { return mounted_; }
    int64_t capacity() const { return figure(false); }
    int64_t available() const { return figure(true); }
    int64_t files() const { return fileFigure(false); }
    int64_t freeFiles() const { return fileFigure(true); }

  private:
    int64_t figure(bool available) const {
        struct statvfs fs {};
        ::statvfs(folder_.c_str(), &fs);
        return int64_t(available ? fs.f_bavail : fs.f_blocks) * int64_t(fs.f_frsize);
    }
    int64_t fileFigure(bool available) const {
        struct statvfs fs {};
        ::statvfs(folder_.c_str(), &fs);
        return int64_t(available ? fs.f_favail : fs.f_files);
    }
    std::string folder_;
    bool mounted_ = false;
};

// The least free space of a disk seen while it lives, sampled every millisecond.
class FreeSpaceWatch {
  public:
    explicit FreeSpaceWatch(const SmallDisk& disk) : disk_(disk), least_(disk.available()) {
        thread_ = std::thread([this] {
            while (!done_) {
                least_ = std::min<int64_t>(least_, disk_.available());
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
    ~FreeSpaceWatch() { stop(); }
    int64_t stop() {
        if (thread_.joinable()) {
            done_ = true;
            thread_.join();
        }
        return least_;
    }

  private:
    const SmallDisk& disk_;
    std::atomic<int64_t> least_;
    std::atomic<bool> done_{false};
    std::thread thread_;
};

} // namespace servertest
