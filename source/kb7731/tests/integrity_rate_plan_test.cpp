// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
// How often the integrity messages are asked for on a line of each speed:
// the usual rates where the line has room, fewer where the time path, the
// factory NMEA and a quiet moment each second would not fit beside them.

#include "integrity_rate_plan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "integrity_configuration.h"

namespace kb7731 {
namespace {

constexpr auto kLegacy = ConfigurationInterface::Legacy;
constexpr auto kKeyValue = ConfigurationInterface::KeyValue;

// GGA and RMC, the lightest factory NMEA a receiver is left with, as the
// stand-in's line carried them (bytes a second).
constexpr uint32_t kLightNmeaBytes = 141;

// The integrity messages that come together every N cycles, and NAV-TIMELS
// beside them every 10 N, wire sizes.
uint32_t burstBytes(ConfigurationInterface interface, bool withTimels) {
    uint32_t bytes = 0;
    const auto add = [&](const IntegrityMessageRequest& m) {
        if (m.rate == 1 || withTimels) bytes += m.wireBytes;
    };
    if (interface == kKeyValue) {
        for (const auto& r : kKeyValueIntegrityMessages) add(r.message);
    } else {
        for (const auto& m : kIntegrityMessages) add(m);
    }
    return bytes;
}

// The whole line, second by second, with the light NMEA beside the plan's
// messages: which cycles start with a quiet moment (the bytes of the cycle
// before gone out with the port's delivery delay and four characters of
// silence to spare), the only ones whose TIM-TP the timing can place.
std::vector<bool> quietStarts(const IntegrityRatePlan& plan, ConfigurationInterface interface,
                              uint32_t timePathBytes, int cycles) {
    const double line = plan.baud / 10.0;
    const double quiet = line * 0.020 + 4.0;
    std::vector<bool> starts;
    double backlog = 0.0;
    for (int c = 0; c < cycles; ++c) {
        starts.push_back(backlog == 0.0);
        double load = timePathBytes + kLightNmeaBytes;
        if (c % plan.cycles == 0) load += burstBytes(interface, c % (10 * plan.cycles) == 0);
        backlog = std::max(0.0, backlog + load - (line - quiet));
    }
    return starts;
}

struct PlanCase {
    const char* name;
    uint32_t baud;
    ConfigurationInterface interface;
    uint32_t timePathBytes;  // 0: the interface's own
    uint8_t cycles;
};

void PrintTo(const PlanCase& c, std::ostream* os) { *os << c.name; }

class IntegrityRatePlanTable : public ::testing::TestWithParam<PlanCase> {};

TEST_P(IntegrityRatePlanTable, TakesTheFewestCyclesThatLeaveTheTimingQuietMoments) {
    const PlanCase& c = GetParam();
    const uint32_t timePath = c.timePathBytes ? c.timePathBytes : timePathBytesPerSecond(c.interface);
    const IntegrityRatePlan plan = planIntegrityRates(c.baud, c.interface, timePath);
    EXPECT_EQ(int(plan.cycles), int(c.cycles));
    EXPECT_EQ(plan.baud, c.baud);
    if (c.baud == 0 || plan.cycles == kMostIntegrityCycles) return;
    // Past the first cycles: between two bursts at least two cycles that
    // start quiet, one where NAV-TIMELS is in the burst. At the usual rates
    // the cycles after a NAV-TIMELS one may start busy, half of every ten
    // at most.
    const size_t window = plan.cycles == 1 ? 10u : plan.cycles;
    const std::vector<bool> starts = quietStarts(plan, c.interface, timePath, 300 * int(plan.cycles));
    for (size_t from = 10u * plan.cycles; from + window <= starts.size(); from += window) {
        int quiet = 0;
        for (size_t k = from; k < from + window; ++k) quiet += starts[k] ? 1 : 0;
        const bool timels = from % (10u * plan.cycles) == 0;
        const int least = plan.cycles == 1 ? 5 : (timels ? 1 : 2);
        EXPECT_GE(quiet, least) << "cycles from " << from;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Speeds, IntegrityRatePlanTable,
    ::testing::Values(
        // No speed known: the usual rates.
        PlanCase{"UnknownSpeedLegacy", 0, kLegacy, 0, 1}, PlanCase{"UnknownSpeedKeyValue", 0, kKeyValue, 0, 1},
        // A u-blox 8 at 4800 baud: its burst of 92 bytes fits beside 224.
        PlanCase{"At4800Legacy", 4800, kLegacy, 0, 1},
        // Generation 9 and 10: 104 bytes do not fit beside 220; the burst
        // overruns into one cycle, two more start quiet.
        PlanCase{"At4800KeyValue", 4800, kKeyValue, 0, 4},
        // A receiver that still sends NAV-VELNED unasked (264 B/s).
        PlanCase{"At4800KeyValueWithVelned", 4800, kKeyValue, 264, 4},
        PlanCase{"At4800WithAHeavierTimePath", 4800, kKeyValue, 300, 8},
        PlanCase{"At9600Legacy", 9600, kLegacy, 0, 1}, PlanCase{"At9600KeyValue", 9600, kKeyValue, 0, 1},
        PlanCase{"At19200KeyValue", 19200, kKeyValue, 0, 1}, PlanCase{"At38400Legacy", 38400, kLegacy, 0, 1},
        PlanCase{"At38400KeyValue", 38400, kKeyValue, 0, 1}, PlanCase{"At115200KeyValue", 115200, kKeyValue, 0, 1},
        // The time path alone overloads these: the fewest messages asked.
        PlanCase{"At2400Legacy", 2400, kLegacy, 0, kMostIntegrityCycles},
        PlanCase{"At1200KeyValue", 1200, kKeyValue, 0, kMostIntegrityCycles}),
    [](const ::testing::TestParamInfo<PlanCase>& info) { return std::string(info.param.name); });

TEST(IntegrityRatePlan, TheUsualRatesAreKeptAtOneCycle) {
    const IntegrityRatePlan usual = planIntegrityRates(9600, kKeyValue, timePathBytesPerSecond(kKeyValue));
    EXPECT_FALSE(usual.lowered());
    EXPECT_EQ(usual.rateOf(1), 1);
    EXPECT_EQ(usual.rateOf(10), 10);
    const IntegrityRatePlan slow = planIntegrityRates(4800, kKeyValue, 300);
    EXPECT_TRUE(slow.lowered());
    EXPECT_EQ(slow.rateOf(1), 8);
    EXPECT_EQ(slow.rateOf(10), 80);
    EXPECT_EQ(planIntegrityRates(1200, kKeyValue, 220).rateOf(10), 100);  // CFG-MSG takes up to 255
}

TEST(IntegrityRatePlan, TheLineNamesTheSpeedAndEveryRate) {
    EXPECT_EQ(describeLoweredRates(planIntegrityRates(4800, kKeyValue, timePathBytesPerSecond(kKeyValue)), kKeyValue),
              "satclk: The GPS serial line at 4800 baud leaves little room: integrity messages every 4 s (NavStatus, "
              "SecSig, MonRf) and NavTimels every 40 s; 3 indications in a row now take 12 s");
    EXPECT_EQ(describeLoweredRates(planIntegrityRates(2400, kLegacy, timePathBytesPerSecond(kLegacy)), kLegacy),
              "satclk: The GPS serial line at 2400 baud leaves little room: integrity messages every 10 s (NavStatus, "
              "MonHw) and NavTimels every 100 s; 3 indications in a row now take 30 s");
    EXPECT_EQ(describeLoweredRates(planIntegrityRates(4800, kLegacy, timePathBytesPerSecond(kLegacy)), kLegacy), "");
}

}  // namespace
}  // namespace kb7731
