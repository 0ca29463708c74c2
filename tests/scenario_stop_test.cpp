// Stop and finalise at any moment of a run: the host thread is blocked only
// for a bounded time, and nothing of the run is left behind.

#include "scenario_rig.h"

namespace scenario {
namespace {

struct StopCase {
    const char* name;
    int delayMs;  // after start; -1: once in RUN
    bool finalize;
};

// The state the run was in when the stop was seen, from its state lines.
std::string stateBeforeStop() {
    std::string state = "none";
    for (const auto& text : testsupport::logTexts()) {
        if (text == "satclk: STOP") break;
        if (text == "satclk: CLEAN") state = "CLEAN";
        if (text == "satclk: TRANSITIONING TO INITIALIZE") state = "INITIALIZE";
        if (text == "satclk: START" || text == "satclk: TRANSITIONING TO WAIT") state = "WAIT";
        if (text == "satclk: TRANSITIONING TO RUN") state = "RUN";
    }
    return state;
}

class StopAnyTime : public ScenarioTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(StopAnyTime, BlocksBrieflyAndLeavesNoThread) {
    const StopCase& c = GetParam();
    ADD_INSTANCE(gps);
    ASSERT_TRUE(gps->initialize({}));
    const size_t threadsBefore = threadCount();
    const size_t fdsBefore = fdCount();
    gps->start();
    if (c.delayMs < 0) {
        ASSERT_TRUE(gps->waitForRun());
    } else {
        // Places the stop at a moment of the run; nothing is asserted on it.
        std::this_thread::sleep_for(std::chrono::milliseconds(c.delayMs));
    }
    const auto blocked = c.finalize ? gps->finalize() : gps->stop();
    const double blockedMs = double(blocked.count()) / 1000.0;
    const std::string state = stateBeforeStop();
    recordFigure(std::string(c.finalize ? "finalize_" : "stop_") + c.name + "_" + state, blockedMs, "ms");
    // One 10 ms tick, then the tasks' reaction: the correlation task's pause
    // (about 2 s) or a serial read (up to 5 s).
    EXPECT_LT(blocked, kSanitized ? 12s : 7s);
    EXPECT_EQ(logCount("satclk: STOP"), 1u);
    EXPECT_TRUE(threadCountSettlesAt(threadsBefore)) << threadCount() << " threads: one of the run outlived " << (c.finalize ? "finalize" : "stop");
    if (c.finalize) {
        EXPECT_EQ(*gps->slot(), nullptr);
        EXPECT_FALSE(gps->board().board().receiverEnabled()) << "finalise disables the receiver";
        EXPECT_EQ(fdCount(), fdsBefore - 3) << "board device, serial port and its stop signal closed";
    } else {
        EXPECT_FALSE(gps->running());
        EXPECT_EQ(fdCount(), fdsBefore);
        // The instance starts again after any stop.
        gps->start();
        ASSERT_TRUE(gps->waitForRun(c.delayMs < 0 ? 2 : 1));
        gps->stop();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Moments, StopAnyTime,
    ::testing::Values(StopCase{"At0ms", 0, false}, StopCase{"At5ms", 5, false}, StopCase{"At50ms", 50, false},
                      StopCase{"At300ms", 300, false}, StopCase{"At1500ms", 1500, false},
                      StopCase{"InRun", -1, false}, StopCase{"FinalizeAt50ms", 50, true},
                      StopCase{"FinalizeAt1500ms", 1500, true}, StopCase{"FinalizeInRun", -1, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace scenario
