// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#include "integrity_configuration.h"

#include <syslog.h>

#include "driver_protocol.h"
#include "receiver_configuration.h"

namespace kb7731 {

int integrityMessageIndex(uint8_t msgClass, uint8_t msgId) {
    for (size_t i = 0; i < sizeof kIntegrityMessages / sizeof kIntegrityMessages[0]; ++i) {
        if (kIntegrityMessages[i].msgClass == msgClass && kIntegrityMessages[i].msgId == msgId) return int(i);
    }
    return -1;
}

void requestIntegrityMessages(DriverProtocol& p) {
    UbxPacket packet;
    for (const IntegrityMessageRequest& m : kIntegrityMessages) {
        buildCfgMsg(packet, m.msgClass, m.msgId, m.rate);
        syslog(LOG_INFO, "satclk: Setting message rate for %s.", m.name);
        if (p.sendPacketUntilAnswered(packet, kAcknowledgementBudgetMs) != DriverProtocol::CommandOutcome::Refused)
            continue;
        // Not every receiver has every message (and a later generation has
        // others): the time does not depend on them.
        if (p.integrity.noteRefusal(m.msgClass, m.msgId))
            syslog(LOG_WARNING, "satclk: The receiver refused %s (CFG-MSG 0x%02x 0x%02x); going on without it", m.name,
                   m.msgClass, m.msgId);
    }
}

}  // namespace kb7731
