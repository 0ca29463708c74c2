// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#include "earth_surface.h"

#include <cmath>

namespace kb7731 {
namespace {
constexpr double kSemiMajorAxis = 6378137.0;            // m
constexpr double kFlattening = 1.0 / 298.257223563;
constexpr double kEccentricitySquared = kFlattening * (2.0 - kFlattening);
constexpr double kSemiMinorAxis = kSemiMajorAxis * (1.0 - kFlattening);
}  // namespace

double heightAboveEllipsoid(double x, double y, double z) {
    const double p = std::hypot(x, y);
    // On the polar axis the latitude is ±90° and the height is |z| - b.
    if (p < 1e-3) return std::fabs(z) - kSemiMinorAxis;
    // Fixed-point iteration on the geodetic latitude; converges to well below
    // a millimetre in a handful of steps anywhere near the surface.
    double latitude = std::atan2(z, p * (1.0 - kEccentricitySquared));
    double height = 0.0;
    for (int i = 0; i < 8; ++i) {
        const double s = std::sin(latitude);
        const double n = kSemiMajorAxis / std::sqrt(1.0 - kEccentricitySquared * s * s);
        height = p / std::cos(latitude) - n;
        latitude = std::atan2(z, p * (1.0 - kEccentricitySquared * n / (n + height)));
    }
    return height;
}

}  // namespace kb7731
