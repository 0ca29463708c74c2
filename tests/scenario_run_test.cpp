// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
// From start to the running state, the time given to the host second by
// second, and the metadata it sees; two instances side by side.

#include <syslog.h>

#include <algorithm>

#include "scenario_rig.h"

namespace scenario {
namespace {

struct RunCase {
    const char* name;
    std::chrono::milliseconds timTpOffset;  // after the edge
    bool utcTimeBase;
};

class StartToRun : public ScenarioTest, public ::testing::WithParamInterface<RunCase> {};

const std::vector<std::string> kMetadataMembers = {
    "longitude", "latitude", "altitude", "eastVelocity", "northVelocity", "upVelocity",
    "last timestamp read", "last board timestamp read", "self-survey active",
    "self-survey percent complete", "status", "satellites available", "antenna connected",
    "utc offset", "utc offset valid", "time reference present", "gps state", "mobileMode",
    "recalculatePosition", "device name", "lastSyncId", "tim-tp delivery delay",
    "receiver protocol version", "receiver module", "receiver firmware", "spoofing state",
    "jamming state", "jamming indicator", "time accuracy", "integrity verdict", "integrity reason",
    "integrity withheld seconds", "leap second pending", "leap second event"};

TEST_P(StartToRun, EverySecondIsPairedExactlyAndTheMetadataFollows) {
    auto config = defaultBoardConfig();
    config.receiver.timTpOffset = GetParam().timTpOffset;
    config.receiver.timTpUtc = GetParam().utcTimeBase;
    config.timeline.boardOffsetNs = 1234567;  // the board's clock is its own
    config.timeline.frequencyErrorPpb = 40.0;
    ADD_INSTANCE(gps, config);
    ASSERT_TRUE(gps->initialize({}));
    EXPECT_FALSE(gps->running());
    gps->start();
    ASSERT_TRUE(gps->waitForRun());

    // Start withdrew the reference and said so before anything else.
    const auto reports = gps->events().qualityReports();
    ASSERT_GE(reports.size(), 2u);
    EXPECT_EQ(reports[0].message, "Starting TR");
    EXPECT_DOUBLE_EQ(reports[0].quality.instanceAccuracy, -2.0);
    EXPECT_EQ(reports[1].message, "Protocol started successfully");
    EXPECT_DOUBLE_EQ(reports[1].quality.instanceAccuracy, 1e-7);
    const auto calls = gps->events().adjustCalls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls[0].referenceTaiNs, 0u);
    EXPECT_EQ(calls[0].ppsTimestampTaiNs, 0u);

    // Metadata cadence, measured over a few seconds of running.
    const size_t metadataBefore = gps->events().metadataCount();
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(gps->waitForPairs(5));
    const size_t before = gps->pairs().size();
    ASSERT_TRUE(gps->waitForPairs(before + 3));
    const double elapsedMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    const size_t metadataDuring = gps->events().metadataCount() - metadataBefore;
    const double periodMs = elapsedMs / double(std::max<size_t>(metadataDuring, 1));
    recordFigure("metadata_period", periodMs, "ms");
    EXPECT_GE(periodMs, 45.0);   // the task sleeps 50 ms between documents
    EXPECT_LE(periodMs, kSanitized ? 400.0 : 150.0);

    const auto pairs = gps->pairs();
    EXPECT_TRUE(gps->pairsMatchTruth(pairs));
    // One pair per second: consecutive seconds, none skipped.
    for (size_t i = 1; i < pairs.size(); ++i) {
        const auto a = gps->board().truthForBoardTimestamp(pairs[i - 1].ppsTimestampTaiNs);
        const auto b = gps->board().truthForBoardTimestamp(pairs[i].ppsTimestampTaiNs);
        ASSERT_TRUE(a && b);
        EXPECT_EQ(b->taiSecond, a->taiSecond + 1) << "pair " << i;
    }
    // A message already stale when the correlation first takes it (its edge
    // had passed) is counted as missed rather than paired a second late.
    const size_t missed = logCount("without PPS timestamp");
    recordFigure("missed_at_start", double(missed), "pulses");
    EXPECT_LE(missed, 1u);
    EXPECT_EQ(testsupport::logTexts(LOG_ERR), std::vector<std::string>{});

    // The metadata document: its members in order, and what it says now.
    const Json doc(gps->events().latestMetadata());
    ASSERT_TRUE(doc.valid());
    EXPECT_EQ(doc.memberNames(), kMetadataMembers);
    EXPECT_TRUE(doc.boolean("time reference present"));
    EXPECT_TRUE(doc.boolean("antenna connected"));
    EXPECT_EQ(doc.string("device name"), gps->board().devicePath());
    EXPECT_EQ(doc.number("utc offset"), 37);
    EXPECT_TRUE(doc.boolean("utc offset valid"));
    EXPECT_EQ(doc.number("satellites available"), 9);
    // Every message the status is made of came, and the receiver is at
    // its stored position with its fix: 10.
    EXPECT_EQ(doc.number("status"), 10);
    // The TIM-TP came as long after the pulse before the one it announced as
    // the receiver waits to send it (a pseudo-terminal adds nothing).
    const double delay = doc.number("tim-tp delivery delay");
    EXPECT_GE(delay, double(GetParam().timTpOffset.count()) - 5) << delay;
    EXPECT_LE(delay, double(GetParam().timTpOffset.count()) + 60) << delay;
    EXPECT_TRUE(testsupport::waitUntil(
        [&] { return Json(gps->events().latestMetadata()).number("lastSyncId") >= double(pairs.size()); }, 5s));

    // "lastSyncId" counts the pairs: every document, in arrival order, names
    // the number of pairs made by then (the increment precedes the call, and
    // the document may be built before a pair it then overtakes).
    int64_t pairsSoFar = 0;
    int64_t lastId = -1;
    size_t documents = 0;
    for (const auto& event : EventRecorder::eventsOf(gps->slot())) {
        if (const auto* call = std::get_if<hostservices::AdjustCall>(&event)) {
            if (call->referenceTaiNs != 0) ++pairsSoFar;
        } else if (const auto* update = std::get_if<hostservices::MetadataUpdate>(&event)) {
            const Json d(update->json);
            ASSERT_TRUE(d.valid());
            const auto id = int64_t(d.number("lastSyncId"));
            EXPECT_GE(id, pairsSoFar - 1);
            EXPECT_LE(id, pairsSoFar + 1);
            EXPECT_GE(id, lastId);
            lastId = id;
            ++documents;
            // Each document's last pair is the one the board latched.
            const uint64_t board = std::stoull(d.string("last board timestamp read"));
            if (board != 0) {
                const auto truth = gps->board().truthForBoardTimestamp(board);
                ASSERT_TRUE(truth.has_value());
                const uint64_t gpsNs = std::stoull(d.string("last timestamp read"));
                EXPECT_EQ((gpsNs + 500000000) / 1000000000 + 19, uint64_t(truth->taiSecond));
            }
        }
    }
    EXPECT_GE(lastId, 5);
    EXPECT_GT(documents, 50u);

    const auto stopped = gps->stop();
    recordFigure("stop_in_run", double(stopped.count()) / 1000.0, "ms");
    EXPECT_FALSE(gps->running());
}

INSTANTIATE_TEST_SUITE_P(TimTp, StartToRun,
                         ::testing::Values(RunCase{"Early20ms", 20ms, false}, RunCase{"Late850ms", 850ms, false},
                                           RunCase{"UtcTimeBase", 300ms, true}),
                         [](const auto& info) { return std::string(info.param.name); });

using TwoInstances = ScenarioTest;

TEST_F(TwoInstances, EachPairsWithItsOwnBoardAndStoppingOneLeavesTheOther) {
    auto configA = defaultBoardConfig();
    configA.timeline.boardOffsetNs = 2500000;
    configA.timeline.seed = 7;
    configA.board.deviceName = "gpsboardA";
    auto configB = defaultBoardConfig();
    configB.timeline.boardOffsetNs = -4000000;
    configB.timeline.seed = 99;
    configB.board.deviceName = "gpsboardB";
    configB.receiver.timTpOffset = 600ms;
    ADD_INSTANCE(a, configA);
    ADD_INSTANCE(b, configB);
    ASSERT_TRUE(a->initialize({}));
    ASSERT_TRUE(b->initialize({}));
    a->start();
    b->start();
    ASSERT_TRUE(a->waitForRun());
    ASSERT_TRUE(b->waitForRun());
    ASSERT_TRUE(a->waitForPairs(3));
    ASSERT_TRUE(b->waitForPairs(3));
    EXPECT_TRUE(a->pairsMatchTruth(a->pairs()));
    EXPECT_TRUE(b->pairsMatchTruth(b->pairs()));
    // A stamp of one board is no stamp of the other.
    EXPECT_FALSE(b->board().truthForBoardTimestamp(a->pairs().front().ppsTimestampTaiNs).has_value());

    a->stop();
    EXPECT_FALSE(a->running());
    const size_t aPairs = a->pairs().size();
    const size_t bPairs = b->pairs().size();
    ASSERT_TRUE(b->waitForPairs(bPairs + 3));
    EXPECT_TRUE(b->running());
    EXPECT_EQ(a->pairs().size(), aPairs);
    EXPECT_TRUE(b->pairsMatchTruth(b->pairs()));
    const Json docB(b->events().latestMetadata());
    EXPECT_EQ(docB.string("device name"), b->board().devicePath());
    EXPECT_EQ(logCount("satclk: STOP"), 1u);
}

}  // namespace
}  // namespace scenario
