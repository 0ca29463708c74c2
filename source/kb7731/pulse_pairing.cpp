// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#include "pulse_pairing.h"

#include "correlation.h"

namespace kb7731 {

namespace {

constexpr int64_t kPeriodNs = 1000000000;

int64_t signedDifference(uint64_t a, uint64_t b) {
    return a >= b ? int64_t(a - b) : -int64_t(b - a);
}

bool agrees(int64_t offset, int64_t with) {
    const int64_t d = offset - with;
    return d <= kOffsetToleranceNs && d >= -kOffsetToleranceNs;
}

}  // namespace

const char* timeBaseName(TimeBase base) {
    switch (base) {
        case TimeBase::Gps: return "GPS";
        case TimeBase::Utc: return "UTC";
        case TimeBase::Glonass: return "GLONASS";
        case TimeBase::BeiDou: return "BeiDou";
        case TimeBase::Galileo: return "Galileo";
        case TimeBase::None: return "none";
        case TimeBase::Other: return "unknown";
    }
    return "unknown";
}

TimeBase timTpTimeBase(const TimTpRecord& record) {
    if (record.flags & kTimTpFlagUtc) return TimeBase::Utc;
    switch (record.refInfo & 0x0F) {
        case 0: return TimeBase::Gps;
        case 1: return TimeBase::Glonass;
        case 2: return TimeBase::BeiDou;
        case 3: return TimeBase::Galileo;
        case 15: return TimeBase::None;
        default: return TimeBase::Other;
    }
}

const char* refusalText(Refusal refusal) {
    switch (refusal) {
        case Refusal::None: return "paired";
        case Refusal::NoReceiverTime: return "the receiver does not report its time of week and week as valid";
        case Refusal::LeapSecondsUnknown: return "the time base is UTC and the leap seconds are not known";
        case Refusal::UnusableTimeBase: return "the time base is neither GPS nor UTC";
        case Refusal::ReferenceRepeated: return "the announced time is not later than the last one paired";
        case Refusal::Ambiguous:
            return "the message's timing cannot tell which pulse it announces and no board clock offset is "
                   "established";
        case Refusal::Establishing: return "the board clock offset is being established";
        case Refusal::OffsetDisagrees: return "the pair disagrees with the established board clock offset";
        case Refusal::LeapSecondInserted:
            return "a leap second is being inserted and the receiver's leap seconds have not moved on yet";
    }
    return "unknown";
}

PulseReference pulseReference(const TimTpRecord& timTp, const NavTimegpsRecord& timegps) {
    PulseReference out;
    out.base = timTpTimeBase(timTp);
    if (!timegps.received || (timegps.valid & kNavTimegpsTimeValid) != kNavTimegpsTimeValid) {
        out.refusal = Refusal::NoReceiverTime;
        return out;
    }
    if (out.base != TimeBase::Gps && out.base != TimeBase::Utc) {
        out.refusal = Refusal::UnusableTimeBase;
        return out;
    }
    if (out.base == TimeBase::Utc && !(timegps.valid & kNavTimegpsLeapValid)) {
        out.refusal = Refusal::LeapSecondsUnknown;
        return out;
    }
    TimTpRecord record = timTp;
    if (record.flags & kTimTpFlagQErrInvalid) record.qErr = 0;
    out.taiNs = timTpToTaiNs(record);
    // GPS = UTC + leapS.
    if (out.base == TimeBase::Utc) out.taiNs += uint64_t(int64_t(timegps.leapS) * kPeriodNs);
    return out;
}

bool UtcLeapGuard::refuse(const TimTpRecord& timTp, const NavTimegpsRecord& timegps) {
    // A receiver that never moves leapS on is not held for ever: its
    // references then disagree with the offset and are refused there.
    constexpr int kMaxHeld = 3;
    const uint64_t label = uint64_t(timTp.week) * 604800000ull + timTp.towMS;
    const bool repeated = haveLabel_ && label == lastLabelMs_;
    haveLabel_ = true;
    lastLabelMs_ = label;
    if (repeated && !holding_) {
        holding_ = true;
        leapAtEvent_ = timegps.leapS;
        held_ = 0;
    }
    if (!holding_) return false;
    if (timegps.leapS != leapAtEvent_ || held_ >= kMaxHeld) {
        holding_ = false;
        return false;
    }
    ++held_;
    return true;
}

bool PulsePairing::certain(const PairingCandidate& c) {
    if (!c.arrivedAfter || !c.nextStamp) return false;
    // The latched edge was seen before the message can have been sent...
    if (c.latched.firstSeen + kTimTpLatencyBound > *c.arrivedAfter) return false;
    // ...and the next latched edge is the very next pulse, none skipped.
    const int64_t gap = signedDifference(*c.nextStamp, c.latched.stamp);
    return gap >= kPeriodNs / 2 && gap <= kPeriodNs + kPeriodNs / 2;
}

PairingDecision PulsePairing::pair(uint64_t stamp, uint64_t reference, int64_t offset) {
    PairingDecision d;
    d.verdict = Verdict::Pair;
    d.stamp = stamp;
    d.offsetNs = offset;
    // Follows drift and the host's steering of the board clock.
    offsetNs_ = offset;
    anyPaired_ = true;
    lastReferenceTaiNs_ = reference;
    runLength_ = 0;
    return d;
}

PairingDecision PulsePairing::decide(const PairingCandidate& c) {
    PairingDecision d;
    if (anyPaired_ && c.referenceTaiNs <= lastReferenceTaiNs_) {
        d.refusal = Refusal::ReferenceRepeated;
        return d;
    }
    if (!c.nextStamp) {
        const int64_t offset = signedDifference(c.latched.stamp, c.referenceTaiNs);
        // A message sent after the latched edge cannot announce it, whatever
        // its reference says (one a second off at a leap second would match).
        const bool sentAfterLatched = c.arrivedAfter && c.latched.firstSeen + kTimTpLatencyBound <= *c.arrivedAfter;
        if (established_ && !sentAfterLatched && agrees(offset, offsetNs_)) {
            return pair(c.latched.stamp, c.referenceTaiNs, offset);
        }
        d.verdict = Verdict::WaitForNextEdge;
        d.offsetNs = offset;
        return d;
    }

    const int64_t offset = signedDifference(*c.nextStamp, c.referenceTaiNs);
    d.offsetNs = offset;
    if (established_ && agrees(offset, offsetNs_)) return pair(*c.nextStamp, c.referenceTaiNs, offset);
    if (!certain(c)) {
        d.refusal = established_ ? Refusal::OffsetDisagrees : Refusal::Ambiguous;
        return d;
    }
    if (!countCertain(offset, c.base == TimeBase::Utc)) {
        d.refusal = established_ ? Refusal::OffsetDisagrees : Refusal::Establishing;
        return d;
    }
    PairingDecision paired = pair(*c.nextStamp, c.referenceTaiNs, offset);
    paired.offsetTakenOn = true;
    paired.offsetChanged = replacedOffset_;
    return paired;
}

bool PulsePairing::countCertain(int64_t offset, bool utc) {
    if (runLength_ > 0 && agrees(offset, runOffsetNs_)) {
        ++runLength_;
        runHasUtc_ = runHasUtc_ || utc;
    } else {
        runLength_ = 1;
        runHasUtc_ = utc;
    }
    runOffsetNs_ = offset;
    const int needed = runHasUtc_ ? kAgreeingPairsUtc : kAgreeingPairsGps;
    if (runLength_ < needed) return false;
    replacedOffset_ = established_;
    established_ = true;
    offsetNs_ = offset;
    runLength_ = 0;
    return true;
}

PairingDecision PulsePairing::observeAnchor(int64_t offsetNs) {
    PairingDecision d;
    d.verdict = Verdict::Withhold;
    d.offsetNs = offsetNs;
    if (established_ && agrees(offsetNs, offsetNs_)) {
        // Evidence for the offset in force: a run against it ends here.
        runLength_ = 0;
        return d;
    }
    if (countCertain(offsetNs, false)) {
        d.offsetTakenOn = true;
        d.offsetChanged = replacedOffset_;
    }
    return d;
}

void PulsePairing::reset() {
    *this = PulsePairing{};
}

}  // namespace kb7731
