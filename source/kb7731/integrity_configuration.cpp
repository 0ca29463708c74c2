// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#include "integrity_configuration.h"

#include <syslog.h>

#include <cstdio>
#include <string>

#include "driver_interface.h"
#include "driver_protocol.h"
#include "integrity_rate_plan.h"
#include "receiver_configuration.h"

namespace kb7731 {

namespace {

// Not every receiver has every message: the time does not depend on them.
// `how` names the command that was refused.
void request(DriverProtocol& p, const IntegrityMessageRequest& m, UbxPacket& packet, const std::string& how) {
    syslog(LOG_INFO, "satclk: Setting message rate for %s.", m.name);
    if (p.sendPacketUntilAnswered(packet, kAcknowledgementBudgetMs) != DriverProtocol::CommandOutcome::Refused) return;
    if (p.integrity.noteRefusal(m.msgClass, m.msgId))
        syslog(LOG_WARNING, "satclk: The receiver refused %s (%s); going on without it", m.name, how.c_str());
}

}  // namespace

void requestIntegrityMessages(DriverProtocol& p) {
    UbxPacket packet;
    const ConfigurationInterface interface = p.receiverIdentity.interface();
    const IntegrityRatePlan plan =
        planIntegrityRates(p.driverInterface->serialLineSpeed(), interface, timePathBytesPerSecond(interface));
    // The monitor judges runs at the pace asked for from here on.
    p.integrity.setMessageCycles(plan.cycles);
    if (plan.lowered()) syslog(LOG_WARNING, "%s", describeLoweredRates(plan, interface).c_str());
    if (interface == ConfigurationInterface::KeyValue) {
        for (const KeyValueIntegrityRequest& r : kKeyValueIntegrityMessages) {
            buildCfgValset(packet, {{r.output, plan.rateOf(r.message.rate)}});
            request(p, r.message, packet, std::string("CFG-VALSET ") + r.output.name);
        }
        return;
    }
    for (const IntegrityMessageRequest& m : kIntegrityMessages) {
        buildCfgMsg(packet, m.msgClass, m.msgId, plan.rateOf(m.rate));
        char how[32];
        snprintf(how, sizeof how, "CFG-MSG 0x%02x 0x%02x", m.msgClass, m.msgId);
        request(p, m, packet, how);
    }
}

}  // namespace kb7731
