// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#pragma once
// Where an Earth-centred, Earth-fixed position lies relative to the WGS84
// ellipsoid, for telling a stored antenna position from a made-up one.

namespace kb7731 {

// Height above the WGS84 ellipsoid, metres, of an ECEF position in metres
// (negative below it; about -6357 km at the Earth's centre).
double heightAboveEllipsoid(double x, double y, double z);

// A position further than this from the ellipsoid's surface is no antenna's.
constexpr double kMaxAntennaHeightMetres = 10000.0;

}  // namespace kb7731
