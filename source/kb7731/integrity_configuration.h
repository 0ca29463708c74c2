// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#pragma once
// The integrity messages a receiver is asked for after the configuration
// sequence. A u-blox 8 timing receiver: NAV-STATUS (spoofing), MON-HW
// (jamming, antenna) and NAV-TIMELS (leap seconds announced), by CFG-MSG.
// A generation 9 or 10 receiver, by CFG-VALSET in the RAM layer, one
// message a transaction (a firmware that lacks one refuses only that one):
// NAV-STATUS (spoofDetState is still there), SEC-SIG (jamming and spoofing
// states), MON-RF (jamming and antenna per RF block, in place of MON-HW's
// fields) and NAV-TIMELS. The first ones every navigation cycle, since
// their indications are judged over seconds; NAV-TIMELS every 10th: an
// announcement comes months ahead, and at 9600 baud with the NMEA output on
// the line has no second to spare. On a slower line all of them less often,
// as the port's speed leaves room (integrity_rate_plan.h). A receiver that
// refuses one is noted once and goes on without it.

#include <cstdint>

#include "cfg_valset.h"

namespace kb7731 {

class DriverProtocol;

struct IntegrityMessageRequest {
    uint8_t msgClass;
    uint8_t msgId;
    uint8_t rate;  // navigation cycles per message, where the line has room
    const char* name;
    // On the wire, framing (8 bytes) included: what it costs the line. SEC-SIG
    // with two signals or centre frequencies, MON-RF with two RF blocks, as
    // the dual-band timing modules send them.
    uint16_t wireBytes;
};
constexpr IntegrityMessageRequest kIntegrityMessages[] = {
    {0x01, 0x03, 1, "NavStatus", 24},
    {0x0A, 0x09, 1, "MonHw", 68},
    {0x01, 0x26, 10, "NavTimels", 32},
};

struct KeyValueIntegrityRequest {
    IntegrityMessageRequest message;
    ConfigKey output;  // its CFG-MSGOUT key on UART1
};
constexpr KeyValueIntegrityRequest kKeyValueIntegrityMessages[] = {
    {{0x01, 0x03, 1, "NavStatus", 24}, cfgkey::kMsgoutNavStatus},
    {{0x27, 0x09, 1, "SecSig", 20}, cfgkey::kMsgoutSecSig},
    {{0x0A, 0x38, 1, "MonRf", 60}, cfgkey::kMsgoutMonRf},
    {{0x01, 0x26, 10, "NavTimels", 32}, cfgkey::kMsgoutNavTimels},
};

// Sends the requests of the receiver's interface with acknowledgement
// (configuration task only).
void requestIntegrityMessages(DriverProtocol& protocol);

}  // namespace kb7731
