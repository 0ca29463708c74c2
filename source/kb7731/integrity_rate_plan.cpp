// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#include "integrity_rate_plan.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "integrity_configuration.h"
#include "integrity_monitor.h"

namespace kb7731 {

namespace {

// The time path's messages once a cycle, wire sizes (payload and 8 bytes of
// framing): NAV-POSLLH 36, NAV-TIMEGPS 24, TIM-SVIN 36, TIM-TP 24; a u-blox 8
// also sends NAV-SOL (60) and NAV-VELNED (44) from the factory, which the
// sequence leaves on; a generation 9 or 10 receiver is asked for NAV-PVT
// (100) in their place and nothing else.
constexpr uint32_t kCommonTimePathBytes = 36 + 24 + 36 + 24;
constexpr uint32_t kLegacyOwnBytes = 60 + 44;
constexpr uint32_t kKeyValueOwnBytes = 100;

// The share of the line the plug-in's own UBX messages may take: two
// thirds. The rest is for what it does not switch and cannot count, and for
// the quiet moment the timing needs each second. The factory NMEA it leaves
// on: GGA and RMC alone come to about 140 bytes a second, 29 % of a 4800
// baud line (all six factory sentences overload that line whatever the UBX
// side does). The quiet moment: the port's delivery delay and a few
// characters, 20 ms and 4 characters, 4 % at 4800 baud. A third covers both
// at 4800 baud; at 9600 and above it leaves more than the factory NMEA
// takes, so there every receiver keeps the usual rates.
constexpr uint32_t kOwnShareNumerator = 2;
constexpr uint32_t kOwnShareDenominator = 3;

struct Message {
    const char* name;
    uint8_t rate;
    uint16_t wireBytes;
};

std::vector<Message> integrityMessagesOf(ConfigurationInterface interface) {
    std::vector<Message> messages;
    if (interface == ConfigurationInterface::KeyValue) {
        for (const KeyValueIntegrityRequest& r : kKeyValueIntegrityMessages)
            messages.push_back({r.message.name, r.message.rate, r.message.wireBytes});
    } else {
        for (const IntegrityMessageRequest& m : kIntegrityMessages) messages.push_back({m.name, m.rate, m.wireBytes});
    }
    return messages;
}

}  // namespace

uint32_t timePathBytesPerSecond(ConfigurationInterface interface) {
    return kCommonTimePathBytes + (interface == ConfigurationInterface::KeyValue ? kKeyValueOwnBytes : kLegacyOwnBytes);
}

double integrityBytesPerSecond(ConfigurationInterface interface) {
    double bytes = 0.0;
    for (const Message& m : integrityMessagesOf(interface)) bytes += double(m.wireBytes) / double(m.rate);
    return bytes;
}

// The burst: the every-cycle messages all come in the same cycle, whatever
// their rate (a receiver sends a message of rate N in every Nth cycle, all
// of them in the same ones), NAV-TIMELS seldom beside them.
double integrityBurstBytes(ConfigurationInterface interface) {
    double bytes = 0.0;
    for (const Message& m : integrityMessagesOf(interface))
        if (m.rate == 1) bytes += m.wireBytes;
    return bytes;
}

IntegrityRatePlan planIntegrityRates(uint32_t baud, ConfigurationInterface interface, uint32_t timePathBytes) {
    IntegrityRatePlan plan;
    plan.baud = baud;
    if (baud == 0) return plan;
    // 8N1: ten bits a byte. What a cycle leaves of the plug-in's share once
    // the time path has gone out.
    const double room = double(baud) / 10.0 * kOwnShareNumerator / kOwnShareDenominator - double(timePathBytes);
    const double burst = integrityBurstBytes(interface);
    // Every cycle where the burst fits in one. Otherwise a cycle with it
    // runs over into the next ones, which start without a quiet moment:
    // none of them can tell its TIM-TP's pulse (pairs go on there by the
    // offset the told ones established). So two in a row is never better
    // than every cycle; the cycles between two bursts take the overrun and
    // leave two that start quiet, so that one of them spoiled by anything
    // else on the line (an answer, more NMEA) still leaves a told TIM-TP.
    if (burst <= room) return plan;
    const double overrun = room > 0.0 ? std::ceil(burst / room) : double(kMostIntegrityCycles);
    plan.cycles = uint8_t(std::min(overrun + 2.0, double(kMostIntegrityCycles)));
    return plan;
}

std::string describeLoweredRates(const IntegrityRatePlan& plan, ConfigurationInterface interface) {
    if (!plan.lowered()) return {};
    // The every-cycle messages as one group, each slower one on its own.
    std::string everyCycle;
    std::string slower;
    for (const Message& m : integrityMessagesOf(interface)) {
        if (m.rate == 1) {
            everyCycle += (everyCycle.empty() ? "" : ", ") + std::string(m.name);
            continue;
        }
        slower += " and " + std::string(m.name) + " every " + std::to_string(plan.rateOf(m.rate)) + " s";
    }
    char text[320];
    std::snprintf(text, sizeof text,
                  "satclk: The GPS serial line at %u baud leaves little room: integrity messages every %u s (%s)%s; "
                  "%d indications in a row now take %u s",
                  unsigned(plan.baud), unsigned(plan.cycles), everyCycle.c_str(), slower.c_str(),
                  IntegrityMonitor::kRepeated, unsigned(IntegrityMonitor::kRepeated * plan.cycles));
    return text;
}

}  // namespace kb7731
