// The peak resident memory of the process while a function runs (Linux).
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>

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

} // namespace servertest
