// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
// Restarts that keep what the receiver knows: which reset each configuration
// of a row begins with, as the receiver received it.

#include <cstdint>
#include <vector>

#include "scenario_rig.h"

namespace scenario {
namespace {

// The navBbrMask of every CFG-RST the receiver received, in order.
std::vector<uint16_t> resetMasks(gpsboard::SimReceiver& receiver) {
    std::vector<uint16_t> masks;
    for (const auto& command : receiver.receivedCommands()) {
        if (command.cls != 0x06 || command.id != 0x04 || command.payload.size() != 4) continue;
        masks.push_back(uint16_t(command.payload[0] | (command.payload[1] << 8)));
    }
    return masks;
}

using Restarts = ScenarioTest;

// A configuration refused again and again: the start's configuration is the
// cold start, the first two restarts hot starts, the third cold again; a
// restart after RUN begins a new row with a hot start.
TEST_F(Restarts, HotStartForTheFirstTwoOfARowColdForTheFirstConfigurationAndFromTheThird) {
    ADD_INSTANCE(gps);
    ASSERT_TRUE(gps->initialize({}));
    gps->receiver().setNak(0x06, 0x16);  // CFG-SBAS refused
    gps->start();
    ASSERT_TRUE(waitForLog("satclk: Resetting GPS receiver.", 4, kRunTimeout));
    gps->receiver().clearNaks();
    ASSERT_TRUE(gps->waitForRun());
    EXPECT_EQ(resetMasks(gps->receiver()), (std::vector<uint16_t>{0xFFFF, 0x0000, 0x0000, 0xFFFF}));
    EXPECT_EQ(logCount("satclk: Hot start: the receiver keeps its battery-backed data (restart 1 in a row)."), 1u);
    EXPECT_EQ(logCount("satclk: Hot start: the receiver keeps its battery-backed data (restart 2 in a row)."), 1u);
    EXPECT_EQ(logCount("satclk: Hot start:"), 2u);

    // Once in RUN, the next fault's restart is the first of a new row.
    ASSERT_TRUE(gps->waitForPairs(1));
    const size_t resets = resetMasks(gps->receiver()).size();
    gps->board().setBoardRequestFails(gpsboard::BoardRequest::PpsTimestamp, true);
    ASSERT_TRUE(waitForLog("satclk: Retry 1 of 10", 2));
    gps->board().setBoardRequestFails(gpsboard::BoardRequest::PpsTimestamp, false);
    ASSERT_TRUE(gps->waitForRun(2));
    const std::vector<uint16_t> masks = resetMasks(gps->receiver());
    ASSERT_EQ(masks.size(), resets + 1);
    EXPECT_EQ(masks.back(), 0x0000);
    // A new start begins with the cold start again.
    gps->stop();
    gps->start();
    ASSERT_TRUE(gps->waitForRun(3));
    EXPECT_EQ(resetMasks(gps->receiver()).back(), 0xFFFF);
    gps->stop();
}

}  // namespace
}  // namespace scenario
