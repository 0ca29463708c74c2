// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#pragma once
// The integrity messages a u-blox 8 timing receiver is asked for after the
// configuration sequence: NAV-STATUS (spoofing), MON-HW (jamming, antenna)
// and NAV-TIMELS (leap seconds announced). The first two every navigation
// cycle, since their indications are judged over seconds; NAV-TIMELS every
// 10th: an announcement comes months ahead, and at 9600 baud with the NMEA
// output on the line has no second to spare. A receiver that refuses one is
// noted once and goes on without it.

#include <cstdint>

namespace kb7731 {

class DriverProtocol;

struct IntegrityMessageRequest {
    uint8_t msgClass;
    uint8_t msgId;
    uint8_t rate;  // navigation cycles per message
    const char* name;
};
constexpr IntegrityMessageRequest kIntegrityMessages[] = {
    {0x01, 0x03, 1, "NavStatus"},
    {0x0A, 0x09, 1, "MonHw"},
    {0x01, 0x26, 10, "NavTimels"},
};

// Index in kIntegrityMessages, or -1.
int integrityMessageIndex(uint8_t msgClass, uint8_t msgId);

// Sends the requests with acknowledgement (configuration task only).
void requestIntegrityMessages(DriverProtocol& protocol);

}  // namespace kb7731
