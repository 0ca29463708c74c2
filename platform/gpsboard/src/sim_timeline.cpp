// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#include "gpsboard/sim_timeline.h"

#include <sys/timex.h>
#include <time.h>

#include <cmath>

namespace gpsboard {

namespace {

constexpr int64_t kTaiMinusUtcFallbackSeconds = 37;
constexpr int32_t kRoundingCases[] = {500, 499, -500, -499, 0, 1500};
constexpr int64_t kRoundingCaseCount = sizeof(kRoundingCases) / sizeof(kRoundingCases[0]);
// Rounding cases sit on the even positions of this cycle, pseudo-random
// values on the odd ones, so every case recurs each kCycleSeconds.
constexpr int64_t kCycleSeconds = 2 * kRoundingCaseCount;

uint64_t splitMix64(uint64_t x) {
    x += 0x9e3779b97f4a7c15ULL;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

bool kernelTaiOffsetSet() {
    timex tx{};
    return ntp_adjtime(&tx) != -1 && tx.tai != 0;
}

uint64_t readClockNs(clockid_t id) {
    timespec ts{};
    clock_gettime(id, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * kNsPerSecond + static_cast<uint64_t>(ts.tv_nsec);
}

int64_t floorMod(int64_t a, int64_t m) {
    const int64_t r = a % m;
    return r < 0 ? r + m : r;
}

}  // namespace

bool usingKernelTai() {
    // Decided once so that the scale cannot jump under a running simulation.
    static const bool kernelTai = kernelTaiOffsetSet();
    return kernelTai;
}

uint64_t nowTaiNs() {
    if (usingKernelTai()) return readClockNs(CLOCK_TAI);
    return readClockNs(CLOCK_REALTIME) + kTaiMinusUtcFallbackSeconds * kNsPerSecond;
}

SimTimeline::SimTimeline(const TimelineConfig& config) : config_(config), startTaiNs_(nowTaiNs()) {}

int32_t SimTimeline::qErrPs(int64_t taiSecond) const {
    const uint64_t seedHash = splitMix64(config_.seed);
    const int64_t position =
        floorMod(taiSecond + static_cast<int64_t>(seedHash % kCycleSeconds), kCycleSeconds);
    if (position % 2 == 0) return kRoundingCases[position / 2];
    const int64_t bound = config_.maxQErrPs < 0 ? -static_cast<int64_t>(config_.maxQErrPs)
                                                : config_.maxQErrPs;
    const uint64_t h = splitMix64(seedHash ^ static_cast<uint64_t>(taiSecond));
    return static_cast<int32_t>(static_cast<int64_t>(h % static_cast<uint64_t>(2 * bound + 1)) - bound);
}

TaiPs SimTimeline::trueEdgeTaiPs(int64_t taiSecond) const {
    return static_cast<TaiPs>(taiSecond) * kPsPerSecond - qErrPs(taiSecond);
}

uint64_t SimTimeline::boardTimestampNs(int64_t taiSecond) const {
    const int32_t qErr = qErrPs(taiSecond);
    const int64_t secondNs = taiSecond * kNsPerSecond;
    // Sub-second part of the board clock at the true edge, in picoseconds:
    // the edge's own offset from the whole second plus the accrued rate error.
    const long double elapsedPs =
        static_cast<long double>(secondNs - static_cast<int64_t>(startTaiNs_)) * 1000.0L - qErr;
    const long double fractionPs =
        -static_cast<long double>(qErr) + config_.frequencyErrorPpb * 1e-9L * elapsedPs;
    const int64_t stamp =
        secondNs + config_.boardOffsetNs + boardStepNs_.load() + std::llround(fractionPs / 1000.0L);
    return stamp < 0 ? 0 : static_cast<uint64_t>(stamp);
}

uint64_t SimTimeline::latchedTimestampAt(uint64_t taiNowNs) {
    std::lock_guard<std::mutex> lock(mutex_);
    advanceTo(taiNowNs);
    return latched_;
}

void SimTimeline::advanceTo(uint64_t taiNowNs) {
    const auto edgePassed = [this](int64_t second, uint64_t nowNs) {
        const int64_t aheadNs = second * kNsPerSecond - static_cast<int64_t>(nowNs);
        if (aheadNs > kNsPerSecond) return false;
        if (aheadNs < -kNsPerSecond) return true;
        // Edge at second * 1e12 - qErr ps; passed when that is <= now * 1000.
        return aheadNs * 1000 <= qErrPs(second);
    };
    if (nextSecondToRecord_ == 0) {
        nextSecondToRecord_ = static_cast<int64_t>(startTaiNs_ / kNsPerSecond);
        while (edgePassed(nextSecondToRecord_, startTaiNs_)) ++nextSecondToRecord_;
    }
    while (edgePassed(nextSecondToRecord_, taiNowNs)) {
        const int64_t second = nextSecondToRecord_++;
        bool latch = latchingEnabled_ && pulseOutput_;
        if (edgesToDrop_ > 0) {
            --edgesToDrop_;
            latch = false;
        }
        EdgeTruth truth{second, qErrPs(second), trueEdgeTaiPs(second), 0, latch};
        if (latch) {
            truth.boardTimestampNs = boardTimestampNs(second);
            latched_ = truth.boardTimestampNs;
        }
        truth_.push_back(truth);
    }
}

void SimTimeline::dropNextEdges(uint32_t count) {
    std::lock_guard<std::mutex> lock(mutex_);
    advanceTo(nowTaiNs());
    edgesToDrop_ = count;
}

void SimTimeline::setLatchingEnabled(bool enabled) {
    std::lock_guard<std::mutex> lock(mutex_);
    advanceTo(nowTaiNs());
    latchingEnabled_ = enabled;
}

void SimTimeline::setPulseOutput(bool on) {
    std::lock_guard<std::mutex> lock(mutex_);
    advanceTo(nowTaiNs());
    pulseOutput_ = on;
}

void SimTimeline::stepBoardClock(int64_t ns) {
    std::lock_guard<std::mutex> lock(mutex_);
    advanceTo(nowTaiNs());
    boardStepNs_ += ns;
}

void SimTimeline::setAntennaConnected(bool connected) {
    std::lock_guard<std::mutex> lock(mutex_);
    antennaConnected_ = connected;
}

bool SimTimeline::antennaConnected() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return antennaConnected_;
}

std::vector<EdgeTruth> SimTimeline::groundTruth() {
    std::lock_guard<std::mutex> lock(mutex_);
    advanceTo(nowTaiNs());
    return truth_;
}

std::optional<EdgeTruth> SimTimeline::truthForBoardTimestamp(uint64_t ts) {
    std::lock_guard<std::mutex> lock(mutex_);
    advanceTo(nowTaiNs());
    for (auto it = truth_.rbegin(); it != truth_.rend(); ++it) {
        if (it->latched && it->boardTimestampNs == ts) return *it;
    }
    return std::nullopt;
}

std::optional<EdgeTruth> SimTimeline::truthForBoardTimestamp(uint64_t ts, uint64_t referenceTaiNs) {
    std::lock_guard<std::mutex> lock(mutex_);
    advanceTo(nowTaiNs());
    const int64_t named = static_cast<int64_t>((referenceTaiNs + kNsPerSecond / 2) / kNsPerSecond);
    std::optional<EdgeTruth> latest;
    for (auto it = truth_.rbegin(); it != truth_.rend(); ++it) {
        if (!it->latched || it->boardTimestampNs != ts) continue;
        if (it->taiSecond == named) return *it;
        if (!latest) latest = *it;
    }
    return latest;
}

}  // namespace gpsboard
