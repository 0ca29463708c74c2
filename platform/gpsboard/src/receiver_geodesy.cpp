// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#include <cmath>

#include "gpsboard/sim_receiver.h"

namespace gpsboard {
namespace {

constexpr double kA = 6378137.0;                 // WGS84 semi-major axis, m
constexpr double kF = 1.0 / 298.257223563;       // WGS84 flattening
constexpr double kE2 = kF * (2.0 - kF);          // first eccentricity squared
constexpr double kPi = 3.14159265358979323846;
constexpr double kDeg = kPi / 180.0;

}  // namespace

Ecef geodeticToEcef(const Geodetic& g) {
    const double lat = g.latDeg * kDeg;
    const double lon = g.lonDeg * kDeg;
    const double n = kA / std::sqrt(1.0 - kE2 * std::sin(lat) * std::sin(lat));
    return {(n + g.heightM) * std::cos(lat) * std::cos(lon),
            (n + g.heightM) * std::cos(lat) * std::sin(lon),
            (n * (1.0 - kE2) + g.heightM) * std::sin(lat)};
}

Geodetic ecefToGeodetic(const Ecef& e) {
    const double p = std::hypot(e.x, e.y);
    const double lon = std::atan2(e.y, e.x);
    // Fixed-point iteration on latitude; converges to well below a micrometre
    // in a handful of steps for any point near the Earth's surface.
    double lat = std::atan2(e.z, p * (1.0 - kE2));
    double h = 0.0;
    for (int i = 0; i < 10; ++i) {
        const double n = kA / std::sqrt(1.0 - kE2 * std::sin(lat) * std::sin(lat));
        h = p / std::cos(lat) - n;
        lat = std::atan2(e.z, p * (1.0 - kE2 * n / (n + h)));
    }
    return {lat / kDeg, lon / kDeg, h};
}

}  // namespace gpsboard
