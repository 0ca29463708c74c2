// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#include "pulse_pairing.h"

#include "correlation.h"

namespace kb7731 {

namespace {

// Also the length of one leap second in pulseReference(), so the arithmetic there relies on one
// pulse per second.
constexpr int64_t kPeriodNs = kPulsePeriodNs;

// Subtracts the smaller from the larger before giving the sign, so the unsigned difference never
// wraps: 5 and 8 give -3. The distance itself must fit in int64_t.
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

// The UTC flag wins over refInfo, of which only the low four bits are read. Values 4 to 14 give
// Other, which pulseReference() refuses like any base but GPS and UTC.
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
        case Refusal::ReceiverTimeJumped:
            return "the announced time does not follow the pulses latched since: the receiver's time jumped";
        case Refusal::TimingContradicts:
            return "the message's timing rules out the pulse the board clock offset names";
        case Refusal::StepNotRuledOut:
            return "the latch was read too late to count the pulses, so a step of the board clock cannot be ruled "
                   "out";
    }
    return "unknown";
}

// Turns the announced time into TAI nanoseconds. The time is filled in only after every check has
// passed, so a caller must look at the refusal first. Leap seconds matter only to a UTC label; a
// GPS one is accepted without them.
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
    // Done on a copy, so a quantization error the receiver marks invalid does not shift the
    // reference.
    if (record.flags & kTimTpFlagQErrInvalid) record.qErr = 0;
    // For a UTC record this is still short by the leap seconds: with leapS 18 the next step adds
    // 18 periods, which puts UTC and GPS labels on one scale.
    out.taiNs = timTpToTaiNs(record);
    // GPS = UTC + leapS.
    if (out.base == TimeBase::Utc) out.taiNs += uint64_t(int64_t(timegps.leapS) * kPeriodNs);
    return out;
}

// An inserted leap second shows as the same UTC label twice in a row. The repeat starts a hold
// that ends when leapS changes or after three refusals, the repeat itself being the first. The
// guard keeps the last label, so it must see each message once and in order: the same message
// passed twice looks like a leap second.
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
    // The message that brings the new leapS is itself let through, since its reference is already
    // computed with it.
    if (timegps.leapS != leapAtEvent_ || held_ >= kMaxHeld) {
        holding_ = false;
        return false;
    }
    ++held_;
    return true;
}

// Index 0 is the latch's newest edge. Without a known lower bound on the queuing moment there is
// no placement, and decide() falls back to the offset.
std::optional<size_t> PulsePairing::placement(const FrameTiming& timing, const LatchHistory& latch) {
    if (!timing.queuedAfter) return std::nullopt;
    return latch.edgeBefore(*timing.queuedAfter - kReceiverDecisionMargin, timing.queuedBy);
}

// Each pair becomes the centre for the next tolerance check, so a slow drift is followed for as
// long as each step stays within kOffsetToleranceNs.
PairingDecision PulsePairing::pair(uint64_t stamp, uint64_t reference, int64_t offset) {
    PairingDecision d;
    d.verdict = Verdict::Pair;
    d.stamp = stamp;
    d.offsetNs = offset;
    // Follows drift and the host's steering of the board clock.
    offsetNs_ = offset;
    anyPaired_ = true;
    lastReferenceTaiNs_ = reference;
    return d;
}

PairingDecision PulsePairing::decide(const TimTpCandidate& c, const LatchHistory& latch) {
    PairingDecision d;
    if (anyPaired_ && c.referenceTaiNs <= lastReferenceTaiNs_) {
        d.refusal = Refusal::ReferenceRepeated;
        return d;
    }
    const bool utc = c.base == TimeBase::Utc;
    const std::optional<size_t> placed = placement(c.timing, latch);
    if (placed) {
        // Queued after this edge and before the next pulse: it announces the
        // pulse after it, once the latch shows that pulse.
        // (A pulse latched before a step the latch has shown since says
        // nothing of the offset now: see below.)
        const std::optional<size_t> next = latch.nextPulseAfter(*placed);
        if (next && latch.edge(*next).clock == latch.latest().clock) {
            const uint64_t stamp = latch.edge(*next).stamp;
            PairingDecision certain =
                certainOffset(stamp, c.referenceTaiNs, signedDifference(stamp, c.referenceTaiNs), utc, true);
            certain.certain = true;
            return certain;
        }
        if (*placed == 0) {
            d.verdict = Verdict::WaitForNextEdge;
            return d;
        }
        // The latch moved on but not provably by one pulse: only the offset
        // can tell now.
    }
    if (!established_) {
        // An offset held over a restart may be confirmed by the next edge:
        // the message waits for it rather than being lost.
        if (holding_) {
            d.verdict = Verdict::WaitForNextEdge;
            return d;
        }
        d.refusal = Refusal::Ambiguous;
        return d;
    }
    if (timTpTimeOff_ || epochTimeOff_) {
        d.refusal = Refusal::ReceiverTimeJumped;
        return d;
    }

    // What the timing still rules out: a pulse not after the edge it was
    // queued after, or after the edge that came only once it was queued.
    std::optional<uint64_t> notAtOrBefore;
    std::optional<uint64_t> notAfter;
    if (c.timing.queuedAfter) {
        const auto from = *c.timing.queuedAfter - kReceiverDecisionMargin;
        for (size_t i = 0; i < latch.size(); ++i) {
            if (latch.edge(i).notAfter <= from) {
                notAtOrBefore = latch.edge(i).stamp;
                break;
            }
        }
    }
    for (size_t i = latch.size(); i-- > 0;) {
        if (latch.edge(i).bounded && latch.edge(i).notBefore >= c.timing.queuedBy) {
            notAfter = latch.edge(i).stamp;
            break;
        }
    }
    const auto allowed = [&](uint64_t stamp) {
        return (!notAtOrBefore || stamp > *notAtOrBefore) && (!notAfter || stamp <= *notAfter);
    };

    // The pulse latched when it was taken (it was handled after its pulse),
    // or the one after that.
    const std::optional<size_t> taken = latch.find(c.latchedAtTake);
    if (!taken) {
        d.refusal = Refusal::OffsetDisagrees;
        return d;
    }
    bool contradicted = false;
    std::optional<size_t> uncounted;
    const size_t candidates[2] = {*taken, *taken > 0 ? *taken - 1 : *taken};
    for (size_t n = 0; n < (*taken > 0 ? 2u : 1u); ++n) {
        const LatchedEdge& edge = latch.edge(candidates[n]);
        // Latched before a step the latch has shown since: the offset has
        // moved with the step, this edge's stamp has not.
        if (edge.clock != latch.latest().clock) continue;
        const int64_t offset = signedDifference(edge.stamp, c.referenceTaiNs);
        if (!agrees(offset, offsetNs_)) continue;
        // Agreeing is no proof while the pulses up to this edge are not
        // counted: a step back by a second, with the pulse before it read
        // too late to be seen, gives the pulse after the same stamp.
        if (!edge.counted) {
            uncounted = candidates[n];
            continue;
        }
        if (allowed(edge.stamp)) return pair(edge.stamp, c.referenceTaiNs, offset);
        contradicted = true;
    }
    // The next edge, counted from the reference, may settle it.
    if (uncounted == size_t(0) && !contradicted) {
        d.verdict = Verdict::WaitForNextEdge;
        return d;
    }
    if (!uncounted && *taken == 0 && !contradicted && (!notAfter || *notAfter > c.latchedAtTake)) {
        d.verdict = Verdict::WaitForNextEdge;
        return d;
    }
    d.refusal = uncounted       ? Refusal::StepNotRuledOut
                : contradicted ? Refusal::TimingContradicts
                               : Refusal::OffsetDisagrees;
    d.offsetNs = signedDifference(latch.edge(0).stamp, c.referenceTaiNs);
    return d;
}

PairingDecision PulsePairing::certainOffset(uint64_t stamp, uint64_t reference, int64_t offset, bool utc,
                                            bool timTp) {
    PairingDecision d;
    d.offsetNs = offset;
    d.stamp = stamp;
    if (established_) {
        // A TIM-TP that agrees speaks for the messages that are paired; an
        // epoch only for the epochs.
        const bool timeOff = !agrees(offset, offsetNs_);
        (timTp ? timTpTimeOff_ : epochTimeOff_) = timeOff;
        if (timTp && !timeOff) epochTimeOff_ = false;
        if (!timeOff) {
            // The board clock did not step: a jump of the host's time was
            // not one of the board's.
            hostJumpNs_.reset();
            return timTp ? pair(stamp, reference, offset) : d;
        }
        if (hostJumpNs_ && agrees(offset, offsetNs_ + *hostJumpNs_)) {
            hostJumpNs_.reset();
            timTpTimeOff_ = epochTimeOff_ = false;
            PairingDecision taken = timTp ? pair(stamp, reference, offset) : d;
            offsetNs_ = offset;
            taken.offsetTakenOn = true;
            taken.offsetChanged = true;
            return taken;
        }
        // However many agree on it: nothing the board clock did explains it.
        d.refusal = utc ? Refusal::OffsetDisagrees : Refusal::ReceiverTimeJumped;
        return d;
    }
    if (!establishes(Observation{offset, stamp, utc})) {
        d.refusal = Refusal::Establishing;
        return d;
    }
    established_ = true;
    holding_ = false;
    timTpTimeOff_ = epochTimeOff_ = false;
    offsetNs_ = offset;
    PairingDecision taken = timTp ? pair(stamp, reference, offset) : d;
    taken.offsetTakenOn = true;
    return taken;
}

// Records the observation even when it answers false, then counts back from the newest, which is
// the observation itself. Anything older than kEvidencePulses periods no longer counts, for or
// against.
bool PulsePairing::establishes(const Observation& o) {
    observationHead_ = (observationHead_ + 1) % observations_.size();
    observations_[observationHead_] = o;
    if (observationCount_ < observations_.size()) ++observationCount_;
    int agreeing = 0;
    bool anyUtc = false;
    for (size_t i = 0; i < observationCount_; ++i) {
        // Adding the size before subtracting keeps the unsigned index from wrapping: head 1, size
        // 8 and i 3 give 6.
        const Observation& other = observations_[(observationHead_ + observations_.size() - i) % observations_.size()];
        if (signedDifference(o.stamp, other.stamp) > kEvidencePulses * kPeriodNs) break;
        // One that disagrees within the last few pulses: the receiver or the
        // line is not telling the same story twice.
        if (!agrees(other.offsetNs, o.offsetNs)) return false;
        ++agreeing;
        anyUtc = anyUtc || other.utc;
    }
    // One UTC observation in the run is enough to apply the UTC threshold to all of it.
    if (agreeing < (anyUtc ? kAgreeingPairsUtc : kAgreeingPairsGps)) return false;
    observationCount_ = 0;
    return true;
}

PairingDecision PulsePairing::observeEpoch(uint64_t epochTaiNs, const FrameTiming& timing,
                                           const LatchHistory& latch) {
    const std::optional<size_t> placed = placement(timing, latch);
    if (!placed || latch.edge(*placed).clock != latch.latest().clock) return PairingDecision{};
    const uint64_t stamp = latch.edge(*placed).stamp;
    PairingDecision d = certainOffset(stamp, epochTaiNs, signedDifference(stamp, epochTaiNs), false, false);
    d.certain = true;
    d.verdict = Verdict::Withhold;
    return d;
}

PairingDecision PulsePairing::boardStepped(const BoardStep& step) {
    PairingDecision d;
    // Observations not yet taken on were made on the clock before the step.
    for (size_t i = 0; i < observationCount_; ++i) {
        Observation& o = observations_[(observationHead_ + observations_.size() - i) % observations_.size()];
        if (o.stamp < step.fromStamp) o.offsetNs += step.ns;
    }
    if (holding_) {
        offsetNs_ += step.ns;
        return d;
    }
    if (!established_) return d;
    // What disagreed before the latch showed the step was the step.
    timTpTimeOff_ = epochTimeOff_ = false;
    offsetNs_ += step.ns;
    d.offsetTakenOn = true;
    d.offsetChanged = true;
    d.offsetNs = offsetNs_;
    return d;
}

// Only remembered here; certainOffset() applies it if the board's offset proves to have moved by
// as much, or drops it if the old offset still holds. A second jump replaces the first rather than
// adding to it.
void PulsePairing::hostTimeJumped(int64_t ns) { hostJumpNs_ = ns; }

// Also forgets the last paired reference, so earlier times can be paired again.
void PulsePairing::reset() { *this = PulsePairing{}; }

void PulsePairing::resumeAfterGap() {
    holding_ = established_ || holding_;
    established_ = false;
    // What the host's time did before the gap is no evidence after it.
    hostJumpNs_.reset();
    timTpTimeOff_ = epochTimeOff_ = false;
    observationCount_ = 0;
}

PairingDecision PulsePairing::gapBridged() {
    PairingDecision d;
    if (!holding_) return d;
    holding_ = false;
    established_ = true;
    d.offsetTakenOn = true;
    d.offsetNs = offsetNs_;
    return d;
}

void PulsePairing::gapLost() { holding_ = false; }

}  // namespace kb7731
