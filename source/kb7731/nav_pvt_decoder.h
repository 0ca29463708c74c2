// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#pragma once
// NAV-PVT (0x01 0x07, 92-byte payload), the navigation solution of
// generation 9 and later receivers, which have no NAV-SOL. Its fix, flags,
// satellites, pDOP and accuracy are stored as the NAV-SOL record they stand
// for, so the status and the metadata read one record whatever the receiver.
// Its velocity likewise fills the NAV-VELNED record: a generation 9 receiver
// sends NAV-VELNED only when asked, and one message a second less matters
// on a slow line.

#include "receiver_records.h"
#include "ubx_packet.h"

namespace kb7731 {

constexpr uint16_t kNavPvtPayloadLength = 92;

// False, leaving `out` alone, for a payload of any other length.
bool decodeNavPvt(const UbxPacket& packet, NavSolRecord& out);
// The velocity in NAV-VELNED's units (cm/s, rounded to the nearest, as the
// receiver rounds its own NAV-VELNED); the same rule for other lengths.
bool decodeNavPvtVelocity(const UbxPacket& packet, NavVelNedRecord& out);

}  // namespace kb7731
