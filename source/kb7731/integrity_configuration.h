// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#pragma once
// The integrity messages a u-blox 8 timing receiver is asked for after the
// configuration sequence: NAV-STATUS (spoofing), MON-HW (jamming, antenna)
// and NAV-TIMELS (leap seconds announced), each at rate 1. A receiver that
// refuses one is noted once and goes on without it.

#include <cstdint>

namespace kb7731 {

class DriverProtocol;

struct IntegrityMessageRequest {
    uint8_t msgClass;
    uint8_t msgId;
    const char* name;
};
constexpr IntegrityMessageRequest kIntegrityMessages[] = {
    {0x01, 0x03, "NavStatus"},
    {0x0A, 0x09, "MonHw"},
    {0x01, 0x26, "NavTimels"},
};

// Index in kIntegrityMessages, or -1.
int integrityMessageIndex(uint8_t msgClass, uint8_t msgId);

// Sends the requests with acknowledgement (configuration task only).
void requestIntegrityMessages(DriverProtocol& protocol);

}  // namespace kb7731
