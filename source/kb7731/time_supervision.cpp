// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#include "time_supervision.h"

#include <syslog.h>

namespace kb7731 {

namespace {

constexpr const char* kNoQuietProblem = "the serial line has no quiet moment to tell which pulse a TIM-TP announces";

}  // namespace

TimeSupervision::TimeSupervision(QualityReporter& host, const uint16_t& missedTimestamps, Clock::time_point now)
    : host_(host), missed_(missedTimestamps), pairedOrStarted_(now), lastTimTp_(now), lastEdge_(now) {}

void TimeSupervision::antennaLost() {
    host_.withdrawReference();
    host_.reportInvalid("Antenna disconnected.");
}

void TimeSupervision::antennaBack(Clock::time_point now, bool beforeFirstPair) {
    if (beforeFirstPair) {
        reconnectionUnreported_ = true;
    } else {
        host_.reportValid("Antenna reconnected and protocol started successfully.");
    }
    pairedOrStarted_ = now;
}

void TimeSupervision::timTpTaken(Clock::time_point now) {
    ++messagesTaken_;
    anyTimTp_ = true;
    lastTimTp_ = now;
}

void TimeSupervision::paired(Clock::time_point now, bool startsTheRun) {
    pairedOrStarted_ = now;
    if (reconnectionUnreported_) {
        reconnectionUnreported_ = false;
        host_.reportValid("Antenna reconnected and protocol started successfully.");
    }
    if (timeWithdrawn_) {
        timeWithdrawn_ = false;
        if (!startsTheRun) host_.reportValid("Time pulses paired again.");
    }
}

void TimeSupervision::withheld(Clock::time_point now, const TimTpRecord& timTp, Refusal refusal, TimeBase base,
                               bool establishing) {
    // A receiver just configured has no time yet, and the offset takes a
    // few pulses: counted (no pair), but not worth a warning.
    const bool starting = establishing && messagesTaken_ <= kQuietStartMessages &&
                          (refusal == Refusal::Ambiguous || refusal == Refusal::Establishing ||
                           refusal == Refusal::NoReceiverTime);
    if (starting) {
        syslog(LOG_DEBUG, "satclk: Not pairing the first TIM-TP messages yet: %s", refusalText(refusal));
        return;
    }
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
    if (refusal != lastLoggedRefusal_ || now - lastRefusalLogAt_ >= kRefusalLogInterval) {
        syslog(LOG_WARNING,
               "satclk: Not pairing the TIM-TP of week %u, time of week %u ms: %s. Total missed "
               "timestamps since the TR started %d.",
               unsigned(timTp.week), unsigned(timTp.towMS), refusalText(refusal), int(missed_));
        lastLoggedRefusal_ = refusal;
        lastRefusalLogAt_ = now;
    }
}

void TimeSupervision::repeated(const TimTpRecord& timTp) {
    syslog(LOG_DEBUG, "satclk: TIM-TP of week %u, time of week %u ms sent again; taken once", unsigned(timTp.week),
           unsigned(timTp.towMS));
}

void TimeSupervision::missedEdge(Clock::time_point) {
    problem_ = "no PPS timestamp from the board";
    syslog(LOG_WARNING,
           "satclk: Received GPS TIM-TP packet without PPS timestamp. Total missed "
           "timestamps since the TR started %d.",
           int(missed_));
}

void TimeSupervision::edgeLatched(Clock::time_point now) { lastEdge_ = now; }

void TimeSupervision::review(Clock::time_point now, bool running, const LineFigures& line) {
    if (!anyTimTp_ || now - lastTimTp_ >= kNoTimTpAfter) {
        problem_ = "no TIM-TP message from the receiver";
    } else if (now - lastEdge_ >= kNoTimTpAfter) {
        problem_ = "no PPS timestamp from the board";
    }
    const bool silent = !line.lastDataAt || now - *line.lastDataAt >= kSilentLineAfter;
    const bool noQuiet = line.watched && !silent && now - line.quietSince >= kNoQuietLineAfter;
    if (noQuiet) {
        problem_ = kNoQuietProblem;
        if (!noQuietLogged_) {
            syslog(LOG_WARNING,
                   "satclk: The GPS serial line at %u baud carried %u bytes a second with no quiet moment for "
                   "5 s: the timing cannot tell which pulse a TIM-TP announces, so time is withheld; raise the "
                   "port speed or turn the NMEA output off",
                   unsigned(line.baud), unsigned(line.bytesPerSecond));
            noQuietLogged_ = true;
        }
    }
    if (!running) {
        pairedOrStarted_ = now;
        return;
    }
    if (timeWithdrawn_ || now - pairedOrStarted_ < kNoTimeAfter) return;
    timeWithdrawn_ = true;
    const std::string message = std::string("No time pulse paired for 5 s: ") + problem_;
    syslog(LOG_WARNING, "satclk: %s", message.c_str());
    host_.reportInvalid(message.c_str());
}

}  // namespace kb7731
