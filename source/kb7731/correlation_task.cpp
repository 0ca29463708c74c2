// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
// The correlation task: takes each TIM-TP message as it is decoded, watches
// the board's latch for the pulse it announces, and hands the pair to the
// host when PulsePairing is sure of it.
//
// It waits on events instead of ticking: it sleeps until a TIM-TP message is
// noted, then until shortly before the next edge is due (from the last edge
// it saw), and polls the latch only around the edge. A stop ends every wait
// at once. Pausing from the edge rather than after the host's adjust call is
// what lets a slow host keep every pulse.

#include <syslog.h>

#include <chrono>
#include <optional>
#include <string>

#include "correlation.h"
#include "driver_protocol.h"
#include "host_time_service.h"
#include "pulse_pairing.h"

namespace kb7731 {

namespace {

using Clock = PairingClock;
using std::chrono::milliseconds;

// The next message is due within a second; waking a little later lets the
// task notice a receiver that stopped sending.
constexpr milliseconds kTimTpWait{1100};
constexpr milliseconds kEdgePoll{10};
// Around an edge whose time is known this closely, the latch is polled
// finely, so that the next edge's moment is known as closely.
constexpr milliseconds kFineEdgePoll{2};
// Fine polling starts this much earlier than the uncertainty of the last
// edge's moment requires.
constexpr milliseconds kFineEdgeMargin{3};
constexpr milliseconds kUnknownMoment{-1};
// An edge is looked for until this long after it was due.
constexpr milliseconds kEdgeGrace{150};
// An edge seen between two polls this close counts as seen when it happened.
constexpr milliseconds kPreciseObservation{12};
constexpr milliseconds kFineObservation{3};
// After an edge seen that finely, the reception confirms the input is still
// empty this long after the next edge is due: a message that arrives later
// was sent after that edge (kTimTpLatencyBound) even when the receiver sends
// it right after the pulse.
constexpr milliseconds kQuietCheckAfterEdge{15};
// Pulses come a second apart: within this of the last moment the previous
// stamp was still latched, no further edge can have passed.
constexpr milliseconds kNoUnlatchedEdgeWithin{950};
// No pair for this long in RUN withdraws the quality once.
constexpr std::chrono::seconds kNoTimeQualityAfter{5};
// A refusal line is repeated at most this often (unless the reason changes).
constexpr std::chrono::seconds kRefusalLogInterval{10};
// Messages taken at start while the board clock offset is being established
// are part of starting, not misses.
constexpr int kQuietStartMessages = 5;

class CorrelationTask {
public:
    explicit CorrelationTask(DriverProtocol& protocol) : p_(protocol) {}

    void run() {
        antennaWasConnected_ = p_.driverInterface->isAntennaConnected();
        // The board is not asked for stamps while the antenna is away.
        if (antennaWasConnected_) readLatch();
        quietSince_ = Clock::now();
        uint64_t seen = 0;
        while (!p_.tasksStop.load()) {
            const uint64_t now = p_.timTpArrivals.waitForMoreThan(seen, Clock::now() + kTimTpWait);
            if (p_.tasksStop.load()) return;
            const bool noted = now > seen;
            seen = now;
            cycle(noted);
            if (antennaWasConnected_) evaluateAnchor();
            watchForNoTime();
        }
    }

private:
    bool stopped(Clock::time_point until) { return p_.tasksStopSignal.waitUntil(until); }

    // Sleeps until `until`, looking at each NAV-TIMEGPS noted meanwhile;
    // true on a stop.
    bool pauseUntil(Clock::time_point until) {
        for (;;) {
            const uint64_t seen = p_.timTpArrivals.count();
            if (p_.tasksStop.load()) return true;
            if (Clock::now() >= until) return false;
            if (p_.timTpArrivals.waitForMoreThan(seen, until) > seen && !p_.tasksStop.load()) evaluateAnchor();
        }
    }

    // A NAV-TIMEGPS names the epoch whose pulse came before it was sent.
    // When the latched edge was seen before the message came and no later
    // edge can have gone unlatched since, that edge is the epoch's pulse:
    // its stamp minus the epoch's time is the board clock offset, with no
    // doubt about which pulse a TIM-TP meant.
    void evaluateAnchor() {
        const TimTpArrivals::Timegps nav = p_.timTpArrivals.latestTimegps();
        if (nav.sequence == 0 || nav.sequence == anchorSeen_) return;
        anchorSeen_ = nav.sequence;
        if (!nav.valid || !nav.arrivedAfter) return;
        readLatch();
        if (!latchChangedAfter_ || latch_.firstSeen > *nav.arrivedAfter) return;
        if (Clock::now() >= *latchChangedAfter_ + kNoUnlatchedEdgeWithin) return;
        const uint64_t epoch = navEpochToTaiNs(nav.week, nav.iTOW, nav.fTOW);
        const int64_t offset =
            latch_.stamp >= epoch ? int64_t(latch_.stamp - epoch) : -int64_t(epoch - latch_.stamp);
        logOffsetTakenOn(pairing_.observeAnchor(offset));
    }

    void logOffsetTakenOn(const PairingDecision& decision) {
        if (!decision.offsetTakenOn) return;
        if (decision.offsetChanged) {
            syslog(LOG_WARNING,
                   "satclk: Board clock offset to the GPS time changed; pairing with the new offset %lld ns",
                   static_cast<long long>(decision.offsetNs));
        } else {
            syslog(LOG_DEBUG, "satclk: Board clock offset to the GPS time established: %lld ns",
                   static_cast<long long>(decision.offsetNs));
        }
    }

    // Reads the latch and keeps when each new stamp was first seen.
    uint64_t readLatch() {
        const Clock::time_point before = Clock::now();
        const uint64_t stamp = p_.driverInterface->getPpsTimestamp();
        const Clock::time_point after = Clock::now();
        if (!observed_ || stamp != latch_.stamp) {
            const auto interval = after - lastSampleBefore_;
            precise_ = observed_ && interval <= kPreciseObservation;
            latchUncertainty_ = std::chrono::duration_cast<milliseconds>(interval) + milliseconds(1);
            latch_ = LatchObservation{stamp, after};
            latchChangedAfter_.reset();
            if (observed_) latchChangedAfter_ = lastSampleBefore_;
            if (observed_ && interval <= kFineObservation) {
                p_.timTpArrivals.setQuietCheck(after + std::chrono::seconds(1) + kQuietCheckAfterEdge);
            }
            observed_ = true;
        }
        lastSampleBefore_ = before;
        return stamp;
    }

    void cycle(bool noted) {
        if (!p_.driverInterface->isAntennaConnected()) {
            if (antennaWasConnected_) {
                adjustHostTime(p_.hostHandle, 0, 0);
                reportQualityInvalid(p_.hostHandle, "Antenna disconnected.");
            }
            antennaWasConnected_ = false;
            p_.receiverState.takeNewTimTp();  // stale once the antenna is back
            return;
        }
        if (!p_.receiverState.takeNewTimTp()) {
            if (!noted) problem_ = "no TIM-TP message from the receiver";
            return;
        }
        TimTpRecord timTp{};
        p_.receiverState.getTimTp(timTp);
        if (!p_.timTpReceived.load()) p_.timTpReceived = true;
        if (!antennaWasConnected_) {
            reportQualityValid(p_.hostHandle, "Antenna reconnected and protocol started successfully.");
            quietSince_ = Clock::now();
        }
        antennaWasConnected_ = true;
        ++messagesTaken_;

        const Clock::time_point takenAt = Clock::now();
        readLatch();
        const LatchObservation latched = latch_;
        const milliseconds latchedWithin = precise_ ? latchUncertainty_ : kUnknownMoment;

        NavTimegpsRecord timegps{};
        p_.receiverState.getNavTimegps(timegps);
        PulseReference reference = pulseReference(timTp, timegps);
        if (reference.refusal == Refusal::None && reference.base == TimeBase::Utc &&
            leapGuard_.refuse(timTp, timegps)) {
            reference.refusal = Refusal::LeapSecondInserted;
        }
        if (reference.refusal != Refusal::None) {
            withhold(timTp, reference.refusal, reference.base);
            return;
        }

        PairingCandidate candidate;
        candidate.referenceTaiNs = reference.taiNs;
        candidate.base = reference.base;
        candidate.latched = latched;
        Clock::time_point arrivedAfter;
        if (p_.timTpArrivals.lookup(timTp.week, timTp.towMS, arrivedAfter)) candidate.arrivedAfter = arrivedAfter;

        PairingDecision decision = pairing_.decide(candidate);
        if (decision.verdict == Verdict::Pair) return handOver(decision, reference.taiNs);
        if (decision.verdict == Verdict::Withhold) return withhold(timTp, decision.refusal, reference.base);

        std::optional<uint64_t> next = waitForEdgeAfter(latched, latchedWithin, takenAt);
        if (p_.tasksStop.load()) return;
        if (!next) {
            countMissedEdge();
            return;
        }
        candidate.nextStamp = next;
        decision = pairing_.decide(candidate);
        if (decision.verdict == Verdict::Pair) return handOver(decision, reference.taiNs);
        withhold(timTp, decision.refusal, reference.base);
    }

    // The first stamp after `latched`, or none when no edge came by the time
    // the pulse after it was due.
    // `within`: how closely the latched edge's moment is known
    // (kUnknownMoment: not at all).
    std::optional<uint64_t> waitForEdgeAfter(const LatchObservation& latched, milliseconds within,
                                             Clock::time_point takenAt) {
        // Edges come each second after the one seen; the one due is the
        // first such instant not long before the message was taken.
        const auto sinceSeen = takenAt - latched.firstSeen;
        int64_t periods = std::chrono::duration_cast<milliseconds>(sinceSeen).count() / 1000 + 1;
        if (periods < 1) periods = 1;
        const Clock::time_point due = latched.firstSeen + std::chrono::seconds(periods);
        const Clock::time_point deadline = due + kEdgeGrace;
        const bool known = within != kUnknownMoment;
        const milliseconds lead = known ? within + kFineEdgeMargin : milliseconds(0);
        if (known && due - lead > Clock::now()) {
            if (pauseUntil(due - lead)) return std::nullopt;
        }
        for (;;) {
            const uint64_t stamp = readLatch();
            if (stamp != latched.stamp) return stamp;
            const Clock::time_point now = Clock::now();
            if (now >= deadline) return std::nullopt;
            const bool fine = known && now < due + lead;
            if (stopped(now + (fine ? kFineEdgePoll : kEdgePoll))) return std::nullopt;
        }
    }

    void handOver(const PairingDecision& decision, uint64_t timTpTaiTimeNs) {
        const uint64_t newPpsTimestampTaiNs = decision.stamp;
        logOffsetTakenOn(decision);
        syslog(LOG_DEBUG,
               "satclk: Calling adjust time: timTpTaiTimeNs (in TAI) %lu, "
               "newPpsTimestampTaiNs (in TAI) %lu",
               static_cast<unsigned long>(timTpTaiTimeNs), static_cast<unsigned long>(newPpsTimestampTaiNs));
        const int32_t count = p_.syncCounter.load();
        p_.syncCounter = count == 2147483647 ? 0 : count + 1;
        adjustHostTime(p_.hostHandle, timTpTaiTimeNs, newPpsTimestampTaiNs);
        p_.lastBoardTimestamp = newPpsTimestampTaiNs;
        p_.lastGpsTimestamp = timTpTaiTimeNs - kTaiMinusGpsNs;
        quietSince_ = Clock::now();
        if (timeWithdrawn_) {
            timeWithdrawn_ = false;
            reportQualityValid(p_.hostHandle, "Time pulses paired again.");
        }
    }

    void countMissedEdge() {
        ++p_.missedTimestamps;
        problem_ = "no PPS timestamp from the board";
        syslog(LOG_WARNING,
               "satclk: Received GPS TIM-TP packet without PPS timestamp. Total missed "
               "timestamps since the TR started %d.",
               int(p_.missedTimestamps));
    }

    void withhold(const TimTpRecord& timTp, Refusal refusal, TimeBase base) {
        // A receiver just configured has no time yet, and the offset takes a
        // few pulses: not misses.
        const bool starting = !pairing_.established() && messagesTaken_ <= kQuietStartMessages &&
                              (refusal == Refusal::Ambiguous || refusal == Refusal::Establishing ||
                               refusal == Refusal::NoReceiverTime);
        if (starting) {
            syslog(LOG_DEBUG, "satclk: Not pairing the first TIM-TP messages yet: %s", refusalText(refusal));
            return;
        }
        ++p_.missedTimestamps;
        problem_ = refusalText(refusal);
        if (refusal == Refusal::LeapSecondsUnknown) {
            // Its own line, once per run.
            if (!utcWithoutLeapSecondsLogged_) {
                syslog(LOG_WARNING,
                       "satclk: TIM-TP time base is UTC but the leap seconds are not known yet; not pairing");
                utcWithoutLeapSecondsLogged_ = true;
            }
            return;
        }
        if (refusal == Refusal::UnusableTimeBase && !timeBaseLogged_) {
            syslog(LOG_WARNING, "satclk: TIM-TP time base is %s; only GPS and UTC time pulses are paired",
                   timeBaseName(base));
            timeBaseLogged_ = true;
        }
        const Clock::time_point now = Clock::now();
        if (refusal != lastLoggedRefusal_ || now - lastRefusalLogAt_ >= kRefusalLogInterval) {
            syslog(LOG_WARNING,
                   "satclk: Not pairing the TIM-TP of week %u, time of week %u ms: %s. Total missed "
                   "timestamps since the TR started %d.",
                   unsigned(timTp.week), unsigned(timTp.towMS), refusalText(refusal), int(p_.missedTimestamps));
            lastLoggedRefusal_ = refusal;
            lastRefusalLogAt_ = now;
        }
    }

    // A reference that gives no time does not stay valid: after a quiet
    // stretch in RUN the host is told once, and again when pairs resume.
    void watchForNoTime() {
        const Clock::time_point now = Clock::now();
        if (p_.state.load() != RUN) {
            quietSince_ = now;
            return;
        }
        if (timeWithdrawn_ || !antennaWasConnected_ || now - quietSince_ < kNoTimeQualityAfter) return;
        timeWithdrawn_ = true;
        const std::string message = std::string("No time pulse paired for 5 s: ") + problem_;
        syslog(LOG_WARNING, "satclk: %s", message.c_str());
        reportQualityInvalid(p_.hostHandle, message.c_str());
    }

    DriverProtocol& p_;
    PulsePairing pairing_;
    UtcLeapGuard leapGuard_;
    bool antennaWasConnected_ = false;
    LatchObservation latch_;
    bool observed_ = false;
    bool precise_ = false;
    milliseconds latchUncertainty_{0};
    Clock::time_point lastSampleBefore_{};
    // The last moment the stamp before latch_ was still seen.
    std::optional<Clock::time_point> latchChangedAfter_;
    uint64_t anchorSeen_ = 0;
    int messagesTaken_ = 0;
    Clock::time_point quietSince_{};
    bool timeWithdrawn_ = false;
    std::string problem_ = "no TIM-TP message from the receiver";
    bool utcWithoutLeapSecondsLogged_ = false;
    bool timeBaseLogged_ = false;
    Refusal lastLoggedRefusal_ = Refusal::None;
    Clock::time_point lastRefusalLogAt_{};
};

}  // namespace

void DriverProtocol::correlateGpsTimestamp() {
    runTaskBody("satclk: correlateGpsTimestamp thread throws error", correlationError,
                [this] { CorrelationTask(*this).run(); });
}

}  // namespace kb7731
