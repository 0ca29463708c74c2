// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#pragma once
// Statistics of a series of board clock offsets, the way a time server's
// source statistics summarise one source: mean, RMS, largest magnitude,
// standard deviation and the drift of a straight line fitted through them.

#include <cstddef>
#include <vector>

#include "run_record.h"

namespace trhost {

struct OffsetStats {
    size_t count = 0;
    double spanSeconds = 0;  // first to last pulse
    double meanNs = 0;
    double rmsNs = 0;
    double maxAbsNs = 0;
    double stdDevNs = 0;     // about the mean
    double driftNsPerS = 0;  // least-squares slope over the pulses' times; ns/s = ppb
};

OffsetStats offsetStats(const std::vector<Pulse>& pulses);

}  // namespace trhost
