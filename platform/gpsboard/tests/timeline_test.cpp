// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#include "gpsboard/sim_timeline.h"

#include <gtest/gtest.h>
#include <time.h>

#include <atomic>
#include <cmath>
#include <set>
#include <thread>

namespace gpsboard {
namespace {

constexpr int32_t kRoundingCases[] = {500, 499, -500, -499, 0, 1500};

// Synthetic instants well ahead of the real clock, so that setters (which
// first catch up to the real now) cannot touch the edges a test looks at.
int64_t futureSecond(const SimTimeline& tl, int64_t ahead = 100) {
    return static_cast<int64_t>(tl.startTaiNs() / kNsPerSecond) + ahead;
}
uint64_t at(int64_t second, int64_t extraMs) {
    return static_cast<uint64_t>(second * kNsPerSecond + extraMs * 1000000);
}

TEST(TimelineClock, NowIsTaiScale) {
    timespec ts{};
    const clockid_t reference = usingKernelTai() ? CLOCK_TAI : CLOCK_REALTIME;
    const int64_t expectedOffset = usingKernelTai() ? 0 : 37 * kNsPerSecond;
    clock_gettime(reference, &ts);
    const int64_t before = ts.tv_sec * kNsPerSecond + ts.tv_nsec + expectedOffset;
    const int64_t now = static_cast<int64_t>(nowTaiNs());
    clock_gettime(reference, &ts);
    const int64_t after = ts.tv_sec * kNsPerSecond + ts.tv_nsec + expectedOffset;
    EXPECT_LE(before, now);
    EXPECT_LE(now, after);
}

class QErrSeed : public ::testing::TestWithParam<uint32_t> {};

TEST_P(QErrSeed, EveryRoundingCaseRecursWithinTwelveSeconds) {
    TimelineConfig config;
    config.seed = GetParam();
    SimTimeline tl(config);
    const int64_t base = futureSecond(tl, 0);
    for (int64_t window = 0; window < 50; ++window) {
        std::set<int32_t> seen;
        for (int64_t s = base + window; s < base + window + 12; ++s) seen.insert(tl.qErrPs(s));
        for (int32_t c : kRoundingCases) EXPECT_TRUE(seen.count(c)) << "case " << c << " window " << window;
    }
}

TEST_P(QErrSeed, OtherValuesTakeBothSignsWithinBound) {
    TimelineConfig config;
    config.seed = GetParam();
    config.maxQErrPs = 7000;
    SimTimeline tl(config);
    const int64_t base = futureSecond(tl, 0);
    int positive = 0, negative = 0;
    std::set<int32_t> distinct;
    for (int64_t s = base; s < base + 600; ++s) {
        const int32_t q = tl.qErrPs(s);
        distinct.insert(q);
        if (q != 1500) {
            EXPECT_LE(std::abs(q), 7000) << "second " << s;
        }
        positive += q > 500 && q != 1500;
        negative += q < -500;
    }
    EXPECT_GT(positive, 50);
    EXPECT_GT(negative, 50);
    EXPECT_GT(distinct.size(), 200u);
}

TEST_P(QErrSeed, SequenceIsDeterministicPerSeed) {
    TimelineConfig config;
    config.seed = GetParam();
    SimTimeline a(config), b(config);
    config.seed = GetParam() + 1;
    SimTimeline other(config);
    const int64_t base = futureSecond(a, 0);
    int differences = 0;
    for (int64_t s = base; s < base + 100; ++s) {
        EXPECT_EQ(a.qErrPs(s), b.qErrPs(s));
        differences += a.qErrPs(s) != other.qErrPs(s);
    }
    EXPECT_GT(differences, 30);
}

INSTANTIATE_TEST_SUITE_P(Seeds, QErrSeed, ::testing::Values(1u, 2u, 77u, 0xdeadbeefu));

TEST(Timeline, TrueEdgeIsAnnouncedSecondMinusQErr) {
    SimTimeline tl;
    const int64_t base = futureSecond(tl);
    tl.latchedTimestampAt(at(base + 20, 500));
    const auto truth = tl.groundTruth();
    ASSERT_GE(truth.size(), 20u);
    for (const EdgeTruth& e : truth) {
        const TaiPs expected = static_cast<TaiPs>(e.taiSecond) * 1000000000000 - e.qErrPs;
        EXPECT_TRUE(e.trueEdgeTaiPs == expected) << "second " << e.taiSecond;
        EXPECT_EQ(e.qErrPs, tl.qErrPs(e.taiSecond));
    }
    // Consecutive seconds, none missing.
    for (size_t i = 1; i < truth.size(); ++i) EXPECT_EQ(truth[i].taiSecond, truth[i - 1].taiSecond + 1);
    EXPECT_EQ(truth.back().taiSecond, base + 20);
}

TEST(Timeline, LatchHoldsLatestEdgeAtOrBeforeQuery) {
    SimTimeline tl;
    const int64_t base = futureSecond(tl);
    const uint64_t first = tl.latchedTimestampAt(at(base, 300));
    EXPECT_EQ(first, tl.boardTimestampNs(base));
    EXPECT_EQ(tl.latchedTimestampAt(at(base, 999)), first);
    EXPECT_EQ(tl.latchedTimestampAt(at(base + 1, 1)), tl.boardTimestampNs(base + 1));
    // Exactly at the edge's whole nanosecond: passed only when qErr >= 0
    // (the edge then lies at or before the whole second).
    const int64_t s = base + 5;
    const uint64_t v = tl.latchedTimestampAt(at(s, 0));
    EXPECT_EQ(v, tl.qErrPs(s) >= 0 ? tl.boardTimestampNs(s) : tl.boardTimestampNs(s - 1));
}

TEST(Timeline, NothingLatchedBeforeFirstEdge) {
    SimTimeline tl;
    EXPECT_EQ(tl.latchedTimestampAt(tl.startTaiNs()), 0u);
}

TEST(Timeline, DroppedEdgesKeepThePreviousLatch) {
    SimTimeline tl;
    const int64_t base = futureSecond(tl);
    const uint64_t before = tl.latchedTimestampAt(at(base, 500));
    ASSERT_EQ(before, tl.boardTimestampNs(base));
    tl.dropNextEdges(2);
    EXPECT_EQ(tl.latchedTimestampAt(at(base + 1, 500)), before);
    EXPECT_EQ(tl.latchedTimestampAt(at(base + 2, 500)), before);
    EXPECT_EQ(tl.latchedTimestampAt(at(base + 3, 500)), tl.boardTimestampNs(base + 3));
    const auto truth = tl.groundTruth();
    for (const EdgeTruth& e : truth) {
        const bool dropped = e.taiSecond == base + 1 || e.taiSecond == base + 2;
        EXPECT_EQ(e.latched, !dropped) << "second " << e.taiSecond;
        EXPECT_EQ(e.boardTimestampNs, dropped ? 0u : tl.boardTimestampNs(e.taiSecond));
    }
    ASSERT_TRUE(tl.truthForBoardTimestamp(before).has_value());
    EXPECT_EQ(tl.truthForBoardTimestamp(before)->taiSecond, base);
    EXPECT_FALSE(tl.truthForBoardTimestamp(before + 1).has_value());
}

// A step back by a whole second latches the stamp of the pulse before it
// again where the two edges' quantisation errors round alike: a pair names
// the edge its reference does.
TEST(Timeline, AStampLatchedTwiceIsTheEdgeThePairsReferenceNames) {
    SimTimeline tl;
    int64_t base = futureSecond(tl);
    const auto repeats = [&](int64_t s) { return tl.boardTimestampNs(s + 1) - kNsPerSecond == tl.boardTimestampNs(s); };
    for (int64_t tries = 0; tries < 1000 && !repeats(base); ++tries) ++base;
    ASSERT_TRUE(repeats(base));
    const uint64_t stamp = tl.latchedTimestampAt(at(base, 500));
    tl.stepBoardClock(-kNsPerSecond);
    ASSERT_EQ(tl.latchedTimestampAt(at(base + 1, 500)), stamp) << "latched twice";
    const uint64_t named = static_cast<uint64_t>(base) * kNsPerSecond;
    EXPECT_EQ(tl.truthForBoardTimestamp(stamp, named)->taiSecond, base);
    EXPECT_EQ(tl.truthForBoardTimestamp(stamp, named + kNsPerSecond)->taiSecond, base + 1);
    EXPECT_EQ(tl.truthForBoardTimestamp(stamp, named + 5 * kNsPerSecond)->taiSecond, base + 1) << "else the latest";
    EXPECT_EQ(tl.truthForBoardTimestamp(stamp)->taiSecond, base + 1);
    EXPECT_FALSE(tl.truthForBoardTimestamp(stamp + 1, named).has_value());
}

TEST(Timeline, LatchingDisabledUntilReenabled) {
    SimTimeline tl;
    const int64_t base = futureSecond(tl);
    const uint64_t before = tl.latchedTimestampAt(at(base, 500));
    tl.setLatchingEnabled(false);
    EXPECT_EQ(tl.latchedTimestampAt(at(base + 4, 500)), before);
    tl.setLatchingEnabled(true);
    EXPECT_EQ(tl.latchedTimestampAt(at(base + 5, 500)), tl.boardTimestampNs(base + 5));
}

TEST(Timeline, AntennaSwitch) {
    SimTimeline tl;
    EXPECT_TRUE(tl.antennaConnected());
    tl.setAntennaConnected(false);
    EXPECT_FALSE(tl.antennaConnected());
    tl.setAntennaConnected(true);
    EXPECT_TRUE(tl.antennaConnected());
}

struct ClockCase {
    int64_t offsetNs;
    double ppb;
};

void PrintTo(const ClockCase& c, std::ostream* os) { *os << c.offsetNs << "ns_" << c.ppb << "ppb"; }

class BoardClock : public ::testing::TestWithParam<ClockCase> {};

// The stamp is the board clock at the true edge: true edge + offset + rate
// error accrued since the start, to the nearest ns (so within 1 ns here,
// computed independently in double from the truth record).
TEST_P(BoardClock, StampFollowsOffsetAndFrequencyError) {
    TimelineConfig config;
    config.boardOffsetNs = GetParam().offsetNs;
    config.frequencyErrorPpb = GetParam().ppb;
    config.seed = 9;
    SimTimeline tl(config);
    const int64_t base = futureSecond(tl);
    tl.latchedTimestampAt(at(base + 30, 500));
    const auto truth = tl.groundTruth();
    ASSERT_GE(truth.size(), 30u);
    for (const EdgeTruth& e : truth) {
        // Relative to the whole second, so that double keeps every nanosecond.
        const int64_t secondNs = e.taiSecond * kNsPerSecond;
        const double elapsedS =
            (static_cast<double>(secondNs - static_cast<int64_t>(tl.startTaiNs())) - e.qErrPs / 1000.0) / 1e9;
        const double expected = -e.qErrPs / 1000.0 + config.boardOffsetNs + config.frequencyErrorPpb * elapsedS;
        EXPECT_NEAR(static_cast<double>(static_cast<int64_t>(e.boardTimestampNs) - secondNs), expected, 1.0)
            << "second " << e.taiSecond;
    }
    for (size_t i = 1; i < truth.size(); ++i) {
        const int64_t stampStep = static_cast<int64_t>(truth[i].boardTimestampNs - truth[i - 1].boardTimestampNs);
        const double trueStepNs = static_cast<double>(truth[i].trueEdgeTaiPs - truth[i - 1].trueEdgeTaiPs) / 1000.0;
        EXPECT_NEAR(stampStep - trueStepNs, config.frequencyErrorPpb * trueStepNs / 1e9, 1.0);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, BoardClock,
                         ::testing::Values(ClockCase{0, 0.0}, ClockCase{250, 1500.0},
                                           ClockCase{-1000000, -37.5}, ClockCase{5000000000, 100000.0}));

TEST(Timeline, ConcurrentQueriesAndFaults) {
    SimTimeline tl;
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        uint64_t last = 0;
        while (!stop) {
            const uint64_t v = tl.latchedTimestamp();
            EXPECT_GE(v, last);
            last = v;
        }
    });
    for (int i = 0; i < 2000; ++i) {
        tl.dropNextEdges(i % 3);
        tl.setLatchingEnabled(i % 2 == 0);
        tl.setAntennaConnected(i % 2 == 1);
        (void)tl.groundTruth();
    }
    stop = true;
    reader.join();
}

}  // namespace
}  // namespace gpsboard
