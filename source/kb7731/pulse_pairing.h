// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#pragma once
// Which board timestamp a TIM-TP message belongs to, decided from records
// and stamps alone (no clock, no device), so that every case can be walked
// in a table.
//
// What makes it hold. The board's clock keeps a nearly constant offset to
// the receiver's time, so (board stamp - reference) is the same for every
// correct pair and a whole second off for a pair with the wrong pulse. The
// pairing first establishes that offset from pairs whose pulse is certain
// from timing alone, then hands over only pairs that agree with it. A pair
// is certain when the latched edge was already seen before the message
// could have been sent and the next latched edge follows it by one period:
// the message then announces exactly that next edge, however late it was
// decoded or taken. Anything else is paired only through the offset, or
// withheld with its reason. A changed offset (the board clock stepped) is
// taken on only after several certain pairs agree on it.

#include <chrono>
#include <cstdint>
#include <optional>

#include "receiver_records.h"

namespace kb7731 {

using PairingClock = std::chrono::steady_clock;

// From the moment a receiver decides which pulse a TIM-TP announces to the
// message being readable here. Holds for a pty and for UARTs from 38400
// baud on; on slower lines a message sent just before a pulse can look as
// though it was sent after it, which the agreement of several certain pairs
// guards against.
constexpr std::chrono::milliseconds kTimTpLatencyBound{10};
// A pair agrees with the offset when within this of it. A wrong pulse is a
// whole second away; drift and host steering move the offset by far less.
constexpr int64_t kOffsetToleranceNs = 100000000;
// Certain pairs that must agree before an offset is taken on. On a UTC time
// base a leap second can make up to two consecutive references wrong by the
// same second, so there one more is needed.
constexpr int kAgreeingPairsGps = 2;
constexpr int kAgreeingPairsUtc = 3;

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
    Establishing,         // certain, but not yet enough agreeing pairs
    OffsetDisagrees,      // a whole number of seconds (or more than the tolerance) off
    LeapSecondInserted,   // UTC labels repeated and the receiver's leapS not yet moved on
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

// The board's latched stamp as seen by the correlation task, with the first
// moment it was seen (an upper bound of when that edge happened).
struct LatchObservation {
    uint64_t stamp = 0;
    PairingClock::time_point firstSeen{};
};

struct PairingCandidate {
    uint64_t referenceTaiNs = 0;
    TimeBase base = TimeBase::Gps;
    LatchObservation latched;  // read right after the message was taken
    // The message was completed no earlier than this (start of the last read
    // that emptied the serial input before the one that delivered it).
    std::optional<PairingClock::time_point> arrivedAfter;
    // The next latched stamp after `latched`, once the edge wait saw it.
    std::optional<uint64_t> nextStamp;
};

enum class Verdict : uint8_t { Pair, WaitForNextEdge, Withhold };

struct PairingDecision {
    Verdict verdict = Verdict::Withhold;
    uint64_t stamp = 0;             // Pair: the board stamp of the announced pulse
    Refusal refusal = Refusal::None;  // Withhold: why
    bool offsetTakenOn = false;     // Pair: this pair (re)established the offset
    bool offsetChanged = false;     // with offsetTakenOn: an earlier offset was replaced
    int64_t offsetNs = 0;           // stamp - reference of the candidate looked at
};

class PulsePairing {
public:
    // Without nextStamp: Pair when the latched stamp itself agrees with the
    // established offset (the message was taken after its pulse), else
    // WaitForNextEdge. With nextStamp: Pair or Withhold. Only a Pair, and a
    // certain candidate, change the state.
    PairingDecision decide(const PairingCandidate& candidate);

    // An offset known from the receiver's own epoch time (a NAV-TIMEGPS and
    // the edge latched when it came): counts towards establishing, or
    // re-establishing, the offset like a certain pair, and is immune to leap
    // seconds. offsetTakenOn tells when it (re)established the offset.
    PairingDecision observeAnchor(int64_t offsetNs);

    // Forgets the offset, as after a restart of the protocol.
    void reset();
    bool established() const { return established_; }
    int64_t offsetNs() const { return offsetNs_; }

    // The certainty test on its own, for the table and for the log.
    static bool certain(const PairingCandidate& candidate);

private:
    PairingDecision pair(uint64_t stamp, uint64_t reference, int64_t offset);
    // A certain offset seen: extends or restarts the run; true once it is
    // long enough to take the offset on (and takes it on).
    bool countCertain(int64_t offset, bool utc);

    bool established_ = false;
    int64_t offsetNs_ = 0;
    bool anyPaired_ = false;
    uint64_t lastReferenceTaiNs_ = 0;
    // Certain candidates in a row that agree with each other but not (or not
    // yet) with an established offset.
    int runLength_ = 0;
    int64_t runOffsetNs_ = 0;
    bool runHasUtc_ = false;
    bool replacedOffset_ = false;  // the last countCertain replaced an offset
};

}  // namespace kb7731
