// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#include "missed_pulses.h"

namespace kb7731 {

namespace {

constexpr std::chrono::nanoseconds kPulsePeriod = std::chrono::seconds(1);

// Whole periods in `span`, rounded to the nearest (two known pulses).
int64_t roundedPeriods(std::chrono::nanoseconds span) {
    return (span + kPulsePeriod / 2) / kPulsePeriod;
}

}  // namespace

void MissedPulseCount::start(Clock::time_point now) {
    count_ = 0;
    last_ = now;
    lastIsPulse_ = false;
}

int64_t MissedPulseCount::unseenBefore(Clock::time_point at) const {
    const std::chrono::nanoseconds span = at - last_;
    if (lastIsPulse_) return roundedPeriods(span) - 1;
    // From the start: the pulses at at - 1 s, at - 2 s, ... after it.
    if (span.count() < 0) return 0;
    return span / kPulsePeriod;
}

uint32_t MissedPulseCount::add(int64_t pulses) {
    if (pulses <= 0) return 0;
    count_ = uint16_t(count_ + uint64_t(pulses));  // wraps as the line's count does
    return uint32_t(pulses);
}

uint32_t MissedPulseCount::paired(Clock::time_point at) {
    // A pulse paired right after it was counted as missed (-1) adds nothing.
    const int64_t unseen = unseenBefore(at);
    last_ = at;
    lastIsPulse_ = true;
    return add(unseen);
}

uint32_t MissedPulseCount::missed(Clock::time_point at) {
    const int64_t unseen = unseenBefore(at);
    if (unseen < 0) return 0;
    last_ = at;
    lastIsPulse_ = true;
    return add(unseen + 1);
}

uint32_t MissedPulseCount::passedUntil(Clock::time_point now) {
    // The pulses at last + 1 s, last + 2 s, ... up to now (from the start,
    // with no pulse known, one a second since then); the last of them keeps
    // the phase from here on.
    const int64_t pulses = (now - last_) / kPulsePeriod;
    if (pulses <= 0) return 0;
    last_ += pulses * kPulsePeriod;
    return add(pulses);
}

}  // namespace kb7731
