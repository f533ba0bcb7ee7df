/*
 * Sends network log lines to the sink set by SetNetLog, or to stderr when none is set, and turns
 * the exception being handled into text. A token bucket holds at most kLogBurstLines lines and
 * refills at kLogLinesPerSecond. One mutex guards all of this state and is held while the sink
 * runs, so lines never interleave.
 */
#include "NetLog.h"

#include "Limits.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cxxabi.h>
#include <memory>
#include <mutex>
#include <typeinfo>

namespace {

using Clock = std::chrono::steady_clock;

std::mutex gMutex;
std::function<void(const std::string&)> gSink;
double gTokens = kLogBurstLines; // lines that may go out now
Clock::time_point gFilled = Clock::now();
long gLeftOut = 0;

} // namespace

void SetNetLog(std::function<void(const std::string&)> sink) {
    std::lock_guard lock(gMutex);
    gSink = std::move(sink);
}

void NetLog(const std::string& line) {
    std::lock_guard lock(gMutex);
    const auto now = Clock::now();
    // Refill by the time elapsed: an empty bucket after 0.25 s holds 2.5 tokens, enough for two
    // lines.
    gTokens = std::min<double>(
        kLogBurstLines, gTokens + std::chrono::duration<double>(now - gFilled).count() * kLogLinesPerSecond);
    gFilled = now;
    if (gTokens < 1) {
        ++gLeftOut;
        return;
    }
    gTokens -= 1;
    std::string text = line;
    if (gLeftOut > 0)
        text += " (" + std::to_string(gLeftOut) + " lines left out before this one)";
    gLeftOut = 0;
    if (gSink)
        gSink(text);
    else
        std::fprintf(stderr, "corvane: %s\n", text.c_str());
}

std::string CurrentExceptionText() {
    try {
        // Rethrows the exception being handled, so this works only inside a catch block.
        throw;
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        const std::type_info* type = abi::__cxa_current_exception_type();
        if (!type)
            return "an exception of unknown type";
        int status = 0;
        // The demangled name is allocated by the runtime and freed with std::free; when demangling
        // fails, the raw type name is used.
        std::unique_ptr<char, void (*)(void*)> name(
            abi::__cxa_demangle(type->name(), nullptr, nullptr, &status), std::free);
        return std::string("an exception of type ") + (status == 0 && name ? name.get() : type->name());
    }
}
