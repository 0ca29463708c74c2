// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#pragma once
// What a generation 9 or 10 timing receiver says about the trust it has in
// its signals, in the messages that take over MON-HW's jamming fields there
// (NAV-STATUS keeps its spoofDetState):
//  - SEC-SIG (27 09), version 1, 12 bytes: jamFlags at 4 (bit 0
//    jamDetEnabled, bits 1-2 jammingState), spfFlags at 8 (bit 0
//    spfDetEnabled, bits 1-3 spoofingState). Version 2, 4 + 4 n bytes:
//    sigSecFlags at 1 (bit 0 jamDetEnabled, bits 1-2 jammingState, bit 3
//    spfDetEnabled, bits 4-6 spoofingState), jamNumCentFreqs at 3, then per
//    centre frequency 4 bytes (bits 0-23 the frequency in kHz, bit 24
//    jammed). jammingState 0 unknown, 1 none, 2 warning, 3 critical;
//    spoofingState 0 unknown, 1 none, 2 indicated, 3 affirmed.
//  - MON-RF (0A 38), version 0, 4 + 24 n bytes, nBlocks at 1; a block:
//    blockId, flags (bits 0-1 jammingState), antStatus, antPower,
//    postStatus (U4), 4 reserved, noisePerMS (U2) at 12, agcCnt (U2) at 14,
//    jamInd at 16, ofsI, magI, ofsQ, magQ, 3 reserved.
// Both detectors are on. The indications of the stand-in (one set for the
// sky) reach the L1 block, where interference shows first in the field; the
// second band's block keeps a quiet sky's values, as on a real dual-band
// receiver where a narrow-band jammer hits one band.

#include <cstdint>
#include <vector>

#include "gpsboard/receiver_integrity_messages.h"

namespace gpsboard {

// `l2`: the second band is L2 (generation 9), else L5.
std::vector<uint8_t> secSigPayload(uint8_t version, const IntegrityIndications& indications, bool l2);
std::vector<uint8_t> monRfPayload(const IntegrityIndications& indications);

}  // namespace gpsboard
