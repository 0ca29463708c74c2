// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
// Pairing on a real serial line: the receiver stand-in sends each byte when
// its last bit would arrive at the port's speed, with its factory NMEA output
// beside the UBX messages, a transmit queue that drops whole messages, and
// the faults of receivers, boards and hosts. Every pair is checked against
// the stand-in's ground truth of every edge; the figures of each case (wrong
// pairs, share paired, first pair, recovery) are recorded.

#include <termios.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "scenario_rig.h"

namespace scenario {
namespace {

constexpr int64_t kSecondNs = 1000000000;

int64_t secondOf(uint64_t taiNs) { return int64_t(taiNs / uint64_t(kSecondNs)); }

// What a case does to the run once the first pairs flowed (or before the
// start); returns the true TAI moment the disturbance ends (0: none).
using Disturbance = std::function<uint64_t(Instance&)>;

enum class Expect : uint8_t {
    Flows,     // pairs flow: share paired and first pair as required
    Withheld,  // the line cannot tell: nothing paired, and the plug-in says why
};

struct LineCase {
    const char* name;
    speed_t speed = B9600;
    bool nmea = true;
    uint8_t nmeaMask = 0x3F;
    std::chrono::milliseconds timTpOffset{300};
    std::chrono::milliseconds timTpJitter{0};
    int starts = 2;
    int secondsPerStart = 16;
    Expect expect = Expect::Flows;
    // Share of pulses paired from the first pair to the end of the start,
    // the disturbance left out.
    double leastPaired = 0.95;
    Disturbance beforeStart;   // scheduled before each start
    Disturbance afterPairing;  // once three pairs came
    // No pulse counted as missed after the start (a message sent again is
    // taken once, not a miss).
    bool noMissedPulses = false;
    // Lines the plug-in must have written at least once a start.
    std::vector<std::string> linesEachStart;
    // Pulses from the first tellable TIM-TP to the first pair: the offset
    // wants three told ones.
    int64_t firstPairWithin = 3;
    // The disturbance resets the receiver: a generation 9 or 10 one falls
    // silent (it sends no UBX from the factory) until the read gives up
    // after 5 s, so the host hears of the missing TIM-TPs first.
    bool resetsTheReceiver = false;
};

struct StartFigures {
    size_t pairs = 0;
    size_t wrong = 0;
    size_t pulses = 0;             // from the first pair to the end, disturbance left out
    size_t pairedOfPulses = 0;
    int64_t firstPairAfterTellable = -1;  // pulses; -1: no tellable TIM-TP or no pair
    int64_t recoverySeconds = -1;         // first exact pair after the disturbance ended
};

// The first TIM-TP queued after `fromNs` that the line carried before the
// pulse it announces, or within a few characters after it when it was
// queued just before that pulse (not held in a backed-up queue): the moment
// it was queued tells its pulse.
int64_t firstTellableSecond(const std::vector<gpsboard::TimTpSent>& sent, uint64_t fromNs) {
    for (const auto& t : sent) {
        if (t.repeat || t.queuedNs < fromNs || t.deliveredNs == 0) continue;
        if (t.announcedTaiSecond != t.sentForTaiSecond) continue;
        if (t.deliveredNs < uint64_t(t.announcedTaiSecond * kSecondNs) + 100000000u) return t.announcedTaiSecond;
    }
    return -1;
}

void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

class LinePairing : public ScenarioTest, public ::testing::WithParamInterface<LineCase> {
protected:
    void TearDown() override {
        hostservices::setAdjustTimeDelay(0ms);
        ScenarioTest::TearDown();
    }

    // Starts at a pseudo-random moment of the second, as a host does.
    static void startAtRandomPhase(Instance& gps, std::mt19937& rng) {
        const uint64_t now = gpsboard::nowTaiNs();
        const uint64_t phase = std::uniform_int_distribution<uint64_t>(0, uint64_t(kSecondNs) - 1)(rng);
        const uint64_t at = (now / uint64_t(kSecondNs) + 1) * uint64_t(kSecondNs) + phase;
        std::this_thread::sleep_for(std::chrono::nanoseconds(at - gpsboard::nowTaiNs()));
        gps.start();
    }

    static size_t runsSoFar(Instance& gps) {
        size_t runs = 0;
        for (const auto& r : gps.events().qualityReports()) runs += r.message == "Protocol started successfully";
        return runs;
    }

    StartFigures runOnce(Instance& gps, const LineCase& c, int start, std::mt19937& rng) {
        StartFigures f;
        const size_t pairsBefore = gps.pairs().size();
        uint64_t disturbanceEnd = 0;
        uint64_t disturbanceBegin = 0;
        if (c.beforeStart) {
            disturbanceBegin = gpsboard::nowTaiNs();
            disturbanceEnd = c.beforeStart(gps);
        }
        // Counted from this start on: a restart in the one before (a
        // receiver that reset itself) waits and runs again too.
        const size_t waitsBefore = logCount("satclk: TRANSITIONING TO WAIT");
        const size_t runsBefore = runsSoFar(gps);
        startAtRandomPhase(gps, rng);
        // The time path listens from the end of the configuration on. On
        // an overloaded line every answer waits behind the full transmit
        // queue: the configuration takes a minute or so there.
        const std::chrono::milliseconds configured = c.expect == Expect::Withheld ? 3 * kRunTimeout : kRunTimeout;
        EXPECT_TRUE(waitForLog("satclk: TRANSITIONING TO WAIT", waitsBefore + 1, configured));
        const uint64_t listening = gpsboard::nowTaiNs();
        const gpsboard::LineStats lineAtListening = gps.receiver().lineStats();
        if (c.expect == Expect::Withheld) {
            // No pair, so no RUN: what the plug-in says of the line instead.
            EXPECT_TRUE(waitForLog("satclk: The GPS serial line at ", size_t(start + 1), kRunTimeout));
        } else {
            EXPECT_TRUE(gps.waitForRun(runsBefore + 1));
        }
        const uint64_t runAt = gpsboard::nowTaiNs();
        if (c.afterPairing) {
            EXPECT_TRUE(gps.waitForPairs(pairsBefore + 3));
            disturbanceBegin = gpsboard::nowTaiNs();
            disturbanceEnd = c.afterPairing(gps);
        }
        const uint64_t endAt = std::max(runAt + uint64_t(c.secondsPerStart) * uint64_t(kSecondNs),
                                        disturbanceEnd + 8 * uint64_t(kSecondNs));
        EXPECT_TRUE(testsupport::waitUntil([&] { return gpsboard::nowTaiNs() >= endAt; }, kRunTimeout));
        const gpsboard::LineStats lineAtEnd = gps.receiver().lineStats();
        const uint64_t lineEnd = gpsboard::nowTaiNs();
        gps.stop();
        // What the line carried once configured, and what did not fit.
        recordFigure("line_bytes_per_second",
                     double(lineAtEnd.deliveredBytes - lineAtListening.deliveredBytes) * 1e9 /
                         double(lineEnd - listening),
                     "B/s");
        recordFigure("messages_dropped_configured",
                     double(lineAtEnd.droppedMessages - lineAtListening.droppedMessages), "messages");

        std::vector<hostservices::AdjustCall> pairs = gps.pairs();
        pairs.erase(pairs.begin(), pairs.begin() + std::ptrdiff_t(pairsBefore));
        f.pairs = pairs.size();
        std::vector<int64_t> exactSeconds;
        for (const auto& pair : pairs) {
            const auto truth = gps.board().truthForBoardTimestamp(pair.ppsTimestampTaiNs, pair.referenceTaiNs);
            const bool exact = truth && truth->latched &&
                               [&] {
                                   const gpsboard::TaiPs error =
                                       gpsboard::TaiPs(pair.referenceTaiNs) * 1000 - truth->trueEdgeTaiPs;
                                   return error <= 500 && error >= -500;
                               }();
            if (!exact) {
                ++f.wrong;
                ADD_FAILURE() << c.name << " start " << start + 1 << ": reference " << pair.referenceTaiNs
                              << " paired with board stamp " << pair.ppsTimestampTaiNs << ", true second "
                              << (truth ? truth->taiSecond : -1);
                continue;
            }
            exactSeconds.push_back(truth->taiSecond);
        }
        if (exactSeconds.empty()) return f;

        // The pulses after the first pair whose TIM-TP could be delivered
        // before the stop, the disturbance (and 5 s of recovery) left out.
        const int64_t first = exactSeconds.front();
        const int64_t last = secondOf(endAt) - 2;
        const int64_t quietFrom = disturbanceBegin ? secondOf(disturbanceBegin) : INT64_MAX;
        const int64_t quietTo = disturbanceEnd ? secondOf(disturbanceEnd) + 5 : INT64_MIN;
        const auto counted = [&](int64_t s) { return s >= first && s <= last && (s < quietFrom || s > quietTo); };
        for (int64_t s = first; s <= last; ++s) f.pulses += counted(s) ? 1 : 0;
        for (int64_t s : exactSeconds) f.pairedOfPulses += counted(s) ? 1 : 0;

        const int64_t tellable = firstTellableSecond(gps.receiver().timTpsSent(), listening);
        if (tellable >= 0) f.firstPairAfterTellable = first - tellable;
        if (disturbanceEnd != 0) {
            const int64_t ended = secondOf(disturbanceEnd) + 1;
            for (int64_t s : exactSeconds) {
                if (s >= ended) {
                    f.recoverySeconds = s - ended;
                    break;
                }
            }
        }
        return f;
    }
};

TEST_P(LinePairing, NoPairIsOffAndTimeFlowsWhereTheLineCarriesIt) {
    const LineCase& c = GetParam();
    auto config = defaultBoardConfig();
    config.receiver.realisticLine(c.speed);
    config.receiver.factoryNmea = c.nmea;
    config.receiver.factoryNmeaMask = c.nmeaMask;
    config.receiver.timTpOffset = c.timTpOffset;
    config.receiver.timTpJitter = c.timTpJitter;
    config.timeline.boardOffsetNs = 412000077;
    ADD_INSTANCE(gps, config);
    ASSERT_TRUE(gps->initialize({}));
    std::mt19937 rng(uint32_t(std::hash<std::string>{}(c.name)));

    StartFigures total;
    int64_t slowestFirstPair = -1;
    int64_t slowestRecovery = -1;
    for (int start = 0; start < c.starts; ++start) {
        SCOPED_TRACE(std::string(c.name) + " start " + std::to_string(start + 1));
        const StartFigures f = runOnce(*gps, c, start, rng);
        total.pairs += f.pairs;
        total.wrong += f.wrong;
        total.pulses += f.pulses;
        total.pairedOfPulses += f.pairedOfPulses;
        if (c.expect == Expect::Withheld) {
            EXPECT_EQ(f.pairs, 0u);
            continue;
        }
        ASSERT_GT(f.pairs, 0u) << "no pair in this start";
        if (!c.beforeStart) {
            EXPECT_GE(f.firstPairAfterTellable, 0) << "no TIM-TP arrived within its second";
            EXPECT_LE(f.firstPairAfterTellable, c.firstPairWithin)
                << "pulses from the first tellable TIM-TP to the first pair";
            slowestFirstPair = std::max(slowestFirstPair, f.firstPairAfterTellable);
        }
        if (c.afterPairing || c.beforeStart) {
            EXPECT_GE(f.recoverySeconds, 0) << "no pair after the disturbance ended";
            EXPECT_LE(f.recoverySeconds, 5) << "seconds from the end of the disturbance to an exact pair";
            slowestRecovery = std::max(slowestRecovery, f.recoverySeconds);
        }
    }
    recordFigure("wrong_pairs", double(total.wrong), "pairs");
    recordFigure("pairs", double(total.pairs), "pairs");
    recordFigure("starts", double(c.starts), "starts");
    recordFigure("pulses_counted", double(total.pulses), "pulses");
    EXPECT_EQ(total.wrong, 0u);
    // TIM-TPs kept coming: what stood in the way of time is never their
    // absence.
    if (!(c.resetsTheReceiver && scenarioReceiverIsKeyValue())) {
        EXPECT_EQ(logCount("No time pulse paired for 5 s: no TIM-TP message from the receiver"), 0u);
    }
    for (const std::string& line : c.linesEachStart) {
        EXPECT_GE(logCount(line), size_t(c.starts)) << line;
    }
    if (c.noMissedPulses) {
        EXPECT_EQ(logCount("Received GPS TIM-TP packet without PPS timestamp"), 0u);
    }
    if (c.expect == Expect::Withheld) {
        EXPECT_EQ(logCount("satclk: The GPS serial line at " + std::to_string(gps->receiver().lineStats().baud) +
                           " baud carried "),
                  size_t(c.starts))
            << "once per run";
        EXPECT_EQ(logCount("No time pulse paired for 5 s: the serial line has no quiet moment"), size_t(c.starts));
        return;
    }
    const double paired = total.pulses ? double(total.pairedOfPulses) / double(total.pulses) : 0.0;
    recordFigure("paired_share", paired * 100.0, "%");
    recordFigure("slowest_first_pair", double(slowestFirstPair), "pulses after the first tellable TIM-TP");
    if (slowestRecovery >= 0) recordFigure("slowest_recovery", double(slowestRecovery), "s");
    EXPECT_GE(paired, c.leastPaired) << total.pairedOfPulses << " of " << total.pulses << " pulses paired";
}

uint64_t nowPlus(std::chrono::milliseconds d) {
    return gpsboard::nowTaiNs() + uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count());
}

// The board clock steps by a whole second and the first pickup after it is
// late (the host's adjust call takes 0.6 s).
uint64_t stepWithLatePickup(Instance& gps) {
    const size_t pairs = gps.pairs().size();
    EXPECT_TRUE(gps.waitForPairs(pairs + 1));
    hostservices::setAdjustTimeDelay(600ms);
    gps.board().timeline().stepBoardClock(kSecondNs);
    EXPECT_TRUE(gps.waitForPairs(pairs + 2, kEventTimeout));
    hostservices::setAdjustTimeDelay(0ms);
    return gpsboard::nowTaiNs();
}

// Board clock steps of a few seconds and fractions while the host stalls
// for 0.2-1.5 s at every pair.
uint64_t stepsDuringStalls(Instance& gps) {
    const int64_t steps[] = {kSecondNs, -2 * kSecondNs + 250000000, 3 * kSecondNs + 12345, -kSecondNs};
    const std::chrono::milliseconds stalls[] = {200ms, 1500ms, 700ms, 950ms};
    for (size_t i = 0; i < 4; ++i) {
        hostservices::setAdjustTimeDelay(stalls[i]);
        const size_t pairs = gps.pairs().size();
        gps.board().timeline().stepBoardClock(steps[i]);
        // The next pair, or none for a while when the step is refused
        // (nothing wrong is handed over either way; the analysis checks).
        testsupport::waitUntil([&] { return gps.pairs().size() > pairs; }, 4s);
    }
    hostservices::setAdjustTimeDelay(0ms);
    return gpsboard::nowTaiNs();
}

// The host's adjust call stalls 2.1 s, so that the latch is read again only
// after two pulses have passed, and the board clock steps back a second just
// as one of those stalls begins. The latch then shows, for the second pulse,
// the stamp the old clock would have given the first: only the pulses
// counted across the stall tell the step from none.
uint64_t backStepWhileTheHostStallsAcrossTwoPulses(Instance& gps) {
    hostservices::setAdjustTimeDelay(2100ms);
    const size_t pairs = gps.pairs().size();
    // A pair is recorded as its call begins: the stall has just begun.
    testsupport::waitUntil([&] { return gps.pairs().size() > pairs; }, 4s);
    gps.board().timeline().stepBoardClock(-kSecondNs);
    const size_t stepped = gps.pairs().size();
    testsupport::waitUntil([&] { return gps.pairs().size() >= stepped + 2; }, 10s);
    hostservices::setAdjustTimeDelay(0ms);
    return gpsboard::nowTaiNs();
}

// The board clock steps back a second just after a pulse, three times, on
// a line where the TIM-TPs wait behind the NMEA: the pulse before the step
// then carries the stamp the pulse after it has by the moved offset.
uint64_t backStepsJustAfterAPulse(Instance& gps) {
    for (int i = 0; i < 3; ++i) {
        const size_t pairs = gps.pairs().size();
        testsupport::waitUntil([&] { return gps.pairs().size() > pairs; }, 4s);
        // Pairs come just after their pulse is latched.
        gps.board().timeline().stepBoardClock(-kSecondNs);
        testsupport::waitUntil([&, now = gps.pairs().size()] { return gps.pairs().size() >= now + 2; }, 8s);
    }
    return gpsboard::nowTaiNs();
}

// The receiver resets itself; the restart that follows keeps the board
// open, and while nobody watches its latch the board clock steps by
// `stepNs`. The host's adjust call stalls for `stall` from before the reset
// to the third pair after it, so that the edges around the gap are read
// late.
uint64_t selfResetWithStepInTheGap(Instance& gps, int64_t stepNs, std::chrono::milliseconds stall) {
    const size_t restarts = logCount("satclk: RESTART");
    hostservices::setAdjustTimeDelay(stall);
    if (stall > 0ms) testsupport::waitUntil([&, pairs = gps.pairs().size()] { return gps.pairs().size() > pairs; }, 4s);
    gps.receiver().selfReset();
    EXPECT_TRUE(waitForLog("satclk: RESTART", restarts + 1, kEventTimeout));
    if (stepNs != 0) gps.board().timeline().stepBoardClock(stepNs);
    const size_t pairs = gps.pairs().size();
    testsupport::waitUntil([&] { return gps.pairs().size() >= pairs + 3; }, kEventTimeout);
    hostservices::setAdjustTimeDelay(0ms);
    return gpsboard::nowTaiNs();
}

uint64_t timTpForThePulseAfterNext(Instance& gps) {
    gps.receiver().setTimTpAhead(1, 8s);
    return nowPlus(8s);
}

uint64_t receiverTimeAheadFor5s(Instance& gps) {
    gps.receiver().setTimeAhead(1, 5s);
    return nowPlus(5s);
}

uint64_t timTpRepeatedSoon(Instance& gps) {
    gps.receiver().repeatTimTp(30ms, 650ms, 10s);
    return nowPlus(10s);
}

uint64_t timTpRepeatedAfterASecond(Instance& gps) {
    gps.receiver().repeatTimTp(1100ms, 1100ms, 10s);
    return nowPlus(10s);
}

uint64_t navTimegpsLateAtStartUp(Instance& gps) {
    // Over the configuration (about 2 s) and the first pulses of the run.
    gps.receiver().delayNavTimeGps(1000ms, 1500ms, 9s);
    return nowPlus(9s);
}

// Stalls of the host's adjust call, 20 ms to 1.5 s, for ten pairs.
uint64_t hostStalls(Instance& gps) {
    std::mt19937 rng(99);
    for (int i = 0; i < 10; ++i) {
        hostservices::setAdjustTimeDelay(std::chrono::milliseconds(std::uniform_int_distribution<int>(20, 1500)(rng)));
        const size_t pairs = gps.pairs().size();
        testsupport::waitUntil([&] { return gps.pairs().size() > pairs; }, 4s);
    }
    hostservices::setAdjustTimeDelay(0ms);
    return gpsboard::nowTaiNs();
}

LineCase speedCase(const char* name, speed_t speed, bool nmea) {
    LineCase c;
    c.name = name;
    c.speed = speed;
    c.nmea = nmea;
    return c;
}

LineCase phaseCase(const char* name, int offsetMs, int jitterMs) {
    LineCase c;
    c.name = name;
    c.timTpOffset = std::chrono::milliseconds(offsetMs);
    c.timTpJitter = std::chrono::milliseconds(jitterMs);
    return c;
}

LineCase faultCase(const char* name, Disturbance after, Disturbance before = {}) {
    LineCase c;
    c.name = name;
    c.afterPairing = std::move(after);
    c.beforeStart = std::move(before);
    return c;
}

std::vector<LineCase> lineCases() {
    std::vector<LineCase> cases = {
        speedCase("At9600WithNmea", B9600, true),
        speedCase("At9600WithoutNmea", B9600, false),
        speedCase("At38400WithNmea", B38400, true),
        speedCase("At38400WithoutNmea", B38400, false),
        speedCase("At115200WithNmea", B115200, true),
        speedCase("At115200WithoutNmea", B115200, false),
        speedCase("At4800WithoutNmea", B4800, false),
    };
    // More than the line carries: the receiver's queue stays full and drops
    // whole messages.
    LineCase overloaded = speedCase("At4800WithAllNmeaOverloaded", B4800, true);
    overloaded.expect = Expect::Withheld;
    overloaded.secondsPerStart = 12;
    // Its configuration takes a minute: every answer waits behind the full
    // queue.
    overloaded.starts = 1;
    cases.push_back(overloaded);
    // Less NMEA (RMC and GGA), and the TIM-TP late in the second.
    LineCase light = speedCase("At4800WithLightNmeaTimTpLate", B4800, true);
    light.nmeaMask = 0x11;
    light.timTpOffset = 700ms;
    // A generation 9 or 10 receiver gets its integrity messages every 4th
    // cycle here; the cycle with them and the next cannot be told. A first
    // tellable TIM-TP just before such a burst has its third told one four
    // pulses on (told, burst, spoilt, told, told).
    if (scenarioReceiverIsKeyValue()) light.firstPairWithin = 4;
    cases.push_back(light);
    LineCase manyStarts = speedCase("At9600WithNmeaManyStarts", B9600, true);
    manyStarts.starts = 6;
    manyStarts.secondsPerStart = 8;
    cases.push_back(manyStarts);

    cases.push_back(phaseCase("TimTpAt20ms", 20, 0));
    cases.push_back(phaseCase("TimTpAt600ms", 600, 0));
    cases.push_back(phaseCase("TimTpAt990ms", 990, 0));
    cases.push_back(phaseCase("TimTpAtThePulse", 1000, 0));
    cases.push_back(phaseCase("TimTpAnywhereIn60To990ms", 60, 930));

    cases.push_back(faultCase("BoardStepsASecondWithOneLatePickup", stepWithLatePickup));
    cases.push_back(faultCase("BoardStepsDuringHostStalls", stepsDuringStalls));
    cases.push_back(faultCase("BackwardStepWhileTheHostStallsAcrossTwoPulses", backStepWhileTheHostStallsAcrossTwoPulses));
    cases.push_back(faultCase("HostStalls", hostStalls));
    for (const auto& [name, nmea] : {std::pair{"BackStepsJustAfterAPulseWithNmea", true},
                                     std::pair{"BackStepsJustAfterAPulse", false}}) {
        LineCase c = faultCase(name, backStepsJustAfterAPulse);
        c.nmea = nmea;
        cases.push_back(c);
    }
    cases.push_back(faultCase("TimTpForThePulseAfterNext", timTpForThePulseAfterNext));
    cases.push_back(faultCase("ReceiverTimeOneSecondAheadFor5s", receiverTimeAheadFor5s));
    for (LineCase repeated : {faultCase("TimTpRepeated30To650msLater", timTpRepeatedSoon),
                              faultCase("TimTpRepeated1100msLater", timTpRepeatedAfterASecond)}) {
        repeated.noMissedPulses = true;
        cases.push_back(repeated);
    }
    cases.push_back(faultCase("NavTimegpsLateAtStartUp", {}, navTimegpsLateAtStartUp));

    // A restart that kept the board open keeps its offset, once the latch
    // has counted the pulses across the gap and taken on any step in it.
    const std::string kept = "satclk: Board clock offset to the GPS time kept over the restart: ";
    const struct {
        const char* name;
        int64_t stepNs;
        std::chrono::milliseconds stall;
    } resets[] = {
        {"SelfResetKeepsTheOffset", 0, 0ms},
        {"SelfResetWithABoardStepInTheGap", kSecondNs, 0ms},
        {"SelfResetWithABoardStepInTheGapAndHostStalls", kSecondNs, 1500ms},
        {"SelfResetWithABackwardStepInTheGapAndHostStalls", -2 * kSecondNs + 250000000, 700ms},
    };
    for (const auto& r : resets) {
        const int64_t stepNs = r.stepNs;
        const std::chrono::milliseconds stall = r.stall;
        LineCase c = faultCase(r.name, [stepNs, stall](Instance& g) { return selfResetWithStepInTheGap(g, stepNs, stall); });
        c.linesEachStart.push_back(kept);
        c.resetsTheReceiver = true;
        if (stepNs != 0) {
            // Its amount is the step's, give or take the drift and the reads.
            c.linesEachStart.push_back(std::string("satclk: Board clock stepped by ") + (stepNs < 0 ? "-" : ""));
        }
        cases.push_back(c);
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Line, LinePairing, ::testing::ValuesIn(lineCases()),
                         [](const ::testing::TestParamInfo<LineCase>& info) { return std::string(info.param.name); });

// The one case timing cannot tell: a constant delay on the way (a relay, a
// terminal server, a buffering adapter) that keeps the quiet gaps shifts
// every message and every quiet moment alike. The operator guide promises
// what shows it: the published delivery delay, which moves by the delay
// (less the whole second the pairs are then off) against a direct line.
struct TransportDelay {
    const char* name;
    std::chrono::milliseconds delay;
};

class ConstantTransportDelay : public ScenarioTest, public ::testing::WithParamInterface<TransportDelay> {};

double deliveryDelayMs(Instance& gps) {
    Json metadata(gps.events().latestMetadata());
    return metadata.valid() ? metadata.number("tim-tp delivery delay") : -1.0;
}

TEST_P(ConstantTransportDelay, ShowsInTheDeliveryDelayAsTheOperatorGuideSays) {
    const std::chrono::milliseconds delay = GetParam().delay;
    auto direct = defaultBoardConfig();
    direct.receiver.realisticLine();
    auto delayed = direct;
    delayed.receiver.lineDelay = delay;
    ADD_INSTANCE(a, direct);
    ADD_INSTANCE(b, delayed);
    ASSERT_TRUE(a->initialize({}));
    ASSERT_TRUE(b->initialize({}));
    a->start();
    b->start();
    ASSERT_TRUE(a->waitForRun());
    ASSERT_TRUE(b->waitForRun());
    // The figure is taken when the message is read, so a busy host only
    // ever adds to it: the least of a few pulses' figures is the line's.
    double directMs = 1e9, delayedMs = 1e9;
    for (size_t pairs = 8; pairs <= 12; ++pairs) {
        ASSERT_TRUE(a->waitForPairs(pairs));
        ASSERT_TRUE(b->waitForPairs(pairs));
        directMs = std::min(directMs, deliveryDelayMs(*a));
        delayedMs = std::min(delayedMs, deliveryDelayMs(*b));
    }
    a->stop();
    b->stop();
    recordFigure("delivery_delay_direct", directMs, "ms");
    recordFigure("delivery_delay_delayed", delayedMs, "ms");
    EXPECT_TRUE(a->pairsMatchTruth(a->pairs()));
    // Every pair of the delayed line is a whole second off, as documented:
    // nothing in the timing shows it.
    size_t secondOff = 0;
    for (const auto& pair : b->pairs()) {
        const auto truth = b->board().truthForBoardTimestamp(pair.ppsTimestampTaiNs, pair.referenceTaiNs);
        ASSERT_TRUE(truth.has_value());
        const gpsboard::TaiPs error = gpsboard::TaiPs(pair.referenceTaiNs) * 1000 - truth->trueEdgeTaiPs;
        secondOff += (error > gpsboard::TaiPs(999) * 1000000000 || error < -gpsboard::TaiPs(999) * 1000000000) ? 1 : 0;
    }
    recordFigure("pairs_a_second_off_behind_the_delay", double(secondOff), "pairs");
    EXPECT_EQ(secondOff, b->pairs().size());
    // What the guide tells the operator to look at moves with the path.
    const double expectedShiftMs = double(delay.count()) - 1000.0;
    EXPECT_NEAR(delayedMs - directMs, expectedShiftMs, 30.0)
        << "direct " << directMs << " ms, behind the delay " << delayedMs << " ms";
}

INSTANTIATE_TEST_SUITE_P(Delays, ConstantTransportDelay,
                         ::testing::Values(TransportDelay{"Of950ms", 950ms}, TransportDelay{"Of1250ms", 1250ms}),
                         [](const ::testing::TestParamInfo<TransportDelay>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace scenario
