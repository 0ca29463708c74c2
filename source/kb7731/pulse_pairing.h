// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#pragma once
// Which board timestamp a TIM-TP message belongs to, decided from records,
// the latch's history and the line's word on when messages were queued (no
// clock, no device), so that every case can be walked in a table.
//
// What makes it hold. The board's clock keeps a nearly constant offset to
// the receiver's time, so (board stamp - reference) is the same for every
// correct pair and a whole second off for a pair with the wrong pulse. The
// offset is established from observations whose pulse is certain from
// timing alone, and then belongs to the board clock: it moves with drift
// (each pair) and with a step of the board clock that the latch shows, and
// with nothing else. Pairs that agree with it are handed over; anything else
// is withheld with its reason.
//
// Certain observations. A message queued after a latched edge and before the
// next pulse announces (TIM-TP) the pulse after that edge, or names
// (NAV-TIMEGPS) that edge's epoch. The line bounds when the receiver queued
// it (LineMonitor), the latch when each edge came (LatchHistory). Before the
// offset is taken on, the observations of the last few pulses must all agree,
// so that one odd receiver message (a late NAV-TIMEGPS, a TIM-TP for the
// pulse after next) cannot set it.

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>

#include "latch_history.h"
#include "line_monitor.h"
#include "receiver_records.h"

namespace kb7731 {

// From the receiver's choice of the pulse a TIM-TP announces to the message
// being queued for the line.
constexpr std::chrono::milliseconds kReceiverDecisionMargin{10};
// A pair agrees with the offset when within this of it. A wrong pulse is a
// whole second away; drift and host steering move the offset by far less.
constexpr int64_t kOffsetToleranceNs = 100000000;
// Agreeing certain observations that establish the offset. On a UTC time
// base a leap second can make up to two consecutive references wrong by the
// same second, so there one more is needed.
constexpr int kAgreeingPairsGps = 2;
constexpr int kAgreeingPairsUtc = 3;
// Every certain observation within this many pulses of the newest must agree
// before an offset is taken on.
constexpr int64_t kEvidencePulses = 5;

// TIM-TP flags: bit 0 UTC time base, bit 4 qErr not valid.
constexpr uint8_t kTimTpFlagUtc = 0x01;
constexpr uint8_t kTimTpFlagQErrInvalid = 0x10;
// NAV-TIMEGPS valid: bit 0 time of week, bit 1 week, bit 2 leap seconds.
constexpr uint8_t kNavTimegpsTimeValid = 0x03;
constexpr uint8_t kNavTimegpsLeapValid = 0x04;

enum class TimeBase : uint8_t { Gps, Utc, Glonass, BeiDou, Galileo, None, Other };
const char* timeBaseName(TimeBase base);
// The time base a TIM-TP counts in: flags bit 0, else refInfo bits 0-3
// (receivers that do not fill refInfo leave 0, which is GPS).
TimeBase timTpTimeBase(const TimTpRecord& record);

enum class Refusal : uint8_t {
    None,
    NoReceiverTime,       // no NAV-TIMEGPS yet, or time of week / week not valid
    LeapSecondsUnknown,   // UTC time base before the leap seconds are valid
    UnusableTimeBase,     // GLONASS, BeiDou, Galileo or no time base
    ReferenceRepeated,    // not later than the reference last paired
    Ambiguous,            // timing cannot tell the pulse and no offset is established
    Establishing,         // certain, but not yet enough agreeing observations
    OffsetDisagrees,      // no latched pulse agrees with the established offset
    LeapSecondInserted,   // UTC labels repeated and the receiver's leapS not yet moved on
    ReceiverTimeJumped,   // certain, a whole number of seconds off, and the board clock did not step
    TimingContradicts,    // the pulse the offset names is one the message cannot announce
    StepNotRuledOut,      // agrees with the offset, but the pulses up to that edge were not counted
};
const char* refusalText(Refusal refusal);

struct PulseReference {
    Refusal refusal = Refusal::None;  // None: taiNs is the announced pulse
    uint64_t taiNs = 0;
    TimeBase base = TimeBase::Gps;
};
// The TAI time of the pulse the message announces, heeding the receiver's
// own word on validity: qErr is taken as 0 when flagged invalid, a UTC time
// base is moved to GPS time with the latest leap seconds.
PulseReference pulseReference(const TimTpRecord& timTp, const NavTimegpsRecord& timegps);

// An inserted leap second on a UTC time base: the inserted second has no
// label of its own, so a TIM-TP label repeats; the receiver's leapS (from
// NAV-TIMEGPS) moves on only an epoch later, so until it does every UTC
// reference is a second early. Those messages are refused. A deleted second
// makes references a second late, which no latched pulse can match.
class UtcLeapGuard {
public:
    // True when this UTC message must be refused.
    bool refuse(const TimTpRecord& timTp, const NavTimegpsRecord& timegps);

private:
    bool haveLabel_ = false;
    uint64_t lastLabelMs_ = 0;
    bool holding_ = false;
    int8_t leapAtEvent_ = 0;
    int held_ = 0;
};

struct TimTpCandidate {
    uint64_t referenceTaiNs = 0;
    TimeBase base = TimeBase::Gps;
    FrameTiming timing;
    // The stamp the latch showed right after the message was taken.
    uint64_t latchedAtTake = 0;
};

enum class Verdict : uint8_t { Pair, WaitForNextEdge, Withhold };

struct PairingDecision {
    Verdict verdict = Verdict::Withhold;
    uint64_t stamp = 0;             // Pair, or certain: the board stamp of the announced pulse
    Refusal refusal = Refusal::None;  // Withhold: why
    bool certain = false;           // timing alone named the pulse
    bool offsetTakenOn = false;     // this decision (re)established the offset
    bool offsetChanged = false;     // with offsetTakenOn: an earlier offset was replaced
    int64_t offsetNs = 0;           // stamp - reference looked at (the offset in force after a step)
};

class PulsePairing {
public:
    // A TIM-TP: Pair, Withhold, or WaitForNextEdge when the pulse it may
    // announce is not latched yet (asked again once the latch shows a new
    // edge; a pulse that never comes is a missed edge). Only final verdicts
    // change the state.
    PairingDecision decide(const TimTpCandidate& candidate, const LatchHistory& latch);
    // A NAV-TIMEGPS naming the epoch at `epochTaiNs` (its time of week and
    // week valid): when the line places it after a latched edge, before the
    // next pulse, that edge is the epoch's pulse. offsetTakenOn tells when
    // that (re)established the offset.
    PairingDecision observeEpoch(uint64_t epochTaiNs, const FrameTiming& timing, const LatchHistory& latch);
    // The latch showed the board clock step: the offset moves with it at
    // once (offsetTakenOn and offsetChanged when one was established).
    PairingDecision boardStepped(const BoardStep& step);
    // The host's time jumped against the steady clock by `ns`: the next
    // certain observation of an offset changed by as much is taken on.
    void hostTimeJumped(int64_t ns);

    // Forgets everything, as after a restart of the protocol that reopened
    // the board.
    void reset();
    // A restart kept the board open (its clock and latch ran on), but
    // nobody watched the latch meanwhile: the offset is held, not used,
    // until the latch has counted the pulses across the gap (gapBridged,
    // after any step it showed moved the held offset) or could not
    // (gapLost: established anew). Certain observations establish it anew
    // meanwhile as after a start.
    void resumeAfterGap();
    PairingDecision gapBridged();
    void gapLost();
    bool holdingOffset() const { return holding_; }
    bool established() const { return established_; }
    int64_t offsetNs() const { return offsetNs_; }

    // The edge (index into the latch's history) after which the line says a
    // message was queued, before the next pulse; none when timing cannot
    // tell.
    static std::optional<size_t> placement(const FrameTiming& timing, const LatchHistory& latch);

private:
    struct Observation {
        int64_t offsetNs = 0;
        uint64_t stamp = 0;
        bool utc = false;
    };
    PairingDecision pair(uint64_t stamp, uint64_t reference, int64_t offset);
    PairingDecision certainOffset(uint64_t stamp, uint64_t reference, int64_t offset, bool utc, bool timTp);
    // Keeps a certain observation; true once it establishes the offset.
    bool establishes(const Observation& observation);

    bool established_ = false;
    int64_t offsetNs_ = 0;
    // The last certain TIM-TP, or the last certain epoch, disagreed with the
    // offset: the receiver's time is off. A message the timing cannot place
    // may then carry the label of the pulse after the one it describes, and
    // with it the qErr of the wrong pulse, so the offset alone pairs nothing
    // until the same kind of certain observation agrees again.
    bool timTpTimeOff_ = false;
    bool epochTimeOff_ = false;
    // resumeAfterGap: offsetNs_ is held until the gap is bridged.
    bool holding_ = false;
    bool anyPaired_ = false;
    uint64_t lastReferenceTaiNs_ = 0;
    std::optional<int64_t> hostJumpNs_;
    std::array<Observation, 8> observations_{};
    size_t observationHead_ = 0;
    size_t observationCount_ = 0;
};

}  // namespace kb7731
