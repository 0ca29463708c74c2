// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#include "gpsboard/receiver_fix_model.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace gpsboard {
namespace {

constexpr uint16_t kBbrEphemeris = 0x0001;
// Almanac, position, clock drift, oscillator parameters, RTC: without any of
// them the receiver searches the whole sky as after a cold start.
constexpr uint16_t kBbrColdMakers = 0x0002 | 0x0010 | 0x0020 | 0x0040 | 0x0100;
constexpr int64_t kSecondsPerWeek = 604800;
constexpr uint64_t kNsPerMs = 1000000;

uint64_t toNs(std::chrono::milliseconds d) { return static_cast<uint64_t>(std::max<int64_t>(0, d.count())) * kNsPerMs; }

}  // namespace

std::string startTypeName(StartType type) {
    switch (type) {
        case StartType::Hot: return "hot";
        case StartType::Warm: return "warm";
        case StartType::Cold: return "cold";
    }
    return "cold";
}

std::optional<StartType> startTypeOfName(const std::string& name) {
    for (StartType t : {StartType::Hot, StartType::Warm, StartType::Cold})
        if (startTypeName(t) == name) return t;
    return std::nullopt;
}

StartType startTypeOfBbrMask(uint16_t navBbrMask) {
    if (navBbrMask & kBbrColdMakers) return StartType::Cold;
    if (navBbrMask & kBbrEphemeris) return StartType::Warm;
    return StartType::Hot;
}

FixTimes FixTimes::datasheet() {
    FixTimes t;
    t.enabled = true;
    return t;
}

FixTimes FixTimes::scaled(double factor) const {
    if (!(factor > 0) || !std::isfinite(factor)) throw std::invalid_argument("the fix time scale must be above 0");
    const auto scale = [factor](std::chrono::milliseconds d) {
        return std::chrono::milliseconds(std::llround(static_cast<double>(d.count()) * factor));
    };
    FixTimes t = *this;
    t.cold = scale(cold);
    t.warm = scale(warm);
    t.hot = scale(hot);
    t.utcParameters = scale(utcParameters);
    return t;
}

std::chrono::milliseconds FixTimes::timeToFix(StartType type) const {
    switch (type) {
        case StartType::Hot: return hot;
        case StartType::Warm: return warm;
        case StartType::Cold: return cold;
    }
    return cold;
}

FixModel::FixModel(FixTimes times) : times_(times) {}

void FixModel::restart(StartType type, bool utcCleared, uint64_t bootEndNs, int64_t gpsSecondNow) {
    restartNs_ = bootEndNs;
    if (!times_.enabled) {
        lastStart_ = type;
        return;
    }
    // What was cleared and not yet learnt again stays missing: a hot start
    // before the first fix of a cold one is a cold start too.
    if (!timeValid_) type = std::max(type, lastStart_);
    lastStart_ = type;
    positionFix_ = false;
    timeValid_ = false;
    firstFixNs_.reset();
    fixAtNs_ = bootEndNs + toNs(times_.timeToFix(type));
    // A cleared RTC starts from the firmware's date; a kept one is right.
    clockErrorSeconds_ = type == StartType::Cold ? kColdClockGpsWeek * kSecondsPerWeek - gpsSecondNow : 0;
    if (utcCleared) leapKnownAtNs_ = std::max<uint64_t>(1, bootEndNs + toNs(times_.utcParameters));
}

void FixModel::epoch(uint64_t nowNs, bool antennaConnected) {
    if (!times_.enabled) {
        positionFix_ = antennaConnected;
        return;
    }
    if (!antennaConnected) {
        positionFix_ = false;
        antennaAway_ = true;
        return;
    }
    if (antennaAway_) {
        // Signals back: the satellites are acquired again, at best as fast
        // as after a hot start.
        antennaAway_ = false;
        fixAtNs_ = std::max(fixAtNs_, nowNs + toNs(times_.hot));
    }
    if (nowNs < fixAtNs_) return;
    positionFix_ = true;
    if (!timeValid_) {
        timeValid_ = true;
        firstFixNs_ = nowNs;
    }
}

bool FixModel::leapSecondsKnown(uint64_t nowNs) const {
    if (!times_.enabled) return true;
    return timeValid_ && (leapKnownAtNs_ == 0 || nowNs >= leapKnownAtNs_);
}

}  // namespace gpsboard
