// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
// The correlation task: the wiring of the time path. It watches the board's
// latch around every pulse (LatchHistory), takes each TIM-TP and NAV-TIMEGPS
// with the line's word on when it was queued (from the reception), asks the
// pairing (PulsePairing) which pulse each belongs to, hands the pairs to the
// host and tells the supervision (TimeSupervision) what happened.
//
// It waits on events instead of ticking: it sleeps until a message comes or
// until shortly before the next edge is due, and polls the latch finely only
// around the edge. A stop ends every wait at once. Pausing from the edge
// rather than after the host's adjust call is what lets a slow host keep
// every pulse.

#include <syslog.h>

#include <array>
#include <cstdio>
#include <chrono>
#include <optional>

#include "correlation.h"
#include "driver_protocol.h"
#include "host_time_service.h"
#include "integrity_watch.h"
#include "latch_history.h"
#include "pulse_pairing.h"
#include "time_supervision.h"

namespace kb7731 {

namespace {

using Clock = PairingClock;
using std::chrono::milliseconds;

// The next message is due within a second; waking a little later lets the
// task notice a receiver that stopped sending.
constexpr milliseconds kMessageWait{1100};
// Before the first edge is seen closely, and away from the edges, the latch
// is read this often; within an edge's uncertainty this finely, so that each
// edge's moment is known closely.
constexpr milliseconds kCoarseEdgePoll{10};
constexpr milliseconds kFineEdgePoll{2};
// Fine polling starts this much earlier than the uncertainty of the edge's
// moment requires, and goes on as much longer.
constexpr milliseconds kFineEdgeMargin{3};
// An edge is looked for until this long after it was due.
constexpr milliseconds kEdgeGrace{150};
// After an edge seen closely, the reception confirms the input is still
// empty this long after the next edge is due: a message that arrives later
// was queued after that edge, even when the receiver sends it soon after the
// pulse.
constexpr milliseconds kQuietCheckAfterEdge{35};
// References remembered to recognise a TIM-TP the receiver sent again.
constexpr size_t kRememberedReferences = 4;

class CorrelationTask : private QualityReporter, private IntegrityReporter {
public:
    explicit CorrelationTask(DriverProtocol& protocol)
        : p_(protocol),
          supervision_(*this, protocol.missedTimestamps, Clock::now()),
          integrity_(protocol.receiverState, protocol.integrity, *this, Clock::now()) {
        // A restart that kept the board open: its clock ran on unwatched,
        // so the offset waits until the latch has counted the pulses across
        // the gap and seen any step in it.
        if (std::optional<BoardClockMemory::Known> known = p_.boardClock.take(p_.driverInterface->deviceReopens())) {
            latch_ = known->latch;
            pairing_ = known->pairing;
            latch_.resumeAfterGap();
            pairing_.resumeAfterGap();
        }
    }
    ~CorrelationTask() override {
        p_.boardClock.leave(latch_, pairing_, p_.driverInterface->deviceReopens());
    }
    CorrelationTask(const CorrelationTask&) = delete;
    CorrelationTask& operator=(const CorrelationTask&) = delete;

    void run() {
        antennaWasConnected_ = p_.driverInterface->isAntennaConnected();
        // The board is not asked for stamps while the antenna is away.
        if (antennaWasConnected_) readLatch();
        while (!p_.tasksStop.load()) {
            p_.timeMessages.waitForMessage(nextWake(Clock::now()));
            if (p_.tasksStop.load()) return;
            integrity_.observe(Clock::now());
            if (antennaWasConnected_ && Clock::now() >= pollAt_) pollLatch();
            TimeMessage message;
            while (!p_.tasksStop.load() && p_.timeMessages.pop(message)) handle(message);
            if (p_.tasksStop.load()) return;
            followHostClock();
            resolvePending(Clock::now());
            // The no-time rule holds from WAIT on: a start that never pairs
            // stays in WAIT, and the rule tells the host why. While integrity
            // withholds time, that is what the host was told, not that pairs
            // stopped.
            const ProtocolState state = p_.state.load();
            const bool delivering = (state == WAIT || state == RUN) && antennaWasConnected_;
            supervision_.review(Clock::now(), delivering && !integrity_.withholding(), p_.timeMessages.line());
            integrity_.review(Clock::now(), delivering && !supervision_.timeWithdrawn(), state == RUN);
        }
    }

private:
    // QualityReporter: the host's side of the supervision; a valid report
    // carries the receiver's accuracy when that is worse than 100 ns.
    void reportValid(const char* message) override {
        reportQuality(p_.hostHandle, message, p_.integrity.validAccuracy());
    }
    // IntegrityReporter.
    void reportValid(const char* message, double accuracySeconds) override {
        reportQuality(p_.hostHandle, message, accuracySeconds);
    }
    void reportInvalid(const char* message) override { reportQualityInvalid(p_.hostHandle, message); }
    void withdrawReference() override { adjustHostTime(p_.hostHandle, 0, 0); }

    Clock::time_point nextWake(Clock::time_point now) const {
        Clock::time_point wake = now + kMessageWait;
        if (antennaWasConnected_ && pollAt_ < wake) wake = pollAt_;
        if (pending_ && pending_->deadline < wake) wake = pending_->deadline;
        return wake;
    }

    // Reads the latch and schedules the next read: around the next edge
    // finely, coarsely until the first edge was seen closely.
    void pollLatch() {
        readLatch();
        const Clock::time_point now = Clock::now();
        const std::optional<LatchHistory::Due> due = latch_.nextEdgeDue(now);
        if (!due) {
            pollAt_ = now + kCoarseEdgePoll;
            return;
        }
        Clock::time_point at = due->at;
        Clock::duration within = due->within + kFineEdgeMargin;
        // The edge of this second was seen already (not closely): the next.
        const LatchedEdge& latest = latch_.latest();
        if (latest.bounded && latest.notAfter >= at - within) at += std::chrono::seconds(1);
        if (now < at - within) {
            pollAt_ = at - within;
        } else if (now < at + within) {
            pollAt_ = now + kFineEdgePoll;
        } else if (now < at + kEdgeGrace) {
            pollAt_ = now + kCoarseEdgePoll;
        } else {
            pollAt_ = at + std::chrono::seconds(1) - within;
        }
    }

    // Reads the latch into its history; a step it shows moves the offset.
    uint64_t readLatch() {
        const Clock::time_point before = Clock::now();
        const uint64_t stamp = p_.driverInterface->getPpsTimestamp();
        const Clock::time_point after = Clock::now();
        const bool fresh = latch_.empty() || latch_.latest().stamp != stamp;
        if (!latch_.empty() && fresh) supervision_.edgeLatched(after);
        if (const std::optional<BoardStep> step = latch_.observe(stamp, before, after)) {
            syslog(LOG_INFO, "satclk: Board clock stepped by %lld ns beyond the pulses between two latched edges",
                   static_cast<long long>(step->ns));
            logOffsetTakenOn(pairing_.boardStepped(*step));
        }
        switch (latch_.takeGapOutcome()) {
            case LatchHistory::Gap::Bridged:
                if (const PairingDecision kept = pairing_.gapBridged(); kept.offsetTakenOn) {
                    syslog(LOG_INFO, "satclk: Board clock offset to the GPS time kept over the restart: %lld ns",
                           static_cast<long long>(kept.offsetNs));
                }
                break;
            case LatchHistory::Gap::Lost:
                pairing_.gapLost();
                break;
            case LatchHistory::Gap::None:
            case LatchHistory::Gap::Pending:
                break;
        }
        if (fresh && latch_.latest().bounded && latch_.latest().window() <= LatchHistory::kPreciseWindow) {
            const LatchedEdge& edge = latch_.latest();
            p_.timeMessages.setQuietCheck(edge.middle() + std::chrono::seconds(1) + edge.window() / 2 +
                                          kFineEdgeMargin + kQuietCheckAfterEdge);
        }
        return stamp;
    }

    void handle(const TimeMessage& message) {
        if (message.kind == TimeMessage::Kind::NavTimegps) return observeEpoch(message);
        const Clock::time_point now = Clock::now();
        if (!p_.driverInterface->isAntennaConnected()) {
            if (antennaWasConnected_) supervision_.antennaLost();
            antennaWasConnected_ = false;
            p_.receiverState.takeNewTimTp();  // stale once the antenna is back
            pending_.reset();
            return;
        }
        p_.receiverState.takeNewTimTp();
        if (!p_.timTpReceived.load()) p_.timTpReceived = true;
        if (!antennaWasConnected_) {
            supervision_.antennaBack(now, !p_.pulsePaired.load());
            antennaWasConnected_ = true;
        }
        supervision_.timTpTaken(now);
        readLatch();

        NavTimegpsRecord timegps{};
        p_.receiverState.getNavTimegps(timegps);
        PulseReference reference = pulseReference(message.timTp, timegps);
        if (reference.refusal == Refusal::None && reference.base == TimeBase::Utc &&
            leapGuard_.refuse(message.timTp, timegps)) {
            reference.refusal = Refusal::LeapSecondInserted;
        }
        if (reference.refusal != Refusal::None) {
            p_.missedPulses.missed(nextPulseAt(now));
            supervision_.withheld(now, message.timTp, reference.refusal, reference.base, !pairing_.established());
            return;
        }
        if (seenBefore(reference.taiNs)) {
            supervision_.repeated(message.timTp);
            return;
        }
        remember(reference.taiNs);
        // One message waits for its pulse at a time; an older one whose pulse
        // has not come by now is past hope.
        resolvePending(now);
        if (pending_) {
            p_.missedPulses.missed(pending_->pulseAt);
            pending_.reset();
            supervision_.missedEdge(now);
        }

        Pending candidate;
        candidate.candidate.referenceTaiNs = reference.taiNs;
        candidate.candidate.base = reference.base;
        candidate.candidate.timing = message.timing;
        candidate.candidate.latchedAtTake = latch_.latest().stamp;
        candidate.timTp = message.timTp;
        // The pulse it may wait for is the next one due.
        const std::optional<LatchHistory::Due> due = latch_.nextEdgeDue(now);
        Clock::time_point dueAt = due ? due->at + due->within : latch_.latest().notAfter + std::chrono::seconds(1);
        if (dueAt < now) dueAt += std::chrono::seconds(1);
        candidate.deadline = dueAt + kEdgeGrace;
        candidate.pulseAt = due ? due->at : dueAt;
        if (candidate.pulseAt < now) candidate.pulseAt += std::chrono::seconds(1);
        const PairingDecision decision = pairing_.decide(candidate.candidate, latch_);
        logTiming("TIM-TP", message.timTp.towMS, message.timing,
                  decision.verdict == Verdict::WaitForNextEdge ? "waits for the next edge"
                  : decision.verdict == Verdict::Pair          ? "paired"
                                                               : refusalText(decision.refusal));
        apply(candidate, decision, now);
    }

    struct Pending {
        TimTpCandidate candidate;
        TimTpRecord timTp{};
        Clock::time_point deadline{};
        Clock::time_point pulseAt{};  // when its pulse is due
    };

    void apply(const Pending& candidate, const PairingDecision& decision, Clock::time_point now) {
        if (decision.certain) logCertain("TIM-TP", candidate.timTp.towMS, decision.stamp);
        switch (decision.verdict) {
            case Verdict::Pair:
                pending_.reset();
                return handOver(candidate, decision);
            case Verdict::WaitForNextEdge:
                pending_ = candidate;
                return;
            case Verdict::Withhold:
                pending_.reset();
                p_.missedPulses.missed(candidate.pulseAt);
                supervision_.withheld(now, candidate.timTp, decision.refusal, candidate.candidate.base,
                                      !pairing_.established());
                return;
        }
    }

    // A message waiting for its pulse: decided as soon as the latch or the
    // offset can tell, a missed edge when its pulse never came.
    void resolvePending(Clock::time_point now) {
        if (!pending_) return;
        const PairingDecision decision = pairing_.decide(pending_->candidate, latch_);
        if (decision.verdict != Verdict::WaitForNextEdge) {
            const Pending candidate = *pending_;
            return apply(candidate, decision, now);
        }
        if (now >= pending_->deadline) {
            p_.missedPulses.missed(pending_->pulseAt);
            pending_.reset();
            supervision_.missedEdge(now);
        }
    }

    // A NAV-TIMEGPS names the epoch whose pulse came before it was queued.
    void observeEpoch(const TimeMessage& message) {
        if (!antennaWasConnected_) return;
        if ((message.timegps.valid & kNavTimegpsTimeValid) != kNavTimegpsTimeValid) return;
        readLatch();
        const uint64_t epoch = navEpochToTaiNs(uint16_t(message.timegps.week), message.timegps.iTOW,
                                               message.timegps.fTOW);
        const PairingDecision decision =
            message.heldBack ? PairingDecision{} : pairing_.observeEpoch(epoch, message.timing, latch_);
        logTiming("NAV-TIMEGPS", message.timegps.iTOW, message.timing,
                  message.heldBack  ? "held back behind a later epoch's navigation messages"
                  : decision.certain ? "its epoch is the pulse latched before it"
                                     : "timing cannot place it");
        if (decision.certain) logCertain("NAV-TIMEGPS", message.timegps.iTOW, decision.stamp);
        logOffsetTakenOn(decision);
        resolvePending(Clock::now());
    }

    // Where the line put a message, against the edge latched last.
    void logTiming(const char* what, uint32_t towMs, const FrameTiming& timing, const char* outcome) {
        const Clock::time_point edge = latch_.latest().notAfter;
        const auto ms = [edge](Clock::time_point t) {
            return std::chrono::duration<double, std::milli>(t - edge).count();
        };
        char after[32] = "no quiet moment";
        if (timing.queuedAfter) snprintf(after, sizeof after, "%+.1f ms", ms(*timing.queuedAfter));
        syslog(LOG_DEBUG,
               "satclk: %s of time of week %u ms queued between %s and %+.1f ms from the edge latched last: %s",
               what, unsigned(towMs), after, ms(timing.queuedBy), outcome);
    }

    // What timing alone said: the pulse a message announces (TIM-TP) or
    // names (NAV-TIMEGPS), by its board stamp.
    void logCertain(const char* what, uint32_t towMs, uint64_t stamp) {
        syslog(LOG_DEBUG, "satclk: %s of time of week %u ms is certain of the pulse stamped %llu", what,
               unsigned(towMs), static_cast<unsigned long long>(stamp));
    }

    void followHostClock() {
        if (const std::optional<HostClockWatch::Jump> jump = p_.hostClock.jumpAfter(hostJumpSeen_)) {
            hostJumpSeen_ = jump->number;
            pairing_.hostTimeJumped(jump->ns);
        }
    }

    bool seenBefore(uint64_t reference) const {
        for (uint64_t r : references_) {
            if (r == reference) return true;
        }
        return false;
    }
    void remember(uint64_t reference) {
        references_[nextReference_] = reference;
        nextReference_ = (nextReference_ + 1) % references_.size();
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

    void handOver(const Pending& paired, const PairingDecision& decision) {
        const uint64_t timTpTaiTimeNs = paired.candidate.referenceTaiNs;
        const uint64_t newPpsTimestampTaiNs = decision.stamp;
        logOffsetTakenOn(decision);
        countUnseenBefore(decision.stamp, paired.pulseAt);
        integrity_.observe(Clock::now());
        if (integrity_.withholding()) {
            syslog(LOG_DEBUG, "satclk: Not handing over the pair of the TIM-TP of time of week %u ms: %s",
                   unsigned(paired.timTp.towMS), integrity_.reason().c_str());
            return;
        }
        syslog(LOG_DEBUG,
               "satclk: Calling adjust time: timTpTaiTimeNs (in TAI) %lu, "
               "newPpsTimestampTaiNs (in TAI) %lu",
               static_cast<unsigned long>(timTpTaiTimeNs), static_cast<unsigned long>(newPpsTimestampTaiNs));
        const int32_t count = p_.syncCounter.load();
        p_.syncCounter = count == 2147483647 ? 0 : count + 1;
        adjustHostTime(p_.hostHandle, timTpTaiTimeNs, newPpsTimestampTaiNs);
        p_.lastBoardTimestamp = newPpsTimestampTaiNs;
        p_.lastGpsTimestamp = timTpTaiTimeNs - kTaiMinusGpsNs;
        publishDeliveryDelay(paired.candidate.timing, decision.stamp);
        const bool first = !p_.pulsePaired.load();
        supervision_.paired(Clock::now(), first);
        // The protocol moves to RUN and reports its start on this.
        if (first) p_.pulsePaired = true;
    }

    // The pulses that passed unseen before this paired one (a silence, a
    // restart, the configuration) are missed too. The first pair after
    // misses gives the total: the refusal lines are rate-limited, the first
    // refusals and the unseen pulses have no line of their own.
    void countUnseenBefore(uint64_t stamp, Clock::time_point due) {
        const std::optional<size_t> index = latch_.find(stamp);
        const Clock::time_point at = index && latch_.edge(*index).bounded ? latch_.edge(*index).middle() : due;
        p_.missedPulses.paired(at);
        const uint16_t since = uint16_t(p_.missedTimestamps - missedAtLastPair_);
        missedAtLastPair_ = p_.missedTimestamps;
        if (since == 0) return;
        syslog(LOG_INFO,
               "satclk: Pulses without a pair since the last paired one: %u. Total missed timestamps since the TR "
               "started %d.",
               unsigned(since), int(p_.missedTimestamps));
    }

    // When the pulse a message taken now announces is due: the next one.
    Clock::time_point nextPulseAt(Clock::time_point now) const {
        const std::optional<LatchHistory::Due> due = latch_.nextEdgeDue(now);
        if (due) return due->at < now ? due->at + std::chrono::seconds(1) : due->at;
        // No edge seen closely yet: messages come early in the second.
        if (!latch_.empty() && latch_.latest().bounded) {
            Clock::time_point at = latch_.latest().middle() + std::chrono::seconds(1);
            while (at < now) at += std::chrono::seconds(1);
            return at;
        }
        return now + std::chrono::milliseconds(500);
    }

    // How long after the pulse before the one it announced the message came.
    void publishDeliveryDelay(const FrameTiming& timing, uint64_t stamp) {
        const std::optional<size_t> index = latch_.find(stamp);
        if (!index || !latch_.edge(*index).bounded) return;
        const Clock::time_point before = latch_.edge(*index).middle() - std::chrono::seconds(1);
        p_.deliveryDelayMs = int32_t(std::chrono::duration_cast<milliseconds>(timing.arrived - before).count());
    }

    DriverProtocol& p_;
    LatchHistory latch_;
    PulsePairing pairing_;
    UtcLeapGuard leapGuard_;
    TimeSupervision supervision_;
    IntegrityWatch integrity_;
    bool antennaWasConnected_ = false;
    Clock::time_point pollAt_{};
    std::optional<Pending> pending_;
    std::array<uint64_t, kRememberedReferences> references_{};
    size_t nextReference_ = 0;
    uint64_t hostJumpSeen_ = 0;
    uint16_t missedAtLastPair_ = p_.missedTimestamps;
};

}  // namespace

void DriverProtocol::correlateGpsTimestamp() {
    runTaskBody("satclk: correlateGpsTimestamp thread throws error", correlationError,
                [this] { CorrelationTask(*this).run(); });
}

}  // namespace kb7731
