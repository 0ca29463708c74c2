// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
// The pairing rule walked case by case on a synthetic second-by-second
// timeline: pulse k happens at monotonic k s, the board stamps it at its
// reference plus a board clock offset that is not a whole second, the latch
// is watched around every pulse as the correlation task watches it, and each
// message comes with the bounds the line gives of when it was queued.

#include <gtest/gtest.h>

#include <deque>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "correlation.h"
#include "latch_history.h"
#include "line_model.h"
#include "pulse_pairing.h"
#include "waiting_timtp.h"

namespace {

using kb7731::FrameTiming;
using kb7731::LatchHistory;
using kb7731::PulsePairing;
using kb7731::Refusal;
using kb7731::TimeBase;
using kb7731::TimTpCandidate;
using kb7731::Verdict;
using Clock = kb7731::PairingClock;
using namespace std::chrono_literals;

constexpr uint64_t kSecond = 1000000000ull;
constexpr uint64_t kT0 = 1797614900ull * kSecond;  // reference of pulse 0 (TAI ns)
constexpr uint64_t kOffset0 = 250000123;           // board minus reference

const Clock::time_point kEpoch = Clock::time_point{} + 1000s;

Clock::time_point at(int pulse, std::chrono::microseconds after) {
    return kEpoch + std::chrono::seconds(pulse) + after;
}
uint64_t reference(int pulse) { return kT0 + uint64_t(pulse) * kSecond; }
uint64_t stamp(int pulse, int64_t offsetSeconds = 0) {
    return reference(pulse) + kOffset0 + uint64_t(offsetSeconds * int64_t(kSecond));
}

// How the message for `pulse` reaches the pairing.
enum class Seen {
    Certain,          // queued well after the pulse before, taken before its own pulse
    LateDecode,       // read only after its own pulse: the line cannot tell which side of it it was queued
    Uncertain,        // no quiet moment since the pulse before the one before
    DroppedBetween,   // certain timing, but the pulse before it was never latched
    Anchor,           // a NAV-TIMEGPS of this epoch, queued after its pulse
    LateAnchor,       // a NAV-TIMEGPS of this epoch queued only after the next pulse
};

struct Step {
    const char* what;
    int pulse;                  // the pulse the message really announces (or the epoch it names)
    int64_t referenceShift = 0; // seconds the message's reference is off (receiver time, leap seconds)
    int64_t boardStep = 0;      // seconds the board clock has been stepped by (from this row's new pulses on)
    Seen seen = Seen::Certain;
    TimeBase base = TimeBase::Gps;
    Verdict verdict = Verdict::Pair;
    Refusal refusal = Refusal::None;
    bool offsetTakenOn = false;
    bool stepTakenOn = false;   // feeding this row's pulses showed the step and moved the offset
};

// The latch as the correlation task reads it: just before and just after
// every pulse, so each edge's moment is known to 2 ms.
class Board {
public:
    // The latch is watched from the pulse before the first one looked at.
    explicit Board(PulsePairing& pairing, int watchedFrom = -1, int64_t boardStep = 0)
        : pairing_(pairing), fed_(watchedFrom - 1) {
        feedThrough(watchedFrom, boardStep);
    }

    // Latches every pulse up to `pulse`; true when a step was taken on.
    bool feedThrough(int pulse, int64_t boardStep, const std::set<int>& dropped = {}) {
        bool stepped = false;
        for (int k = fed_ + 1; k <= pulse; ++k) {
            if (latched_) latch.observe(*latched_, at(k, -1000us), at(k, -900us));
            if (dropped.count(k) == 0) {
                latched_ = stamp(k, boardStep);
            }
            if (const auto step = latch.observe(*latched_, at(k, 900us), at(k, 1000us))) {
                stepped = pairing_.boardStepped(*step).offsetTakenOn || stepped;
            }
        }
        if (pulse > fed_) fed_ = pulse;
        return stepped;
    }
    uint64_t latched() const { return *latched_; }

    LatchHistory latch;

private:
    PulsePairing& pairing_;
    int fed_;
    std::optional<uint64_t> latched_;
};

// The TIM-TP of pulse p announced 15-20 ms after the pulse before, on a
// board stepped by `boardStep`: certain.
kb7731::PairingDecision decideCertain(PulsePairing& pairing, Board& board, int p, int64_t boardStep) {
    board.feedThrough(p - 1, boardStep);
    TimTpCandidate c;
    c.referenceTaiNs = reference(p);
    c.timing.queuedAfter = at(p - 1, 15ms);
    c.timing.queuedBy = c.timing.arrived = at(p - 1, 20ms);
    c.latchedAtTake = board.latched();
    board.feedThrough(p, boardStep);
    return pairing.decide(c, board.latch);
}

// Pulses 1-3, certain, establish the offset of a board that has not stepped.
void establishOnThreeCertainPulses(PulsePairing& pairing) {
    Board before(pairing);
    for (const int p : {1, 2, 3}) decideCertain(pairing, before, p, 0);
}

struct Outcome {
    kb7731::PairingDecision decision;
    bool stepTakenOn = false;
};

// One message as the task handles it: decided when taken, and again once the
// latch shows the next edge when told to wait.
Outcome run(PulsePairing& pairing, Board& board, const Step& s) {
    Outcome out;
    const int p = s.pulse;
    if (s.seen == Seen::Anchor || s.seen == Seen::LateAnchor) {
        const int queuedIn = s.seen == Seen::Anchor ? p : p + 1;
        out.stepTakenOn = board.feedThrough(queuedIn, s.boardStep);
        FrameTiming t;
        t.queuedAfter = at(queuedIn, 50ms);
        t.queuedBy = t.arrived = at(queuedIn, 120ms);
        out.decision = pairing.observeEpoch(reference(p) + uint64_t(s.referenceShift * int64_t(kSecond)), t,
                                            board.latch);
        return out;
    }
    TimTpCandidate c;
    c.referenceTaiNs = reference(p) + uint64_t(s.referenceShift * int64_t(kSecond));
    c.base = s.base;
    std::set<int> dropped;
    switch (s.seen) {
        case Seen::Certain:
            out.stepTakenOn = board.feedThrough(p - 1, s.boardStep);
            c.timing.queuedAfter = at(p - 1, 15ms);
            c.timing.queuedBy = c.timing.arrived = at(p - 1, 20ms);
            break;
        case Seen::LateDecode:
            out.stepTakenOn = board.feedThrough(p, s.boardStep);
            c.timing.queuedAfter = at(p - 1, 100ms);
            c.timing.queuedBy = c.timing.arrived = at(p, 400ms);
            break;
        case Seen::Uncertain:
            out.stepTakenOn = board.feedThrough(p - 1, s.boardStep);
            c.timing.queuedAfter = at(p - 2, 100ms);
            c.timing.queuedBy = c.timing.arrived = at(p - 1, 20ms);
            break;
        case Seen::DroppedBetween:
            dropped.insert(p - 1);
            out.stepTakenOn = board.feedThrough(p - 1, s.boardStep, dropped);
            c.timing.queuedAfter = at(p - 1, 15ms);
            c.timing.queuedBy = c.timing.arrived = at(p - 1, 20ms);
            break;
        case Seen::Anchor:
        case Seen::LateAnchor:
            break;
    }
    c.latchedAtTake = board.latched();
    out.decision = pairing.decide(c, board.latch);
    if (out.decision.verdict != Verdict::WaitForNextEdge) return out;
    out.stepTakenOn = board.feedThrough(s.seen == Seen::LateDecode ? p + 1 : p, s.boardStep) || out.stepTakenOn;
    out.decision = pairing.decide(c, board.latch);
    return out;
}

struct Walk {
    const char* name;
    std::vector<Step> steps;
};

class PulsePairingWalk : public ::testing::TestWithParam<Walk> {};

TEST_P(PulsePairingWalk, HandsOverOnlyTheAnnouncedPulse) {
    PulsePairing pairing;
    Board board(pairing);
    for (const Step& s : GetParam().steps) {
        SCOPED_TRACE(s.what);
        const Outcome o = run(pairing, board, s);
        const auto& d = o.decision;
        ASSERT_EQ(int(d.verdict), int(s.verdict)) << kb7731::refusalText(d.refusal);
        if (s.verdict == Verdict::Pair) {
            // Whatever the timing, a pair names the stamp of the pulse the
            // message announces.
            EXPECT_EQ(d.stamp, stamp(s.pulse, s.boardStep));
        } else {
            EXPECT_EQ(int(d.refusal), int(s.refusal)) << kb7731::refusalText(d.refusal);
        }
        EXPECT_EQ(d.offsetTakenOn, s.offsetTakenOn);
        EXPECT_EQ(o.stepTakenOn, s.stepTakenOn);
    }
}

const Step kEstablish1{"certain 1", 1, 0, 0, Seen::Certain, TimeBase::Gps, Verdict::Withhold, Refusal::Establishing};
const Step kEstablish2{"certain 2", 2, 0, 0, Seen::Certain, TimeBase::Gps, Verdict::Pair, Refusal::None, true};
const Verdict kWithhold = Verdict::Withhold;
const Verdict kPair = Verdict::Pair;

INSTANTIATE_TEST_SUITE_P(
    Cases, PulsePairingWalk,
    ::testing::Values(
        Walk{"NormalStart",
             {kEstablish1, kEstablish2, {"certain 3", 3}, {"certain 4", 4}}},
        Walk{"StartWithAMessageHandledAfterItsPulse",
             {{"late decode", 1, 0, 0, Seen::LateDecode, TimeBase::Gps, kWithhold, Refusal::Ambiguous},
              {"certain 2", 2, 0, 0, Seen::Certain, TimeBase::Gps, kWithhold, Refusal::Establishing},
              {"certain 3", 3, 0, 0, Seen::Certain, TimeBase::Gps, kPair, Refusal::None, true}}},
        Walk{"ReceiverAlwaysLateNeverGuesses",
             {{"late 1", 1, 0, 0, Seen::LateDecode, TimeBase::Gps, kWithhold, Refusal::Ambiguous},
              {"late 2", 2, 0, 0, Seen::LateDecode, TimeBase::Gps, kWithhold, Refusal::Ambiguous},
              {"late 3", 3, 0, 0, Seen::LateDecode, TimeBase::Gps, kWithhold, Refusal::Ambiguous},
              {"uncertain 5", 5, 0, 0, Seen::Uncertain, TimeBase::Gps, kWithhold, Refusal::Ambiguous}}},
        // Epoch times establish the offset for a receiver whose TIM-TP is
        // always read after its pulse; its late messages then pair.
        Walk{"AnchorsEstablishForAReceiverAlwaysLate",
             {{"anchor 0", 0, 0, 0, Seen::Anchor, TimeBase::Gps, kWithhold, Refusal::Establishing},
              {"late 1", 1, 0, 0, Seen::LateDecode, TimeBase::Gps, kWithhold, Refusal::Ambiguous},
              {"anchor 2", 2, 0, 0, Seen::Anchor, TimeBase::Gps, kWithhold, Refusal::None, true},
              {"late 3", 3, 0, 0, Seen::LateDecode},
              {"late 4", 4, 0, 0, Seen::LateDecode}}},
        // A TIM-TP a second off (a leap second mishandled, a receiver
        // announcing the pulse after next) is refused however often it comes.
        Walk{"AnchorsAgainstTheOffsetKeepARunFromReplacingIt",
             {kEstablish1, kEstablish2,
              {"leap-like 3", 3, 1, 0, Seen::Certain, TimeBase::Gps, kWithhold, Refusal::ReceiverTimeJumped},
              {"anchor 3", 3, 0, 0, Seen::Anchor, TimeBase::Gps, kWithhold},
              {"leap-like 4", 4, 1, 0, Seen::Certain, TimeBase::Gps, kWithhold, Refusal::ReceiverTimeJumped},
              {"certain 5", 5}}},
        // A step the latch shows moves the offset at once, from the first
        // message after it.
        Walk{"AnchorsFollowAStepTheLatchShows",
             {kEstablish1, kEstablish2,
              {"anchor stepped 2", 3, 0, 5, Seen::Anchor, TimeBase::Gps, kWithhold, Refusal::None, false, true},
              {"anchor stepped 3", 4, 0, 5, Seen::Anchor, TimeBase::Gps, kWithhold},
              {"late stepped 4", 5, 0, 5, Seen::LateDecode}}},
        Walk{"LateDecodeOnceEstablishedPairsItsOwnPulse",
             {kEstablish1, kEstablish2, {"late decode 3", 3, 0, 0, Seen::LateDecode}, {"certain 5", 5},
              {"uncertain 7", 7, 0, 0, Seen::Uncertain}}},
        Walk{"DroppedLatchBetweenPairsThroughTheOffset",
             {kEstablish1, kEstablish2, {"dropped before 4", 4, 0, 0, Seen::DroppedBetween}, {"certain 5", 5}}},
        Walk{"RepeatedReferenceIsRefused",
             {kEstablish1, kEstablish2,
              {"pulse 2 again", 2, 0, 0, Seen::LateDecode, TimeBase::Gps, kWithhold, Refusal::ReferenceRepeated},
              {"certain 3", 4}}},
        Walk{"BoardClockStepIsTakenOnAtOnce",
             {kEstablish1, kEstablish2, {"certain 3", 3},
              {"stepped, late", 4, 0, 3, Seen::LateDecode, TimeBase::Gps, kPair, Refusal::None, false, true},
              {"stepped 6", 6, 0, 3, Seen::Certain},
              {"stepped 7", 7, 0, 3}}},
        Walk{"BoardClockStepBackIsTakenOnToo",
             {kEstablish1, kEstablish2,
              {"back 3", 3, 0, -2, Seen::Certain, TimeBase::Gps, kPair, Refusal::None, false, true},
              {"back 4", 4, 0, -2, Seen::Certain}}},
        // The same change of offset without the board clock stepping: the
        // receiver's time jumped. Refused however many agree, and the honest
        // messages after it pair at once.
        Walk{"ReceiverTimeAheadForASpanIsRefusedAndCostsOnlyTheSpan",
             {kEstablish1, kEstablish2, {"certain 3", 3},
              {"ahead 4", 4, 1, 0, Seen::Certain, TimeBase::Gps, kWithhold, Refusal::ReceiverTimeJumped},
              {"ahead 5", 5, 1, 0, Seen::Certain, TimeBase::Gps, kWithhold, Refusal::ReceiverTimeJumped},
              {"ahead 6", 6, 1, 0, Seen::Certain, TimeBase::Gps, kWithhold, Refusal::ReceiverTimeJumped},
              {"ahead anchor 6", 6, 1, 0, Seen::Anchor, TimeBase::Gps, kWithhold, Refusal::ReceiverTimeJumped},
              {"ahead 7", 7, 1, 0, Seen::Certain, TimeBase::Gps, kWithhold, Refusal::ReceiverTimeJumped},
              {"ahead 8", 8, 1, 0, Seen::Certain, TimeBase::Gps, kWithhold, Refusal::ReceiverTimeJumped},
              {"ahead anchor 8", 8, 1, 0, Seen::Anchor, TimeBase::Gps, kWithhold, Refusal::ReceiverTimeJumped},
              // Read after its pulse: its label fits the pulse after it, whose
              // quantisation error it does not carry.
              {"ahead, late 9", 9, 1, 0, Seen::LateDecode, TimeBase::Gps, kWithhold, Refusal::ReceiverTimeJumped},
              {"honest 11", 11}, {"honest, late 12", 12, 0, 0, Seen::LateDecode}, {"honest 14", 14}}},
        // One that announces the pulse after next while its epochs stay
        // honest.
        Walk{"TimTpTwoSecondsAheadIsRefused",
             {kEstablish1, kEstablish2,
              {"two ahead 3", 3, 1, 0, Seen::Certain, TimeBase::Gps, kWithhold, Refusal::ReceiverTimeJumped},
              {"anchor 3", 3, 0, 0, Seen::Anchor, TimeBase::Gps, kWithhold},
              {"two ahead 4", 4, 1, 0, Seen::Certain, TimeBase::Gps, kWithhold, Refusal::ReceiverTimeJumped},
              {"certain 5", 5}}},
        // NAV-TIMEGPS queued only after the next pulse at start-up names the
        // wrong pulse; with the TIM-TPs saying otherwise nothing is taken on
        // until the late ones are a few pulses past.
        Walk{"LateEpochsAtStartDoNotEstablishAWrongOffset",
             {{"late anchor 0", 0, 0, 0, Seen::LateAnchor, TimeBase::Gps, kWithhold, Refusal::Establishing},
              {"certain 2", 2, 0, 0, Seen::Certain, TimeBase::Gps, kWithhold, Refusal::Establishing},
              {"late anchor 2", 2, 0, 0, Seen::LateAnchor, TimeBase::Gps, kWithhold, Refusal::Establishing},
              {"certain 4", 4, 0, 0, Seen::Certain, TimeBase::Gps, kWithhold, Refusal::Establishing},
              {"late anchor 4", 4, 0, 0, Seen::LateAnchor, TimeBase::Gps, kWithhold, Refusal::Establishing},
              {"certain 6", 6, 0, 0, Seen::Certain, TimeBase::Gps, kWithhold, Refusal::Establishing},
              {"anchor 6", 6, 0, 0, Seen::Anchor, TimeBase::Gps, kWithhold, Refusal::Establishing},
              {"certain 7", 7, 0, 0, Seen::Certain, TimeBase::Gps, kWithhold, Refusal::Establishing},
              {"anchor 7", 7, 0, 0, Seen::Anchor, TimeBase::Gps, kWithhold, Refusal::Establishing},
              {"certain 9", 9, 0, 0, Seen::Certain, TimeBase::Gps, kWithhold, Refusal::Establishing},
              {"certain 10, the late anchor 4 five pulses back", 10, 0, 0, Seen::Certain, TimeBase::Gps, kWithhold,
               Refusal::Establishing},
              {"certain 11", 11, 0, 0, Seen::Certain, TimeBase::Gps, kPair, Refusal::None, true},
              {"certain 12", 12}}},
        // At an inserted leap second the two references next to it are a
        // second early; on a UTC base they must not re-establish the offset.
        Walk{"InsertedLeapSecondOnUtcWithholdsTwoAndResumes",
             {{"utc 1", 1, 0, 0, Seen::Certain, TimeBase::Utc, kWithhold, Refusal::Establishing},
              {"utc 2", 2, 0, 0, Seen::Certain, TimeBase::Utc, kWithhold, Refusal::Establishing},
              {"utc 3", 3, 0, 0, Seen::Certain, TimeBase::Utc, kPair, Refusal::None, true},
              {"leap 4 repeats the label", 4, -1, 0, Seen::Certain, TimeBase::Utc, kWithhold,
               Refusal::ReferenceRepeated},
              {"leap 5", 5, -1, 0, Seen::Certain, TimeBase::Utc, kWithhold, Refusal::OffsetDisagrees},
              {"utc 6", 6, 0, 0, Seen::Certain, TimeBase::Utc},
              {"utc 7", 7, 0, 0, Seen::Certain, TimeBase::Utc}}},
        Walk{"DeletedLeapSecondOnUtcWithholdsOne",
             {{"utc 1", 1, 0, 0, Seen::Certain, TimeBase::Utc, kWithhold, Refusal::Establishing},
              {"utc 2", 2, 0, 0, Seen::Certain, TimeBase::Utc, kWithhold, Refusal::Establishing},
              {"utc 3", 3, 0, 0, Seen::Certain, TimeBase::Utc, kPair, Refusal::None, true},
              {"leap 4", 4, 1, 0, Seen::Certain, TimeBase::Utc, kWithhold, Refusal::OffsetDisagrees},
              {"utc 5", 5, 0, 0, Seen::Certain, TimeBase::Utc}}}),
    [](const ::testing::TestParamInfo<Walk>& info) { return std::string(info.param.name); });

// Placement is the line's and the latch's word together: the message was
// queued after an edge seen before its quiet moment, and before a pulse
// could have followed.
TEST(PulsePairingPlacement, NeedsTheEdgeSeenBeforeTheQuietMomentAndNoRoomForAnotherPulse) {
    PulsePairing pairing;
    Board board(pairing);
    board.feedThrough(1, 0);
    FrameTiming t;
    t.queuedAfter = at(1, 11ms);
    t.queuedBy = t.arrived = at(1, 500ms);
    EXPECT_EQ(PulsePairing::placement(t, board.latch), std::optional<size_t>(0));
    t.queuedAfter = at(1, 1ms) + kb7731::kReceiverDecisionMargin - 1us;
    EXPECT_EQ(PulsePairing::placement(t, board.latch), std::nullopt)
        << "the receiver may have chosen its pulse before the edge";
    t.queuedAfter = at(1, 100ms);
    t.queuedBy = at(2, -1ms);
    EXPECT_EQ(PulsePairing::placement(t, board.latch), std::nullopt) << "the next pulse may have come first";
    t.queuedAfter.reset();
    t.queuedBy = at(1, 500ms);
    EXPECT_EQ(PulsePairing::placement(t, board.latch), std::nullopt) << "no quiet moment before it";
    // Once the next pulse is seen, and only after the message was queued.
    board.feedThrough(2, 0);
    t.queuedAfter = at(1, 100ms);
    t.queuedBy = at(1, 999ms);
    EXPECT_EQ(PulsePairing::placement(t, board.latch), std::optional<size_t>(1));
}

// The host's time jumping against the steady clock explains an offset
// changed by as much, where the latch could not show the step (here: a
// history that begins after it).
TEST(PulsePairingHostTime, AJumpOfTheHostsTimeExplainsTheSameChangeOfOffsetOnly) {
    PulsePairing pairing;
    establishOnThreeCertainPulses(pairing);
    ASSERT_TRUE(pairing.established());
    // The board clock stepped by 3 s while nobody watched the latch.
    Board after(pairing, 5, 3);
    const auto certain = [&](int p) { return decideCertain(pairing, after, p, 3); };
    pairing.hostTimeJumped(int64_t(2 * kSecond));
    EXPECT_EQ(int(certain(7).refusal), int(Refusal::ReceiverTimeJumped)) << "a jump of 2 s explains no 3 s";
    pairing.hostTimeJumped(int64_t(3 * kSecond));
    const auto d = certain(8);
    ASSERT_EQ(int(d.verdict), int(Verdict::Pair)) << kb7731::refusalText(d.refusal);
    EXPECT_TRUE(d.offsetTakenOn);
    EXPECT_TRUE(d.offsetChanged);
    EXPECT_EQ(d.stamp, stamp(8, 3));
    EXPECT_EQ(int(certain(9).verdict), int(Verdict::Pair));
}

// An offset held over a restart that kept the board open: not used until
// the latch has counted the pulses across the gap (the step found there
// moves it), a message meanwhile waits instead of being refused, and an
// uncounted gap leaves nothing to pair with.
TEST(PulsePairingGap, TheHeldOffsetPairsOnlyOnceTheGapIsBridgedAndMovesWithItsStep) {
    for (const bool bridged : {true, false}) {
        SCOPED_TRACE(bridged ? "bridged" : "lost");
        PulsePairing pairing;
        establishOnThreeCertainPulses(pairing);
        ASSERT_TRUE(pairing.established());
        pairing.resumeAfterGap();
        EXPECT_FALSE(pairing.established());
        EXPECT_TRUE(pairing.holdingOffset());
        Board after(pairing, 5, 3);
        after.feedThrough(6, 3);
        // Timing cannot place it: only an offset could.
        TimTpCandidate c;
        c.referenceTaiNs = reference(7);
        c.timing.queuedBy = c.timing.arrived = at(6, 900ms);
        c.latchedAtTake = after.latched();
        EXPECT_EQ(int(pairing.decide(c, after.latch).verdict), int(Verdict::WaitForNextEdge));
        after.feedThrough(7, 3);
        EXPECT_EQ(int(pairing.decide(c, after.latch).verdict), int(Verdict::WaitForNextEdge))
            << "held, not yet bridged";
        if (!bridged) {
            pairing.gapLost();
            EXPECT_EQ(int(pairing.decide(c, after.latch).refusal), int(Refusal::Ambiguous));
            continue;
        }
        EXPECT_FALSE(pairing.boardStepped(kb7731::BoardStep{int64_t(3 * kSecond), stamp(5, 3)}).offsetTakenOn)
            << "a held offset is not in force";
        const kb7731::PairingDecision kept = pairing.gapBridged();
        EXPECT_TRUE(kept.offsetTakenOn);
        EXPECT_TRUE(pairing.established());
        const kb7731::PairingDecision d = pairing.decide(c, after.latch);
        ASSERT_EQ(int(d.verdict), int(Verdict::Pair)) << kb7731::refusalText(d.refusal);
        EXPECT_EQ(d.stamp, stamp(7, 3));
    }
}

// The receiver's own word on its time.
struct ReferenceCase {
    const char* name;
    uint8_t flags;
    uint8_t refInfo;
    bool navReceived;
    uint8_t navValid;
    int32_t qErr;
    Refusal refusal;
    TimeBase base;
    int64_t expectedShiftNs;  // from the plain GPS conversion with qErr 0
};

class PulseReferenceTest : public ::testing::TestWithParam<ReferenceCase> {};

TEST_P(PulseReferenceTest, HeedsValidityTimeBaseAndQErr) {
    const ReferenceCase& rc = GetParam();
    kb7731::TimTpRecord timTp{};
    timTp.received = 1;
    timTp.week = 2449;
    timTp.towMS = 494896000;
    timTp.qErr = rc.qErr;
    timTp.flags = rc.flags;
    timTp.refInfo = rc.refInfo;
    kb7731::NavTimegpsRecord timegps{};
    timegps.received = rc.navReceived ? 1 : 0;
    timegps.valid = rc.navValid;
    timegps.leapS = 18;
    const auto r = kb7731::pulseReference(timTp, timegps);
    EXPECT_EQ(int(r.refusal), int(rc.refusal)) << kb7731::refusalText(r.refusal);
    EXPECT_EQ(int(r.base), int(rc.base)) << kb7731::timeBaseName(r.base);
    if (rc.refusal == Refusal::None) {
        kb7731::TimTpRecord plain = timTp;
        plain.qErr = 0;
        EXPECT_EQ(int64_t(r.taiNs - kb7731::timTpToTaiNs(plain)), rc.expectedShiftNs);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PulseReferenceTest,
    ::testing::Values(
        ReferenceCase{"Gps", 0x02, 0x00, true, 0x07, 0, Refusal::None, TimeBase::Gps, 0},
        ReferenceCase{"GpsQErrApplied", 0x02, 0x00, true, 0x07, 1500, Refusal::None, TimeBase::Gps, -2},
        ReferenceCase{"QErrInvalidTakenAsZero", 0x12, 0x00, true, 0x07, 987654, Refusal::None, TimeBase::Gps, 0},
        ReferenceCase{"GpsWithUtcStandardNibble", 0x02, 0x30, true, 0x07, 0, Refusal::None, TimeBase::Gps, 0},
        ReferenceCase{"UtcAddsLeapSeconds", 0x03, 0x00, true, 0x07, 0, Refusal::None, TimeBase::Utc,
                      18 * int64_t(kSecond)},
        ReferenceCase{"UtcWithoutLeapSeconds", 0x03, 0x00, true, 0x03, 0, Refusal::LeapSecondsUnknown,
                      TimeBase::Utc, 0},
        ReferenceCase{"NoTimegpsYet", 0x02, 0x00, false, 0x00, 0, Refusal::NoReceiverTime, TimeBase::Gps, 0},
        ReferenceCase{"WeekNotValid", 0x02, 0x00, true, 0x05, 0, Refusal::NoReceiverTime, TimeBase::Gps, 0},
        ReferenceCase{"TimeOfWeekNotValid", 0x02, 0x00, true, 0x06, 0, Refusal::NoReceiverTime, TimeBase::Gps, 0},
        ReferenceCase{"Glonass", 0x02, 0x01, true, 0x07, 0, Refusal::UnusableTimeBase, TimeBase::Glonass, 0},
        ReferenceCase{"BeiDou", 0x02, 0x02, true, 0x07, 0, Refusal::UnusableTimeBase, TimeBase::BeiDou, 0},
        ReferenceCase{"Galileo", 0x02, 0x03, true, 0x07, 0, Refusal::UnusableTimeBase, TimeBase::Galileo, 0},
        ReferenceCase{"NoTimeBase", 0x02, 0x0F, true, 0x07, 0, Refusal::UnusableTimeBase, TimeBase::None, 0}),
    [](const ::testing::TestParamInfo<ReferenceCase>& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// The line cases: a minute of a timing receiver's output on a modelled line
// (its queue, the wire at the port's speed, the port's delivery), read as the
// reception reads it, the latch watched around every pulse, every message
// decided as the correlation decides it. The moment the receiver queued each
// message is the truth: a TIM-TP queued in the second before pulse k
// announces pulse k, a NAV-TIMEGPS names the epoch of the second it was
// queued in. Whatever the pairing calls certain, and every pair it hands
// over, must be that pulse.
struct ModelledLine {
    const char* name;
    uint32_t baud;
    kb7731::linemodel::Port port;
    bool nmea;
    int timTpMs;         // after the pulse; -1: anywhere in 20..990 ms, each second anew
    double leastPaired;  // of the TIM-TPs from the first pair on
};

struct LineOutcome {
    size_t timTps = 0;
    size_t certain = 0;
    size_t wrongCertain = 0;
    size_t pairs = 0;
    size_t wrongPairs = 0;
    size_t afterFirstPair = 0;  // TIM-TPs from the one first paired on
    int firstPairPulse = -1;
};

LineOutcome pairOnModelledLine(const ModelledLine& line) {
    using namespace kb7731::linemodel;
    constexpr int kSeconds = 60;
    std::mt19937 random(23);
    Receiver receiver(line.baud, line.port, 11);
    std::uniform_int_distribution<int> anywhere(20000, 990000);
    for (int k = 0; k < kSeconds; ++k) {
        const int64_t timTpUs = line.timTpMs < 0 ? anywhere(random) : int64_t(line.timTpMs) * 1000;
        queueSecond(receiver, int64_t(k) * 1000000, timTpUs, line.nmea, random);
    }
    const auto truthStamp = [](int pulse) { return stamp(pulse); };
    const auto pulseOfQueued = [](int64_t queuedUs) { return int(queuedUs / 1000000); };

    LineOutcome out;
    PulsePairing pairing;
    LatchHistory latch;
    int fed = -1;  // pulses latched and watched so far
    kb7731::testing::WaitingTimTp waiting;
    const auto judge = [&](const kb7731::PairingDecision& d, int announced) {
        if (d.certain) {
            ++out.certain;
            if (d.stamp != truthStamp(announced)) ++out.wrongCertain;
        }
        if (d.verdict != Verdict::Pair) return;
        ++out.pairs;
        if (d.stamp != truthStamp(announced)) ++out.wrongPairs;
        if (out.firstPairPulse < 0) out.firstPairPulse = announced;
    };
    const auto decideWaiting = [&] { waiting.decideAgain(pairing, latch, judge); };
    // The latch read just before and just after each pulse up to `nowUs`.
    const auto watchLatch = [&](int64_t nowUs) {
        while (int64_t(fed + 1) * 1000000 + 1000 <= nowUs) {
            const int k = ++fed;
            if (k > 0) latch.observe(truthStamp(k - 1), atUs(int64_t(k) * 1000000 - 1000), atUs(int64_t(k) * 1000000 - 900));
            if (const auto step = latch.observe(truthStamp(k), atUs(int64_t(k) * 1000000 + 900),
                                                atUs(int64_t(k) * 1000000 + 1000))) {
                pairing.boardStepped(*step);
            }
            decideWaiting();
        }
    };
    kb7731::LineMonitor monitor(line.baud);
    readLine(monitor, receiver.deliveries(), receiver.frames(), int64_t(kSeconds) * 1000000,
             [&](const Frame& f, const FrameTiming& timing, int64_t nowUs) {
                 watchLatch(nowUs);
                 if (f.kind == FrameKind::NavTimegps) {
                     const int epoch = pulseOfQueued(f.queuedUs);
                     const auto d = pairing.observeEpoch(reference(epoch), timing, latch);
                     if (d.certain) {
                         ++out.certain;
                         if (d.stamp != truthStamp(epoch)) ++out.wrongCertain;
                     }
                     decideWaiting();
                     return;
                 }
                 if (f.kind != FrameKind::TimTp) return;
                 ++out.timTps;
                 if (out.firstPairPulse >= 0) ++out.afterFirstPair;
                 // One waits at a time, as in the correlation.
                 kb7731::testing::WaitingTimTp::Message w;
                 w.announced = pulseOfQueued(f.queuedUs) + 1;
                 w.candidate.referenceTaiNs = reference(w.announced);
                 w.candidate.timing = timing;
                 w.candidate.latchedAtTake = latch.empty() ? 0 : latch.latest().stamp;
                 if (waiting.take(w, pairing, latch, judge) && out.firstPairPulse == w.announced) {
                     ++out.afterFirstPair;
                 }
             });
    watchLatch(int64_t(kSeconds + 2) * 1000000);
    return out;
}

void PrintTo(const ModelledLine& line, std::ostream* os) { *os << line.name; }

class PairingOnAModelledLine : public ::testing::TestWithParam<ModelledLine> {};

TEST_P(PairingOnAModelledLine, CertainIsTheTruePulseAndTimeFlowsWhereTheLineCarriesIt) {
    const ModelledLine& line = GetParam();
    const LineOutcome o = pairOnModelledLine(line);
    ASSERT_GT(o.timTps, 30u);
    ::testing::Test::RecordProperty("certain", int(o.certain));
    ::testing::Test::RecordProperty("paired", int(o.pairs));
    EXPECT_EQ(o.wrongCertain, 0u) << "of " << o.certain << " certain";
    EXPECT_EQ(o.wrongPairs, 0u) << "of " << o.pairs << " pairs";
    if (line.leastPaired <= 0.0) return;
    ASSERT_GE(o.firstPairPulse, 0) << "nothing paired";
    // The first message arrives for pulse 1; the offset needs two certain
    // observations.
    EXPECT_LE(o.firstPairPulse, 4);
    EXPECT_GE(double(o.pairs) / double(o.afterFirstPair), line.leastPaired)
        << o.pairs << " of " << o.afterFirstPair << " TIM-TPs from the first pair on";
}

using kb7731::linemodel::Port;

INSTANTIATE_TEST_SUITE_P(
    Lines, PairingOnAModelledLine,
    ::testing::Values(ModelledLine{"Uart4800", 4800, Port::Uart, false, 300, 0.95},
                      // 760 bytes a second on a line that carries 480: the
                      // queue is never empty, nothing can be placed.
                      ModelledLine{"Uart4800NmeaOverloaded", 4800, Port::Uart, true, 300, 0.0},
                      ModelledLine{"Uart9600", 9600, Port::Uart, false, 300, 0.95},
                      ModelledLine{"Uart9600Nmea", 9600, Port::Uart, true, 300, 0.95},
                      ModelledLine{"Uart9600NmeaTimTpAt20ms", 9600, Port::Uart, true, 20, 0.95},
                      ModelledLine{"Uart9600NmeaTimTpAt600ms", 9600, Port::Uart, true, 600, 0.95},
                      ModelledLine{"Uart9600NmeaTimTpAt990ms", 9600, Port::Uart, true, 990, 0.95},
                      ModelledLine{"Uart9600NmeaTimTpAnywhere", 9600, Port::Uart, true, -1, 0.95},
                      ModelledLine{"Uart38400Nmea", 38400, Port::Uart, true, -1, 0.95},
                      ModelledLine{"Uart115200Nmea", 115200, Port::Uart, true, -1, 0.95},
                      ModelledLine{"Adapter9600Nmea", 9600, Port::Adapter, true, -1, 0.95},
                      ModelledLine{"Adapter115200Nmea", 115200, Port::Adapter, true, -1, 0.95},
                      ModelledLine{"PseudoTerminal9600Nmea", 9600, Port::Instant, true, -1, 0.95}),
    [](const ::testing::TestParamInfo<ModelledLine>& info) { return std::string(info.param.name); });


// Labels and leap seconds as a receiver sends them around an inserted leap
// second: the guard holds exactly the messages whose reference would be a
// second early.
TEST(UtcLeapGuardTest, HoldsFromTheRepeatedLabelUntilLeapSecondsMoveOn) {
    struct Message {
        uint32_t towS;
        int8_t navLeap;
        bool refused;
    };
    const std::vector<Message> inserted = {
        {100, 18, false}, {101, 18, false}, {101, 18, true}, {102, 18, true}, {103, 19, false}, {104, 19, false}};
    const std::vector<Message> deleted = {{100, 18, false}, {101, 18, false}, {103, 18, false}, {104, 17, false}};
    const std::vector<Message> stuck = {
        {100, 18, false}, {100, 18, true}, {101, 18, true}, {102, 18, true}, {103, 18, false}};
    for (const auto* sequence : {&inserted, &deleted, &stuck}) {
        kb7731::UtcLeapGuard guard;
        for (const Message& m : *sequence) {
            kb7731::TimTpRecord timTp{};
            timTp.week = 2449;
            timTp.towMS = m.towS * 1000;
            timTp.flags = 0x03;
            kb7731::NavTimegpsRecord timegps{};
            timegps.received = 1;
            timegps.valid = 0x07;
            timegps.leapS = m.navLeap;
            EXPECT_EQ(guard.refuse(timTp, timegps), m.refused) << "tow " << m.towS << " leap " << int(m.navLeap);
        }
    }
}

}  // namespace
