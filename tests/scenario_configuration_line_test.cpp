// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
// The configuration on a receiver's factory line (9600 baud on a u-blox 8,
// 38400 on generation 9 and 10) with its NMEA output on: each command reaches the receiver a few times at most, in the
// order of the sequence, and the line carries no backlog of answers into
// the run.

#include <algorithm>
#include <map>

#include "scenario_rig.h"

namespace scenario {
namespace {

constexpr uint8_t kCfg = 0x06;
// The sequence with mobileMode set: reset, rate, four message rates, SBAS,
// masks, dynamic model, time mode off; then the three integrity messages
// a u-blox 8 is asked for.
const std::vector<uint8_t> kMobileSequence = {0x04, 0x08, 0x01, 0x01, 0x01, 0x01, 0x16,
                                              0x24, 0x24, 0x3D, 0x01, 0x01, 0x01};
// The same steps on a generation 9 or 10 receiver: the reset, then one
// CFG-VALSET a step, with one more for NAV-PVT, which stands for the
// NAV-SOL they do not have; then one for each of the four integrity
// messages they are asked for.
const std::vector<uint8_t> kMobileKeyValueSequence = {0x04, 0x8A, 0x8A, 0x8A, 0x8A, 0x8A, 0x8A, 0x8A,
                                                      0x8A, 0x8A, 0x8A, 0x8A, 0x8A, 0x8A, 0x8A};

const std::vector<uint8_t>& mobileSequence() {
    return scenarioReceiver() == gpsboard::ReceiverModel::M8T ? kMobileSequence : kMobileKeyValueSequence;
}

struct StartFigures {
    size_t commands = 0;       // as the receiver decoded them
    size_t mostCopies = 0;     // of one command
    uint8_t mostCopiedId = 0;
    size_t queuedAtRun = 0;    // bytes in the receiver's transmit queue when RUN began
    uint64_t droppedMessages = 0;
    std::vector<gpsboard::ReceivedCommand> distinct;  // consecutive copies folded
};

StartFigures figuresOf(const std::vector<gpsboard::ReceivedCommand>& received) {
    StartFigures f;
    size_t copies = 0;
    for (const auto& c : received) {
        if (c.cls != kCfg) continue;
        ++f.commands;
        const bool again = !f.distinct.empty() && f.distinct.back().id == c.id && f.distinct.back().payload == c.payload;
        copies = again ? copies + 1 : 1;
        if (copies > f.mostCopies) f.mostCopiedId = c.id;
        f.mostCopies = std::max(f.mostCopies, copies);
        if (!again) f.distinct.push_back(c);
    }
    return f;
}

TEST_F(ScenarioTest, ConfigurationOnAFactoryLineSendsEachCommandAFewTimesAndLeavesNoBacklog) {
    auto config = defaultBoardConfig();
    config.receiver.realisticLine();
    ADD_INSTANCE(gps, config);
    ASSERT_TRUE(gps->initialize({}));
    constexpr int kStarts = 3;
    std::vector<StartFigures> starts;
    for (int start = 0; start < kStarts; ++start) {
        gps->receiver().clearReceivedCommands();
        const uint64_t droppedBefore = gps->receiver().lineStats().droppedMessages;
        gps->start();
        ASSERT_TRUE(gps->waitForRun(size_t(start + 1)));
        StartFigures f = figuresOf(gps->receiver().receivedCommands());
        const gpsboard::LineStats line = gps->receiver().lineStats();
        f.queuedAtRun = line.queuedBytes;
        f.droppedMessages = line.droppedMessages - droppedBefore;
        gps->stop();
        recordFigure("commands_per_start", double(f.commands), "commands");
        recordFigure("most_copies_of_one_command", double(f.mostCopies), "copies");
        recordFigure("transmit_queue_at_run", double(f.queuedAtRun), "bytes");
        recordFigure("messages_dropped_while_configuring", double(f.droppedMessages), "messages");
        starts.push_back(std::move(f));
    }
    for (int start = 0; start < kStarts; ++start) {
        const StartFigures& f = starts[size_t(start)];
        SCOPED_TRACE("start " + std::to_string(start + 1));
        // Byte for byte the sequence of before; only the copies differ.
        std::vector<uint8_t> ids;
        for (const auto& c : f.distinct) ids.push_back(c.id);
        EXPECT_EQ(ids, mobileSequence());
        // A command goes again only when its answer could have come and did
        // not: after the reset, while the receiver restarts.
        EXPECT_LE(f.commands, 2 * mobileSequence().size()) << "commands the receiver got in this start";
        EXPECT_LE(f.mostCopies, 4u) << "copies of command 0x" << std::hex << int(f.mostCopiedId);
        // The answers are not piled up in the receiver: its queue holds at
        // most the output of the second (9600 baud carry 960 bytes a second).
        EXPECT_LT(f.queuedAtRun, 960u);
        EXPECT_EQ(f.droppedMessages, 0u) << "the receiver's queue overflowed while it was configured";
    }
}

}  // namespace
}  // namespace scenario
