// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
// One indication a navigation cycle, whichever messages say it: a
// generation 9 receiver's NAV-STATUS and SEC-SIG (or MON-RF and SEC-SIG)
// reach the monitor as one, the worse of them; SEC-SIG alone where the
// other message never comes.

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "integrity_monitor.h"
#include "sky_indication_merge.h"

namespace kb7731 {
namespace {

using namespace std::chrono_literals;
using Clock = SkyIndicationMerge::Clock;

// The spoofing states handed to the monitor over `cycles` seconds, each
// cycle's NAV-STATUS (none: the firmware lacks it) then SEC-SIG (the order
// a receiver sends them in).
struct Cycle {
    std::optional<uint8_t> navStatus;
    std::optional<uint8_t> secSig;
};
// `every`: the messages come every that many cycles (a slow line), the
// merge told so as the monitor is.
std::vector<uint8_t> spoofingFed(const std::vector<Cycle>& cycles, uint8_t every = 1) {
    SkyIndicationMerge merge(IntegrityMonitor::kRunGap);
    IntegrityMonitor::Clock::duration gap = IntegrityMonitor::kRunGap * every;
    merge.setRunGap(gap);
    const Clock::time_point t0 = Clock::now();
    std::vector<uint8_t> fed;
    for (size_t i = 0; i < cycles.size(); ++i) {
        const Clock::time_point now = t0 + std::chrono::seconds(i * every);
        if (cycles[i].navStatus) fed.push_back(merge.navStatus(now, *cycles[i].navStatus));
        if (cycles[i].secSig) {
            const auto alone = merge.secSig(now + 20ms, *cycles[i].secSig, 1);
            if (alone.spoofing) fed.push_back(*alone.spoofing);
        }
    }
    return fed;
}

TEST(SkyIndicationMerge, BothMessagesReachTheMonitorOnceACycleAsTheWorseOfThem) {
    // SEC-SIG says it first: its state counts from the next NAV-STATUS on.
    EXPECT_EQ(spoofingFed({{1, 1}, {1, 2}, {1, 2}, {1, 2}, {1, 1}, {1, 1}}),
              (std::vector<uint8_t>{1, 1, 2, 2, 2, 1}));
    // NAV-STATUS says more than SEC-SIG.
    EXPECT_EQ(spoofingFed({{3, 1}, {1, 1}}), (std::vector<uint8_t>{3, 1}));
}

TEST(SkyIndicationMerge, SecSigDrivesAloneOnceTheOtherMessageHasNotComeForARunGap) {
    // No NAV-STATUS at all: nothing for the first run gap (it may still
    // come), then each SEC-SIG.
    EXPECT_EQ(spoofingFed({{std::nullopt, 2}, {std::nullopt, 2}, {std::nullopt, 2}, {std::nullopt, 2},
                           {std::nullopt, 3}}),
              (std::vector<uint8_t>{2, 3}));
    // NAV-STATUS stops coming: SEC-SIG takes over after the gap, once a cycle.
    EXPECT_EQ(spoofingFed({{1, 1}, {1, 1}, {std::nullopt, 2}, {std::nullopt, 2}, {std::nullopt, 2}, {std::nullopt, 2}}),
              (std::vector<uint8_t>{1, 1, 2, 2}));
}

TEST(SkyIndicationMerge, MessagesEveryFewCyclesMergeAsOnceACycle) {
    // SEC-SIG three seconds old still counts where they come every third
    // cycle.
    EXPECT_EQ(spoofingFed({{1, 1}, {1, 2}, {1, 2}, {1, 1}}, 3), (std::vector<uint8_t>{1, 1, 2, 2}));
    // With NAV-STATUS coming at that pace SEC-SIG never drives alone ...
    EXPECT_EQ(spoofingFed({{1, 2}, {1, 2}, {1, 2}, {1, 2}, {1, 2}}, 3), (std::vector<uint8_t>{1, 2, 2, 2, 2}));
    // ... and without it, it does after a run gap of that pace: from the
    // fourth message (9 s) on.
    EXPECT_EQ(spoofingFed({{std::nullopt, 2}, {std::nullopt, 2}, {std::nullopt, 2}, {std::nullopt, 2},
                           {std::nullopt, 3}},
                          3),
              (std::vector<uint8_t>{2, 3}));
}

TEST(SkyIndicationMerge, AnOldSecSigStateNoLongerCounts) {
    SkyIndicationMerge merge(IntegrityMonitor::kRunGap);
    const Clock::time_point t0 = Clock::now();
    merge.navStatus(t0, 1);
    merge.rf(t0, 1, 10);
    merge.secSig(t0, 3, 3);
    EXPECT_EQ(merge.navStatus(t0 + 2s, 1), 3);
    EXPECT_EQ(merge.rf(t0 + 2s, 1, 10).state, 3);
    EXPECT_EQ(merge.navStatus(t0 + 3s, 1), 1);
    const SkyIndicationMerge::Jamming later = merge.rf(t0 + 3s, 2, 140);
    EXPECT_EQ(later.state, 2);
    EXPECT_EQ(later.jamInd, 140);
}

TEST(SkyIndicationMerge, WithoutMonRfSecSigsJammingGoesOnWithTheLastIndicator) {
    SkyIndicationMerge merge(IntegrityMonitor::kRunGap);
    const Clock::time_point t0 = Clock::now();
    merge.rf(t0, 1, 44);
    std::vector<SkyIndicationMerge::Jamming> fed;
    for (int s = 1; s <= 6; ++s) {
        const auto alone = merge.secSig(t0 + std::chrono::seconds(s), 1, 3);
        if (alone.jamming) fed.push_back(*alone.jamming);
    }
    ASSERT_EQ(fed.size(), 3u);  // from 4 s on: a gap after the last MON-RF and after the first SEC-SIG
    for (const auto& j : fed) {
        EXPECT_EQ(j.state, 3);
        EXPECT_EQ(j.jamInd, 44);
    }
}

}  // namespace
}  // namespace kb7731
