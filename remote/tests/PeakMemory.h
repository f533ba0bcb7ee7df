// The peak memory of the process while a function runs, and what it keeps open (Linux).
#pragma once

#include "Classes.h"

#include <malloc.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace servertest {

// The peak resident memory while f runs, above what the process held when it began.
inline int64_t PeakMemoryGrowth(const std::function<void()>& f) {
    auto kib = [](const char* key) {
        std::ifstream status("/proc/self/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind(key, 0) == 0)
                return std::stoll(line.substr(std::strlen(key)));
        return -1ll;
    };
    std::ofstream("/proc/self/clear_refs") << "5"; // the peak starts again from now
    const int64_t before = kib("VmRSS:");
    f();
    return (kib("VmHWM:") - before) * 1024;
}

// A line of /proc/self/status in KiB ("RssAnon:"...), -1 when absent.
inline int64_t StatusKiB(const char* key) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(key, 0) == 0)
            return std::stoll(line.substr(std::strlen(key)));
    return -1;
}

// The peak anonymous memory while f runs (sampled every 2 ms), above what the process held when it
// began: memory of the program's own, leaving out file pages it maps.
inline int64_t PeakAnonGrowth(const std::function<void()>& f) {
    const int64_t before = StatusKiB("RssAnon:");
    std::atomic<int64_t> peak{before};
    std::atomic<bool> done{false};
    std::thread sampler([&] {
        while (!done) {
            peak = std::max<int64_t>(peak, StatusKiB("RssAnon:"));
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    f();
    done = true;
    sampler.join();
    return (std::max<int64_t>(peak, StatusKiB("RssAnon:")) - before) * 1024;
}

// The bytes the program holds: what its allocator has handed out and not been given back, and its
// blocks of mapped pages (Classes.h). Not the pages a sanitizer keeps for itself, nor file pages.
inline int64_t HeldBytes() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    const size_t heap = __sanitizer_get_current_allocated_bytes();
#else
    const struct mallinfo2 m = ::mallinfo2();
    const size_t heap = m.uordblks + m.hblkhd;
#endif
    return int64_t(heap + MappedBlockBytes());
}

// The peak of HeldBytes while f runs (sampled every 2 ms), above what was held when it began.
inline int64_t PeakHeldGrowth(const std::function<void()>& f) {
    const int64_t before = HeldBytes();
    std::atomic<int64_t> peak{before};
    std::atomic<bool> done{false};
    std::thread sampler([&] {
        while (!done) {
            peak = std::max<int64_t>(peak, HeldBytes());
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    f();
    done = true;
    sampler.join();
    return std::max<int64_t>(peak, HeldBytes()) - before;
}

// Descriptors and mappings of this process that name a file of folder (deleted ones included).
inline int OpenFilesIn(const std::string& folder) {
    int n = 0;
    std::error_code ec;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd", ec))
        if (std::filesystem::read_symlink(fd.path(), ec).string().rfind(folder + "/", 0) == 0)
            ++n;
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);)
        if (line.find(" " + folder + "/") != std::string::npos)
            ++n;
    return n;
}

// The bytes of the files of folder this process has open (deleted ones included): what they take
// of its file system.
inline uint64_t BytesOpenIn(const std::string& folder) {
    uint64_t bytes = 0;
    std::error_code ec;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd", ec))
        if (std::filesystem::read_symlink(fd.path(), ec).string().rfind(folder + "/", 0) == 0) {
            struct stat st {};
            if (::stat(fd.path().c_str(), &st) == 0)
                bytes += uint64_t(st.st_size);
        }
    return bytes;
}

// The file whose mapping holds the byte at p, as /proc/self/maps names it ("" for other memory).
inline std::string MappedFileOf(const void* p) {
    const auto at = reinterpret_cast<uintptr_t>(p);
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
        const uintptr_t from = std::stoull(line, nullptr, 16);
        const uintptr_t to = std::stoull(line.substr(line.find('-') + 1), nullptr, 16);
        if (at >= from && at < to) {
            const auto slash = line.find('/');
            return slash == std::string::npos ? "" : line.substr(slash);
        }
    }
    return "";
}

// The inode of the file whose mapping holds the byte at p, as /proc/self/maps gives it (0 for
// other memory).
inline uint64_t MappedInodeOf(const void* p) {
    const auto at = reinterpret_cast<uintptr_t>(p);
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
        std::istringstream fields(line);
        std::string range, perms, offset, device;
        uint64_t inode = 0;
        fields >> range >> perms >> offset >> device >> inode;
        const uintptr_t from = std::stoull(range, nullptr, 16);
        const uintptr_t to = std::stoull(range.substr(range.find('-') + 1), nullptr, 16);
        if (at >= from && at < to)
            return inode;
    }
    return 0;
}

// A fresh folder under the system's temporary folder, removed with what it holds.
struct ScratchFolder {
    ScratchFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "corvane-test-XXXXXX").string();
        path = ::mkdtemp(pattern.data()) ? pattern : std::string();
    }
    ~ScratchFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    bool empty() const { return std::filesystem::is_empty(path); }
    std::string path;
};

} // namespace servertest
