// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#pragma once
// The supervision of time: what the host is told about the reference while
// pairs flow, stop or are withheld, and which lines are logged how often
// (the count of missed pulses they show is kept by MissedPulseCount). The correlation task tells it what
// happened; it decides what that means for the host. No clock of its own:
// every call carries the moment.

#include <chrono>
#include <cstdint>
#include <string>

#include "line_monitor.h"
#include "pulse_pairing.h"
#include "receiver_records.h"

namespace kb7731 {

// The host's side of the supervision: the quality reports and the
// withdrawal of the reference.
class QualityReporter {
public:
    virtual ~QualityReporter() = default;
    virtual void reportValid(const char* message) = 0;
    virtual void reportInvalid(const char* message) = 0;
    // Adjust time with 0, 0: no reference now.
    virtual void withdrawReference() = 0;
};

class TimeSupervision {
public:
    using Clock = std::chrono::steady_clock;
    // No pair for this long in RUN makes the quality invalid, once.
    static constexpr std::chrono::seconds kNoTimeAfter{5};
    // A refusal line is repeated at most this often (unless the reason changes).
    static constexpr std::chrono::seconds kRefusalLogInterval{10};
    // Messages taken at start while the board clock offset is being
    // established are part of starting, not misses.
    static constexpr int kQuietStartMessages = 5;
    // A line with no quiet moment for this long is named once per run.
    static constexpr std::chrono::seconds kNoQuietLineAfter{5};
    // A line that brought nothing for this long has fallen silent: it is not
    // too busy, something else stands in the way.
    static constexpr std::chrono::seconds kSilentLineAfter{1};
    // No TIM-TP for this long is what stands in the way of time.
    static constexpr std::chrono::milliseconds kNoTimTpAfter{1500};

    // missedTimestamps: the protocol's count of pulses without a pair, which
    // the lines show; it is counted before each call that reports a miss.
    TimeSupervision(QualityReporter& host, const uint16_t& missedTimestamps, Clock::time_point now);

    void antennaLost();
    // `beforeFirstPair`: the run has no pair yet; the reconnection is then
    // reported with the first pair, since a valid quality before any time
    // would claim more than is true.
    void antennaBack(Clock::time_point now, bool beforeFirstPair = false);
    // A TIM-TP was taken (whatever becomes of it).
    void timTpTaken(Clock::time_point now);
    // `startsTheRun`: the run's first pair, which the protocol announces as
    // its start; no recovery report of its own then.
    void paired(Clock::time_point now, bool startsTheRun = false);
    // A TIM-TP was withheld. `establishing`: the board clock offset is not
    // established yet (the first few are not logged as misses then).
    void withheld(Clock::time_point now, const TimTpRecord& timTp, Refusal refusal, TimeBase base,
                  bool establishing);
    // A TIM-TP the receiver sent again: taken once, not a miss.
    void repeated(const TimTpRecord& timTp);
    // The pulse a TIM-TP announced was never latched.
    void missedEdge(Clock::time_point now);
    // The board latched a new edge. When none comes while TIM-TPs do, the
    // missing stamps are what stands in the way of time, whatever the
    // pairing makes of the messages without them.
    void edgeLatched(Clock::time_point now);
    // Each cycle: the no-time rule (while `running`: waiting for time or
    // delivering it) and the line's word.
    void review(Clock::time_point now, bool running, const LineFigures& line);

    bool timeWithdrawn() const { return timeWithdrawn_; }
    const std::string& problem() const { return problem_; }

private:
    QualityReporter& host_;
    const uint16_t& missed_;
    int messagesTaken_ = 0;
    Clock::time_point pairedOrStarted_;
    Clock::time_point lastTimTp_;
    Clock::time_point lastEdge_;
    bool anyTimTp_ = false;
    bool timeWithdrawn_ = false;
    bool reconnectionUnreported_ = false;
    std::string problem_ = "no TIM-TP message from the receiver";
    bool utcWithoutLeapSecondsLogged_ = false;
    bool timeBaseLogged_ = false;
    bool noQuietLogged_ = false;
    Refusal lastLoggedRefusal_ = Refusal::None;
    Clock::time_point lastRefusalLogAt_{};
};

}  // namespace kb7731
