// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
// Faults that last seconds, not a blink: the restarts after a communication
// fault are spread out, so the run outlives a board or a receiver that is
// away for a while and carries on without the host's help. Slow by nature:
// each case waits out its fault in real time, against a receiver with its
// datasheet's times to fix (a cold start about 29 s without time).

#include <functional>
#include <thread>

#include "scenario_link_dir.h"
#include "scenario_rig.h"

namespace scenario {
namespace {

struct OutageCase {
    const char* name;
    std::function<void(Instance&)> begin;
    std::function<void(Instance&)> end;
    std::chrono::milliseconds lasting;
    bool behindLink = false;  // the serial port behind a link of its own
};

constexpr gpsboard::BoardRequest kAllRequests[] = {
    gpsboard::BoardRequest::EnableReceiver, gpsboard::BoardRequest::DisableReceiver,
    gpsboard::BoardRequest::PpsTimestamp, gpsboard::BoardRequest::AntennaStatus};

class Outage : public ScenarioTest, public ::testing::WithParamInterface<OutageCase> {};

TEST_P(Outage, IsRecoveredFromWithinTheRestarts) {
    const OutageCase& c = GetParam();
    gpsboard::SimulatedGpsBoardConfig config = defaultBoardConfig();
    config.receiver.realisticReceiver();
    const LinkDir links("satclk-outage", c.behindLink);
    ASSERT_TRUE(!c.behindLink || !links.path().empty());
    config.receiver.linkDir = links.path();  // empty: the port itself
    ADD_INSTANCE(gps, config);
    ASSERT_TRUE(gps->initialize({}));
    gps->start();
    ASSERT_TRUE(gps->waitForRun(1, kRunTimeout + 30s));
    ASSERT_TRUE(gps->waitForPairs(1));
    testsupport::clearLogs();
    const auto began = std::chrono::steady_clock::now();
    c.begin(*gps);
    // The fault's own length; what follows is waited for as events.
    std::this_thread::sleep_for(c.lasting);
    c.end(*gps);
    const size_t restarts = logCount("satclk: RESTART");
    EXPECT_GE(restarts, 1u) << "the fault was not seen";
    // After the fault: a pause of up to 30 s, then a start of up to a cold
    // start's time to fix.
    ASSERT_TRUE(gps->waitForRun(2, kRunTimeout + 60s)) << logCount("satclk: RESTART") << " restarts";
    recordFigure(std::string("recovered_after_") + c.name, double(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                                std::chrono::steady_clock::now() - began)
                                                                .count()),
                 "ms");
    EXPECT_EQ(logCount("satclk: Reached max retry attempts. Stopping protocol."), 0u);
    EXPECT_EQ(logCount("Fatal"), 0u);
    // Each restart of the row waited longer than the one before it.
    EXPECT_EQ(logCount("satclk: Restarting in 1.0 s"), 1u);
    if (logCount("satclk: RESTART") >= 2) {
        EXPECT_EQ(logCount("satclk: Restarting in 2.0 s"), 1u);
    }
    const size_t pairsNow = gps->pairs().size();
    ASSERT_TRUE(gps->waitForPairs(pairsNow + 2, kEventTimeout + 30s));
    EXPECT_TRUE(gps->pairsMatchTruth(gps->pairs()));
    EXPECT_TRUE(gps->running());
}

INSTANTIATE_TEST_SUITE_P(
    Faults, Outage,
    ::testing::Values(
        // Every board request fails with EIO for 5 s: the running tasks and
        // the restarts meet it at once.
        OutageCase{"BoardFault5s",
                   [](Instance& g) {
                       for (auto r : kAllRequests) g.board().setBoardRequestFails(r, true);
                   },
                   [](Instance& g) {
                       for (auto r : kAllRequests) g.board().setBoardRequestFails(r, false);
                   },
                   5s},
        // The receiver is unplugged for 20 s: nothing comes and nothing is
        // answered, then it is back in its factory state.
        OutageCase{"ReceiverUnplugged20s", [](Instance& g) { g.receiver().silenceFor(20s); }, [](Instance&) {},
                   20s},
        // A USB receiver pulled out for 20 s: its port vanishes (the line
        // hangs up, the path is gone, each reopen fails at once), then it
        // comes back as a new device behind the same link.
        OutageCase{"UsbReceiverUnplugged20s", [](Instance& g) { g.receiver().hangUp(false); },
                   [](Instance& g) { g.receiver().hangUp(true); }, 20s, true},
        // A minute without the receiver: each restart meets a 5 s read
        // without an answer, so ten restarts in a row would be used up
        // within 50 s; the pauses carry the run past the minute.
        OutageCase{"ReceiverUnplugged60s", [](Instance& g) { g.receiver().silenceFor(60s); }, [](Instance&) {},
                   60s}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace scenario
