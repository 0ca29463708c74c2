// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
// When a command without an answer may go again, at the line's speeds.

#include <gtest/gtest.h>

#include "command_resend.h"

namespace kb7731 {
namespace {

using Clock = CommandResend::Clock;
using std::chrono::duration_cast;
using std::chrono::microseconds;
using std::chrono::milliseconds;

struct ResendCase {
    const char* name;
    uint32_t baud;
    uint32_t writtenBytes;
    int64_t lastInputAfterWriteMs;  // negative: before the write
    double resendAfterWriteMs;      // expected
};

class Resend : public ::testing::TestWithParam<ResendCase> {};

TEST_P(Resend, WaitsForAQuietLineAfterTheWriteHasLeft) {
    const ResendCase& c = GetParam();
    const Clock::time_point written{};
    const Clock::time_point lastInput = written + milliseconds(c.lastInputAfterWriteMs);
    const auto at = CommandResend::resendAt(written, c.writtenBytes, lastInput, c.baud);
    EXPECT_NEAR(double(duration_cast<microseconds>(at - written).count()) / 1000.0, c.resendAfterWriteMs, 0.01);
}

// Quiet interval: 100 ms to act, 26 characters (the answer and a margin).
// A 44-byte CFG-NAV5 leaves in 45.8 ms at 9600 baud, 3.8 ms at 115200.
INSTANTIATE_TEST_SUITE_P(
    Table, Resend,
    ::testing::Values(ResendCase{"QuietLine9600", 9600, 44, -5, 45.833 + 100 + 27.083},
                      ResendCase{"QuietLine115200", 115200, 44, -5, 3.819 + 100 + 2.257},
                      ResendCase{"QuietLine4800", 4800, 11, -5, 22.917 + 100 + 54.167},
                      // Input after the write moves the moment on.
                      ResendCase{"InputAfterTheWrite9600", 9600, 44, 700, 700 + 100 + 27.083},
                      // A line that never rests: the longest queue has drained.
                      ResendCase{"NeverQuiet9600", 9600, 44, 60000, 45.833 + 8533.333 + 100},
                      ResendCase{"NeverQuiet115200", 115200, 44, 60000, 3.819 + 711.111 + 100},
                      // A speed that cannot be read counts as 9600.
                      ResendCase{"UnknownSpeed", 0, 44, -5, 45.833 + 100 + 27.083}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AnswerTimeAllowance, GrowsToHalfAgainTheLongestQuietBeforeAnAnswerAndNoFurther) {
    AnswerTimeAllowance a;
    EXPECT_EQ(a.allowance(), CommandResend::kAnswerTime);
    EXPECT_FALSE(a.observe(milliseconds(30))) << "within what was allowed";
    EXPECT_EQ(a.allowance(), CommandResend::kAnswerTime);
    EXPECT_TRUE(a.observe(milliseconds(240))) << "longer than allowed";
    EXPECT_EQ(a.allowance(), milliseconds(360));
    EXPECT_FALSE(a.observe(milliseconds(300)));
    EXPECT_TRUE(a.observe(std::chrono::seconds(5)));
    EXPECT_EQ(a.allowance(), AnswerTimeAllowance::kLongest);
    a.reset();
    EXPECT_EQ(a.allowance(), CommandResend::kAnswerTime);
}

// After a reset the receiver is silent while it restarts: that is not the
// time it takes to answer, once.
TEST(AnswerTimeAllowance, TheSilenceOfARestartIsNotLearnt) {
    AnswerTimeAllowance a;
    a.receiverRestarting();
    EXPECT_FALSE(a.observe(milliseconds(900)));
    EXPECT_EQ(a.allowance(), CommandResend::kAnswerTime);
    EXPECT_TRUE(a.observe(milliseconds(900)));
    EXPECT_EQ(a.allowance(), milliseconds(1350));
}

TEST(CommandResend, ALongerAllowanceWaitsLongerForQuiet) {
    const Clock::time_point written{};
    const auto at = CommandResend::resendAt(written, 11, written, 9600, milliseconds(360));
    EXPECT_NEAR(double(duration_cast<microseconds>(at - written).count()) / 1000.0, 11.458 + 360 + 27.083, 0.01);
}

}  // namespace
}  // namespace kb7731
