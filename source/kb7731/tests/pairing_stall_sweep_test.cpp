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
    // Whether the line shows that the messages were queued after their
    // pulse; where it does not (from pulse 5 on), only the offset pairs them.
    bool placeable;
    // How much the board clock gains a second. With none, a step back by a
    // second gives the pulse after it the very stamp of the one before, and
    // the latch shows no edge there at all.
    uint64_t driftNs;
    // When the TIM-TP reaches the plug-in after the pulse before its own.
    int64_t timTpUs;
};

struct SweepOutcome {
    int pairs = 0;
    int wrong = 0;
    int lastPairedPulse = -1;
    std::string firstWrong;
};

// Pulse k comes at k s. The latch is read 1 ms before and after each pulse.
// The receiver queues its messages 15 ms after each pulse: the NAV-TIMEGPS
// of that epoch (handed over 250 ms after the pulse) and the TIM-TP of the
// next pulse (after `timTpUs`, later when it waits behind the NMEA). Each is
// handled as it comes, with a read of its own. During the stall nothing
// happens; at its end the latch is read and the messages that came meanwhile
// are handled in order.
SweepOutcome runStall(const Stall& s) {
    const auto stampOf = [&](int pulse) {
        uint64_t stamp = reference(pulse) + kOffset0 + uint64_t(pulse) * s.driftNs;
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
    enum Kind { ReadBefore, ReadAfter, Epoch, TimTp };
    struct Event {
        int64_t us;
        Kind kind;
        int pulse;  // the pulse it follows
    };
    // What the line says of a message queued after `pulse` and handed over
    // `arrivedUs` later.
    const auto timing = [&](int pulse, int64_t arrivedUs) {
        kb7731::FrameTiming t;
        const int64_t pulseUs = int64_t(pulse) * kSecondUs;
        if (s.placeable || pulse < 5) t.queuedAfter = atUs(pulseUs + 15000);
        t.queuedBy = t.arrived = atUs(pulseUs + arrivedUs);
        return t;
    };
    const auto handle = [&](const Event& e, int64_t nowUs) {
        read(nowUs);
        if (e.kind == Epoch) {
            pairing.observeEpoch(reference(e.pulse), timing(e.pulse, 250000), latch);
            decideWaiting();
            return;
        }
        decideWaiting();
        kb7731::testing::WaitingTimTp::Message w;
        w.announced = e.pulse + 1;
        w.candidate.referenceTaiNs = reference(w.announced);
        w.candidate.timing = timing(e.pulse, s.timTpUs);
        w.candidate.latchedAtTake = latch.latest().stamp;
        waiting.take(w, pairing, latch, judge);
    };

    std::vector<Event> events;
    for (int k = 0; k <= kLastPulse; ++k) {
        const int64_t pulseUs = int64_t(k) * kSecondUs;
        events.push_back({pulseUs - 1000, ReadBefore, k});
        events.push_back({pulseUs + 1000, ReadAfter, k});
        events.push_back({pulseUs + 250000, Epoch, k});
        events.push_back({pulseUs + s.timTpUs, TimTp, k});
    }
    std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) { return a.us < b.us; });
    std::vector<Event> held;  // messages that came during the stall
    bool stallEnded = false;
    for (const Event& e : events) {
        if (!stallEnded && e.us >= s.toUs) {
            stallEnded = true;
            read(s.toUs);
            decideWaiting();
            int64_t handledUs = s.toUs;
            for (const Event& message : held) handle(message, handledUs += 100);
            held.clear();
        }
        if (e.us < 0) continue;
        const bool message = e.kind == Epoch || e.kind == TimTp;
        if (stalled(e.us)) {
            if (message) held.push_back(e);
            continue;
        }
        if (message) {
            handle(e, e.us);
        } else {
            read(e.us);
            decideWaiting();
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
                    for (int variant = 0; variant < 8; ++variant) {
                        const bool placeable = variant & 1;
                        const uint64_t driftNs = variant & 2 ? 20 : 0;
                        const int64_t timTpUs = variant & 4 ? 930000 : 20000;
                        const Stall stall{fromUs, toUs, stepAtUs, stepNs, placeable, driftNs, timTpUs};
                        const SweepOutcome o = runStall(stall);
                        ++runs;
                        const std::string what = "step " + std::to_string(stepNs) + " ns at " +
                                                 std::to_string(stepAtUs) + " us in a stall from " +
                                                 std::to_string(fromUs) + " to " + std::to_string(toUs) + " us" +
                                                 (placeable ? "" : ", no quiet moment") + ", drift " +
                                                 std::to_string(driftNs) + " ns/s, TIM-TP after " +
                                                 std::to_string(timTpUs) + " us";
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
