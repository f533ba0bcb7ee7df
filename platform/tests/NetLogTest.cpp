// The network log's rate: a burst, then a steady trickle, and the lines left out counted in the next
// line that goes out. Each test runs in a process of its own, so the log starts with its full burst.
#include "NetLog.h"
#include "Limits.h"

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

// A flood of refusals: the burst goes out, then no more than the rate allows for the time the flood
// took; once the rate has room again, the next line says how many were left out.
TEST(NetLog, AFloodGivesItsBurstThenTheRateAndTheNextLineCountsWhatWasLeftOut) {
    std::vector<std::string> lines;
    SetNetLog([&](const std::string& line) { lines.push_back(line); });
    constexpr int kFlood = 5000;
    const auto start = Clock::now();
    for (int i = 0; i < kFlood; ++i)
        NetLog("refused " + std::to_string(i));
    const double took = secondsSince(start);
    const size_t burst = lines.size();
    EXPECT_GE(burst, size_t(kLogBurstLines));
    EXPECT_LE(burst, size_t(kLogBurstLines + took * kLogLinesPerSecond + 1)) << took << " s";
    for (size_t i = 0; i < burst; ++i)
        EXPECT_EQ(lines[i], "refused " + std::to_string(i));

    // A line's room comes back within a tenth of a second at the rate.
    std::this_thread::sleep_for(std::chrono::milliseconds(2000 / kLogLinesPerSecond));
    NetLog("after the flood");
    ASSERT_EQ(lines.size(), burst + 1);
    EXPECT_EQ(lines.back(),
              "after the flood (" + std::to_string(kFlood - burst) + " lines left out before this one)");
    NetLog("quiet again");
    ASSERT_EQ(lines.size(), burst + 2);
    EXPECT_EQ(lines.back(), "quiet again") << "the count goes out once";
    SetNetLog(nullptr);
}

// Lines that come steadily faster than the rate: in the long run no more than the rate goes out, and
// every line left out is counted once, in a line that goes out after it.
TEST(NetLog, ASteadyStreamPastTheRateIsThinnedToItAndEveryLineLeftOutIsCounted) {
    std::vector<std::string> lines;
    SetNetLog([&](const std::string& line) { lines.push_back(line); });
    // What is left of the burst is spent first: up to the first line left out.
    for (int i = 0; i <= 10 * kLogBurstLines; ++i) {
        const size_t before = lines.size();
        NetLog("spent");
        if (lines.size() == before)
            break;
        ASSERT_LT(i, 10 * kLogBurstLines) << "no line is left out";
    }
    lines.clear();
    const auto start = Clock::now();
    long sent = 0;
    while (secondsSince(start) < 1.5) {
        NetLog("stream");
        ++sent;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const double took = secondsSince(start);
    const size_t out = lines.size();
    EXPECT_GE(out, 1u);
    EXPECT_LE(out, size_t(took * kLogLinesPerSecond + 1)) << sent << " sent in " << took << " s";
    std::this_thread::sleep_for(std::chrono::milliseconds(2000 / kLogLinesPerSecond));
    NetLog("end");
    ASSERT_EQ(lines.size(), out + 1);
    const std::regex line(R"((stream|end)(?: \(([0-9]+) lines left out before this one\))?)");
    long counted = 0;
    for (const std::string& l : lines) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(l, m, line)) << l;
        if (m[2].matched)
            counted += std::stol(m[2]);
    }
    EXPECT_EQ(counted, sent - long(out) + 1); // and the line that ended the burst
    SetNetLog(nullptr);
}

} // namespace
