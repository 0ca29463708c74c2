// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
// What trhost makes of what it records, without a plug-in: the statistics
// against an independent computation, the causes it reads from the
// plug-in's lines, the time the host went without time, the screen fitted
// to terminals of several sizes, and the plot read as XML.

#include <cjson/cJSON.h>
#include <gtest/gtest.h>
#include <syslog.h>

#include <cinttypes>
#include <cmath>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "console_lines.h"
#include "ending_cause.h"
#include "integrity_view.h"
#include "metrics_file.h"
#include "offset_stats.h"
#include "plot_svg.h"
#include "run_record.h"
#include "text_format.h"
#include "trhost_process.h"
#include "watch_layout.h"
#include "watch_screen.h"

namespace {

using namespace trhost;
using trhost_test::runCommand;
using trhost_test::tempPath;

constexpr uint64_t kSecond = 1000000000ULL;
constexpr uint64_t kStart = 1797614704ULL * kSecond;  // a TAI second of 2026
const char kPython[] = "/usr/bin/python3";

struct Parsed {
    explicit Parsed(const std::string& text) : root(cJSON_Parse(text.c_str())) {}
    ~Parsed() { cJSON_Delete(root); }
    double number(const char* key) const {
        const cJSON* item = cJSON_GetObjectItemCaseSensitive(root, key);
        return cJSON_IsNumber(item) ? item->valuedouble : NAN;
    }
    bool has(const char* key) const { return cJSON_GetObjectItemCaseSensitive(root, key) != nullptr; }
    cJSON* root;
};

// ---- Statistics, against Python's statistics module ----

struct SeriesCase {
    const char* name;
    std::vector<std::pair<uint64_t, int64_t>> samples;  // seconds after kStart, offset ns
};
void PrintTo(const SeriesCase& c, std::ostream* os) { *os << c.name; }

// A board 150 ppb fast from 1.234567 ms with a few ns of deterministic
// noise, one sample a second except where `gaps` drop some.
SeriesCase drifting(const char* name, size_t count, double ppb, int64_t start, int noise, std::set<size_t> gaps = {}) {
    SeriesCase c{name, {}};
    uint32_t state = 12345;
    for (size_t i = 0; i < count; ++i) {
        state = state * 1103515245u + 12345u;
        const int jitter = noise == 0 ? 0 : static_cast<int>((state >> 16) % (2 * noise + 1)) - noise;
        if (gaps.count(i)) continue;
        c.samples.push_back({i, start + static_cast<int64_t>(std::llround(ppb * static_cast<double>(i))) + jitter});
    }
    return c;
}

class OffsetStatsAgainstPython : public ::testing::TestWithParam<SeriesCase> {};

TEST_P(OffsetStatsAgainstPython, MatchTheIndependentRegression) {
    const SeriesCase& c = GetParam();
    std::vector<Pulse> pulses;
    const std::string input = tempPath("samples.txt");
    {
        std::ofstream out(input);
        for (const auto& [second, offset] : c.samples) {
            const uint64_t reference = kStart + second * kSecond;
            pulses.push_back({reference + 100000000, reference, reference + static_cast<uint64_t>(offset), offset});
            out << second << " " << offset << "\n";
        }
    }
    int status = 0;
    const std::string answer =
        runCommand({kPython, SATCLK_TRHOST_TESTS_DIR "/regression_reference.py", input}, status);
    ASSERT_EQ(status, 0) << answer;
    const Parsed expected(answer);
    ASSERT_NE(expected.root, nullptr) << answer;

    const OffsetStats s = offsetStats(pulses);
    const auto near = [](double value, double reference) {
        return std::fabs(value - reference) <= 1e-9 * std::fmax(1.0, std::fabs(reference)) + 1e-6;
    };
    EXPECT_EQ(s.count, c.samples.size());
    EXPECT_TRUE(near(s.meanNs, expected.number("mean"))) << s.meanNs << " " << answer;
    EXPECT_TRUE(near(s.rmsNs, expected.number("rms"))) << s.rmsNs << " " << answer;
    EXPECT_TRUE(near(s.maxAbsNs, expected.number("maxAbs"))) << answer;
    EXPECT_TRUE(near(s.spanSeconds, expected.number("span"))) << answer;
    EXPECT_EQ(s.hasLine, expected.has("frequency")) << answer;
    if (s.hasLine) {
        EXPECT_TRUE(near(s.frequencyPpb, expected.number("frequency"))) << s.frequencyPpb << " " << answer;
        EXPECT_TRUE(near(s.offsetNs, expected.number("offset"))) << s.offsetNs << " " << answer;
    }
    EXPECT_EQ(s.hasSpread, expected.has("residualSd")) << answer;
    if (s.hasSpread) {
        EXPECT_TRUE(near(s.residualSdNs, expected.number("residualSd"))) << s.residualSdNs << " " << answer;
        EXPECT_TRUE(near(s.frequencySkewPpb, expected.number("skew"))) << s.frequencySkewPpb << " " << answer;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Series, OffsetStatsAgainstPython,
    ::testing::Values(drifting("Drift150ppbWithNoise", 48, 150.0, 1234567, 3),
                      drifting("DriftWithMissedPulses", 60, 150.0, 1234567, 5, {7, 8, 9, 30}),
                      drifting("SteadyBoard", 20, 0.0, -12, 0), drifting("LargeOffsetSlowDrift", 600, -2.5, 999000000, 40),
                      drifting("ThreeSamples", 3, 10.0, 0, 2), drifting("TwoSamples", 2, 150.0, 5000, 0),
                      drifting("OneSample", 1, 0.0, 77, 0)),
    [](const auto& info) { return std::string(info.param.name); });

// What the issue saw: a board drifting 150 ppb spreads 2.5 us about its
// mean over 48 pairs, while the residual after the drift line is the noise.
TEST(OffsetStats, ResidualIsTheNoiseNotTheDrift) {
    std::vector<Pulse> pulses;
    for (const auto& [second, offset] : drifting("", 48, 150.0, 1234567, 3).samples)
        pulses.push_back({0, kStart + second * kSecond, 0, offset});
    const OffsetStats s = offsetStats(pulses);
    EXPECT_NEAR(s.frequencyPpb, 150.0, 0.1);
    EXPECT_LT(s.residualSdNs, 3.0);
    EXPECT_LT(s.frequencySkewPpb, 0.1);
    EXPECT_GT(s.frequencySkewPpb, 0.0);
}

// ---- Causes read from the plug-in's lines ----

struct CauseCase {
    const char* name;
    std::vector<std::pair<int, std::string>> lines;
    std::string lastFault;
    std::string ending;
};
void PrintTo(const CauseCase& c, std::ostream* os) { *os << c.name; }

std::vector<std::pair<int, std::string>> configurationUpTo(const std::string& step) {
    const char* steps[] = {"Resetting GPS receiver.", "Setting default measurement rate.",
                           "Setting message rate for NavPosllh.", "Setting message rate for NavTimegps.",
                           "Setting message rate for TimSvin.", "Setting message rate for TimTp.",
                           "Disabling SBAS.", "Setting pDop and pAcc masks.", "Setting stationary dynamic model."};
    std::vector<std::pair<int, std::string>> lines{{LOG_INFO, "CLEAN"}, {LOG_INFO, "TRANSITIONING TO INITIALIZE"}};
    for (const char* s : steps) {
        lines.push_back({LOG_INFO, s});
        if (step == s) break;
    }
    return lines;
}

// Ten restarts, each after the same fault, then the give-up line.
std::vector<std::pair<int, std::string>> tenRestarts(std::vector<std::pair<int, std::string>> attempt) {
    std::vector<std::pair<int, std::string>> lines;
    for (int retry = 1; retry <= 10; ++retry) {
        lines.insert(lines.end(), attempt.begin(), attempt.end());
        lines.push_back({LOG_ERR, "initializeGpsReceiver thread throws error"});
        lines.push_back({LOG_INFO, "RESTART"});
        lines.push_back({LOG_INFO, "Retry " + std::to_string(retry) + " of 10"});
        lines.push_back({LOG_INFO, "Setting TR quality with instance accuracy -2.0000000000"});
    }
    lines.push_back({LOG_INFO, "Reached max retry attempts. Stopping protocol."});
    lines.push_back({LOG_INFO, "STOP"});
    return lines;
}

template <typename... More>
std::vector<std::pair<int, std::string>> with(std::vector<std::pair<int, std::string>> lines, More... more) {
    (lines.push_back(more), ...);
    return lines;
}

class EndingCauseFromLines : public ::testing::TestWithParam<CauseCase> {};

TEST_P(EndingCauseFromLines, NamesTheCauseInWords) {
    EndingCause cause;
    for (const auto& [priority, body] : GetParam().lines) cause.take(priority, body);
    EXPECT_EQ(cause.lastFault(), GetParam().lastFault);
    EXPECT_EQ(cause.ending(), GetParam().ending);
}

const std::string kPositionFile = "/var/lib/ky-vantic/position.json";
const std::string kNakMasks = "the receiver refused the position masks, pDOP and accuracy (CFG-NAV5) with ACK-NAK";

INSTANTIATE_TEST_SUITE_P(
    Cases, EndingCauseFromLines,
    ::testing::Values(
        CauseCase{"RefusedCommand",
                  with(configurationUpTo("Setting pDop and pAcc masks."), std::make_pair(LOG_ERR, "cfgMsg Nak received. Error."),
                       std::make_pair(LOG_ERR, "initializeGpsReceiver thread throws error")),
                  kNakMasks, ""},
        CauseCase{"TenRestartsAfterARefusedCommand",
                  tenRestarts(with(configurationUpTo("Setting pDop and pAcc masks."),
                                   std::make_pair(LOG_ERR, "cfgMsg Nak received. Error."))),
                  kNakMasks, "ten restarts without reaching RUN; the last fault: " + kNakMasks},
        CauseCase{"TenRestartsUnanswered",
                  tenRestarts(with(configurationUpTo("Setting message rate for TimTp."),
                                   std::make_pair(LOG_ERR, "No cfgMsg acknowledgement from the receiver. Timeout."))),
                  "the receiver did not acknowledge the TIM-TP message rate (CFG-MSG) in the time allowed",
                  "ten restarts without reaching RUN; the last fault: the receiver did not acknowledge the TIM-TP "
                  "message rate (CFG-MSG) in the time allowed"},
        CauseCase{"TenRestartsOfASilentPort",
                  tenRestarts({{LOG_INFO, "CLEAN"},
                               {LOG_INFO, "Resetting GPS receiver."},
                               {LOG_ERR, "GPS serial port not ready to read data"}}),
                  "GPS serial port not ready to read data",
                  "ten restarts without reaching RUN; the last fault: GPS serial port not ready to read data"},
        // A step this table does not know (a newer receiver's command) is
        // named by its own line.
        CauseCase{"UnknownStep",
                  {{LOG_INFO, "Setting the receiver's configuration items."}, {LOG_ERR, "cfgMsg Nak received. Error."}},
                  "the receiver refused the command after \"Setting the receiver's configuration items.\" with ACK-NAK",
                  ""},
        CauseCase{"DamagedPositionFile",
                  {{LOG_ERR, "The stored position in " + kPositionFile +
                                 " is damaged ({\"error_constant\":\"jsonErrorsInvalidJSON\",\"file\":\"x.cpp\",\"line\""
                                 ":26,\"component\":\"satclk\"}): repair or delete the file"},
                   {LOG_ERR, "initializeGpsReceiver thread throws error"},
                   {LOG_ERR, "Fatal protocol error -52005 in main protocol loop: {\"error_constant\":"
                             "\"jsonErrorsInvalidJSON\",\"position_file\":{\"path\":\"" + kPositionFile + "\"}}"},
                   {LOG_INFO, "FATALERROR"},
                   {LOG_INFO, "STOP"}},
                  "the stored position file " + kPositionFile +
                      " is damaged (not valid JSON): delete it (a survey runs at the next start) or repair it",
                  "the stored position file " + kPositionFile +
                      " is damaged (not valid JSON): delete it (a survey runs at the next start) or repair it"},
        CauseCase{"PositionCoordinateNotANumber",
                  {{LOG_ERR, "The stored position in " + kPositionFile +
                                 " is damaged ({\"error_constant\":\"jsonErrorsTypeMismatch\"}): repair or delete the "
                                 "file"},
                   {LOG_ERR, "Fatal protocol error -52004 in main protocol loop: {}"}},
                  "the stored position file " + kPositionFile +
                      " is damaged (a coordinate is not a number): delete it (a survey runs at the next start) or "
                      "repair it",
                  "the stored position file " + kPositionFile +
                      " is damaged (a coordinate is not a number): delete it (a survey runs at the next start) or "
                      "repair it"},
        CauseCase{"OtherFatalError",
                  {{LOG_ERR, "Fatal protocol error -52003 in main protocol loop: {\"error_constant\":"
                             "\"kyhpxerr_softwareFault\"}"}},
                  "", "a fatal error, code -52003 (kyhpxerr_softwareFault)"},
        // The last error line is the fault; the lines that relay it are not.
        CauseCase{"RelayLinesKeepTheCause",
                  {{LOG_ERR, "Error 5 while writing to the GPS serial port"},
                   {LOG_ERR, "Cannot open GPS serial port /dev/ttyS4: No such file or directory"},
                   {LOG_ERR, "initializeGpsReceiver thread throws error"},
                   {LOG_WARNING, "Ignoring json mean position in x: the file is empty"}},
                  "Cannot open GPS serial port /dev/ttyS4: No such file or directory", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- The record: time without time, quality, the end ----

TEST(RunRecordWithoutTime, CountsFromEachStartAndEveryOutageOfMoreThanTwoSeconds) {
    RunRecord record;
    const uint64_t t0 = kStart;
    record.cycleStarted(t0);
    // Pairs at 3, 4, 5 s, then none until 10 s: 3 s before the first, then
    // 5 s after the last, less the 2 s a pair covers.
    for (int s : {3, 4, 5, 10}) record.addPulse(t0 + s * kSecond, t0 + s * kSecond + 500, t0 + s * kSecond + 1000);
    RecordSnapshot at11 = record.snapshot(0, t0 + 11 * kSecond);
    EXPECT_EQ(at11.withoutTimeNs, 6 * kSecond + 1000);
    ASSERT_EQ(at11.withoutTime.size(), 2u);
    EXPECT_EQ(at11.withoutTime[0].beginTaiNs, t0);
    EXPECT_EQ(at11.withoutTime[1].endTaiNs, t0 + 10 * kSecond + 1000);
    // Still started at 14.5 s, no pair since 10 s: the open span grows.
    EXPECT_EQ(record.snapshot(0, t0 + 14 * kSecond + 500000000).withoutTimeNs,
              6 * kSecond + 1000 + 2 * kSecond + 500000000 - 1000);
    // The host stops at 15 s; the pause before the next start is not counted.
    record.stopRequested(t0 + 15 * kSecond);
    const uint64_t stopped = record.snapshot(0, t0 + 15 * kSecond).withoutTimeNs;
    EXPECT_EQ(record.snapshot(0, t0 + 40 * kSecond).withoutTimeNs, stopped);
    record.cycleStarted(t0 + 40 * kSecond);
    EXPECT_EQ(record.snapshot(0, t0 + 41 * kSecond).withoutTimeNs, stopped + kSecond);
}

// A counter for Prometheus never goes down, whenever it is read.
TEST(RunRecordWithoutTime, NeverDecreases) {
    RunRecord record;
    record.cycleStarted(kStart);
    uint64_t previous = 0;
    uint64_t now = kStart;
    for (int step = 0; step < 400; ++step) {
        now += 137000000;  // 137 ms
        if (step % 9 == 0 && (step / 9) % 5 != 4) record.addPulse(now - 50, now - 40, now);
        const uint64_t value = record.snapshot(0, now).withoutTimeNs;
        ASSERT_GE(value, previous) << "step " << step;
        previous = value;
    }
    EXPECT_GT(previous, 0u);
}

TEST(RunRecord, KeepsTheQualityTheHostWasGiven) {
    RunRecord record;
    EXPECT_EQ(qualityText(record.snapshot().quality), "unknown");
    record.addQuality("Protocol started successfully", 1e-7, kStart);
    EXPECT_EQ(qualityText(record.snapshot().quality), "valid, accuracy 1e-07 s (Protocol started successfully)");
    record.addQuality("Antenna disconnected.", -2.0, kStart + kSecond);
    const RecordSnapshot r = record.snapshot();
    EXPECT_FALSE(r.quality.valid);
    EXPECT_EQ(qualityText(r.quality), "INVALID: Antenna disconnected.");
    ASSERT_FALSE(r.recentLines.empty());
    EXPECT_EQ(r.recentLines.back(), "host told: INVALID, Antenna disconnected.");
}

TEST(RunRecord, AnEndByItselfSaysWhyInTheSummary) {
    RunRecord record;
    record.cycleStarted(kStart);
    for (const auto& [priority, body] :
         tenRestarts(with(configurationUpTo("Setting pDop and pAcc masks."), std::make_pair(LOG_ERR, "cfgMsg Nak received. Error."))))
        record.addLogLine(priority, "satclk: " + body, kStart + kSecond);
    const RecordSnapshot r = record.snapshot();
    EXPECT_TRUE(r.endedByItself);
    EXPECT_EQ(r.restarts.size(), 10u);
    const std::vector<std::string> summary = summaryLines(r);
    EXPECT_EQ(summary.back(), "summary: final state STOP, ended by itself: ten restarts without reaching RUN; the "
                              "last fault: " + kNakMasks + "; the time reference is gone");
}

// The document says present; the lines that came after it decide whether
// that still holds for the status line and the metrics.
struct PresentCase {
    const char* name;
    std::vector<std::string> linesAfterTheDocument;
    bool stopped;
    bool present;
};

class TimeReferenceShown : public ::testing::TestWithParam<PresentCase> {};

TEST_P(TimeReferenceShown, OnlyWhileRunningAndStarted) {
    const PresentCase& c = GetParam();
    RunRecord record;
    record.cycleStarted(kStart);
    record.addLogLine(LOG_INFO, "satclk: TRANSITIONING TO RUN", kStart + kSecond);
    record.addMetadata(R"({"time reference present": true, "status": 10})", kStart + 2 * kSecond);
    for (const std::string& line : c.linesAfterTheDocument) record.addLogLine(LOG_INFO, line, kStart + 3 * kSecond);
    if (c.stopped) record.stopRequested(kStart + 4 * kSecond);
    const RecordSnapshot r = record.snapshot(0, kStart + 5 * kSecond);
    const std::string line = statusLine(r);
    EXPECT_EQ(line.find(", time reference present") != std::string::npos, c.present) << line;
    EXPECT_EQ(line.find(", no time reference") != std::string::npos, !c.present) << line;
    const std::string metrics = metricsText(r);
    EXPECT_NE(metrics.find(std::string("\nsatclk_time_reference_present ") + (c.present ? "1" : "0") + "\n"),
              std::string::npos)
        << metrics;
}

INSTANTIATE_TEST_SUITE_P(
    States, TimeReferenceShown,
    ::testing::Values(PresentCase{"Run", {}, false, true},
                      PresentCase{"Restart", {"satclk: RESTART"}, false, false},
                      PresentCase{"CleanAfterRestart", {"satclk: RESTART", "satclk: CLEAN"}, false, false},
                      PresentCase{"Stopped", {}, true, false},
                      PresentCase{"FatalError", {"satclk: FATALERROR"}, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- The screen ----

struct Wide {
    const char* name;
    std::vector<Field> fields;
    size_t width;
    std::string expected;
};
void PrintTo(const Wide& c, std::ostream* os) { *os << c.name; }
class FitRow : public ::testing::TestWithParam<Wide> {};

TEST_P(FitRow, DropsTheLeastImportantWholeFields) {
    const std::string text = fitRow({"time", GetParam().fields}, GetParam().width);
    EXPECT_EQ(text, GetParam().expected);
    EXPECT_LE(text.size(), GetParam().width);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FitRow,
    ::testing::Values(Wide{"AllFit", {{0, "last pair 0.4 s ago"}, {1, "pairs 42"}, {2, "restarts 1"}}, 79,
                           "time       last pair 0.4 s ago, pairs 42, restarts 1"},
                      Wide{"HighestNumberGoesFirst", {{0, "last pair 0.4 s ago"}, {2, "pairs 42"}, {1, "restarts 1"}},
                           48, "time       last pair 0.4 s ago, restarts 1"},
                      Wide{"LaterOfEqualGoesFirst", {{0, "aaaa"}, {1, "bbbb"}, {1, "cccc"}}, 22,
                           "time       aaaa, bbbb"},
                      Wide{"ALoneFieldIsCutAtASpace", {{0, "INVALID: No time pulse paired for 5 s: no PPS"}}, 40,
                           "time       INVALID: No time pulse ..."},
                      Wide{"PriorityZeroStays", {{0, "1234567890"}, {0, "1234567890"}}, 26, "time       1234567890 ..."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FitTable, DropsWholeColumnsLeastImportantFirst) {
    const std::vector<Column> columns{{0, "NP", "16"}, {3, "span", "15 s"}, {0, "frequency", "+150.00 ppb"},
                                      {1, "std dev", "0.9 ns"}, {4, "mean", "+1236357.0 ns"}};
    const std::vector<std::string> all = fitTable(columns, 200);
    EXPECT_EQ(all[0], "  NP  span    frequency  std dev           mean");
    EXPECT_EQ(all[1], "  16  15 s  +150.00 ppb   0.9 ns  +1236357.0 ns");
    const std::vector<std::string> narrow = fitTable(columns, 30);
    EXPECT_EQ(narrow[0], "  NP    frequency  std dev");
    EXPECT_EQ(narrow[1], "  16  +150.00 ppb   0.9 ns");
}

TEST(FitLines, KeepsTheOrderAndDropsTheLeastImportantEarliestFirst) {
    const std::vector<Line> lines{{0, "title"}, {5, "old"}, {1, "table"}, {5, "new"}, {0, "end"}};
    EXPECT_EQ(fitLines(lines, 5), (std::vector<std::string>{"title", "old", "table", "new", "end"}));
    EXPECT_EQ(fitLines(lines, 4), (std::vector<std::string>{"title", "table", "new", "end"}));
    EXPECT_EQ(fitLines(lines, 2), (std::vector<std::string>{"title", "end"}));
}

RecordSnapshot busyRecord() {
    RunRecord record;
    record.cycleStarted(kStart);
    record.addLogLine(LOG_INFO, "satclk: TRANSITIONING TO RUN", kStart + kSecond);
    record.addQuality("Protocol started successfully", 1e-7, kStart + kSecond);
    record.addMetadata(R"({"latitude": "47.368649800000000", "longitude": "8.539182000000000", "altitude": "480.000",)"
                       R"( "self-survey active": false, "self-survey percent complete": 100, "status": 10,)"
                       R"( "satellites available": 9, "antenna connected": true, "utc offset": 37,)"
                       R"( "utc offset valid": true, "time reference present": true, "gps state": 3})",
                       kStart + kSecond);
    for (int s = 2; s < 60; ++s) {
        const uint64_t reference = kStart + static_cast<uint64_t>(s) * kSecond;
        record.addPulse(reference, reference + 123456789 + static_cast<uint64_t>(s) * 150, reference + 200000000);
    }
    for (int i = 0; i < 20; ++i)
        record.addLogLine(LOG_WARNING,
                          "satclk: Not pairing the TIM-TP of week 2398, time of week " + std::to_string(i) +
                              " ms: the board clock offset is being established. Total missed timestamps since the "
                              "TR started " + std::to_string(i),
                          kStart + 30 * kSecond);
    return record.snapshot(kWatchPulses, kStart + 60 * kSecond);
}

struct ScreenCase {
    const char* name;
    ScreenSize size;
};
void PrintTo(const ScreenCase& c, std::ostream* os) { *os << c.name; }
class WatchFrameFits : public ::testing::TestWithParam<ScreenCase> {};

TEST_P(WatchFrameFits, NoLineWrapsAndTheHeaderStays) {
    const ScreenSize size = GetParam().size;
    for (const RecordSnapshot& r : {RecordSnapshot{}, busyRecord()}) {
        const std::vector<std::string> lines = watchFrame(r, "libsatclk.so with board.json", "start 1 of 1",
                                                          kStart + 60 * kSecond, size);
        ASSERT_LE(lines.size(), size.rows);
        ASSERT_GE(lines.size(), 9u);
        EXPECT_EQ(lines[0].rfind("trhost --watch, ", 0), 0u) << lines[0];
        for (const std::string& line : lines) EXPECT_LT(line.size(), size.columns) << line;
        EXPECT_EQ(lines.back(), "Ctrl-C stops the instance and ends trhost.");
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, WatchFrameFits,
                         ::testing::Values(ScreenCase{"Terminal80x24", {80, 24}}, ScreenCase{"Terminal120x40", {120, 40}},
                                           ScreenCase{"Terminal60x16", {60, 16}}, ScreenCase{"Terminal200x60", {200, 60}}),
                         [](const auto& info) { return std::string(info.param.name); });

std::string lineStarting(const std::vector<std::string>& lines, const std::string& label) {
    for (const std::string& line : lines)
        if (line.rfind(label, 0) == 0) return line;
    return {};
}

TEST(WatchFrame, SaysUnknownBeforeAnyData) {
    const std::vector<std::string> lines = watchFrame(RecordSnapshot{}, "t", "start 1 of 1", kStart, {80, 24});
    for (const char* label : {"quality    ", "receiver   ", "survey     ", "antenna    ", "position   "})
        EXPECT_EQ(lineStarting(lines, label), std::string(label) + "unknown") << label;
    EXPECT_EQ(lineStarting(lines, "time       ").rfind("time       no pair yet, pairs 0", 0), 0u);
}

TEST(WatchFrame, ShowsTheQualityTheTimeSinceThePairAndTheWideColumnsWhenThereIsRoom) {
    const RecordSnapshot r = busyRecord();
    const std::vector<std::string> narrow = watchFrame(r, "t", "start 1 of 1", kStart + 60 * kSecond, {80, 24});
    EXPECT_EQ(lineStarting(narrow, "quality    "), "quality    valid, accuracy 1e-07 s: Protocol started successfully, "
                                                  "for 59.0 s");
    EXPECT_EQ(lineStarting(narrow, "time       ").rfind("time       last pair 0.8 s ago, pairs 58", 0), 0u);
    EXPECT_EQ(lineStarting(narrow, "position   "), "position   latitude 47.3686498, longitude 8.5391820, ellipsoid "
                                                   "height 480.000 m");
    // The offsets: whole numbers, each one of the recorded ones.
    std::set<std::string> recorded;
    for (const Pulse& p : r.pulses) recorded.insert(std::to_string(p.offsetNs));
    size_t shown = 0;
    for (size_t i = 0; i < narrow.size(); ++i) {
        if (narrow[i].rfind("board clock offset (ns), last ", 0) != 0) continue;
        for (size_t j = i + 1; j < narrow.size() && !narrow[j].empty(); ++j) {
            std::istringstream values(narrow[j]);
            for (std::string value; values >> value; ++shown)
                EXPECT_EQ(recorded.count(value.substr(value[0] == '+' ? 1 : 0)), 1u) << value;
        }
    }
    EXPECT_GE(shown, 7u);
    const auto header = [](const std::vector<std::string>& lines) {
        for (const std::string& line : lines)
            if (line.find(" NP ") != std::string::npos) return line;
        return std::string();
    };
    EXPECT_NE(header(narrow).find("frequency"), std::string::npos) << header(narrow);
    EXPECT_NE(header(narrow).find("std dev"), std::string::npos) << header(narrow);
    EXPECT_EQ(header(narrow).find("max |offset|"), std::string::npos) << header(narrow);
    const std::vector<std::string> wide = watchFrame(r, "t", "start 1 of 1", kStart + 60 * kSecond, {120, 40});
    EXPECT_NE(header(wide).find("max |offset|"), std::string::npos) << header(wide);
    EXPECT_GT(wide.size(), narrow.size());
}

// ---- Metrics and the plot ----

TEST(Metrics, CountTheSecondsWithoutTimeAndTheQuality) {
    RunRecord record;
    record.cycleStarted(kStart);
    record.addQuality("Starting TR", -2.0, kStart);
    record.addPulse(kStart + 3 * kSecond, kStart + 3 * kSecond, kStart + 3 * kSecond);
    const std::string text = metricsText(record.snapshot(1, kStart + 4 * kSecond));
    EXPECT_NE(text.find("# TYPE satclk_seconds_without_time_total counter\nsatclk_seconds_without_time_total 3\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("\nsatclk_quality_valid 0\n"), std::string::npos) << text;
}

std::string skyDocument(const char* verdict, int spoofing, int jamming, int accuracyNs) {
    return formatText(R"({"spoofing state": %d, "jamming state": %d, "jamming indicator": 140, "time accuracy": %d,)"
                      R"( "integrity verdict": "%s", "integrity reason": "", "integrity withheld seconds": 0,)"
                      R"( "leap second pending": 0, "leap second event": "0"})",
                      spoofing, jamming, accuracyNs, verdict);
}

TEST(Metrics, SayTheSkysStatesAndCountTheSecondsWithheld) {
    RunRecord record;
    record.cycleStarted(kStart);
    record.addMetadata(skyDocument("trusted", 1, 1, 20), kStart + kSecond);
    record.addMetadata(skyDocument("withheld", 3, 2, 4500), kStart + 2 * kSecond);
    record.addMetadata(skyDocument("withheld", 3, 2, 4500), kStart + 5 * kSecond);
    record.addMetadata(skyDocument("trusted", 1, 1, 20), kStart + 8 * kSecond);
    record.addMetadata(skyDocument("withheld", 2, 3, 20), kStart + 20 * kSecond);
    const std::string text = metricsText(record.snapshot(1, kStart + 24 * kSecond));
    for (const char* expected :
         {"\nsatclk_spoofing_state 2\n", "\nsatclk_jamming_state 3\n", "\nsatclk_time_accuracy_seconds 2e-08\n",
          "# TYPE satclk_integrity_withheld_seconds_total counter\nsatclk_integrity_withheld_seconds_total 10\n"})
        EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
    // A plug-in that does not say: no family.
    RunRecord silent;
    silent.addMetadata(R"({"status": 10})", kStart);
    const std::string none = metricsText(silent.snapshot(1, kStart + kSecond));
    EXPECT_EQ(none.find("satclk_spoofing_state"), std::string::npos) << none;
    EXPECT_EQ(none.find("satclk_integrity_withheld_seconds_total"), std::string::npos) << none;
}

TEST(IntegrityText, NamesTheStatesTheVerdictAndTheLeapSecond) {
    cJSON* doc = cJSON_Parse(R"({"spoofing state": 2, "jamming state": 1, "jamming indicator": 12, "time accuracy": 20,)"
                             R"( "integrity verdict": "withheld", "integrity reason": "GNSS spoofing indicated by)"
                             R"( the receiver", "leap second pending": 1, "leap second event": "1767488500000000000"})");
    ASSERT_NE(doc, nullptr);
    const IntegrityView v = integrityViewOf(doc);
    cJSON_Delete(doc);
    EXPECT_EQ(integrityText(v),
              "spoofing INDICATED, jamming ok (indicator 12), time accuracy 20 ns, withheld: GNSS spoofing indicated by "
              "the receiver, leap second inserted at GPS 1767488500 s");
}

std::string inspectSvg(const std::string& svg) {
    const std::string path = tempPath("plot.svg");
    std::ofstream(path) << svg;
    int status = 0;
    const std::string out = runCommand({kPython, SATCLK_TRHOST_TESTS_DIR "/inspect_outputs.py", "svg", path}, status);
    EXPECT_EQ(status, 0) << "not XML: " << svg.substr(0, 400);
    return out;
}

int groupCount(const cJSON* root, const char* group, const char* element) {
    const cJSON* g = cJSON_GetObjectItem(cJSON_GetObjectItem(root, "groups"), group);
    const cJSON* n = g != nullptr ? cJSON_GetObjectItem(g, element) : nullptr;
    return n != nullptr ? n->valueint : 0;
}

TEST(Plot, MarksOutagesRestartsWithheldPulsesAndOnlyTheSurveysThatRan) {
    RunRecord record;
    record.cycleStarted(kStart);
    record.addMetadata(R"({"self-survey active": true, "self-survey percent complete": 10})", kStart + kSecond);
    record.addMetadata(R"({"self-survey active": true, "self-survey percent complete": 60})", kStart + 2 * kSecond);
    record.addMetadata(R"({"self-survey active": false, "self-survey percent complete": 100})", kStart + 3 * kSecond);
    record.addLogLine(LOG_INFO, "satclk: TRANSITIONING TO RUN", kStart + kSecond);
    for (int s = 2; s < 30; ++s)
        if (s < 10 || s > 15) record.addPulse(kStart + s * kSecond, kStart + s * kSecond + 100, kStart + s * kSecond);
    record.addLogLine(LOG_INFO, "satclk: RESTART", kStart + 10 * kSecond);
    record.addLogLine(LOG_INFO, "satclk: TRANSITIONING TO RUN", kStart + 14 * kSecond);
    record.addLogLine(LOG_WARNING, "satclk: Received GPS TIM-TP packet without PPS timestamp. Total missed timestamps "
                                   "since the TR started 1.", kStart + 20 * kSecond);
    // A second start from the stored position: the survey reads 0 and does
    // not run; nothing is drawn for it.
    record.stopRequested(kStart + 30 * kSecond);
    record.cycleStarted(kStart + 31 * kSecond);
    record.addMetadata(R"({"self-survey active": false, "self-survey percent complete": 0})", kStart + 31 * kSecond);
    record.addMetadata(R"({"self-survey active": false, "self-survey percent complete": 100})", kStart + 32 * kSecond);
    record.addMetadata(skyDocument("withheld", 3, 1, 20), kStart + 33 * kSecond);
    record.addMetadata(skyDocument("trusted", 1, 1, 20), kStart + 34 * kSecond);
    record.stopRequested(kStart + 35 * kSecond);
    RecordSnapshot r = record.snapshot(SIZE_MAX, kStart + 35 * kSecond);
    r.firstTaiNs = kStart;

    const Parsed parsed(inspectSvg(plotSvg(r, "run <with> & \"quotes\"")));
    ASSERT_NE(parsed.root, nullptr);
    EXPECT_EQ(groupCount(parsed.root, "offsets", "circle"), static_cast<int>(r.pulses.size()));
    EXPECT_EQ(groupCount(parsed.root, "offsets", "polyline"), 2);  // broken at the outage
    EXPECT_EQ(groupCount(parsed.root, "outage-spans", "rect"), static_cast<int>(r.withoutTime.size()));
    EXPECT_GE(r.withoutTime.size(), 3u);  // before the first pair, the restart, the second start
    EXPECT_EQ(groupCount(parsed.root, "restart-spans", "rect"), 1);
    EXPECT_EQ(groupCount(parsed.root, "withheld-spans", "rect"), 1);
    EXPECT_EQ(groupCount(parsed.root, "integrity-spans", "rect"), 1);  // spoofing indicated, 33 to 34 s
    EXPECT_EQ(groupCount(parsed.root, "survey", "polyline"), 1);
    EXPECT_EQ(groupCount(parsed.root, "starts", "line"), 2);
    // Time ticks in seconds (0, 5, ... 35) and an offset grid.
    EXPECT_GE(groupCount(parsed.root, "time-ticks", "text"), 5);
    EXPECT_GE(groupCount(parsed.root, "offset-ticks", "line"), 3);
    EXPECT_EQ(groupCount(parsed.root, "offset-ticks", "line"), groupCount(parsed.root, "offset-ticks", "text"));
}

}  // namespace
