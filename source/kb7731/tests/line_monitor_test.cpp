// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
// What the line says, checked against what really happened: a receiver's
// transmit queue and UART modelled byte by byte (queue moments, the wire at
// the port's speed, the port's delivery), read the way the reception task
// reads it, and every frame's bounds compared with the moment it was queued.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <random>
#include <string>
#include <vector>

#include "line_model.h"
#include "line_monitor.h"

namespace {

using kb7731::FrameTiming;
using kb7731::LineMonitor;
using Clock = LineMonitor::Clock;
using namespace std::chrono_literals;

using namespace kb7731::linemodel;

struct Checked {
    size_t frames = 0;
    size_t bounded = 0;    // with a queuedAfter
    size_t violations = 0;
    size_t placeable = 0;  // queuedAfter later than the pulse before it was queued
    std::string firstViolation;
};

// Every frame's bounds checked against the moment it was queued.
Checked readAndCheck(uint32_t baud, const std::vector<Delivery>& deliveries, const std::deque<Frame>& frames,
                     int64_t untilUs) {
    LineMonitor monitor(baud);
    Checked out;
    readLine(monitor, deliveries, frames, untilUs, [&](const Frame& f, const FrameTiming& t, int64_t) {
        ++out.frames;
        const int64_t by = usOf(t.queuedBy);
        bool bad = by < f.queuedUs;
        if (t.queuedAfter) {
            ++out.bounded;
            const int64_t after = usOf(*t.queuedAfter);
            bad = bad || after > f.queuedUs;
            if (after >= f.queuedUs / 1000000 * 1000000 + 10000) ++out.placeable;
        }
        if (bad && out.violations++ == 0) {
            out.firstViolation = "frame queued at " + std::to_string(f.queuedUs) + " us: after " +
                                 (t.queuedAfter ? std::to_string(usOf(*t.queuedAfter)) : "-") + ", by " +
                                 std::to_string(by);
        }
    });
    return out;
}

struct LineCase {
    const char* name;
    uint32_t baud;
    Port port;
    bool nmea;
};

class LineTruth : public ::testing::TestWithParam<LineCase> {};

// Over a minute of output with the TIM-TP anywhere in the second, no frame's
// bounds exclude the moment it was queued, and on a line that is not
// saturated most frames get a lower bound close to it.
TEST_P(LineTruth, BoundsHoldTheMomentEachFrameWasQueued) {
    const LineCase& lc = GetParam();
    std::mt19937 random(17);
    Receiver receiver(lc.baud, lc.port, 5);
    std::uniform_int_distribution<int> moment(1000, 999000);
    for (int s = 0; s < 60; ++s) queueSecond(receiver, int64_t(s) * 1000000, moment(random), lc.nmea, random);
    const Checked c = readAndCheck(lc.baud, receiver.deliveries(), receiver.frames(), 61000000);
    ASSERT_GT(c.frames, 300u);
    EXPECT_EQ(c.violations, 0u) << c.firstViolation;
    // What the bounds are good for: a lower bound after the pulse before it
    // for a good part of the frames (the saturated line aside, where
    // nothing is quiet).
    const double bytesPerSecond = lc.nmea ? 760.0 : 224.0;
    // A port that hands over whole messages at once gives less: its bursts
    // look like bytes held back for their time on the wire.
    if (bytesPerSecond < lc.baud / 10.0 * 0.9) {
        EXPECT_GT(double(c.placeable) / double(c.frames), lc.port == Port::Instant ? 0.1 : 0.3)
            << c.placeable << " of " << c.frames;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Lines, LineTruth,
    ::testing::Values(LineCase{"Uart4800", 4800, Port::Uart, false},
                      LineCase{"Uart4800Nmea", 4800, Port::Uart, true},
                      LineCase{"Uart9600", 9600, Port::Uart, false},
                      LineCase{"Uart9600Nmea", 9600, Port::Uart, true},
                      LineCase{"Uart38400Nmea", 38400, Port::Uart, true},
                      LineCase{"Uart115200Nmea", 115200, Port::Uart, true},
                      LineCase{"Instant9600", 9600, Port::Instant, true},
                      LineCase{"Instant38400", 38400, Port::Instant, false},
                      LineCase{"Adapter9600Nmea", 9600, Port::Adapter, true},
                      LineCase{"Adapter115200Nmea", 115200, Port::Adapter, true}),
    [](const ::testing::TestParamInfo<LineCase>& info) { return std::string(info.param.name); });

// At 960 bytes a second a reader that empties the input between every two
// bytes finds it empty all the time; that is no quiet moment.
TEST(LineMonitorTest, AnInputEmptiedBetweenBytesIsNoQuietMoment) {
    LineMonitor monitor(9600);
    uint64_t offset = 0;
    // One byte every 1.04 ms, read as it comes; checked empty in between.
    for (int i = 0; i < 200; ++i) {
        const int64_t t = 1042 * i;
        monitor.bytesRead(offset++, 1, atUs(t + 30));
        monitor.inputEmpty(atUs(t + 500));
    }
    const FrameTiming t = monitor.frameTiming(offset, 24);
    EXPECT_FALSE(t.queuedAfter.has_value());
    const auto figures = monitor.figures(atUs(200 * 1042));
    EXPECT_EQ(figures.bytesPerSecond, 200u);
    EXPECT_EQ(figures.quietSince, atUs(30)) << "never quiet since the first read";
}

// A silence counts only when it is longer than the port's delivery delay and
// a few characters; then what follows was queued after it.
TEST(LineMonitorTest, ASilenceLongerThanADeliveryDelayAndAFewCharactersIsQuiet) {
    for (const int64_t silenceUs : {15000, 40000}) {
        LineMonitor monitor(9600);
        monitor.bytesRead(0, 10, atUs(0));
        monitor.inputEmpty(atUs(silenceUs));
        monitor.bytesRead(10, 1, atUs(silenceUs + 500));
        const FrameTiming t = monitor.frameTiming(11, 1);
        const bool quiet = silenceUs > 20000 + 3 * 1042;
        ASSERT_EQ(t.queuedAfter.has_value(), quiet) << silenceUs;
        if (quiet) {
            EXPECT_LE(usOf(*t.queuedAfter), silenceUs - 20000 - 3 * 1041);
            EXPECT_GE(usOf(*t.queuedAfter), silenceUs - 20000 - 3 * 1042 - 10);
        }
    }
}

// A reader that falls behind (a host stall) reads a backlog in one go: on a
// line that runs at its speed, each frame was on the wire before the read
// ended for as long as it and what follows it take.
TEST(LineMonitorTest, ABacklogReadLateIsBoundedByItsTimeOnTheWire) {
    LineMonitor monitor(9600);
    uint64_t offset = 0;
    int64_t t = 0;
    // A paced line, quiet now and then: enough to show it runs at its speed.
    for (int i = 0; i < 30; ++i) {
        for (int b = 0; b < 20; ++b) monitor.bytesRead(offset++, 1, atUs(t += 1042));
        monitor.inputEmpty(atUs(t += 60000));
    }
    ASSERT_TRUE(monitor.figures(atUs(t)).paced);
    // 256 bytes read at once after a stall; a 24-byte frame starts at byte 100.
    monitor.bytesRead(offset, 256, atUs(t + 3000000));
    const FrameTiming late = monitor.frameTiming(offset + 124, 24);
    EXPECT_EQ(late.arrived, atUs(t + 3000000));
    EXPECT_NEAR(double(usOf(late.queuedBy)), double(t + 3000000 - 156 * 1041.67), 2.0);
}

// A port that hands over whole messages faster than its speed allows (a
// pseudo-terminal, a USB receiver) says nothing about transmission time.
TEST(LineMonitorTest, APortFasterThanItsSpeedIsNotTakenAtItsWord) {
    LineMonitor monitor(9600);
    uint64_t offset = 0;
    int64_t t = 0;
    for (int i = 0; i < 30; ++i) {
        monitor.bytesRead(offset, 200, atUs(t += 100));
        offset += 200;
        monitor.inputEmpty(atUs(t += 500000));
    }
    EXPECT_FALSE(monitor.figures(atUs(t)).paced);
    monitor.bytesRead(offset, 24, atUs(t + 100));
    const FrameTiming t24 = monitor.frameTiming(offset + 24, 24);
    EXPECT_EQ(t24.queuedBy, atUs(t + 100));
}

// A new speed starts the evidence afresh.
TEST(LineMonitorTest, ANewSpeedForgetsThatTheLineRanAtTheOldOne) {
    LineMonitor monitor(9600);
    uint64_t offset = 0;
    int64_t t = 0;
    for (int i = 0; i < 30; ++i) {
        monitor.bytesRead(offset++, 1, atUs(t += 1042));
        monitor.inputEmpty(atUs(t += 60000));
    }
    ASSERT_TRUE(monitor.figures(atUs(t)).paced);
    monitor.setSpeed(115200);
    EXPECT_FALSE(monitor.figures(atUs(t)).paced);
    EXPECT_EQ(monitor.figures(atUs(t)).baud, 115200u);
}

}  // namespace
