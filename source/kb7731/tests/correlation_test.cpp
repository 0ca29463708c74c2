// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
// Pairs handed to the host checked against the simulator's ground truth of
// every PPS edge.

#include <syslog.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "correlation.h"
#include "protocol_rig.h"

namespace enginetest {
namespace {

std::vector<hostservices::AdjustCall> realPairs(ProtocolRig& rig) {
    std::vector<hostservices::AdjustCall> out;
    for (const auto& call : rig.events().adjustCalls()) {
        if (call.referenceTaiNs != 0 || call.ppsTimestampTaiNs != 0) out.push_back(call);
    }
    return out;
}

bool waitForPairs(ProtocolRig& rig, size_t n, std::chrono::milliseconds timeout) {
    return testsupport::waitUntil([&] { return realPairs(rig).size() >= n; }, timeout, 20ms);
}

// Every pair names the edge its board stamp belongs to, to within the
// rounding of qErr to whole nanoseconds.
void expectExactPairs(ProtocolRig& rig) {
    for (const auto& pair : realPairs(rig)) {
        const auto truth = rig.timeline().truthForBoardTimestamp(pair.ppsTimestampTaiNs, pair.referenceTaiNs);
        ASSERT_TRUE(truth.has_value()) << pair.ppsTimestampTaiNs;
        const __int128 errorPs = static_cast<__int128>(pair.referenceTaiNs) * 1000 - truth->trueEdgeTaiPs;
        EXPECT_TRUE(errorPs >= -500 && errorPs <= 500) << "error " << static_cast<int64_t>(errorPs) << " ps, reference " << pair.referenceTaiNs << " edge of second "
                                            << truth->taiSecond;
    }
}

struct TimingCase {
    const char* name;
    int timTpOffsetMs;
    bool utc;
};

class CorrelationTimingTest : public ::testing::TestWithParam<TimingCase> {};

TEST_P(CorrelationTimingTest, PairsMatchTheGroundTruth) {
    testsupport::clearLogs();
    RigOptions options;
    options.receiver.timTpOffset = std::chrono::milliseconds(GetParam().timTpOffsetMs);
    options.receiver.timTpUtc = GetParam().utc;
    ProtocolRig rig(options);
    ENGINE_BRING_UP(rig);
    rig.start();
    ASSERT_TRUE(waitForPairs(rig, 4, 30s));
    rig.protocol->stop();

    expectExactPairs(rig);
    const auto pairs = realPairs(rig);
    EXPECT_EQ(size_t(rig.protocol->syncCounter.load()), pairs.size());
    EXPECT_EQ(rig.protocol->lastBoardTimestamp.load(), pairs.back().ppsTimestampTaiNs);
    EXPECT_EQ(rig.protocol->lastGpsTimestamp.load(), pairs.back().referenceTaiNs - kb7731::kTaiMinusGpsNs);
    EXPECT_EQ(testsupport::countLogsContaining("satclk: Calling adjust time: timTpTaiTimeNs (in TAI) " +
                                               std::to_string(pairs.back().referenceTaiNs) +
                                               ", newPpsTimestampTaiNs (in TAI) " +
                                               std::to_string(pairs.back().ppsTimestampTaiNs)),
              1u);
}

INSTANTIATE_TEST_SUITE_P(Offsets, CorrelationTimingTest,
                         ::testing::Values(TimingCase{"Early20ms", 20, false}, TimingCase{"Late850ms", 850, false},
                                           TimingCase{"UtcTimeBase", 300, true},
                                           TimingCase{"UtcTimeBaseEarly", 20, true}),
                         [](const ::testing::TestParamInfo<TimingCase>& info) {
                             return std::string(info.param.name);
                         });

struct DropCase {
    const char* name;
    int timTpOffsetMs;
};

class CorrelationDropTest : public ::testing::TestWithParam<DropCase> {};

TEST_P(CorrelationDropTest, DroppedEdgeIsMissedNotPairedOffByOneSecond) {
    testsupport::clearLogs();
    RigOptions options;
    options.receiver.timTpOffset = std::chrono::milliseconds(GetParam().timTpOffsetMs);
    ProtocolRig rig(options);
    ENGINE_BRING_UP(rig);
    rig.start();
    ASSERT_TRUE(waitForPairs(rig, 2, 30s));
    // The pulses of the start-up without a pair are counted already, and
    // the first pair gave their total; the dropped edge adds exactly one.
    const std::string missed = "satclk: Received GPS TIM-TP packet without PPS timestamp.";
    const std::string total = "Total missed timestamps since the TR started ";
    long missedBefore = 0;
    for (const auto& line : testsupport::capturedLogs()) {
        const size_t at = line.text.find(total);
        if (at != std::string::npos) missedBefore = std::stol(line.text.substr(at + total.size()));
    }
    const size_t linesBefore = testsupport::countLogsContaining(missed);
    rig.receiver().dropPpsEdges(1);
    ASSERT_TRUE(testsupport::waitForLog(missed, linesBefore + 1, 10s));
    ASSERT_TRUE(testsupport::waitForLog(missed + " " + total + std::to_string(missedBefore + 1) + ".", 1, 1s));
    const size_t before = realPairs(rig).size();
    ASSERT_TRUE(waitForPairs(rig, before + 3, 15s));
    rig.protocol->stop();
    expectExactPairs(rig);
}

INSTANTIATE_TEST_SUITE_P(Offsets, CorrelationDropTest,
                         ::testing::Values(DropCase{"Early20ms", 20}, DropCase{"Late850ms", 850}),
                         [](const ::testing::TestParamInfo<DropCase>& info) { return std::string(info.param.name); });

TEST(CorrelationAntennaTest, UnpluggedAntennaWithdrawsOnceAndReconnectReportsValid) {
    testsupport::clearLogs();
    ProtocolRig rig;
    ENGINE_BRING_UP(rig);
    rig.start();
    ASSERT_TRUE(waitForPairs(rig, 2, 30s));
    rig.receiver().unplugAntennaFor(3500ms);
    ASSERT_TRUE(rig.events().waitForQualityMessage("Antenna disconnected.", 1, 10s));
    ASSERT_TRUE(
        rig.events().waitForQualityMessage("Antenna reconnected and protocol started successfully.", 1, 15s));
    rig.protocol->stop();
    size_t withdrawals = 0;
    for (const auto& call : rig.events().adjustCalls()) {
        if (call.referenceTaiNs == 0 && call.ppsTimestampTaiNs == 0) ++withdrawals;
    }
    EXPECT_EQ(withdrawals, 2u);  // one by start, one for the disconnection
    size_t disconnected = 0;
    for (const auto& report : rig.events().qualityReports()) {
        if (report.message == "Antenna disconnected.") {
            ++disconnected;
            EXPECT_DOUBLE_EQ(report.quality.instanceAccuracy, -2.0);
        }
    }
    EXPECT_EQ(disconnected, 1u);
}

}  // namespace
}  // namespace enginetest
