// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#include "timtp_watchdog.h"

#include <gtest/gtest.h>

namespace kb7731 {
namespace {

using namespace std::chrono_literals;
using Clock = TimTpWatchdog::Clock;

struct WatchCase {
    const char* name;
    bool timTpSeen;           // one TIM-TP at t0, as the 10th frame
    Clock::duration after;    // the check, after t0
    uint64_t framesThen;      // valid frames counted at the check
    bool expired;
};

class Watch : public ::testing::TestWithParam<WatchCase> {};

TEST_P(Watch, ExpiresOnlyWhenOtherFramesCameWithoutATimTp) {
    const WatchCase& c = GetParam();
    TimTpWatchdog watchdog;
    const Clock::time_point t0 = Clock::now();
    if (c.timTpSeen) watchdog.timTpSeen(t0, 10);
    EXPECT_EQ(watchdog.expired(t0 + c.after, c.framesThen), c.expired);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Watch,
    ::testing::Values(
        // A receiver still starting has sent none yet: nothing to miss.
        WatchCase{"NoTimTpYet", false, 10s, 500, false},
        WatchCase{"WithinTheLimit", true, 2999ms, 40, false},
        WatchCase{"AtTheLimitWithOtherFrames", true, 3s, 11, true},
        // A line without any frame is the serial wait's to judge.
        WatchCase{"AtTheLimitWithoutAnyFrame", true, 4s, 10, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TimTpWatchdog, EachTimTpStartsTheLimitAgain) {
    TimTpWatchdog watchdog;
    const Clock::time_point t0 = Clock::now();
    watchdog.timTpSeen(t0, 10);
    watchdog.timTpSeen(t0 + 2s, 20);
    EXPECT_FALSE(watchdog.expired(t0 + 4s, 30));
    EXPECT_TRUE(watchdog.expired(t0 + 5s, 30));
}

}  // namespace
}  // namespace kb7731
