// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#pragma once
// How often the integrity messages can come on the port's line. A UART at
// 8N1 carries a tenth of its speed in bytes a second; the time path's own
// messages come first, a share of the line stays free for what the plug-in
// does not switch (the factory NMEA) and for the quiet moment each second
// that tells when the receiver queued its TIM-TP, and the integrity messages
// get what is left. They come together, in the same cycles whatever their
// rate, so what counts is whether their burst fits beside the time path in
// one cycle: then every cycle, as usual; else every Nth, the cycles between
// taking the overrun and leaving two that start quiet. The same N for all
// of them (their indications are merged cycle by cycle), NAV-TIMELS at ten
// times that. Pure.

#include <cstdint>
#include <string>

#include "receiver_version.h"

namespace kb7731 {

struct IntegrityRatePlan {
    // Navigation cycles between two of each every-cycle integrity message
    // (1: every cycle, as usual); the others at their usual rate times it.
    uint8_t cycles = 1;
    uint32_t baud = 0;  // the speed the plan was made for (0: unknown)
    bool lowered() const { return cycles > 1; }
    // The CFG-MSG rate or CFG-MSGOUT value for a message whose usual rate
    // is `usualRate`.
    uint8_t rateOf(uint8_t usualRate) const { return uint8_t(usualRate * cycles); }
};

// The most cycles between two integrity messages: beyond it their
// indications come too seldom to judge, and a line that needs more is
// overloaded by the time path alone.
constexpr uint8_t kMostIntegrityCycles = 10;

// Bytes a second of the messages the configuration sequence switches on (or
// the receiver sends unasked, NAV-SOL and NAV-VELNED on a u-blox 8) for the
// time path, at their wire sizes.
uint32_t timePathBytesPerSecond(ConfigurationInterface interface);
// Bytes a second of the integrity messages of `interface` at their usual
// rates, at their wire sizes.
double integrityBytesPerSecond(ConfigurationInterface interface);

// The plan for a port at `baud` (0: unknown, usual rates).
IntegrityRatePlan planIntegrityRates(uint32_t baud, ConfigurationInterface interface, uint32_t timePathBytesPerSecond);

// The line in words that says the rates were lowered, e.g. "satclk: The GPS
// serial line at 4800 baud leaves little room: ..."; empty when they were not.
std::string describeLoweredRates(const IntegrityRatePlan& plan, ConfigurationInterface interface);

}  // namespace kb7731
