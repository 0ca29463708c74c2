// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#pragma once
// Statistics of a series of board clock offsets, the way chronyc's
// sourcestats summarises a source: a least-squares line through the offsets
// over the pulses' times gives the frequency (drift) with its error bar, the
// offset the line puts at the last pulse, and the residuals' standard
// deviation after the line. Mean, RMS and the largest magnitude are kept
// beside them for the raw picture.

#include <cstddef>
#include <vector>

#include "run_record.h"

namespace trhost {

struct OffsetStats {
    size_t count = 0;            // NP: samples
    double spanSeconds = 0;      // first to last pulse
    double meanNs = 0;
    double rmsNs = 0;
    double maxAbsNs = 0;
    bool hasLine = false;        // two or more samples at different times
    double frequencyPpb = 0;     // the line's slope, ns/s = parts per billion
    bool hasSpread = false;      // three or more: the residuals say something
    double frequencySkewPpb = 0; // standard error of the slope
    double offsetNs = 0;         // the line at the last pulse
    double residualSdNs = 0;     // sqrt(sum of squared residuals / (n - 2))
};

OffsetStats offsetStats(const std::vector<Pulse>& pulses);

}  // namespace trhost
