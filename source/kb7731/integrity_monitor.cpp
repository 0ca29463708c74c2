// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#include "integrity_monitor.h"

#include <syslog.h>

#include <algorithm>

namespace kb7731 {

namespace {

constexpr const char* kSpoofing = "GNSS spoofing indicated by the receiver";
constexpr const char* kJamming = "GNSS jamming indicated by the receiver";
constexpr const char* kJammingWarning = "GNSS jamming warning from the receiver";
constexpr const char* kRestored = "GNSS integrity restored";
constexpr const char* kAccuracyChanged = "Receiver time accuracy estimate changed";
constexpr uint8_t kSpoofingIndicated = 2;
constexpr uint8_t kMultipleSpoofingIndications = 3;
constexpr uint8_t kJammingWarningState = 2;
constexpr uint8_t kJammingCritical = 3;

}  // namespace

const char* integrityVerdictName(IntegrityVerdict verdict) {
    switch (verdict) {
        case IntegrityVerdict::Trusted: return "trusted";
        case IntegrityVerdict::Warning: return "warning";
        case IntegrityVerdict::Withheld: return "withheld";
    }
    return "trusted";
}

IntegrityMonitor::IntegrityMonitor(IntegrityReporter& host, Clock::time_point now)
    : host_(host), reportedDecade_(decade(kMinAccuracyNs)), lastAccuracyReport_(now - kAccuracyReportInterval) {}

int IntegrityMonitor::decade(uint32_t ns) {
    int d = 0;
    for (; ns >= 10; ns /= 10) ++d;
    return d;
}

uint32_t IntegrityMonitor::accuracyNs() const { return std::max(kMinAccuracyNs, tAccNs_); }

bool IntegrityMonitor::indicatedNow(Clock::time_point now) const {
    const bool spoof = anyNavStatus_ && spoofState_ >= kSpoofingIndicated && now - lastNavStatus_ <= runGap_;
    const bool jam = anyMonHw_ && jamState_ >= kJammingWarningState && now - lastMonHw_ <= runGap_;
    return spoof || jam;
}

void IntegrityMonitor::indication(Clock::time_point now) { lastIndication_ = now; }

void IntegrityMonitor::navStatus(Clock::time_point now, uint8_t spoofDetState) {
    if (anyNavStatus_ && now - lastNavStatus_ > runGap_) spoofRun_ = 0;
    anyNavStatus_ = true;
    lastNavStatus_ = now;
    spoofState_ = spoofDetState;
    if (spoofDetState < kSpoofingIndicated) {
        spoofRun_ = 0;
        return;
    }
    ++spoofRun_;
    indication(now);
    if (spoofDetState == kMultipleSpoofingIndications || spoofRun_ >= kRepeated) {
        withhold(now, kSpoofing);
    } else if (positionOff_ || surveyRestarted_) {
        withhold(now, std::string(kSpoofing) + " with " + inconsistency_);
    } else {
        syslog(LOG_INFO, "satclk: NAV-STATUS indicates spoofing (spoofDetState %d), %d in a row", int(spoofDetState),
               spoofRun_);
    }
}

void IntegrityMonitor::monHw(Clock::time_point now, uint8_t jammingState, uint8_t jamInd) {
    if (anyMonHw_ && now - lastMonHw_ > runGap_) jamRun_ = 0;
    anyMonHw_ = true;
    lastMonHw_ = now;
    jamState_ = jammingState;
    if (jammingState >= kJammingWarningState) {
        if (!jamWarning_)
            syslog(LOG_WARNING, "satclk: %s (jammingState %d, jamInd %d); time is still used", kJammingWarning,
                   int(jammingState), int(jamInd));
        jamWarning_ = true;
        lastJamWarning_ = now;
    }
    if (jammingState == kJammingCritical) {
        ++jamRun_;
        indication(now);
        if (jamRun_ >= kRepeated) withhold(now, kJamming);
    } else {
        jamRun_ = 0;
    }
    if (jammingState >= kJammingWarningState && (positionOff_ || surveyRestarted_)) {
        // With the inconsistency this warning withholds, so it holds as an
        // indication does: from its last message, not from the survey's or
        // position's first word.
        indication(now);
        withhold(now, std::string(kJamming) + " with " + inconsistency_);
    }
    updateWarningVerdict();
}

void IntegrityMonitor::timeAccuracy(Clock::time_point, uint32_t tAccNs) { tAccNs_ = tAccNs; }

void IntegrityMonitor::consistencyWarning(Clock::time_point now, const std::string& what) {
    inconsistency_ = what;
    lastInconsistency_ = now;
    indication(now);
    if (indicatedNow(now)) withhold(now, std::string(spoofState_ >= kSpoofingIndicated ? kSpoofing : kJamming) +
                                             " with " + what);
    updateWarningVerdict();
}

void IntegrityMonitor::fixedPositionOffset(Clock::time_point now, double metres) {
    if (metres < kMaxFixedOffsetM) {
        if (positionOff_) {
            syslog(LOG_WARNING, "satclk: Receiver position back within %.0f m of the fixed position",
                   kMaxFixedOffsetM);
            positionOff_ = false;
            updateWarningVerdict();
        }
        return;
    }
    char what[96];
    snprintf(what, sizeof what, "the receiver's position %.0f m from the fixed position", metres);
    if (!positionOff_)
        syslog(LOG_WARNING, "satclk: Integrity warning: %s", what);
    positionOff_ = true;
    consistencyWarning(now, what);
}

void IntegrityMonitor::surveyRestarted(Clock::time_point now) {
    syslog(LOG_WARNING, "satclk: Integrity warning: the survey-in started again without a command");
    surveyRestarted_ = true;
    consistencyWarning(now, "a survey-in started again without a command");
}

void IntegrityMonitor::withhold(Clock::time_point now, const std::string& reason) {
    if (verdict_ == IntegrityVerdict::Withheld) return;
    verdict_ = IntegrityVerdict::Withheld;
    withheldReason_ = reason;
    withheldSince_ = now;
    syslog(LOG_WARNING, "satclk: %s; time is withheld until none is indicated for %d s", reason.c_str(),
           int(kHold.count()));
    host_.reportInvalid(reason.c_str());
}

void IntegrityMonitor::updateWarningVerdict() {
    if (verdict_ == IntegrityVerdict::Withheld) return;
    verdict_ = jamWarning_ || positionOff_ || surveyRestarted_ ? IntegrityVerdict::Warning : IntegrityVerdict::Trusted;
}

void IntegrityMonitor::review(Clock::time_point now, bool reportable, bool running) {
    if (jamWarning_ && now - lastJamWarning_ >= kHold) {
        jamWarning_ = false;
        syslog(LOG_WARNING, "satclk: No GNSS jamming indicated for %d s", int(kHold.count()));
    }
    if (surveyRestarted_ && now - lastInconsistency_ >= kHold) surveyRestarted_ = false;
    if (verdict_ == IntegrityVerdict::Withheld && now - lastIndication_ >= kHold && reportable) {
        withheldBefore_ += now - withheldSince_;
        verdict_ = IntegrityVerdict::Trusted;
        withheldReason_.clear();
        syslog(LOG_WARNING, "satclk: No GNSS spoofing or jamming indicated for %d s; time is used again",
               int(kHold.count()));
        updateWarningVerdict();
        reportedDecade_ = decade(accuracyNs());
        lastAccuracyReport_ = now;
        host_.reportValid(kRestored, validAccuracy());
        return;
    }
    updateWarningVerdict();
    if (verdict_ == IntegrityVerdict::Withheld || !reportable || !running) return;
    if (decade(accuracyNs()) == reportedDecade_ || now - lastAccuracyReport_ < kAccuracyReportInterval) return;
    reportedDecade_ = decade(accuracyNs());
    lastAccuracyReport_ = now;
    syslog(LOG_INFO, "satclk: Receiver time accuracy estimate %u ns: reporting an accuracy of %g s",
           unsigned(tAccNs_), validAccuracy());
    host_.reportValid(kAccuracyChanged, validAccuracy());
}

std::string IntegrityMonitor::reason() const {
    if (verdict_ == IntegrityVerdict::Withheld) return withheldReason_;
    std::string text;
    const auto add = [&text](const std::string& part) { text += (text.empty() ? "" : "; ") + part; };
    if (jamWarning_) add(kJammingWarning);
    if (positionOff_ || surveyRestarted_) add(inconsistency_);
    return text;
}

double IntegrityMonitor::withheldSeconds(Clock::time_point now) const {
    Clock::duration total = withheldBefore_;
    if (verdict_ == IntegrityVerdict::Withheld) total += now - withheldSince_;
    return std::chrono::duration<double>(total).count();
}

}  // namespace kb7731
