// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
// Every fault of the stand-in against a receiver as real as its datasheet
// (29 s to the first fix after a cold start, 1 s after a hot one, its
// factory line: 9600 baud on a u-blox 8, 38400 on generation 9 and 10, with
// the factory NMEA): how long from the end of the fault to
// the next exact pair, and how long the host was without time. The figures
// go to the operator guide; the checks are only that time comes back, exact,
// within generous bounds. Slow by nature: each case waits out the receiver.


#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <optional>
#include <thread>

#include "scenario_link_dir.h"
#include "scenario_rig.h"

namespace scenario {
namespace {

constexpr gpsboard::BoardRequest kAllRequests[] = {
    gpsboard::BoardRequest::EnableReceiver, gpsboard::BoardRequest::DisableReceiver,
    gpsboard::BoardRequest::PpsTimestamp, gpsboard::BoardRequest::AntennaStatus};

struct RealisticFault {
    const char* name;
    std::function<void(Instance&)> begin;
    std::function<void(Instance&)> end;  // may be empty: the fault ends by itself
    std::chrono::milliseconds lasting;   // 0: a fault of a moment
    bool behindLink = false;             // the serial port behind a link of its own
    bool utcBase = false;                // TIM-TP on the UTC time base
    // The receiver knew its satellites through the fault: the restart that
    // reaches it must be a hot start, however many reopens failed first.
    bool hotRestart = false;
};

// Bounds for correctness, not for speed: ten restarts in a row with their
// pauses and a cold start each fit, and on the UTC time base the UTC
// parameters, scaled to a tenth (75 s), too.
constexpr std::chrono::seconds kFirstPairBound{240};
constexpr std::chrono::seconds kRecoveryBound{300};
constexpr double kUtcParametersScale = 0.1;

gpsboard::SimulatedGpsBoardConfig realisticBoard(const RealisticFault& c) {
    gpsboard::SimulatedGpsBoardConfig config = defaultBoardConfig();
    config.receiver.rebootTime = gpsboard::ReceiverConfig{}.rebootTime;
    config.receiver.realisticLine().realisticReceiver();
    if (c.utcBase) {
        config.receiver.timTpUtc = true;
        config.receiver.fixTimes.utcParameters = std::chrono::milliseconds(
            std::llround(double(config.receiver.fixTimes.utcParameters.count()) * kUtcParametersScale));
    }
    return config;
}

class FaultCost : public ScenarioTest, public ::testing::WithParamInterface<RealisticFault> {};

TEST_P(FaultCost, TimeComesBackExactAfterTheFaultEnds) {
    const RealisticFault& c = GetParam();
    gpsboard::SimulatedGpsBoardConfig config = realisticBoard(c);
    const LinkDir links("satclk-realistic", c.behindLink);
    ASSERT_TRUE(!c.behindLink || !links.path().empty());
    config.receiver.linkDir = links.path();  // empty: the port itself
    ADD_INSTANCE(gps, config);
    ASSERT_TRUE(gps->initialize({}));
    const uint64_t startedAt = hostservices::hostTimeNs();
    gps->start();
    ASSERT_TRUE(gps->waitForPairs(3, kFirstPairBound)) << "no time after the first start";
    const std::string figure = std::string("realistic_") + c.name;
    recordFigure(figure + "_start_to_first_pair", double(gps->pairs().front().hostTaiNs - startedAt) / 1e6, "ms");
    testsupport::clearLogs();
    const size_t pairsBefore = gps->pairs().size();

    c.begin(*gps);
    // The fault's own length; what follows is waited for as events.
    if (c.lasting.count() > 0) std::this_thread::sleep_for(c.lasting);
    if (c.end) c.end(*gps);
    const uint64_t endedAt = hostservices::hostTimeNs();

    const auto firstAfterEnd = [&]() -> std::optional<hostservices::AdjustCall> {
        for (const auto& p : gps->pairs())
            if (p.hostTaiNs > endedAt) return p;
        return std::nullopt;
    };
    ASSERT_TRUE(testsupport::waitUntil([&] { return firstAfterEnd().has_value(); }, kRecoveryBound, 50ms))
        << "no pair within " << kRecoveryBound.count() << " s of the fault's end";
    const hostservices::AdjustCall next = *firstAfterEnd();
    recordFigure(figure + "_end_to_exact_pair", double(next.hostTaiNs - endedAt) / 1e6, "ms");
    recordFigure(figure + "_restarts", double(logCount("satclk: RESTART")), "restarts");
    std::printf("[note] %s: the receiver's last start was %s\n", figure.c_str(),
                gpsboard::startTypeName(gps->receiver().fixState().lastStart()).c_str());
    // The host's time without a pair: the longest gap between pairs from
    // the last one before the fault to the first one after its end.
    uint64_t longestGap = 0;
    const auto all = gps->pairs();
    for (size_t i = pairsBefore; i < all.size() && all[i - 1].hostTaiNs < next.hostTaiNs; ++i)
        longestGap = std::max(longestGap, all[i].hostTaiNs - all[i - 1].hostTaiNs);
    recordFigure(figure + "_without_time", double(longestGap) / 1e6, "ms");

    if (c.hotRestart) {
        EXPECT_EQ(gps->receiver().fixState().lastStart(), gpsboard::StartType::Hot)
            << "the receiver was reset " << gpsboard::startTypeName(gps->receiver().fixState().lastStart());
    }

    ASSERT_TRUE(gps->waitForPairs(gps->pairs().size() + 2, kRecoveryBound));
    EXPECT_TRUE(gps->pairsMatchTruth(gps->pairs()));
    EXPECT_EQ(logCount("satclk: Reached max retry attempts. Stopping protocol."), 0u);
    EXPECT_TRUE(gps->running());
}

// Faults of a moment, of a few seconds and of minutes, each as gpsboard-sim
// schedules it.
INSTANTIATE_TEST_SUITE_P(
    StandInFaults, FaultCost,
    ::testing::Values(
        RealisticFault{"antenna_off_10s", [](Instance& g) { g.receiver().unplugAntennaFor(10s); }, {}, 10s},
        RealisticFault{"silent_5s", [](Instance& g) { g.receiver().silenceFor(5s); }, {}, 5s},
        RealisticFault{"silent_5s_utc_base", [](Instance& g) { g.receiver().silenceFor(5s); }, {}, 5s, false, true},
        RealisticFault{"unplug_5s", [](Instance& g) { g.receiver().unplugPortFor(5s); }, {}, 5s, true, false,
                       true},
        RealisticFault{"unplug_70s", [](Instance& g) { g.receiver().unplugPortFor(70s); }, {}, 70s, true},
        RealisticFault{"hangup_reopen", [](Instance& g) { g.receiver().hangUp(true); }, {}, 0s, true},
        RealisticFault{"noise_5s", [](Instance& g) { g.receiver().sendNoiseFor(5s); }, {}, 5s},
        RealisticFault{"no_latch_5s", [](Instance& g) { g.board().setLatchingEnabled(false); },
                       [](Instance& g) { g.board().setLatchingEnabled(true); }, 5s},
        RealisticFault{"drop_edges_3", [](Instance& g) { g.board().dropPpsEdges(3); }, {}, 0s},
        RealisticFault{"eio_all_5s",
                       [](Instance& g) {
                           for (auto r : kAllRequests) g.board().setBoardRequestFails(r, true);
                       },
                       [](Instance& g) {
                           for (auto r : kAllRequests) g.board().setBoardRequestFails(r, false);
                       },
                       5s, false, false, true},
        RealisticFault{"detach_board", [](Instance& g) { g.board().board().detachOpenHandles(); }, {}, 0s},
        RealisticFault{"board_step_1ms", [](Instance& g) { g.board().timeline().stepBoardClock(1000000); }, {}, 0s},
        RealisticFault{"bad_checksum_5", [](Instance& g) { g.receiver().corruptNextChecksums(5); }, {}, 0s},
        RealisticFault{"huge_length", [](Instance& g) { g.receiver().sendHugeLengthFrame(); }, {}, 0s},
        RealisticFault{"bad_length", [](Instance& g) { g.receiver().corruptNextLength(); }, {}, 0s},
        RealisticFault{"garbage_16_5s", [](Instance& g) { g.receiver().setGarbageBetweenFrames(16); },
                       [](Instance& g) { g.receiver().setGarbageBetweenFrames(0); }, 5s},
        RealisticFault{"ignore_commands_5s", [](Instance& g) { g.receiver().setIgnoreCommands(true); },
                       [](Instance& g) { g.receiver().setIgnoreCommands(false); }, 5s},
        RealisticFault{"timtp_ahead_5s", [](Instance& g) { g.receiver().setTimTpAhead(1, 5s); }, {}, 5s},
        RealisticFault{"time_ahead_5s", [](Instance& g) { g.receiver().setTimeAhead(1, 5s); }, {}, 5s},
        RealisticFault{"timtp_repeat_5s", [](Instance& g) { g.receiver().repeatTimTp(30ms, 650ms, 5s); }, {}, 5s},
        RealisticFault{"timegps_late_5s", [](Instance& g) { g.receiver().delayNavTimeGps(1000ms, 1500ms, 5s); },
                       {}, 5s},
        RealisticFault{"leap_insert", [](Instance& g) { g.receiver().scheduleLeapSecond(true, 0ms); }, {}, 0s},
        RealisticFault{"self_reset_hot", [](Instance& g) { g.receiver().selfReset(); }, {}, 0s},
        RealisticFault{"self_reset_cold", [](Instance& g) { g.receiver().selfReset(gpsboard::StartType::Cold); }, {},
                       0s}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace scenario
