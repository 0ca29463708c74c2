// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
// The supervision of time, walked through moments: what the host is told,
// what counts as a missed pulse, and which lines are written how often.

#include <syslog.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testsupport/syslog_capture.h"
#include "time_supervision.h"

namespace {

using kb7731::LineFigures;
using kb7731::Refusal;
using kb7731::TimeBase;
using kb7731::TimeSupervision;
using Clock = TimeSupervision::Clock;
using namespace std::chrono_literals;

const Clock::time_point kStart = Clock::time_point{} + 3000s;
Clock::time_point at(std::chrono::milliseconds t) { return kStart + t; }

struct Host : kb7731::QualityReporter {
    std::vector<std::string> reports;  // "valid: ..." / "invalid: ..." / "withdrawn"
    void reportValid(const char* m) override { reports.push_back(std::string("valid: ") + m); }
    void reportInvalid(const char* m) override { reports.push_back(std::string("invalid: ") + m); }
    void withdrawReference() override { reports.push_back("withdrawn"); }
};

kb7731::TimTpRecord timTp(uint32_t towMs) {
    kb7731::TimTpRecord r{};
    r.received = 1;
    r.week = 2449;
    r.towMS = towMs;
    return r;
}

// A line being watched and quiet now and then.
LineFigures quietLine(Clock::time_point now) {
    LineFigures f;
    f.watched = true;
    f.baud = 9600;
    f.bytesPerSecond = 600;
    f.quietSince = now - 200ms;
    f.lastDataAt = now - 50ms;
    return f;
}

class TimeSupervisionTest : public ::testing::Test {
protected:
    void SetUp() override { testsupport::clearLogs(); }
    size_t lines(const std::string& fragment) { return testsupport::countLogsContaining(fragment); }
    Host host;
    uint16_t missed = 0;
};

TEST_F(TimeSupervisionTest, NoPairForFiveSecondsInRunIsReportedOnceAndThePairAfterRestoresIt) {
    TimeSupervision s(host, missed, at(0ms));
    for (int t = 0; t <= 12000; t += 500) {
        s.timTpTaken(at(std::chrono::milliseconds(t)));
        s.edgeLatched(at(std::chrono::milliseconds(t)));
        s.withheld(at(std::chrono::milliseconds(t)), timTp(1000 + t), Refusal::OffsetDisagrees, TimeBase::Gps, false);
        s.review(at(std::chrono::milliseconds(t)), true, quietLine(at(std::chrono::milliseconds(t))));
    }
    const std::string noTime =
        "invalid: No time pulse paired for 5 s: the pair disagrees with the established board clock offset";
    EXPECT_EQ(host.reports, std::vector<std::string>{noTime});
    EXPECT_TRUE(s.timeWithdrawn());
    s.paired(at(12500ms));
    s.review(at(12500ms), true, quietLine(at(12500ms)));
    EXPECT_EQ(host.reports.back(), "valid: Time pulses paired again.");
    EXPECT_EQ(lines("satclk: No time pulse paired for 5 s: "), 1u);
}

// TIM-TPs flow but the board latches nothing: whatever the pairing makes
// of the messages, the missing stamps are what the host is told.
TEST_F(TimeSupervisionTest, NoEdgeLatchedWhileMessagesFlowIsTheReasonGiven) {
    TimeSupervision s(host, missed, at(0ms));
    for (int t = 0; t <= 6000; t += 1000) {
        s.timTpTaken(at(std::chrono::milliseconds(t)));
        s.withheld(at(std::chrono::milliseconds(t)), timTp(1000 + t), Refusal::Ambiguous, TimeBase::Gps, true);
        s.review(at(std::chrono::milliseconds(t)), true, quietLine(at(std::chrono::milliseconds(t))));
    }
    EXPECT_EQ(host.reports, std::vector<std::string>{"invalid: No time pulse paired for 5 s: no PPS timestamp from the board"});
}

// The run's first pair is announced by the protocol as its start: neither
// that pair nor an antenna that comes back before it reports on its own.
TEST_F(TimeSupervisionTest, BeforeTheFirstPairNothingValidIsReportedByTheSupervision) {
    TimeSupervision s(host, missed, at(0ms));
    s.antennaBack(at(100ms), true);
    for (int t = 0; t <= 6000; t += 1000) {
        s.review(at(std::chrono::milliseconds(t)), true, quietLine(at(std::chrono::milliseconds(t))));
    }
    const std::string noTime = "invalid: No time pulse paired for 5 s: no TIM-TP message from the receiver";
    const std::string reconnected = "valid: Antenna reconnected and protocol started successfully.";
    ASSERT_EQ(host.reports, std::vector<std::string>{noTime});
    // With the first pair only the reconnection is reported, not a recovery.
    s.paired(at(6500ms), true);
    EXPECT_FALSE(s.timeWithdrawn());
    EXPECT_EQ(host.reports, (std::vector<std::string>{noTime, reconnected}));
    s.paired(at(7500ms));
    EXPECT_EQ(host.reports.size(), 2u);
    // Later reconnections are reported when the antenna is back.
    s.antennaBack(at(8000ms));
    EXPECT_EQ(host.reports, (std::vector<std::string>{noTime, reconnected, reconnected}));
}

TEST_F(TimeSupervisionTest, OutsideRunAndWithPairsFlowingNothingIsReported) {
    TimeSupervision s(host, missed, at(0ms));
    for (int t = 0; t <= 8000; t += 1000) s.review(at(std::chrono::milliseconds(t)), false, quietLine(at(0ms)));
    for (int t = 8000; t <= 20000; t += 1000) {
        s.paired(at(std::chrono::milliseconds(t)));
        s.review(at(std::chrono::milliseconds(t)), true, quietLine(at(std::chrono::milliseconds(t))));
    }
    EXPECT_TRUE(host.reports.empty());
}

// While the offset is being established the first messages are part of
// starting: counted by the caller like every pulse without a pair, but not
// warned about; later refusals are, with the count, and a receiver's repeat
// is no miss at all.
TEST_F(TimeSupervisionTest, StartUpRefusalsAreNotWarnedAboutAndRepeatsAreNoMisses) {
    TimeSupervision s(host, missed, at(0ms));
    const std::string refusalLine = "satclk: Not pairing the TIM-TP of week 2449";
    for (int i = 1; i <= 7; ++i) {
        ++missed;
        s.timTpTaken(at(std::chrono::milliseconds(i * 1000)));
        s.withheld(at(std::chrono::milliseconds(i * 1000)), timTp(uint32_t(i) * 1000), Refusal::Establishing,
                   TimeBase::Gps, true);
        EXPECT_EQ(lines(refusalLine), i <= TimeSupervision::kQuietStartMessages ? 0u : 1u) << i;
    }
    EXPECT_EQ(lines(refusalLine + ", time of week 6000 ms: "), 1u);
    EXPECT_EQ(lines("Total missed timestamps since the TR started 6."), 1u);
    s.repeated(timTp(7000));
    EXPECT_EQ(lines("Total missed"), 1u);
    ++missed;
    s.missedEdge(at(8000ms));
    EXPECT_EQ(s.problem(), "no PPS timestamp from the board");
    EXPECT_EQ(lines("Received GPS TIM-TP packet without PPS timestamp. Total missed timestamps since the TR started 8."),
              1u);
}

// One line per reason each 10 s, and at once when the reason changes.
TEST_F(TimeSupervisionTest, RefusalLinesAreRateLimitedPerReason) {
    TimeSupervision s(host, missed, at(0ms));
    const auto refuse = [&](int ms, Refusal r) {
        ++missed;  // as the correlation counts each pulse before telling
        s.timTpTaken(at(std::chrono::milliseconds(ms)));
        s.withheld(at(std::chrono::milliseconds(ms)), timTp(uint32_t(ms)), r, TimeBase::Gps, false);
    };
    for (int t = 0; t < 10000; t += 1000) refuse(t, Refusal::ReceiverTimeJumped);
    refuse(10000, Refusal::ReceiverTimeJumped);
    refuse(10500, Refusal::OffsetDisagrees);
    EXPECT_EQ(lines("the receiver's time jumped. Total missed"), 2u);
    EXPECT_EQ(lines("satclk: Not pairing the TIM-TP of week 2449, time of week 0 ms: the announced time does not "
                    "follow the pulses latched since: the receiver's time jumped. Total missed timestamps since the "
                    "TR started 1."),
              1u);
    EXPECT_EQ(lines("disagrees with the established board clock offset. Total missed timestamps since the TR "
                    "started 12."),
              1u);
}

// A line watched from 0 ms on with no quiet moment since.
LineFigures busyLine(uint32_t baud, uint32_t bytesPerSecond) {
    LineFigures f;
    f.watched = true;
    f.baud = baud;
    f.bytesPerSecond = bytesPerSecond;
    f.quietSince = at(0ms);
    return f;
}

// A line with no quiet moment for 5 s is named once per run, with what was
// measured and what to do.
TEST_F(TimeSupervisionTest, ALineWithNoQuietMomentIsNamedOncePerRun) {
    LineFigures busy = busyLine(4800, 480);
    for (int run = 0; run < 2; ++run) {
        TimeSupervision s(host, missed, at(0ms));
        for (int t = 0; t <= 20000; t += 500) {
            busy.lastDataAt = at(std::chrono::milliseconds(t));
            s.review(at(std::chrono::milliseconds(t)), true, busy);
        }
        EXPECT_EQ(host.reports.back(),
                  "invalid: No time pulse paired for 5 s: the serial line has no quiet moment to tell which pulse a "
                  "TIM-TP announces");
    }
    EXPECT_EQ(lines("satclk: The GPS serial line at 4800 baud carried 480 bytes a second with no quiet moment for "
                    "5 s: the timing cannot tell which pulse a TIM-TP announces, so time is withheld; raise the port "
                    "speed or turn the NMEA output off"),
              2u);
}

// A busy line that falls silent (a receiver reset to an output of nothing,
// a cable pulled) keeps its last figures; the silence is no line load.
TEST_F(TimeSupervisionTest, ALineThatFallsSilentIsNotNamedAsHavingNoQuietMoment) {
    LineFigures busy = busyLine(38400, 347);
    busy.lastDataAt = at(4000ms);  // nothing since
    TimeSupervision s(host, missed, at(0ms));
    s.timTpTaken(at(3000ms));
    for (int t = 4000; t <= 20000; t += 500) s.review(at(std::chrono::milliseconds(t)), true, busy);
    EXPECT_EQ(lines("no quiet moment"), 0u);
    EXPECT_EQ(host.reports.back(), "invalid: No time pulse paired for 5 s: no TIM-TP message from the receiver");
}

TEST_F(TimeSupervisionTest, AntennaLossWithdrawsAndItsReturnIsReported) {
    TimeSupervision s(host, missed, at(0ms));
    s.antennaLost();
    s.antennaBack(at(3000ms));
    EXPECT_EQ(host.reports, (std::vector<std::string>{"withdrawn", "invalid: Antenna disconnected.",
                                                       "valid: Antenna reconnected and protocol started successfully."}));
}

TEST_F(TimeSupervisionTest, TimeBaseLinesAreWrittenOncePerRun) {
    TimeSupervision s(host, missed, at(0ms));
    for (int i = 0; i < 3; ++i) {
        s.withheld(at(std::chrono::milliseconds(i * 1000)), timTp(uint32_t(i)), Refusal::LeapSecondsUnknown,
                   TimeBase::Utc, false);
        s.withheld(at(std::chrono::milliseconds(i * 1000)), timTp(uint32_t(i)), Refusal::UnusableTimeBase,
                   TimeBase::Glonass, false);
    }
    EXPECT_EQ(lines("satclk: TIM-TP time base is UTC but the leap seconds are not known yet; not pairing"), 1u);
    EXPECT_EQ(lines("satclk: TIM-TP time base is GLONASS; only GPS and UTC time pulses are paired"), 1u);
}

}  // namespace
