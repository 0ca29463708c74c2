// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#include "nav_pvt_decoder.h"

#include <cmath>

namespace kb7731 {

bool decodeNavPvt(const UbxPacket& packet, NavSolRecord& out) {
    if (packet.getPayloadLength() != kNavPvtPayloadLength) return false;
    NavSolRecord r{};
    r.received = 1;
    r.iTOW = packet.getPayloadU32At(0);
    r.fTOW = packet.getPayloadI32At(16);  // nano: ns, as NAV-SOL's fTOW
    // NAV-PVT gives the date instead of the GPS week; the week stays 0.
    r.gpsFix = packet.getPayloadU8At(20);
    // Bit 0 is gnssFixOK, where NAV-SOL has its GPSfixOK.
    r.flags = packet.getPayloadU8At(21);
    r.numSV = packet.getPayloadU8At(23);
    // NAV-SOL's pAcc is the 3D accuracy in cm; NAV-PVT has its horizontal
    // and vertical parts in mm.
    const double hAcc = packet.getPayloadU32At(40);
    const double vAcc = packet.getPayloadU32At(44);
    r.pAcc = static_cast<uint32_t>(std::lround(std::hypot(hAcc, vAcc) / 10.0));
    r.pDOP = packet.getPayloadU16At(76);
    out = r;
    return true;
}

namespace {

int32_t cmFromMm(double mm) { return static_cast<int32_t>(std::lround(mm / 10.0)); }

}  // namespace

bool decodeNavPvtVelocity(const UbxPacket& packet, NavVelNedRecord& out) {
    if (packet.getPayloadLength() != kNavPvtPayloadLength) return false;
    NavVelNedRecord r{};
    r.received = 1;
    r.iTOW = packet.getPayloadU32At(0);
    const double north = packet.getPayloadI32At(48);
    const double east = packet.getPayloadI32At(52);
    const double down = packet.getPayloadI32At(56);
    r.velN = cmFromMm(north);
    r.velE = cmFromMm(east);
    r.velD = cmFromMm(down);
    // NAV-PVT has no 3D speed; it is the length of the same vector.
    r.speed = static_cast<uint32_t>(cmFromMm(std::sqrt(north * north + east * east + down * down)));
    r.gSpeed = static_cast<uint32_t>(cmFromMm(packet.getPayloadI32At(60)));
    r.heading = packet.getPayloadI32At(64);  // headMot, 1e-5 degree as NAV-VELNED's
    r.sAcc = static_cast<uint32_t>(cmFromMm(packet.getPayloadU32At(68)));
    r.cAcc = packet.getPayloadU32At(72);  // headAcc
    out = r;
    return true;
}

}  // namespace kb7731
