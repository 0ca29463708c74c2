// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
// The integrity monitor walked through scripts of receiver messages: what
// the host is told and when.

#include <gtest/gtest.h>
#include <syslog.h>

#include <string>
#include <vector>

#include "integrity_monitor.h"
#include "testsupport/syslog_capture.h"

namespace kb7731 {
namespace {

using Clock = IntegrityMonitor::Clock;

enum class In { Spoof, Jam, TAcc, Offset, Survey };

struct Input {
    int atMs;
    In kind;
    double value;
};

struct Report {
    int atMs;
    bool valid;
    std::string message;
    double accuracy;  // valid reports only
    bool operator==(const Report& o) const {
        return atMs == o.atMs && valid == o.valid && message == o.message &&
               (!valid || std::abs(accuracy - o.accuracy) < 1e-12);
    }
};

void PrintTo(const Report& r, std::ostream* os) {
    *os << r.atMs << " ms " << (r.valid ? "valid " : "invalid ") << r.message;
    if (r.valid) *os << " " << r.accuracy;
}

struct Script {
    const char* name;
    std::vector<Input> inputs;
    int endMs;
    std::vector<Report> expected;
    IntegrityVerdict verdictAtEnd;
    uint8_t cycles = 1;  // navigation cycles between two messages
};

void PrintTo(const Script& s, std::ostream* os) { *os << s.name; }

class Recorder : public IntegrityReporter {
public:
    void reportInvalid(const char* message) override { reports.push_back({nowMs, false, message, 0}); }
    void reportValid(const char* message, double accuracy) override {
        reports.push_back({nowMs, true, message, accuracy});
    }
    int nowMs = 0;
    std::vector<Report> reports;
};

// One message of `kind` every `stepMs` (a second) from `fromMs` to `toMs`.
std::vector<Input> everySecond(In kind, double value, int fromMs, int toMs, int stepMs = 1000) {
    std::vector<Input> v;
    for (int t = fromMs; t <= toMs; t += stepMs) v.push_back({t, kind, value});
    return v;
}

std::vector<Input> join(std::vector<std::vector<Input>> parts) {
    std::vector<Input> all;
    for (auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

class IntegrityScripts : public ::testing::TestWithParam<Script> {};

TEST_P(IntegrityScripts, TellTheHostWhatTheScriptExpects) {
    const Script& s = GetParam();
    testsupport::clearLogs();
    Recorder host;
    const Clock::time_point t0 = Clock::now();
    IntegrityMonitor monitor(host, t0);
    monitor.setMessageCycles(s.cycles);
    for (int t = 0; t <= s.endMs; t += 500) {
        host.nowMs = t;
        const Clock::time_point now = t0 + std::chrono::milliseconds(t);
        for (const Input& in : s.inputs) {
            if (in.atMs != t) continue;
            switch (in.kind) {
                case In::Spoof: monitor.navStatus(now, uint8_t(in.value)); break;
                case In::Jam: monitor.monHw(now, uint8_t(in.value), 200); break;
                case In::TAcc: monitor.timeAccuracy(now, uint32_t(in.value)); break;
                case In::Offset: monitor.fixedPositionOffset(now, in.value); break;
                case In::Survey: monitor.surveyRestarted(now); break;
            }
        }
        monitor.review(now, true);
    }
    EXPECT_EQ(host.reports, s.expected);
    EXPECT_EQ(monitor.verdict(), s.verdictAtEnd);
}

const std::string kSpoofing = "GNSS spoofing indicated by the receiver";
const std::string kJamming = "GNSS jamming indicated by the receiver";
const std::string kRestored = "GNSS integrity restored";
const std::string kAccuracy = "Receiver time accuracy estimate changed";

INSTANTIATE_TEST_SUITE_P(
    Table, IntegrityScripts,
    ::testing::Values(
        Script{"MultipleIndicationsWithholdAtOnceAndHoldThirtySeconds",
               join({{{0, In::Spoof, 1}, {1000, In::Spoof, 3}}, everySecond(In::Spoof, 1, 2000, 40000)}), 40000,
               {{1000, false, kSpoofing, 0}, {31000, true, kRestored, 1e-7}}, IntegrityVerdict::Trusted},
        Script{"ThreeIndicationsInARowWithhold", everySecond(In::Spoof, 2, 0, 2000), 10000,
               {{2000, false, kSpoofing, 0}}, IntegrityVerdict::Withheld},
        Script{"TwoInARowThenClearWithholdNothing",
               {{0, In::Spoof, 2}, {1000, In::Spoof, 2}, {2000, In::Spoof, 1}, {3000, In::Spoof, 2},
                {4000, In::Spoof, 2}, {5000, In::Spoof, 0}},
               8000, {}, IntegrityVerdict::Trusted},
        Script{"AMissingMessageBreaksTheRun", {{0, In::Spoof, 2}, {1000, In::Spoof, 2}, {5000, In::Spoof, 2}}, 8000,
               {}, IntegrityVerdict::Trusted},
        Script{"OneIndicationAMinuteWithholdsNothing",
               [] {
                   std::vector<Input> v = everySecond(In::Spoof, 1, 0, 180000);
                   for (Input& in : v)
                       if (in.atMs % 60000 == 30000) in.value = 2;
                   return v;
               }(),
               180000, {}, IntegrityVerdict::Trusted},
        Script{"AnIndicationDuringTheHoldRestartsIt",
               join({{{0, In::Spoof, 3}}, everySecond(In::Spoof, 1, 1000, 19000), {{20000, In::Spoof, 2}},
                     everySecond(In::Spoof, 1, 21000, 60000)}),
               60000, {{0, false, kSpoofing, 0}, {50000, true, kRestored, 1e-7}}, IntegrityVerdict::Trusted},
        Script{"JammingCriticalInARowWithholdsLikeSpoofing",
               join({everySecond(In::Jam, 3, 0, 2000), everySecond(In::Jam, 1, 3000, 40000)}), 40000,
               {{2000, false, kJamming, 0}, {32000, true, kRestored, 1e-7}}, IntegrityVerdict::Trusted},
        Script{"JammingWarningLetsTimeFlow", everySecond(In::Jam, 2, 0, 10000), 10000, {}, IntegrityVerdict::Warning},
        Script{"PositionOffTheFixedOneAloneIsAWarning", everySecond(In::Offset, 150, 0, 5000), 5000, {},
               IntegrityVerdict::Warning},
        Script{"PositionOffWithOneSpoofingIndicationWithholds",
               join({everySecond(In::Offset, 150, 0, 5000), {{3000, In::Spoof, 2}}}), 5000,
               {{3000, false, kSpoofing + " with the receiver's position 150 m from the fixed position", 0}},
               IntegrityVerdict::Withheld},
        Script{"SurveyRestartWithAJammingWarningWithholds", {{0, In::Jam, 2}, {500, In::Survey, 0}}, 2000,
               {{500, false, kJamming + " with a survey-in started again without a command", 0}},
               IntegrityVerdict::Withheld},
        // The warning that withheld, with the survey, holds like an
        // indication: 30 s from its last message, not from the survey's start.
        Script{"AJammingWarningThatWithholdsHoldsFromItsLastMessage",
               join({{{0, In::Survey, 0}}, everySecond(In::Jam, 2, 1000, 5000), everySecond(In::Jam, 1, 6000, 40000)}),
               40000, {{1000, false, kJamming + " with a survey-in started again without a command", 0},
                       {35000, true, kRestored, 1e-7}},
               IntegrityVerdict::Trusted},
        Script{"AccuracyReportedPerDecadeAtMostEveryTenSeconds",
               {{0, In::TAcc, 50}, {1000, In::TAcc, 1500}, {3000, In::TAcc, 20000}, {12000, In::TAcc, 300},
                {13000, In::TAcc, 999}},
               25000,
               {{1000, true, kAccuracy, 1.5e-6}, {11000, true, kAccuracy, 2e-5}, {21000, true, kAccuracy, 9.99e-7}},
               IntegrityVerdict::Trusted},
        // On a slow line every third cycle: three in a row is three
        // messages, nine seconds; two lost ones still break the run.
        Script{"ThreeIndicationsEveryThirdCycleWithhold",
               join({everySecond(In::Spoof, 2, 0, 6000, 3000), everySecond(In::Spoof, 1, 9000, 45000, 3000)}), 45000,
               {{6000, false, kSpoofing, 0}, {36000, true, kRestored, 1e-7}}, IntegrityVerdict::Trusted, 3},
        Script{"JammingEveryThirdCycleWithholds", everySecond(In::Jam, 3, 0, 6000, 3000), 10000,
               {{6000, false, kJamming, 0}}, IntegrityVerdict::Withheld, 3},
        Script{"TwoLostMessagesEveryThirdCycleBreakTheRun",
               {{0, In::Spoof, 2}, {3000, In::Spoof, 2}, {12000, In::Spoof, 2}}, 15000, {}, IntegrityVerdict::Trusted,
               3},
        Script{"NoAccuracyReportWhileWithheldTheReleaseCarriesIt",
               join({{{0, In::Spoof, 3}, {1000, In::TAcc, 5000}}, everySecond(In::Spoof, 1, 1000, 35000)}), 35000,
               {{0, false, kSpoofing, 0}, {30000, true, kRestored, 5e-6}}, IntegrityVerdict::Trusted}),
    [](const ::testing::TestParamInfo<Script>& info) { return std::string(info.param.name); });

TEST(IntegrityMonitor, EachTransitionIsAWarningLine) {
    testsupport::clearLogs();
    Recorder host;
    const Clock::time_point t0 = Clock::now();
    IntegrityMonitor monitor(host, t0);
    monitor.navStatus(t0, 3);
    monitor.review(t0 + std::chrono::seconds(30), true);
    const auto warnings = testsupport::logTexts(LOG_WARNING);
    EXPECT_EQ(warnings, (std::vector<std::string>{
                            "satclk: GNSS spoofing indicated by the receiver; time is withheld until none is "
                            "indicated for 30 s",
                            "satclk: No GNSS spoofing or jamming indicated for 30 s; time is used again"}));
    EXPECT_DOUBLE_EQ(monitor.withheldSeconds(t0 + std::chrono::seconds(40)), 30.0);
}

TEST(IntegrityMonitor, NoReleaseWhileTheHostMayNotBeToldValid) {
    Recorder host;
    const Clock::time_point t0 = Clock::now();
    IntegrityMonitor monitor(host, t0);
    monitor.navStatus(t0, 3);
    monitor.review(t0 + std::chrono::seconds(40), false);
    EXPECT_TRUE(monitor.withholding());
    monitor.review(t0 + std::chrono::seconds(41), true);
    EXPECT_FALSE(monitor.withholding());
    ASSERT_EQ(host.reports.size(), 2u);
    EXPECT_EQ(host.reports[1].message, kRestored);
}

TEST(IntegrityMonitor, NoAccuracyReportBeforeTheReferenceRuns) {
    Recorder host;
    const Clock::time_point t0 = Clock::now();
    IntegrityMonitor monitor(host, t0);
    monitor.timeAccuracy(t0, 5000);
    monitor.review(t0, true, false);
    EXPECT_TRUE(host.reports.empty());
    monitor.review(t0 + std::chrono::seconds(1), true, true);
    ASSERT_EQ(host.reports.size(), 1u);
    EXPECT_DOUBLE_EQ(host.reports[0].accuracy, 5e-6);
}

TEST(IntegrityMonitor, ReasonNamesWhatIsWarnedAbout) {
    Recorder host;
    const Clock::time_point t0 = Clock::now();
    IntegrityMonitor jammed(host, t0);
    EXPECT_EQ(jammed.reason(), "");
    jammed.monHw(t0, 2, 150);
    EXPECT_EQ(jammed.verdict(), IntegrityVerdict::Warning);
    EXPECT_EQ(jammed.reason(), "GNSS jamming warning from the receiver");
    jammed.review(t0 + std::chrono::seconds(30), true);
    EXPECT_EQ(jammed.verdict(), IntegrityVerdict::Trusted);
    IntegrityMonitor moved(host, t0);
    moved.fixedPositionOffset(t0, 250);
    EXPECT_EQ(moved.reason(), "the receiver's position 250 m from the fixed position");
    moved.fixedPositionOffset(t0 + std::chrono::seconds(1), 3);
    EXPECT_EQ(moved.verdict(), IntegrityVerdict::Trusted);
    EXPECT_TRUE(host.reports.empty());
}

}  // namespace
}  // namespace kb7731
