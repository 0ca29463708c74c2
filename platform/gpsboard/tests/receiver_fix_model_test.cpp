// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#include <gtest/gtest.h>

#include <cmath>

#include "gpsboard/receiver_fix_model.h"
#include "gpsboard/survey_convergence.h"

namespace gpsboard {
namespace {

using std::chrono::milliseconds;
constexpr uint64_t kSecond = 1000000000;
constexpr uint64_t kBoot = 1000 * kSecond;  // when the receiver navigates again
constexpr int64_t kGpsNow = 2300 * 604800 + 5000;

struct MaskCase {
    uint16_t mask;
    StartType start;
};

class BbrMask : public ::testing::TestWithParam<MaskCase> {};

TEST_P(BbrMask, GivesTheWeakestStartItAllows) { EXPECT_EQ(startTypeOfBbrMask(GetParam().mask), GetParam().start); }

INSTANTIATE_TEST_SUITE_P(Table, BbrMask,
                         ::testing::Values(MaskCase{0x0000, StartType::Hot}, MaskCase{0x0001, StartType::Warm},
                                           MaskCase{0xFFFF, StartType::Cold}, MaskCase{0x0080, StartType::Hot},
                                           MaskCase{0x000D, StartType::Warm}, MaskCase{0x0002, StartType::Cold},
                                           MaskCase{0x0010, StartType::Cold}, MaskCase{0x0100, StartType::Cold},
                                           MaskCase{0x8000, StartType::Hot}),
                         [](const auto& info) { return "Mask" + std::to_string(info.param.mask); });

FixTimes times() {
    FixTimes t = FixTimes::datasheet();
    t.cold = milliseconds(29000);
    t.warm = milliseconds(25000);
    t.hot = milliseconds(1000);
    t.utcParameters = milliseconds(750000);
    return t;
}

// The first epoch (one a second from the boot on) with a valid time.
std::optional<uint64_t> firstValidEpoch(FixModel& m, uint64_t from, int epochs) {
    for (int i = 0; i < epochs; ++i) {
        const uint64_t now = from + uint64_t(i) * kSecond;
        m.epoch(now, true);
        if (m.timeValid()) return now;
    }
    return std::nullopt;
}

struct StartCase {
    StartType start;
    int64_t ttffSeconds;
    bool clockKept;
};

class TimeToFirstFix : public ::testing::TestWithParam<StartCase> {};

TEST_P(TimeToFirstFix, ComesWithTheStartTypesTimeAndNotAnEpochEarlier) {
    const StartCase& c = GetParam();
    FixModel m(times());
    m.restart(c.start, false, kBoot, kGpsNow);
    EXPECT_FALSE(m.timeValid());
    EXPECT_FALSE(m.positionFix());
    EXPECT_EQ(m.clockErrorSeconds() == 0, c.clockKept);
    if (!c.clockKept) {
        // The cleared clock says GPS week 1866 at the reset.
        EXPECT_EQ(kGpsNow + m.clockErrorSeconds(), kColdClockGpsWeek * 604800);
    }
    const auto first = firstValidEpoch(m, kBoot, 60);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(*first, kBoot + uint64_t(c.ttffSeconds) * kSecond);
    EXPECT_EQ(m.firstFixNs(), first);
    EXPECT_TRUE(m.positionFix());
    EXPECT_EQ(m.clockErrorSeconds(), 0);
}

INSTANTIATE_TEST_SUITE_P(Starts, TimeToFirstFix,
                         ::testing::Values(StartCase{StartType::Cold, 29, false}, StartCase{StartType::Warm, 25, true},
                                           StartCase{StartType::Hot, 1, true}),
                         [](const auto& info) { return startTypeName(info.param.start); });

// A hot start is only as good as what the receiver knows: before the first
// fix after a cold start it knows nothing yet.
TEST(FixModel, HotStartBeforeTheFirstFixOfAColdOneIsACold) {
    FixModel m(times());
    m.restart(StartType::Cold, true, kBoot, kGpsNow);
    m.epoch(kBoot + 10 * kSecond, true);
    const uint64_t again = kBoot + 11 * kSecond;
    m.restart(StartType::Hot, false, again, kGpsNow + 11);
    EXPECT_EQ(m.lastStart(), StartType::Cold);
    EXPECT_EQ(firstValidEpoch(m, again, 60), again + 29 * kSecond);
    // Once fixed, a hot start is hot again.
    m.restart(StartType::Hot, false, again + 40 * kSecond, kGpsNow + 51);
    EXPECT_EQ(m.lastStart(), StartType::Hot);
    EXPECT_EQ(firstValidEpoch(m, again + 40 * kSecond, 60), again + 41 * kSecond);
}

TEST(FixModel, LeapSecondsComeWithTheUtcParametersAndSurviveHotAndWarmStarts) {
    FixModel m(times());
    m.restart(StartType::Cold, true, kBoot, kGpsNow);
    firstValidEpoch(m, kBoot, 60);
    ASSERT_TRUE(m.timeValid());
    EXPECT_FALSE(m.leapSecondsKnown(kBoot + 749 * kSecond));
    // A hot start does not bring the UTC parameters any sooner.
    m.restart(StartType::Hot, false, kBoot + 100 * kSecond, kGpsNow);
    firstValidEpoch(m, kBoot + 100 * kSecond, 5);
    EXPECT_FALSE(m.leapSecondsKnown(kBoot + 749 * kSecond));
    EXPECT_TRUE(m.leapSecondsKnown(kBoot + 750 * kSecond));
    // Kept over warm and hot starts, but not claimed before the time is valid.
    m.restart(StartType::Warm, false, kBoot + 800 * kSecond, kGpsNow);
    EXPECT_FALSE(m.leapSecondsKnown(kBoot + 801 * kSecond));
    firstValidEpoch(m, kBoot + 800 * kSecond, 30);
    EXPECT_TRUE(m.leapSecondsKnown(kBoot + 826 * kSecond));
    // Cleared again by a start that clears the UTC parameters.
    m.restart(StartType::Hot, true, kBoot + 900 * kSecond, kGpsNow);
    firstValidEpoch(m, kBoot + 900 * kSecond, 5);
    EXPECT_FALSE(m.leapSecondsKnown(kBoot + 1000 * kSecond));
    EXPECT_TRUE(m.leapSecondsKnown(kBoot + 1650 * kSecond));
}

TEST(FixModel, TimeOutlivesTheAntennaAndThePositionComesBackAHotStartLater) {
    FixModel m(times());
    m.restart(StartType::Hot, false, kBoot, kGpsNow);
    firstValidEpoch(m, kBoot, 5);
    const uint64_t off = kBoot + 10 * kSecond;
    m.epoch(off, false);
    EXPECT_FALSE(m.positionFix());
    EXPECT_TRUE(m.timeValid());
    m.epoch(off + 5 * kSecond, false);
    m.epoch(off + 6 * kSecond, true);  // back: the satellites are acquired again
    EXPECT_FALSE(m.positionFix());
    m.epoch(off + 7 * kSecond, true);
    EXPECT_TRUE(m.positionFix());
}

TEST(FixModel, AntennaAwayDuringTheSearchHoldsTheFirstFixBack) {
    FixModel m(times());
    m.restart(StartType::Cold, true, kBoot, kGpsNow);
    for (int i = 0; i < 40; ++i) m.epoch(kBoot + uint64_t(i) * kSecond, false);
    EXPECT_FALSE(m.timeValid());
    m.epoch(kBoot + 40 * kSecond, true);
    EXPECT_FALSE(m.timeValid());
    m.epoch(kBoot + 41 * kSecond, true);
    EXPECT_TRUE(m.timeValid());
}

TEST(FixModel, DisabledHasEverythingAtOnceAndFollowsOnlyTheAntenna) {
    FixModel m;
    m.restart(StartType::Cold, true, kBoot, kGpsNow);
    EXPECT_TRUE(m.timeValid());
    EXPECT_TRUE(m.leapSecondsKnown(kBoot));
    EXPECT_EQ(m.clockErrorSeconds(), 0);
    m.epoch(kBoot, false);
    EXPECT_FALSE(m.positionFix());
    EXPECT_TRUE(m.timeValid());
    m.epoch(kBoot + kSecond, true);
    EXPECT_TRUE(m.positionFix());
}

TEST(FixTimes, ScaleEveryTimeAndRefuseNoTime) {
    const FixTimes t = FixTimes::datasheet().scaled(0.01);
    EXPECT_EQ(t.cold, milliseconds(290));
    EXPECT_EQ(t.warm, milliseconds(250));
    EXPECT_EQ(t.hot, milliseconds(10));
    EXPECT_EQ(t.utcParameters, milliseconds(7500));
    EXPECT_TRUE(t.enabled);
    EXPECT_THROW(FixTimes::datasheet().scaled(0), std::invalid_argument);
}

// The standard error of a mean: four times the observations halve it.
TEST(SurveyConvergence, SquareRootHalvesWithFourTimesTheObservations) {
    const double rate = 1.0 / 60;
    const double at1 = surveySigmaM(SurveyLaw::SquareRoot, 5.0, rate, 60);  // 2 observations
    const double at4 = surveySigmaM(SurveyLaw::SquareRoot, 5.0, rate, 420);  // 8 observations
    EXPECT_NEAR(at4 / at1, 0.5, 1e-12);
    EXPECT_DOUBLE_EQ(surveySigmaM(SurveyLaw::SquareRoot, 5.0, rate, 0), 5.0);
    EXPECT_DOUBLE_EQ(surveySigmaM(SurveyLaw::Harmonic, 10.0, 1.0, 9), 1.0);
}

}  // namespace
}  // namespace gpsboard
