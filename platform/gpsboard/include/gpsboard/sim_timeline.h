// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#pragma once
// One simulated timeline shared by the simulated timing board and the
// simulated UBX receiver, so that the board's PPS latch and the receiver's
// TIM-TP announcements describe the same edges, and every edge can be checked
// afterwards against ground truth.
//
// Model. True time is the system clock on the TAI scale (nowTaiNs). The
// receiver's pulse for TAI second S (S whole seconds since 1970 TAI; GPS time
// is TAI - 19 s, so these are whole GPS seconds too) happens at the true
// instant S * 1e12 - qErrPs(S) picoseconds: the TIM-TP for that edge announces
// the whole second and qErr, so edge = announced - qErr. The board stamps the
// edge with its own clock, which runs at true TAI + boardOffsetNs +
// frequencyErrorPpb * 1e-9 * (true time - configuration instant), rounded to
// whole nanoseconds. The board latch keeps the stamp of the latest latched
// edge until the next one. Edges can be dropped (never latched) on demand.
//
// Thread safety: every member may be called from any thread.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

namespace gpsboard {

constexpr int64_t kNsPerSecond = 1000000000;
// TAI seconds from 1970-01-01 TAI to the GPS epoch 1980-01-06 (315964800 + 19).
constexpr int64_t kGpsEpochTaiSeconds = 315964819;

// Picoseconds on the TAI scale since 1970. Today's instants exceed the range
// of int64_t picoseconds (about 106 days), so these values need 128 bits.
using TaiPs = __int128;
constexpr TaiPs kPsPerSecond = 1000000000000;

// System clock on the TAI scale: CLOCK_TAI when the kernel's TAI offset is
// set, else CLOCK_REALTIME + 37 s.
uint64_t nowTaiNs();
// True when nowTaiNs uses CLOCK_TAI (for a one-line note in program output).
bool usingKernelTai();

struct TimelineConfig {
    int64_t boardOffsetNs = 0;       // board clock minus true TAI at the start
    double frequencyErrorPpb = 0.0;  // board clock rate error, parts per 1e9
    uint32_t seed = 1;               // drives the qErr sequence
    int32_t maxQErrPs = 20000;       // |qErr| bound for the pseudo-random part
};

struct EdgeTruth {
    int64_t taiSecond;         // S: the whole second the TIM-TP announces
    int32_t qErrPs;            // quantisation error announced for this edge
    TaiPs trueEdgeTaiPs;       // S * 1e12 - qErrPs (true instant, picoseconds)
    uint64_t boardTimestampNs; // what the board latched (0 when not latched)
    bool latched;
};

class SimTimeline {
public:
    explicit SimTimeline(const TimelineConfig& config = {});

    // qErr of the edge of second S. Deterministic for a seed; both signs; the
    // sequence visits the rounding cases 500, 499, -500, -499, 0 and 1500
    // regularly (every few seconds) between pseudo-random values.
    int32_t qErrPs(int64_t taiSecond) const;
    TaiPs trueEdgeTaiPs(int64_t taiSecond) const;
    uint64_t boardTimestampNs(int64_t taiSecond) const;

    // The latch as the board's PPS request reads it at true time `taiNowNs`:
    // the stamp of the latest latched edge at or before that instant; 0 when
    // none was latched since the timeline was created. Records ground truth for
    // every edge passed since the last call.
    uint64_t latchedTimestampAt(uint64_t taiNowNs);
    uint64_t latchedTimestamp() { return latchedTimestampAt(nowTaiNs()); }

    // Faults. Each applies from the moment of the call: edges already passed
    // keep what they got.
    void dropNextEdges(uint32_t count);        // the next `count` edges are not latched
    void setLatchingEnabled(bool enabled);     // false: no edge is latched until re-enabled
    // The receiver's own pulse output: false while it has no valid time (a
    // u-blox 8 sends no pulse until its first fix), so no edge is latched.
    void setPulseOutput(bool on);
    void setAntennaConnected(bool connected);  // read by board and receiver
    // Steps the board's clock by `ns` for every edge from now on, as a host
    // that sets the board's time does.
    void stepBoardClock(int64_t ns);
    bool antennaConnected() const;

    // Ground truth of every edge from the first latch query on (in order).
    std::vector<EdgeTruth> groundTruth();
    // The edge whose board stamp equals ts, if any (the latest).
    std::optional<EdgeTruth> truthForBoardTimestamp(uint64_t ts);
    // The same for a pair that names this stamp with a reference. A step of
    // the board clock back by a whole second can latch one stamp twice (the
    // pulse before the step and the one after it): neither the board nor a
    // pair can tell those apart, and the pair is true of the edge whose
    // second its reference names. Otherwise the latest.
    std::optional<EdgeTruth> truthForBoardTimestamp(uint64_t ts, uint64_t referenceTaiNs);

    const TimelineConfig& config() const { return config_; }
    // True TAI instant of creation, from which the frequency error accrues.
    uint64_t startTaiNs() const { return startTaiNs_; }

private:
    void advanceTo(uint64_t taiNowNs);  // caller holds mutex_

    TimelineConfig config_;
    uint64_t startTaiNs_;
    mutable std::mutex mutex_;
    int64_t nextSecondToRecord_ = 0;  // 0: not started
    uint32_t edgesToDrop_ = 0;
    bool latchingEnabled_ = true;
    bool pulseOutput_ = true;
    bool antennaConnected_ = true;
    std::atomic<int64_t> boardStepNs_{0};
    uint64_t latched_ = 0;
    std::vector<EdgeTruth> truth_;
};

}  // namespace gpsboard
