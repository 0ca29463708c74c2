// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#pragma once
// What one instance did during trhost's run, as the host sees it: the pulses
// it paired, the quality it reported, the protocol's states, restarts and
// missed pulses (from the plug-in's log lines), the latest metadata, the
// time the host went without time, and how it ended. Fed from the plug-in's
// threads and the main thread; every member is thread-safe. The console, the
// full-screen view, the metrics file, the plot and the summary all read it.

#include <cstdint>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "ending_cause.h"
#include "integrity_view.h"

namespace trhost {

struct Pulse {
    uint64_t hostTaiNs;       // host time when the pair arrived
    uint64_t referenceTaiNs;  // the receiver's time of the pulse
    uint64_t boardTaiNs;      // the board's timestamp of the same pulse
    int64_t offsetNs;         // board minus reference
};

struct Mark {
    uint64_t hostTaiNs;
    std::string what;
};

// A stretch of host time, [beginTaiNs, endTaiNs).
struct Span {
    uint64_t beginTaiNs;
    uint64_t endTaiNs;
};

// The metadata members trhost shows, taken from the latest document.
struct ReceiverView {
    bool seen = false;
    int status = 0;
    int gpsState = 0;
    int satellites = 0;
    int surveyPercent = 0;
    bool surveyActive = false;
    bool antennaConnected = false;
    int utcOffset = 0;
    bool utcOffsetValid = false;
    bool timeReferencePresent = false;
    bool positionKnown = false;  // the receiver has reported a position (not all zero)
    double latitude = 0, longitude = 0, altitude = 0;
    int64_t lastSyncId = 0;
    // How long after the pulse before the one it announced the last paired
    // TIM-TP arrived, ms; -1 when not known (none paired, or a plug-in that
    // does not say).
    int64_t timTpDeliveryDelayMs = -1;
    // Spoofing, jamming, accuracy and the verdict (not seen from a plug-in
    // that does not say).
    IntegrityView integrity;
};

// The last quality report the host was given.
struct QualityView {
    bool seen = false;
    bool valid = false;         // instance accuracy 0 or more; the plug-in reports -2 when invalid
    double accuracySeconds = 0;
    std::string message;
    uint64_t hostTaiNs = 0;
};

struct SurveySample {
    uint64_t hostTaiNs;
    int percent;
    bool active;  // a survey-in is running
};

// A pair counts as the host's time for this long: the metadata's
// "time reference present" means a pulse was paired within the last 2 s.
constexpr uint64_t kPairCoversNs = 2000000000ULL;

struct RecordSnapshot {
    std::vector<Pulse> pulses;   // the last ones asked for, oldest first
    size_t pulseCount = 0;       // all pairs of the run
    std::vector<Mark> starts, restarts, runs;  // runs: each time the protocol entered RUN
    std::vector<Mark> missed;    // one per line the plug-in logged about a miss
    size_t missedPulses = 0;     // the plug-in's own count, over all runs
    std::vector<SurveySample> survey;
    ReceiverView receiver;
    QualityView quality;
    std::string state;           // last protocol state seen, "" before any
    uint64_t stateSinceTaiNs = 0;
    bool running = false;        // kytrtest_protocolIsRunning at the last poll
    unsigned cycles = 0;         // starts made
    unsigned cyclesReachedRun = 0;
    bool endedByItself = false;
    std::string endReason;       // why it ended by itself, in words
    std::string lastFault;       // the last fault the plug-in logged, in words
    std::vector<std::string> recentLines;  // last warnings, errors, states, quality reports
    uint64_t firstTaiNs = 0;     // host time when the record began
    uint64_t snapshotTaiNs = 0;  // host time of this snapshot
    // While started and no pair within kPairCoversNs (from each start until
    // its first pair): the host had no time. The last one may still be open
    // (it ends at snapshotTaiNs).
    std::vector<Span> withoutTime;
    uint64_t withoutTimeNs = 0;  // their total
    // While the plug-in's document said time was withheld (the integrity
    // verdict); the last may still be open.
    std::vector<Span> withheld;
    uint64_t withheldNs = 0;
};

class RunRecord {
public:
    RunRecord();

    // Host side. Times are host times (ns, TAI); 0: now.
    void cycleStarted(uint64_t hostTaiNs = 0);
    void stopRequested(uint64_t hostTaiNs = 0);
    void setRunning(bool running);

    // Service calls and log lines.
    // Returns the pulse as recorded.
    Pulse addPulse(uint64_t referenceTaiNs, uint64_t boardTaiNs, uint64_t hostTaiNs);
    void addQuality(const std::string& message, double instanceAccuracy, uint64_t hostTaiNs);
    void addMetadata(const std::string& document, uint64_t hostTaiNs);
    // Returns the protocol state the line announces, or "".
    std::string addLogLine(int priority, const std::string& text, uint64_t hostTaiNs);

    // With at most the last maxPulses pulses; open spans end at nowTaiNs (0: now).
    RecordSnapshot snapshot(size_t maxPulses = SIZE_MAX, uint64_t nowTaiNs = 0) const;
    bool endedByItself() const;
    bool runReachedThisCycle() const;
    ReceiverView receiver() const;
    size_t missedCount() const;
    size_t restartCount() const;

private:
    void rememberLine(const std::string& line);  // under mutex_

    mutable std::mutex mutex_;
    RecordSnapshot data_;
    WithheldSpans withheld_;
    EndingCause cause_;
    bool stopRequested_ = false;
    size_t missedEarlierRuns_ = 0;  // the plug-in counts misses from 0 at each run
    size_t missedThisRun_ = 0;
    bool runThisCycle_ = false;
    bool started_ = false;          // between a start and its stop
    uint64_t withoutSinceTaiNs_ = 0;  // while started: when the host's time ran out
};

}  // namespace trhost
