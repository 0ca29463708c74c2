// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#pragma once
// SEC-SIG and MON-RF of generation 9 and later receivers, read into their
// records with the length checked against what the message declares: SEC-SIG
// version 1 is 12 bytes, version 2 is 4 bytes and 4 a centre frequency
// (jamNumCentFreqs at 3), MON-RF is 4 bytes and 24 an RF block (nBlocks at
// 1). A frame of another length or version is not read: its fields would be
// guesses.

#include "integrity_records.h"
#include "ubx_packet.h"

namespace kb7731 {

// True when read; `record` is left alone otherwise (`received` untouched).
bool decodeSecSig(const UbxPacket& packet, SecSigRecord& record);
bool decodeMonRf(const UbxPacket& packet, MonRfRecord& record);

}  // namespace kb7731
