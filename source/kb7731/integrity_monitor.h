// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#pragma once
// Whether the receiver's time can be trusted while the sky may lie: the
// receiver's own spoofing and jamming indications, its time accuracy
// estimate and the checks it cannot fake alone, judged over time. Raw flags
// flap, so a verdict rests on repeated or multiple indications and holds
// for a while. Pure: every call carries the moment; the host's side is a
// IntegrityReporter and the lines go to syslog.
//
//  - Spoofing: spoofDetState 3, or 2 in kRepeated NAV-STATUS messages in a
//    row (messages, not seconds: on a slow line they come every few
//    cycles, see setMessageCycles), withholds time ("GNSS spoofing indicated by the receiver").
//  - Jamming: jammingState 3 (critical) in kRepeated MON-HW messages in a
//    row withholds time ("GNSS jamming indicated by the receiver"); 2
//    (warning) is a line and the document's word, time goes on.
//  - Consistency: with a fixed position, a position kMaxFixedOffsetM or more
//    from it, or a survey-in that starts again without a command, is a
//    warning; together with a single spoofing or jamming indication (2 or
//    more) it withholds time.
//  - Time is used again after kHold without any indication (spoofDetState
//    2 or 3, jammingState 3, an inconsistency, and jammingState 2 while an
//    inconsistency stands).
//  - Accuracy: the valid report's accuracy is max(100 ns, tAcc); a new one
//    goes out when it moves to another decade, at most every
//    kAccuracyReportInterval.

#include <chrono>
#include <cstdint>
#include <string>

namespace kb7731 {

// The host's side of the monitor.
class IntegrityReporter {
public:
    virtual ~IntegrityReporter() = default;
    virtual void reportInvalid(const char* message) = 0;
    virtual void reportValid(const char* message, double accuracySeconds) = 0;
};

enum class IntegrityVerdict : uint8_t { Trusted, Warning, Withheld };
const char* integrityVerdictName(IntegrityVerdict verdict);

class IntegrityMonitor {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr int kRepeated = 3;
    static constexpr std::chrono::seconds kHold{30};
    static constexpr std::chrono::seconds kAccuracyReportInterval{10};
    // A message this much later than the one before breaks a run of them,
    // at one message a navigation cycle: a run survives one lost message,
    // not two. At one every N cycles the gap is N times this.
    static constexpr std::chrono::milliseconds kRunGap{2500};
    static constexpr double kMaxFixedOffsetM = 100.0;
    static constexpr uint32_t kMinAccuracyNs = 100;

    IntegrityMonitor(IntegrityReporter& host, Clock::time_point now);

    // The messages come every `cycles` navigation cycles (1 second each).
    void setMessageCycles(uint8_t cycles) { runGap_ = kRunGap * (cycles > 0 ? cycles : 1); }
    Clock::duration runGap() const { return runGap_; }

    void navStatus(Clock::time_point now, uint8_t spoofDetState);
    void monHw(Clock::time_point now, uint8_t jammingState, uint8_t jamInd);
    void timeAccuracy(Clock::time_point now, uint32_t tAccNs);
    // Fixed position only: how far the reported position is from it.
    void fixedPositionOffset(Clock::time_point now, double metres);
    void surveyRestarted(Clock::time_point now);
    // The hold's end and the accuracy's report; `reportable`: the host
    // may be told valid now (no other fault), `running`: it was told the
    // reference runs, so that a new accuracy is worth a report.
    void review(Clock::time_point now, bool reportable, bool running = true);

    bool withholding() const { return verdict_ == IntegrityVerdict::Withheld; }
    IntegrityVerdict verdict() const { return verdict_; }
    // Why it is withheld or warned about; empty while trusted.
    std::string reason() const;
    // Accuracy for a valid quality report, seconds.
    double validAccuracy() const { return accuracyNs() / 1e9; }
    uint32_t accuracyNs() const;
    // Seconds withheld so far, the current span included up to `now`.
    double withheldSeconds(Clock::time_point now) const;

private:
    void indication(Clock::time_point now);
    void withhold(Clock::time_point now, const std::string& reason);
    void consistencyWarning(Clock::time_point now, const std::string& what);
    void updateWarningVerdict();
    bool indicatedNow(Clock::time_point now) const;  // a single spoofing or jamming indication
    static int decade(uint32_t ns);

    IntegrityReporter& host_;
    Clock::duration runGap_ = kRunGap;
    IntegrityVerdict verdict_ = IntegrityVerdict::Trusted;
    std::string withheldReason_;
    Clock::time_point withheldSince_{};
    Clock::duration withheldBefore_{};
    Clock::time_point lastIndication_{};

    int spoofRun_ = 0;
    Clock::time_point lastNavStatus_{};
    bool anyNavStatus_ = false;
    uint8_t spoofState_ = 0;

    int jamRun_ = 0;
    Clock::time_point lastMonHw_{};
    bool anyMonHw_ = false;
    uint8_t jamState_ = 0;
    bool jamWarning_ = false;
    Clock::time_point lastJamWarning_{};

    bool positionOff_ = false;
    bool surveyRestarted_ = false;
    Clock::time_point lastInconsistency_{};
    std::string inconsistency_;

    uint32_t tAccNs_ = 0;
    int reportedDecade_;
    Clock::time_point lastAccuracyReport_;
};

}  // namespace kb7731
