// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
// The pairing rule walked case by case on a synthetic second-by-second
// timeline: pulse k happens at monotonic k s, the board stamps it at
// its reference plus a board clock offset that is not a whole second.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "correlation.h"
#include "pulse_pairing.h"

namespace {

using kb7731::PairingCandidate;
using kb7731::PulsePairing;
using kb7731::Refusal;
using kb7731::TimeBase;
using kb7731::Verdict;
using Clock = kb7731::PairingClock;
using namespace std::chrono_literals;

constexpr uint64_t kSecond = 1000000000ull;
constexpr uint64_t kT0 = 1797614900ull * kSecond;  // reference of pulse 0 (TAI ns)
constexpr uint64_t kOffset0 = 250000123;           // board minus reference

const Clock::time_point kEpoch = Clock::time_point{} + 1000s;

Clock::time_point at(int pulse, std::chrono::milliseconds after) {
    return kEpoch + std::chrono::seconds(pulse) + after;
}
uint64_t reference(int pulse) { return kT0 + uint64_t(pulse) * kSecond; }
uint64_t stamp(int pulse, int64_t offsetSeconds = 0) {
    return reference(pulse) + kOffset0 + uint64_t(offsetSeconds * int64_t(kSecond));
}

// How the message for `pulse` is seen when the task looks at it.
enum class Seen {
    Certain,          // latched the pulse before, seen at once; message after it; next pulse latched
    LateDecode,       // decoded after its own pulse: that pulse is the one latched, seen at the take
    Uncertain,        // latched the pulse before, but the message's arrival is not bounded after it
    DroppedBetween,   // certain timing, but the next latched stamp is two pulses on
    Anchor,           // a NAV-TIMEGPS of this epoch with the epoch's edge latched
};

struct Step {
    const char* what;
    int pulse;                  // the pulse the message really announces
    int64_t referenceShift = 0; // seconds the message's reference is off (leap second handling)
    int64_t boardStep = 0;      // seconds the board clock has been stepped by
    Seen seen = Seen::Certain;
    TimeBase base = TimeBase::Gps;
    Verdict verdict = Verdict::Pair;
    Refusal refusal = Refusal::None;
    bool offsetTakenOn = false;
};

// One decision as the task makes it: first without the next stamp, then,
// when told to wait, with it.
kb7731::PairingDecision run(PulsePairing& pairing, const Step& s) {
    if (s.seen == Seen::Anchor) {
        return pairing.observeAnchor(int64_t(stamp(s.pulse, s.boardStep) - reference(s.pulse)));
    }
    PairingCandidate c;
    c.referenceTaiNs = reference(s.pulse) + uint64_t(s.referenceShift * int64_t(kSecond));
    c.base = s.base;
    std::optional<uint64_t> next;
    switch (s.seen) {
        case Seen::Certain:
            c.latched = {stamp(s.pulse - 1, s.boardStep), at(s.pulse - 1, 2ms)};
            c.arrivedAfter = at(s.pulse - 1, 15ms);
            next = stamp(s.pulse, s.boardStep);
            break;
        case Seen::LateDecode:
            c.latched = {stamp(s.pulse, s.boardStep), at(s.pulse, 400ms)};
            c.arrivedAfter = at(s.pulse - 1, 100ms);
            next = stamp(s.pulse + 1, s.boardStep);
            break;
        case Seen::Uncertain:
            c.latched = {stamp(s.pulse - 1, s.boardStep), at(s.pulse - 1, 2ms)};
            c.arrivedAfter = at(s.pulse - 2, 100ms);
            next = stamp(s.pulse, s.boardStep);
            break;
        case Seen::Anchor:
            break;
        case Seen::DroppedBetween:
            c.latched = {stamp(s.pulse - 2, s.boardStep), at(s.pulse - 2, 2ms)};
            c.arrivedAfter = at(s.pulse - 1, 15ms);
            next = stamp(s.pulse, s.boardStep);
            break;
    }
    auto d = pairing.decide(c);
    if (d.verdict != Verdict::WaitForNextEdge) return d;
    c.nextStamp = next;
    return pairing.decide(c);
}

struct Walk {
    const char* name;
    std::vector<Step> steps;
};

class PulsePairingWalk : public ::testing::TestWithParam<Walk> {};

TEST_P(PulsePairingWalk, HandsOverOnlyTheAnnouncedPulse) {
    PulsePairing pairing;
    for (const Step& s : GetParam().steps) {
        SCOPED_TRACE(s.what);
        const auto d = run(pairing, s);
        ASSERT_EQ(int(d.verdict), int(s.verdict)) << kb7731::refusalText(d.refusal);
        if (s.verdict == Verdict::Pair) {
            // Whatever the timing, a pair names the stamp of the pulse the
            // message announces.
            EXPECT_EQ(d.stamp, stamp(s.pulse, s.boardStep));
        } else {
            EXPECT_EQ(int(d.refusal), int(s.refusal)) << kb7731::refusalText(d.refusal);
        }
        EXPECT_EQ(d.offsetTakenOn, s.offsetTakenOn);
    }
}

const Step kEstablish1{"certain 1", 1, 0, 0, Seen::Certain, TimeBase::Gps, Verdict::Withhold, Refusal::Establishing};
const Step kEstablish2{"certain 2", 2, 0, 0, Seen::Certain, TimeBase::Gps, Verdict::Pair, Refusal::None, true};

INSTANTIATE_TEST_SUITE_P(
    Cases, PulsePairingWalk,
    ::testing::Values(
        Walk{"NormalStart",
             {kEstablish1, kEstablish2, {"certain 3", 3}, {"certain 4", 4}}},
        Walk{"StartWithAMessageHandledAfterItsPulse",
             {{"late decode", 1, 0, 0, Seen::LateDecode, TimeBase::Gps, Verdict::Withhold, Refusal::Ambiguous},
              {"certain 2", 2, 0, 0, Seen::Certain, TimeBase::Gps, Verdict::Withhold, Refusal::Establishing},
              {"certain 3", 3, 0, 0, Seen::Certain, TimeBase::Gps, Verdict::Pair, Refusal::None, true}}},
        Walk{"ReceiverAlwaysLateNeverGuesses",
             {{"late 1", 1, 0, 0, Seen::LateDecode, TimeBase::Gps, Verdict::Withhold, Refusal::Ambiguous},
              {"late 2", 2, 0, 0, Seen::LateDecode, TimeBase::Gps, Verdict::Withhold, Refusal::Ambiguous},
              {"late 3", 3, 0, 0, Seen::LateDecode, TimeBase::Gps, Verdict::Withhold, Refusal::Ambiguous},
              {"uncertain 4", 4, 0, 0, Seen::Uncertain, TimeBase::Gps, Verdict::Withhold, Refusal::Ambiguous}}},
        // Epoch times establish the offset for a receiver whose TIM-TP is
        // always handled after its pulse; its late messages then pair.
        Walk{"AnchorsEstablishForAReceiverAlwaysLate",
             {{"anchor 0", 0, 0, 0, Seen::Anchor, TimeBase::Gps, Verdict::Withhold},
              {"late 1", 1, 0, 0, Seen::LateDecode, TimeBase::Gps, Verdict::Withhold, Refusal::Ambiguous},
              {"anchor 1", 1, 0, 0, Seen::Anchor, TimeBase::Gps, Verdict::Withhold, Refusal::None, true},
              {"late 2", 2, 0, 0, Seen::LateDecode},
              {"late 3", 3, 0, 0, Seen::LateDecode}}},
        Walk{"AnchorsAgainstTheOffsetKeepARunFromReplacingIt",
             {kEstablish1, kEstablish2,
              {"leap-like 3", 3, 1, 0, Seen::Certain, TimeBase::Gps, Verdict::Withhold, Refusal::OffsetDisagrees},
              {"anchor 3", 3, 0, 0, Seen::Anchor, TimeBase::Gps, Verdict::Withhold},
              {"leap-like 4", 4, 1, 0, Seen::Certain, TimeBase::Gps, Verdict::Withhold, Refusal::OffsetDisagrees},
              {"certain 5", 5}}},
        Walk{"AnchorsTakeOnAStep",
             {kEstablish1, kEstablish2, {"anchor stepped 2", 2, 0, 5, Seen::Anchor, TimeBase::Gps, Verdict::Withhold},
              {"anchor stepped 3", 3, 0, 5, Seen::Anchor, TimeBase::Gps, Verdict::Withhold, Refusal::None, true},
              {"late stepped 4", 4, 0, 5, Seen::LateDecode}}},
        Walk{"LateDecodeOnceEstablishedPairsItsOwnPulse",
             {kEstablish1, kEstablish2, {"late decode 3", 3, 0, 0, Seen::LateDecode}, {"certain 4", 4},
              {"uncertain 5", 5, 0, 0, Seen::Uncertain}}},
        Walk{"DroppedLatchBetweenPairsThroughTheOffset",
             {kEstablish1, kEstablish2, {"dropped before 4", 4, 0, 0, Seen::DroppedBetween}, {"certain 5", 5}}},
        Walk{"RepeatedReferenceIsRefused",
             {kEstablish1, kEstablish2,
              {"pulse 2 again", 2, 0, 0, Seen::LateDecode, TimeBase::Gps, Verdict::Withhold,
               Refusal::ReferenceRepeated},
              {"certain 3", 3}}},
        Walk{"BoardClockStepIsTakenOnAfterCertainPairsAgree",
             {kEstablish1, kEstablish2, {"certain 3", 3},
              {"stepped, late", 4, 0, 3, Seen::LateDecode, TimeBase::Gps, Verdict::Withhold, Refusal::OffsetDisagrees},
              {"stepped 5", 5, 0, 3, Seen::Certain, TimeBase::Gps, Verdict::Withhold, Refusal::OffsetDisagrees},
              {"stepped 6", 6, 0, 3, Seen::Certain, TimeBase::Gps, Verdict::Pair, Refusal::None, true},
              {"stepped 7", 7, 0, 3}}},
        Walk{"BoardClockStepBackIsTakenOnToo",
             {kEstablish1, kEstablish2,
              {"back 3", 3, 0, -2, Seen::Certain, TimeBase::Gps, Verdict::Withhold, Refusal::OffsetDisagrees},
              {"back 4", 4, 0, -2, Seen::Certain, TimeBase::Gps, Verdict::Pair, Refusal::None, true}}},
        // At an inserted leap second the two references next to it are a
        // second early; on a UTC base they must not re-establish the offset.
        Walk{"InsertedLeapSecondOnUtcWithholdsTwoAndResumes",
             {{"utc 1", 1, 0, 0, Seen::Certain, TimeBase::Utc, Verdict::Withhold, Refusal::Establishing},
              {"utc 2", 2, 0, 0, Seen::Certain, TimeBase::Utc, Verdict::Withhold, Refusal::Establishing},
              {"utc 3", 3, 0, 0, Seen::Certain, TimeBase::Utc, Verdict::Pair, Refusal::None, true},
              {"leap 4 repeats the label", 4, -1, 0, Seen::Certain, TimeBase::Utc, Verdict::Withhold,
               Refusal::ReferenceRepeated},
              {"leap 5", 5, -1, 0, Seen::Certain, TimeBase::Utc, Verdict::Withhold, Refusal::OffsetDisagrees},
              {"utc 6", 6, 0, 0, Seen::Certain, TimeBase::Utc},
              {"utc 7", 7, 0, 0, Seen::Certain, TimeBase::Utc}}},
        Walk{"DeletedLeapSecondOnUtcWithholdsOne",
             {{"utc 1", 1, 0, 0, Seen::Certain, TimeBase::Utc, Verdict::Withhold, Refusal::Establishing},
              {"utc 2", 2, 0, 0, Seen::Certain, TimeBase::Utc, Verdict::Withhold, Refusal::Establishing},
              {"utc 3", 3, 0, 0, Seen::Certain, TimeBase::Utc, Verdict::Pair, Refusal::None, true},
              {"leap 4", 4, 1, 0, Seen::Certain, TimeBase::Utc, Verdict::Withhold, Refusal::OffsetDisagrees},
              {"utc 5", 5, 0, 0, Seen::Certain, TimeBase::Utc}}}),
    [](const ::testing::TestParamInfo<Walk>& info) { return std::string(info.param.name); });

TEST(PulsePairingCertainty, NeedsTheLatchedEdgeSeenBeforeTheMessageAndNoSkippedPulse) {
    PairingCandidate c;
    c.latched = {stamp(0), at(0, 2ms)};
    c.arrivedAfter = at(0, 2ms) + kb7731::kTimTpLatencyBound;
    c.nextStamp = stamp(1);
    EXPECT_TRUE(PulsePairing::certain(c));
    c.arrivedAfter = *c.arrivedAfter - 1us;
    EXPECT_FALSE(PulsePairing::certain(c)) << "message may have been sent before the latched edge";
    c.arrivedAfter = at(0, 500ms);
    c.nextStamp = stamp(2);
    EXPECT_FALSE(PulsePairing::certain(c)) << "a pulse was not latched in between";
    c.nextStamp = stamp(1);
    c.arrivedAfter.reset();
    EXPECT_FALSE(PulsePairing::certain(c)) << "arrival not bounded";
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
