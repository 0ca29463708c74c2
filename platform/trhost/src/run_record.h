// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#pragma once
// What one instance did during trhost's run, as the host sees it: the pulses
// it paired, the protocol's states, restarts and missed pulses (from the
// plug-in's log lines), the latest metadata, and how it ended. Fed from the
// plug-in's threads and the main thread; every member is thread-safe. The
// console, the full-screen view, the metrics file, the plot and the summary
// all read it.

#include <cstdint>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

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
    double latitude = 0, longitude = 0, altitude = 0;
    int64_t lastSyncId = 0;
};

struct SurveySample {
    uint64_t hostTaiNs;
    int percent;
};

struct RecordSnapshot {
    std::vector<Pulse> pulses;   // the last ones asked for, oldest first
    size_t pulseCount = 0;       // all pairs of the run
    std::vector<Mark> starts, restarts;
    std::vector<Mark> missed;    // one per line the plug-in logged about a miss
    size_t missedPulses = 0;     // the plug-in's own count, over all runs
    std::vector<SurveySample> survey;
    ReceiverView receiver;
    std::string state;           // last protocol state seen, "" before any
    uint64_t stateSinceTaiNs = 0;
    bool running = false;        // kytrtest_protocolIsRunning at the last poll
    unsigned cycles = 0;         // starts made
    unsigned cyclesReachedRun = 0;
    bool endedByItself = false;
    std::string endReason;       // why it ended by itself
    std::vector<std::string> recentLines;  // last warnings, errors, states
    uint64_t firstTaiNs = 0;     // host time when the record began
};

class RunRecord {
public:
    RunRecord();

    // Host side.
    void cycleStarted();
    void stopRequested();
    void setRunning(bool running);

    // Service calls and log lines.
    // Returns the pulse as recorded (with its change from the previous one).
    Pulse addPulse(uint64_t referenceTaiNs, uint64_t boardTaiNs, uint64_t hostTaiNs);
    void addMetadata(const std::string& document, uint64_t hostTaiNs);
    // Returns the protocol state the line announces, or "".
    std::string addLogLine(int priority, const std::string& text, uint64_t hostTaiNs);

    // With at most the last maxPulses pulses.
    RecordSnapshot snapshot(size_t maxPulses = SIZE_MAX) const;
    bool endedByItself() const;
    bool runReachedThisCycle() const;
    ReceiverView receiver() const;
    size_t missedCount() const;
    size_t restartCount() const;

private:
    mutable std::mutex mutex_;
    RecordSnapshot data_;
    bool stopRequested_ = false;
    size_t missedEarlierRuns_ = 0;  // the plug-in counts misses from 0 at each run
    size_t missedThisRun_ = 0;
    bool runThisCycle_ = false;
};

}  // namespace trhost
