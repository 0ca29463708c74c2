// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
// What the latch says: the moments of its edges, the pulses between two of
// them, and a step of the board clock, from reads made around each pulse.

#include <gtest/gtest.h>

#include <algorithm>

#include <optional>
#include <string>
#include <vector>

#include "latch_history.h"

namespace {

using kb7731::BoardStep;
using kb7731::LatchHistory;
using Clock = kb7731::PairingClock;
using namespace std::chrono_literals;

constexpr uint64_t kSecond = 1000000000ull;
constexpr uint64_t kStamp0 = 1797614900ull * kSecond + 371000123;
const Clock::time_point kEpoch = Clock::time_point{} + 2000s;

Clock::time_point at(int pulse, std::chrono::microseconds after = 0us) {
    return kEpoch + std::chrono::seconds(pulse) + after;
}

// Reads the latch just before and just after each pulse in [from, to],
// pulse k latching `stamp(k)`; the reads around pulses in `unseen` are
// skipped (a host stall). Returns the steps seen.
template <typename Stamp>
std::vector<BoardStep> watch(LatchHistory& latch, int from, int to, Stamp stamp, std::vector<int> unseen = {}) {
    std::vector<BoardStep> steps;
    for (int k = from; k <= to; ++k) {
        if (std::find(unseen.begin(), unseen.end(), k) != unseen.end()) continue;
        if (k > from) {
            if (auto s = latch.observe(stamp(k - 1), at(k, -1000us), at(k, -900us))) steps.push_back(*s);
        }
        if (auto s = latch.observe(stamp(k), at(k, 900us), at(k, 1000us))) steps.push_back(*s);
    }
    return steps;
}

uint64_t plain(int k) { return kStamp0 + uint64_t(k) * kSecond; }

TEST(LatchHistoryTest, EdgesSeenAroundThePulseAreKnownToTheReadsAndCountedApart) {
    LatchHistory latch;
    EXPECT_TRUE(watch(latch, 0, 5, plain).empty());
    ASSERT_EQ(latch.size(), 6u);
    EXPECT_FALSE(latch.edge(5).bounded) << "the first edge was latched before anyone looked";
    const auto& e = latch.latest();
    EXPECT_TRUE(e.bounded);
    EXPECT_EQ(e.notBefore, at(5, -1000us));
    EXPECT_EQ(e.notAfter, at(5, 1000us));
    EXPECT_EQ(LatchHistory::pulsesBetween(latch.edge(3), latch.edge(0)), std::optional<int64_t>(3));
    EXPECT_EQ(latch.find(plain(3)), std::optional<size_t>(2));
    const auto due = latch.nextEdgeDue(at(5, 300000us));
    ASSERT_TRUE(due.has_value());
    EXPECT_LE(due->at - at(6), 100us);
    EXPECT_GE(due->at - at(6), -100us);
}

struct StepCase {
    const char* name;
    int64_t stepNs;            // from pulse 4 on
    std::vector<int> unseen;   // pulses not watched
    bool seen;
};

class LatchSteps : public ::testing::TestWithParam<StepCase> {};

// A step is measured against the pulses the steady clock counts: whole
// seconds, fractions, back and forth, across a stall; drift is no step.
TEST_P(LatchSteps, AStepOfTheBoardClockIsSeenOnceByItsAmount) {
    const StepCase& c = GetParam();
    LatchHistory latch;
    const auto stamp = [&](int k) {
        // 150 ppb of drift besides the step.
        const uint64_t drift = uint64_t(k) * 150;
        return plain(k) + drift + (k >= 4 ? uint64_t(c.stepNs) : 0);
    };
    const auto steps = watch(latch, 0, 9, stamp, c.unseen);
    if (!c.seen) {
        EXPECT_TRUE(steps.empty());
        return;
    }
    ASSERT_EQ(steps.size(), 1u);
    EXPECT_NEAR(double(steps[0].ns), double(c.stepNs), 2000.0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LatchSteps,
    ::testing::Values(StepCase{"Drift", 0, {}, false}, StepCase{"PlusOneSecond", int64_t(kSecond), {}, true},
                      StepCase{"MinusTwoSeconds", -2 * int64_t(kSecond), {}, true},
                      StepCase{"ThreeSecondsAndABit", 3 * int64_t(kSecond) + 12345, {}, true},
                      StepCase{"QuarterSecond", 250000000, {}, true},
                      StepCase{"BelowTheThreshold", 5000000, {}, false},
                      StepCase{"AcrossAStall", int64_t(kSecond), {3, 4, 5}, true},
                      StepCase{"OneDroppedWatch", int64_t(kSecond), {4}, true},
                      // The edge after the step latches the stamp of the one
                      // before: the latch shows no edge until the next.
                      StepCase{"MinusOneSecondRepeatsAStamp", -int64_t(kSecond) - 150, {}, true},
                      StepCase{"MinusOneSecondAcrossAStall", -int64_t(kSecond) - 150, {5}, true}),
    [](const ::testing::TestParamInfo<StepCase>& info) { return std::string(info.param.name); });

// A read gap that spans two pulse moments leaves the edge it shows
// uncounted: one pulse, or two with a step back by a second, look the same.
// The next edge seen closely counts the pulses from the one before the gap:
// without a step the edge in the gap is counted too, with one it stays in
// doubt and the edges from the step on carry a new clock.
TEST(LatchHistoryTest, AnEdgeReadAfterTwoPulseMomentsWaitsToBeCounted) {
    for (const bool stepped : {false, true}) {
        SCOPED_TRACE(stepped ? "stepped back a second in the gap" : "no step");
        LatchHistory latch;
        const auto stamp = [&](int k) { return plain(k) + uint64_t(k) * 20 - (stepped && k >= 4 ? kSecond : 0); };
        watch(latch, 0, 3, stamp);
        // The host held the reads from just after pulse 3 to after pulse 5.
        EXPECT_FALSE(latch.observe(stamp(5), at(5, 300000us), at(5, 300100us)).has_value());
        EXPECT_FALSE(latch.latest().counted);
        EXPECT_EQ(latch.latest().clock, 0u);
        const auto steps = watch(latch, 6, 7, stamp);
        EXPECT_EQ(steps.size(), stepped ? 1u : 0u);
        ASSERT_EQ(latch.find(stamp(5)), std::optional<size_t>(2));
        EXPECT_EQ(latch.edge(2).counted, !stepped);
        EXPECT_TRUE(latch.latest().counted);
        EXPECT_EQ(latch.latest().clock, stepped ? 1u : 0u);
        EXPECT_EQ(latch.edge(2).clock, 0u) << "the step is taken from the edge that showed it on";
    }
}

// Two steps, each on an edge read late: the host stalled 1.5 s in its
// adjust call right after pulse 3 (the board clock stepped +3 s), then the
// latch was read 0.7 s after pulse 5 (stepped -1 s, so that pulse latched
// nearly the stamp of the one before). Each step is seen once, by its
// amount, and the closely seen pulses after them show none.
TEST(LatchHistoryTest, StepsSeenOnLateReadsAreMeasuredFromTheEdgeSeenClosely) {
    LatchHistory latch;
    const auto stamp = [](int k) {
        return plain(k) + (k >= 4 ? 3 * kSecond : 0) - (k >= 5 ? kSecond - 17 : 0);
    };
    std::vector<BoardStep> steps;
    const auto read = [&](int k, int pulse, std::chrono::microseconds after) {
        if (auto s = latch.observe(stamp(k), at(pulse, after), at(pulse, after + 100us))) steps.push_back(*s);
    };
    watch(latch, 0, 3, stamp);
    read(4, 4, 502000us);   // the stall
    read(4, 5, -1000us);
    read(5, 5, 700000us);   // late again
    for (int k = 6; k <= 9; ++k) {
        read(k - 1, k, -1000us);
        read(k, k, 900us);
    }
    ASSERT_EQ(steps.size(), 2u);
    EXPECT_NEAR(double(steps[0].ns), 3e9, 2000.0);
    EXPECT_EQ(steps[0].fromStamp, stamp(4));
    EXPECT_NEAR(double(steps[1].ns), -1e9, 2000.0);
    EXPECT_EQ(steps[1].fromStamp, stamp(5));
}

struct GapCase {
    const char* name;
    int gapPulses;                       // pulses nobody watched
    int64_t stepNs;                      // the board clock's step within the gap
    std::chrono::microseconds lateFrom;  // the first read after the gap, after its pulse
    LatchHistory::Gap outcome;
};

class LatchGaps : public ::testing::TestWithParam<GapCase> {};

// A restart that kept the board open: nobody read the latch for a while.
// The steady clock counts the pulses across the gap, so a step in it (a
// whole second too, which would otherwise look like one more pulse) is seen
// by its amount from the first edge seen closely after it, also when the
// first reads come late; a gap too long to count carries nothing over.
TEST_P(LatchGaps, PulsesAcrossTheGapAreCountedAndAStepInItSeen) {
    const GapCase& c = GetParam();
    LatchHistory latch;
    const int resumeAt = 5 + c.gapPulses;
    const auto stamp = [&](int k) { return plain(k) + uint64_t(k) * 150 + (k > 5 ? uint64_t(c.stepNs) : 0); };
    EXPECT_TRUE(watch(latch, 0, 5, stamp).empty());
    latch.resumeAfterGap();
    EXPECT_TRUE(latch.gapPending());
    std::vector<BoardStep> steps;
    if (auto s = latch.observe(stamp(resumeAt), at(resumeAt, c.lateFrom), at(resumeAt, c.lateFrom + 100us)))
        steps.push_back(*s);
    EXPECT_EQ(latch.takeGapOutcome(), LatchHistory::Gap::None) << "not known from a read late after its edge";
    const auto more = watch(latch, resumeAt + 1, resumeAt + 3, stamp);
    steps.insert(steps.end(), more.begin(), more.end());
    EXPECT_EQ(latch.takeGapOutcome(), c.outcome);
    EXPECT_EQ(latch.takeGapOutcome(), LatchHistory::Gap::None) << "taken once";
    if (c.outcome == LatchHistory::Gap::Lost || c.stepNs == 0) {
        EXPECT_TRUE(steps.empty());
        return;
    }
    ASSERT_EQ(steps.size(), 1u);
    // 150 ppb of drift over the gap besides the step.
    EXPECT_NEAR(double(steps[0].ns), double(c.stepNs), 2000.0 + 150.0 * c.gapPulses);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LatchGaps,
    ::testing::Values(GapCase{"Quiet", 5, 0, 300000us, LatchHistory::Gap::Bridged},
                      GapCase{"PlusOneSecond", 5, int64_t(kSecond), 300000us, LatchHistory::Gap::Bridged},
                      GapCase{"MinusOneSecond", 5, -int64_t(kSecond), 300000us, LatchHistory::Gap::Bridged},
                      GapCase{"MinusTwoSecondsAndAQuarter", 30, -2 * int64_t(kSecond) + 250000000, 300000us,
                              LatchHistory::Gap::Bridged},
                      GapCase{"PlusOneSecondReadLate", 5, int64_t(kSecond), 700000us, LatchHistory::Gap::Bridged},
                      GapCase{"PlusOneSecondAfterTwoMinutes", 120, int64_t(kSecond), 300000us,
                              LatchHistory::Gap::Bridged},
                      // Ten minutes still count; twenty do not: the drift
                      // allowed over them no longer tells the pulses apart.
                      GapCase{"PlusOneSecondAfterTenMinutes", 600, int64_t(kSecond), 300000us,
                              LatchHistory::Gap::Bridged},
                      GapCase{"TooLongToCount", 1200, int64_t(kSecond), 300000us, LatchHistory::Gap::Lost}),
    [](const ::testing::TestParamInfo<GapCase>& info) { return std::string(info.param.name); });

// Edges only ever read late before the gap: no reference to count from.
TEST(LatchHistoryTest, AGapAfterEdgesReadOnlyLateCarriesNothingOver) {
    LatchHistory latch;
    for (int k = 0; k <= 5; ++k) latch.observe(plain(k), at(k, 400000us), at(k, 400100us));
    latch.resumeAfterGap();
    EXPECT_FALSE(latch.gapPending());
    EXPECT_EQ(latch.takeGapOutcome(), LatchHistory::Gap::Lost);
}

// Between an edge seen before `from` and a pulse that cannot have come by
// `to`: placed. Otherwise not.
TEST(LatchHistoryTest, PlacesAnIntervalOnlyBetweenAnEdgeAndTheNextPulse) {
    LatchHistory latch;
    watch(latch, 0, 3, plain);
    EXPECT_EQ(latch.edgeBefore(at(3, 50000us), at(3, 900000us)), std::optional<size_t>(0));
    EXPECT_EQ(latch.edgeBefore(at(3, 500us), at(3, 900000us)), std::nullopt) << "the edge may have come after";
    EXPECT_EQ(latch.edgeBefore(at(3, 50000us), at(4, 100us)), std::nullopt) << "the next pulse may have come";
    EXPECT_EQ(latch.edgeBefore(at(2, 50000us), at(2, 990000us)), std::optional<size_t>(1));
    // A stall: the next edge read only long after it came.
    latch.observe(plain(3), at(4, -1000us), at(4, -900us));
    latch.observe(plain(5), at(5, 600000us), at(5, 600100us));
    EXPECT_EQ(latch.edgeBefore(at(3, 50000us), at(3, 990000us)), std::optional<size_t>(1))
        << "pulse 4 could come no sooner than a period after pulse 3";
    EXPECT_EQ(latch.nextPulseAfter(1), std::nullopt) << "two pulses apart, one never latched";
}

}  // namespace
