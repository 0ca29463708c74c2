// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
// Restarts that keep what the receiver knows: which reset each configuration
// of a row begins with, as the receiver received it.


#include <algorithm>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

#include "scenario_link_dir.h"
#include "scenario_refusals.h"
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
    refuseSbasOff(gps->receiver());
    gps->start();
    ASSERT_TRUE(waitForLog("satclk: Resetting GPS receiver.", 4, kRunTimeout));
    gps->receiver().clearNaks();
    ASSERT_TRUE(gps->waitForRun());
    // Each of the first three configurations ended at the refusal.
    EXPECT_GE(logCount(sbasRefusalLine(gps->receiver())), 3u);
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

// A receiver as its datasheet has it, with the hot start's 1 s to fix; the
// cold start (29 s) and the UTC parameters (12.5 min) shortened so that a
// test can wait for them, still far longer than a hot start.
gpsboard::SimulatedGpsBoardConfig realisticBoard(bool utcTimeBase) {
    gpsboard::SimulatedGpsBoardConfig config = defaultBoardConfig();
    config.receiver.fixTimes = gpsboard::FixTimes::datasheet();
    config.receiver.fixTimes.cold = 8s;
    config.receiver.fixTimes.warm = 8s;
    config.receiver.fixTimes.utcParameters = 20s;
    config.receiver.timTpUtc = utcTimeBase;
    return config;
}

// The longest time between two pulses paired one after the other, by the
// board's stamps of the pulses: how long the host was without time.
double longestGapSeconds(const std::vector<hostservices::AdjustCall>& pairs, size_t from) {
    double longest = 0;
    for (size_t i = std::max<size_t>(from, 1); i < pairs.size(); ++i) {
        const double gap = double(pairs[i].ppsTimestampTaiNs - pairs[i - 1].ppsTimestampTaiNs) / 1e9;
        longest = std::max(longest, gap);
    }
    return longest;
}

struct RealisticFault {
    const char* name;
    bool utcTimeBase;
    std::function<void(Instance&)> inject;
    const char* seen;  // the line that says the fault was seen
    // Where a key-value receiver says it otherwise.
    const char* seenKeyValue = nullptr;
};

class RealisticRecovery : public ScenarioTest, public ::testing::WithParamInterface<RealisticFault> {};

// The restart after each fault is a hot start, so the time is back within
// seconds and a UTC time pulse is paired at once: no wait for the UTC
// parameters. The time without time is recorded as a figure.
TEST_P(RealisticRecovery, TimeIsBackAfterAHotStart) {
    const RealisticFault& c = GetParam();
    ADD_INSTANCE(gps, realisticBoard(c.utcTimeBase));
    ASSERT_TRUE(gps->initialize({}));
    gps->start();
    // The cold start's fix, and for UTC its leap seconds, come first.
    ASSERT_TRUE(gps->waitForPairs(3, kRunTimeout));
    testsupport::clearLogs();
    const size_t before = gps->pairs().size();
    c.inject(*gps);
    const bool keyValue = scenarioReceiverIsKeyValue();
    ASSERT_TRUE(waitForLog(keyValue && c.seenKeyValue ? c.seenKeyValue : c.seen));
    ASSERT_TRUE(waitForLog("satclk: Retry 1 of 10"));
    ASSERT_TRUE(gps->waitForPairs(before + 3, kRunTimeout));
    const auto pairs = gps->pairs();
    recordFigure(std::string("without_time_") + c.name, longestGapSeconds(pairs, before), "s");
    EXPECT_EQ(resetMasks(gps->receiver()).back(), 0x0000) << "the restart was not a hot start";
    EXPECT_EQ(logCount("satclk: Retry 2 of 10"), 0u) << "one restart is enough";
    EXPECT_EQ(logCount("leap seconds are not known yet"), 0u);
    // The TIM-TP the configuration switched on is on again.
    EXPECT_EQ(gps->receiver().messageRate(0x0D, 0x01), 1);
    EXPECT_TRUE(gps->pairsMatchTruth(pairs));
    EXPECT_EQ(logCount("Fatal"), 0u);
    // Silence is no line load.
    EXPECT_EQ(logCount("no quiet moment"), 0u);
    gps->stop();
}

INSTANTIATE_TEST_SUITE_P(
    Faults, RealisticRecovery,
    ::testing::Values(
        // The receiver resets itself in RUN and comes back in its factory
        // state: a u-blox 8's frames go on, the TIM-TP does not; a
        // generation 9 or 10 receiver sends no UBX at all from the factory.
        RealisticFault{"SelfReset", false, [](Instance& g) { g.receiver().selfReset(gpsboard::StartType::Hot); },
                       "satclk: No TIM-TP from the GPS receiver for 3 s while it sends other messages",
                       "satclk: GPS serial port not ready to read data"},
        RealisticFault{"SelfResetUtc", true,
                       [](Instance& g) { g.receiver().selfReset(gpsboard::StartType::Hot); },
                       "satclk: No TIM-TP from the GPS receiver for 3 s while it sends other messages",
                       "satclk: GPS serial port not ready to read data"},
        // The port dead both ways for 5 s.
        RealisticFault{"PortSilent5s", false, [](Instance& g) { g.receiver().silenceFor(5s); },
                       "satclk: GPS serial port not ready to read data"},
        // A UTC time pulse: its leap seconds survive the hot start.
        RealisticFault{"PortSilent5sUtc", true, [](Instance& g) { g.receiver().silenceFor(5s); },
                       "satclk: GPS serial port not ready to read data"},
        // The board refuses its pulse stamps for a moment.
        RealisticFault{"BoardFaultUtc", true,
                       [](Instance& g) {
                           g.board().setBoardRequestFails(gpsboard::BoardRequest::PpsTimestamp, true);
                           std::this_thread::sleep_for(1s);  // the fault's own length
                           g.board().setBoardRequestFails(gpsboard::BoardRequest::PpsTimestamp, false);
                       },
                       "satclk: Error 5 while getting the ptp timestamp"}),
    [](const auto& info) { return std::string(info.param.name); });

// A receiver that comes back, or a board that answers again, while a
// restart waits for it ends the pause: the restart follows at once, not when
// the pause would have ended.
struct ReturnCase {
    const char* name;
    std::function<void(Instance&)> leave;
    std::function<void(Instance&)> comeBack;
    std::chrono::milliseconds away;  // within a long pause of the row
    bool behindLink;
    const char* backLine = "satclk: GPS receiver is back: restarting at once";
};

void failEveryBoardRequest(Instance& gps, bool fails) {
    for (auto r : {gpsboard::BoardRequest::EnableReceiver, gpsboard::BoardRequest::DisableReceiver,
                   gpsboard::BoardRequest::PpsTimestamp, gpsboard::BoardRequest::AntennaStatus})
        gps.board().setBoardRequestFails(r, fails);
}

class ReceiverReturn : public ScenarioTest, public ::testing::WithParamInterface<ReturnCase> {};

TEST_P(ReceiverReturn, EndsTheRestartPause) {
    const ReturnCase& c = GetParam();
    gpsboard::SimulatedGpsBoardConfig config = defaultBoardConfig();
    const LinkDir links("satclk-return", c.behindLink);
    ASSERT_TRUE(!c.behindLink || !links.path().empty());
    config.receiver.linkDir = links.path();  // empty: the port itself
    ADD_INSTANCE(gps, config);
    ASSERT_TRUE(gps->initialize({}));
    gps->start();
    ASSERT_TRUE(gps->waitForRun());
    ASSERT_TRUE(gps->waitForPairs(1));
    testsupport::clearLogs();
    c.leave(*gps);
    // The fault's own length; what follows is waited for as events.
    std::this_thread::sleep_for(c.away);
    c.comeBack(*gps);
    const auto back = std::chrono::steady_clock::now();
    const size_t pairsBefore = gps->pairs().size();
    ASSERT_TRUE(waitForLog(c.backLine));
    ASSERT_TRUE(gps->waitForPairs(pairsBefore + 1, kRunTimeout));
    recordFigure(std::string("first_pair_after_return_") + c.name,
                 double(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - back)
                            .count()),
                 "ms");
    // The pause that was cut short is the last one; the restart came next.
    const auto texts = testsupport::logTexts();
    size_t backAt = texts.size(), cleanAfter = texts.size(), pausesAfter = 0;
    for (size_t i = 0; i < texts.size(); ++i) {
        if (texts[i] == c.backLine) backAt = i;
        if (backAt < i && cleanAfter == texts.size() && texts[i] == "satclk: CLEAN") cleanAfter = i;
        if (backAt < i && texts[i].rfind("satclk: Restarting in ", 0) == 0) ++pausesAfter;
    }
    EXPECT_EQ(cleanAfter, backAt + 1);
    EXPECT_EQ(pausesAfter, 0u);
    EXPECT_EQ(logCount(c.backLine), 1u);
    EXPECT_EQ(logCount("Fatal"), 0u);
    EXPECT_TRUE(gps->pairsMatchTruth(gps->pairs()));
    gps->stop();
}

INSTANTIATE_TEST_SUITE_P(
    Faults, ReceiverReturn,
    ::testing::Values(
        // A USB receiver pulled out: every reopen fails at once, so the row
        // is in its 16 s pause (after 1, 2, 4 and 8 s) when it comes back.
        ReturnCase{"UsbReceiverPluggedBack", [](Instance& g) { g.receiver().hangUp(false); },
                   [](Instance& g) { g.receiver().hangUp(true); }, 20s, true},
        // A receiver silent for 45 s: each restart waits 5 s for it, so the
        // row is in its 16 s pause when it talks again.
        ReturnCase{"SilentReceiverTalksAgain", [](Instance& g) { g.receiver().silenceFor(45s); },
                   [](Instance&) {}, 45s, false},
        // Every board request failing for 20 s: each reopen of the device
        // fails, so the row is in its 16 s pause when the board answers.
        ReturnCase{"BoardAnswersAgain", [](Instance& g) { failEveryBoardRequest(g, true); },
                   [](Instance& g) { failEveryBoardRequest(g, false); }, 20s, false,
                   "satclk: GPS device answers again: restarting at once"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace scenario
