// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#include "offset_stats.h"

#include <cmath>

namespace trhost {

OffsetStats offsetStats(const std::vector<Pulse>& pulses) {
    OffsetStats s;
    s.count = pulses.size();
    if (pulses.empty()) return s;
    const double n = static_cast<double>(pulses.size());
    const uint64_t t0 = pulses.front().referenceTaiNs;
    double sum = 0, sumSquares = 0, sumT = 0;
    for (const Pulse& p : pulses) {
        const double o = static_cast<double>(p.offsetNs);
        sum += o;
        sumSquares += o * o;
        s.maxAbsNs = std::fmax(s.maxAbsNs, std::fabs(o));
        sumT += static_cast<double>(p.referenceTaiNs - t0) / 1e9;
    }
    s.meanNs = sum / n;
    s.rmsNs = std::sqrt(sumSquares / n);
    s.spanSeconds = static_cast<double>(pulses.back().referenceTaiNs - t0) / 1e9;
    const double meanT = sumT / n;
    double varO = 0, covTO = 0, varT = 0;
    for (const Pulse& p : pulses) {
        const double dt = static_cast<double>(p.referenceTaiNs - t0) / 1e9 - meanT;
        const double dO = static_cast<double>(p.offsetNs) - s.meanNs;
        varO += dO * dO;
        covTO += dt * dO;
        varT += dt * dt;
    }
    s.stdDevNs = std::sqrt(varO / n);
    s.driftNsPerS = varT > 0 ? covTO / varT : 0.0;
    return s;
}

}  // namespace trhost
