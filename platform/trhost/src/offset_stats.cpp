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
    // Times in seconds from the first pulse, offsets about their mean: the
    // offsets are large (ms) and the residuals small (ns), so the sums are
    // taken about the means to keep the digits.
    const auto seconds = [t0](const Pulse& p) { return static_cast<double>(p.referenceTaiNs - t0) / 1e9; };
    double sum = 0, sumSquares = 0, sumT = 0;
    for (const Pulse& p : pulses) {
        const double o = static_cast<double>(p.offsetNs);
        sum += o;
        sumSquares += o * o;
        s.maxAbsNs = std::fmax(s.maxAbsNs, std::fabs(o));
        sumT += seconds(p);
    }
    s.meanNs = sum / n;
    s.rmsNs = std::sqrt(sumSquares / n);
    s.spanSeconds = seconds(pulses.back());
    s.offsetNs = static_cast<double>(pulses.back().offsetNs);
    const double meanT = sumT / n;
    double sxx = 0, sxy = 0;
    for (const Pulse& p : pulses) {
        const double dt = seconds(p) - meanT;
        sxx += dt * dt;
        sxy += dt * (static_cast<double>(p.offsetNs) - s.meanNs);
    }
    if (pulses.size() < 2 || sxx <= 0) return s;
    s.hasLine = true;
    s.frequencyPpb = sxy / sxx;
    const auto line = [&](double t) { return s.meanNs + s.frequencyPpb * (t - meanT); };
    s.offsetNs = line(s.spanSeconds);
    if (pulses.size() < 3) return s;
    double squaredResiduals = 0;
    for (const Pulse& p : pulses) {
        const double r = static_cast<double>(p.offsetNs) - line(seconds(p));
        squaredResiduals += r * r;
    }
    s.hasSpread = true;
    const double variance = squaredResiduals / (n - 2);
    s.residualSdNs = std::sqrt(variance);
    s.frequencySkewPpb = std::sqrt(variance / sxx);
    return s;
}

}  // namespace trhost
