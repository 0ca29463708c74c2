// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
// The count of pulses without a pair, walked through moments: a pulse every
// second from a phase of its own, some paired, some missed, many unseen.

#include <gtest/gtest.h>

#include <vector>

#include "missed_pulses.h"

namespace {

using kb7731::MissedPulseCount;
using Clock = MissedPulseCount::Clock;
using namespace std::chrono_literals;

const Clock::time_point kStart = Clock::time_point{} + 5000s;

// Pulse n of a receiver whose pulses fall 0.37 s after the start's phase,
// with a few ms of jitter in where the latch places them.
Clock::time_point pulse(int n) {
    const std::chrono::milliseconds jitter((n * 7) % 5 - 2);
    return kStart + 370ms + std::chrono::seconds(n) + jitter;
}

enum class Fate { Paired, Missed, Unseen };

struct CountCase {
    const char* name;
    std::vector<Fate> pulses;  // pulse 0, 1, ... from the start on
    int endAfterPulses;        // the run ends this many periods after pulse 0 (plus 0.5 s)
};

class MissedPulses : public ::testing::TestWithParam<CountCase> {};

// Ground truth: every pulse up to the end that was not paired.
TEST_P(MissedPulses, CountEveryPulseWithoutAPairUpToTheEnd) {
    const CountCase& c = GetParam();
    uint16_t count = 7;
    MissedPulseCount missed(count);
    missed.start(kStart);
    EXPECT_EQ(count, 0);
    int paired = 0;
    for (size_t n = 0; n < c.pulses.size(); ++n) {
        if (c.pulses[n] == Fate::Paired) {
            missed.paired(pulse(int(n)));
            ++paired;
        } else if (c.pulses[n] == Fate::Missed) {
            missed.missed(pulse(int(n)));
        }
    }
    missed.passedUntil(kStart + 370ms + std::chrono::seconds(c.endAfterPulses) + 500ms);
    EXPECT_EQ(int(count), c.endAfterPulses + 1 - paired);
}

using F = Fate;
INSTANTIATE_TEST_SUITE_P(
    Runs, MissedPulses,
    ::testing::Values(
        CountCase{"AllPaired", {F::Paired, F::Paired, F::Paired, F::Paired}, 3},
        CountCase{"UnseenAtTheStart", {F::Unseen, F::Unseen, F::Unseen, F::Paired, F::Paired}, 4},
        CountCase{"KnownMisses", {F::Paired, F::Missed, F::Paired, F::Missed, F::Missed, F::Paired}, 5},
        CountCase{"ASilenceBetweenPairs",
                  {F::Paired, F::Unseen, F::Unseen, F::Unseen, F::Unseen, F::Unseen, F::Unseen, F::Paired}, 7},
        CountCase{"SilenceThenAMiss", {F::Paired, F::Unseen, F::Unseen, F::Missed, F::Paired}, 4},
        CountCase{"PulsesAfterTheLastPair", {F::Paired, F::Paired}, 9},
        CountCase{"NeverPaired", {F::Unseen, F::Missed, F::Missed, F::Unseen}, 6}),
    [](const auto& info) { return std::string(info.param.name); });

// A restart counts up to its moment; the pulses after it follow the same
// phase, so the count at the next pair neither doubles nor drops one.
TEST(MissedPulsesAcrossARestart, CountsUpToTheRestartAndGoesOnFromThere) {
    uint16_t count = 0;
    MissedPulseCount missed(count);
    missed.start(kStart);
    missed.paired(pulse(0));
    missed.paired(pulse(1));
    EXPECT_EQ(missed.passedUntil(pulse(4) + 600ms), 3u);  // 2, 3, 4
    EXPECT_EQ(missed.paired(pulse(90)), 85u);             // 5 to 89
    EXPECT_EQ(count, 88);
}

TEST(MissedPulsesAcrossARestart, APulseCountedTwiceIsCountedOnce) {
    uint16_t count = 0;
    MissedPulseCount missed(count);
    missed.start(kStart);
    missed.paired(pulse(0));
    EXPECT_EQ(missed.missed(pulse(1)), 1u);
    EXPECT_EQ(missed.missed(pulse(1) + 30ms), 0u);
    EXPECT_EQ(missed.paired(pulse(1) + 10ms), 0u);
    EXPECT_EQ(count, 1);
}

TEST(MissedPulsesAcrossARestart, TheCountWrapsAsItsLineDoes) {
    uint16_t count = 0;
    MissedPulseCount missed(count);
    missed.start(kStart);
    missed.paired(pulse(0));
    count = 65534;
    missed.missed(pulse(2));  // 1 and 2
    EXPECT_EQ(count, 0);
}

}  // namespace
