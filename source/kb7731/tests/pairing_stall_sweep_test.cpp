// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
// The pairing and the latch's history together, as the correlation task
// drives them, through a stall of the task (a host that holds its thread)
// during which the board clock steps by whole seconds. Every phase of the
// stall against the pulses, every length up to well past two pulses and
// every moment of the step within it are walked: no pair may name any pulse
// but the one its TIM-TP announced, and pairs must come again after it.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "latch_history.h"
#include "pulse_pairing.h"
#include "waiting_timtp.h"

namespace {

using kb7731::LatchHistory;
using kb7731::PairingDecision;
using kb7731::PulsePairing;
using kb7731::Verdict;
using Clock = kb7731::PairingClock;

constexpr int64_t kSecondUs = 1000000;
constexpr uint64_t kSecondNs = 1000000000ull;
constexpr uint64_t kT0 = 1797614900ull * kSecondNs;  // reference of pulse 0 (TAI ns)
constexpr uint64_t kOffset0 = 412000077;             // board minus reference
constexpr int kLastPulse = 20;

const Clock::time_point kEpoch = Clock::time_point{} + std::chrono::seconds(1000);
Clock::time_point atUs(int64_t us) { return kEpoch + std::chrono::microseconds(us); }
uint64_t reference(int pulse) { return kT0 + uint64_t(pulse) * kSecondNs; }

struct Stall {
    int64_t fromUs;
    int64_t toUs;
    int64_t stepAtUs;  // the board clock steps at this moment, within the stall
    int64_t stepNs;
    // From pulse 6 on the line gives no quiet moment before the TIM-TPs:
    // only the offset pairs them.
    bool placeable;
};

struct SweepOutcome {
    int pairs = 0;
    int wrong = 0;
    int lastPairedPulse = -1;
    std::string firstWrong;
};

// Pulse k comes at k s. The latch is read 1 ms before and after each pulse,
// and each TIM-TP (the pulse after, queued 15-20 ms after a pulse, so that
// its timing is certain where the line tells that) is handled as it comes
// with a read of its own.
// During the stall nothing happens; at its end the latch is read and the
// messages that came meanwhile are handled in order.
SweepOutcome runStall(const Stall& s) {
    const auto stampOf = [&](int pulse) {
        // The board clock gains 20 ns a second: a step back by a second
        // gives the pulse after it a stamp just past the one before.
        uint64_t stamp = reference(pulse) + kOffset0 + uint64_t(pulse) * 20;
        if (int64_t(pulse) * kSecondUs >= s.stepAtUs) stamp += uint64_t(s.stepNs);
        return stamp;
    };
    const auto shownAt = [&](int64_t us) { return stampOf(int(us / kSecondUs)); };
    const auto stalled = [&](int64_t us) { return us >= s.fromUs && us < s.toUs; };

    SweepOutcome out;
    PulsePairing pairing;
    LatchHistory latch;
    kb7731::testing::WaitingTimTp waiting;
    const auto judge = [&](const PairingDecision& d, int announced) {
        if (d.verdict != Verdict::Pair) return;
        ++out.pairs;
        out.lastPairedPulse = announced;
        if (d.stamp != stampOf(announced) && out.wrong++ == 0) {
            out.firstWrong = "TIM-TP of pulse " + std::to_string(announced) + " paired with the stamp of pulse " +
                             std::to_string(int((d.stamp - kOffset0 - kT0 + 500000000) / kSecondNs)) +
                             " before the step";
        }
    };
    const auto read = [&](int64_t us) {
        if (const auto step = latch.observe(shownAt(us), atUs(us), atUs(us + 50))) pairing.boardStepped(*step);
    };
    const auto decideWaiting = [&] { waiting.decideAgain(pairing, latch, judge); };
    const auto handle = [&](int announced, int64_t nowUs) {
        read(nowUs);
        decideWaiting();
        kb7731::testing::WaitingTimTp::Message w;
        w.announced = announced;
        w.candidate.referenceTaiNs = reference(announced);
        const int64_t before = int64_t(announced - 1) * kSecondUs;
        if (s.placeable || announced < 6) w.candidate.timing.queuedAfter = atUs(before + 15000);
        w.candidate.timing.queuedBy = w.candidate.timing.arrived = atUs(before + 20000);
        w.candidate.latchedAtTake = latch.latest().stamp;
        waiting.take(w, pairing, latch, judge);
    };

    std::vector<int> held;  // TIM-TPs that came during the stall
    bool stallEnded = false;
    for (int k = 0; k <= kLastPulse; ++k) {
        const int64_t pulseUs = int64_t(k) * kSecondUs;
        const int64_t events[] = {pulseUs - 1000, pulseUs + 1000, pulseUs + 20000};
        for (size_t e = 0; e < 3; ++e) {
            const int64_t us = events[e];
            if (!stallEnded && us >= s.toUs) {
                stallEnded = true;
                read(s.toUs);
                decideWaiting();
                int64_t handledUs = s.toUs;
                for (int announced : held) handle(announced, handledUs += 100);
                held.clear();
            }
            if (us < 0) continue;
            if (stalled(us)) {
                if (e == 2) held.push_back(k + 1);
                continue;
            }
            if (e == 2) {
                handle(k + 1, us);
            } else {
                read(us);
                decideWaiting();
            }
        }
    }
    return out;
}

TEST(PairingThroughAStall, NoPairNamesAnotherPulseWhateverTheStallAndTheStep) {
    constexpr int64_t kStallFromUs = 6 * kSecondUs;
    int runs = 0;
    int wrongRuns = 0;
    std::string firstWrong;
    for (const int64_t stepNs : {-int64_t(kSecondNs), int64_t(kSecondNs), -2 * int64_t(kSecondNs),
                                 2 * int64_t(kSecondNs), -int64_t(kSecondNs) + 250000000}) {
        for (int64_t phaseUs = 2000; phaseUs < kSecondUs; phaseUs += 25000) {
            for (int64_t lengthUs = 400000; lengthUs <= 2600000; lengthUs += 100000) {
                const int64_t fromUs = kStallFromUs + phaseUs;
                const int64_t toUs = fromUs + lengthUs;
                // The step just after the stall began, and just before and
                // just after each pulse within it.
                std::vector<int64_t> stepMoments = {fromUs + 500};
                for (int64_t p = (fromUs / kSecondUs + 1) * kSecondUs; p < toUs; p += kSecondUs) {
                    if (p - 500 > fromUs) stepMoments.push_back(p - 500);
                    if (p + 500 < toUs) stepMoments.push_back(p + 500);
                }
                for (const int64_t stepAtUs : stepMoments) {
                    for (const bool placeable : {true, false}) {
                        const Stall stall{fromUs, toUs, stepAtUs, stepNs, placeable};
                        const SweepOutcome o = runStall(stall);
                        ++runs;
                        const std::string what = "step " + std::to_string(stepNs) + " ns at " +
                                                 std::to_string(stepAtUs) + " us in a stall from " +
                                                 std::to_string(fromUs) + " to " + std::to_string(toUs) + " us" +
                                                 (placeable ? "" : ", no quiet moment");
                        if (o.wrong > 0) {
                            if (wrongRuns++ == 0) firstWrong = what + ": " + o.firstWrong;
                            continue;
                        }
                        // Pairs come again once the latch is watched closely.
                        EXPECT_GE(o.lastPairedPulse, kLastPulse - 1) << what;
                    }
                }
            }
        }
    }
    EXPECT_EQ(wrongRuns, 0) << "of " << runs << " stalls; the first: " << firstWrong;
}

}  // namespace
