// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
// A stationary receiver: survey, stored position, fixed mode on the next
// start; and a receiver that recalculates its position every run.

#include <cstring>

#include "scenario_rig.h"
#include "scenario_time_mode.h"

namespace scenario {
namespace {


// False while no valid document has arrived, so it can be polled from the start. A missing member
// reads as -1e300 and matches no percentage.
bool metadataShows(Instance& gps, double percent) {
    const Json doc(gps.events().latestMetadata());
    return doc.valid() && doc.number("self-survey percent complete") == percent;
}

using PositionStore = ScenarioTest;

TEST_F(PositionStore, SurveyIsSavedOnceAndTheNextStartUsesTheFixedPosition) {
    ADD_INSTANCE(gps);
    ASSERT_TRUE(gps->initialize(stationarySettings()));
    gps->start();
    ASSERT_TRUE(gps->waitForRun());

    // The survey-in was commanded with the configured time and 3 m limit.
    const auto first = timeModeCommands(gps->receiver());
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first.back().mode, 1);
    EXPECT_EQ(first.back().surveyTime, 3u);
    EXPECT_EQ(first.back().surveyLimitMm, 3000u);

    ASSERT_TRUE(testsupport::waitUntil([] { return positionFileExists(); }, kEventTimeout, 20ms));
    ASSERT_TRUE(waitForLog("satclk: Saved json mean position: "));
    const auto survey = gps->receiver().surveyStatus();
    EXPECT_TRUE(survey.valid);
    EXPECT_FALSE(survey.active);
    ASSERT_TRUE(testsupport::waitUntil([&] { return metadataShows(*gps, 100); }, kEventTimeout));

    const Json file(readWholeFile(positionFilePath()));
    ASSERT_TRUE(file.valid()) << readWholeFile(positionFilePath());
    // The three coordinates, then the board they belong to.
    EXPECT_EQ(file.memberNames(), (std::vector<std::string>{"meanX", "meanY", "meanZ", "gpsDeviceInterface"}));
    EXPECT_EQ(file.string("gpsDeviceInterface"), gps->board().devicePath());
    EXPECT_EQ(file.number("meanX"), survey.meanXCm);
    EXPECT_EQ(file.number("meanY"), survey.meanYCm);
    EXPECT_EQ(file.number("meanZ"), survey.meanZCm);
    const std::string saved = "satclk: Saved json mean position: meanX=" + std::to_string(survey.meanXCm) +
                              ", meanY=" + std::to_string(survey.meanYCm) +
                              " and meanZ=" + std::to_string(survey.meanZCm);
    EXPECT_EQ(logCount(saved), 1u);

    // Saved once: a few more seconds of finished survey write nothing more.
    const size_t pairsNow = gps->pairs().size();
    ASSERT_TRUE(gps->waitForPairs(pairsNow + 2));
    EXPECT_EQ(logCount("satclk: Saved json mean position"), 1u);
    EXPECT_TRUE(gps->pairsMatchTruth(gps->pairs()));
    gps->stop();

    // The next start hands the stored position to the receiver.
    gps->receiver().clearReceivedCommands();
    gps->start();
    ASSERT_TRUE(gps->waitForRun(2));
    const auto second = timeModeCommands(gps->receiver());
    ASSERT_FALSE(second.empty());
    for (const auto& command : second) {
        EXPECT_EQ(command.mode, 2) << "only the fixed mode is commanded";
        EXPECT_EQ(command.positionType, 0);
        EXPECT_EQ(command.x, survey.meanXCm);
        EXPECT_EQ(command.y, survey.meanYCm);
        EXPECT_EQ(command.z, survey.meanZCm);
        EXPECT_EQ(command.fixedAccuracyMm, 1000u);
    }
    EXPECT_EQ(gps->receiver().timeMode(), gpsboard::TimeMode::Fixed);
    EXPECT_EQ(gps->receiver().settings().fixedXCm, survey.meanXCm);
    EXPECT_EQ(logCount("satclk: Fixed position loaded: " + std::to_string(survey.meanXCm) + " " +
                       std::to_string(survey.meanYCm) + " " + std::to_string(survey.meanZCm) + "."),
              1u);
    EXPECT_EQ(logCount("satclk: Starting self-survey"), 1u);
    // A known position: "gps state" 3 once the receiver's data flows.
    ASSERT_TRUE(testsupport::waitUntil(
        [&] { return Json(gps->events().latestMetadata()).number("gps state") == 3; }, kEventTimeout));
    const Json doc(gps->events().latestMetadata());
    EXPECT_EQ(doc.number("self-survey percent complete"), 100);
    EXPECT_FALSE(doc.boolean("self-survey active"));
    EXPECT_EQ(logCount("satclk: Saved json mean position"), 1u);
}

TEST_F(PositionStore, RecalculatingDeletesTheFileAtEveryResetAndNeverWritesIt) {
    ADD_INSTANCE(gps);
    const std::string stale = "{\n\t\"meanX\":\t1,\n\t\"meanY\":\t2,\n\t\"meanZ\":\t3\n}";
    writePositionFile(stale);
    ASSERT_TRUE(gps->initialize(stationarySettings(true)));
    EXPECT_FALSE(positionFileExists()) << "construction resets";

    writePositionFile(stale);
    gps->start();
    ASSERT_TRUE(waitForLog("satclk: CLEAN"));
    ASSERT_TRUE(gps->waitForRun());
    EXPECT_FALSE(positionFileExists()) << "CLEAN resets";
    // The survey finishes and is shown, but not kept.
    ASSERT_TRUE(testsupport::waitUntil([&] { return metadataShows(*gps, 100); }, kEventTimeout));
    EXPECT_TRUE(gps->receiver().surveyStatus().valid);
    const size_t pairsNow = gps->pairs().size();
    ASSERT_TRUE(gps->waitForPairs(pairsNow + 2));
    EXPECT_FALSE(positionFileExists());
    EXPECT_EQ(logCount("satclk: Saved json mean position"), 0u);
    EXPECT_EQ(logCount("satclk: Fixed position loaded"), 0u);
    gps->stop();

    // The reset after a restart deletes it too.
    writePositionFile(stale);
    gps->start();
    ASSERT_TRUE(waitForLog("satclk: CLEAN", 2));
    ASSERT_TRUE(gps->waitForRun(2));
    EXPECT_FALSE(positionFileExists());
    writePositionFile(stale);
    gps->board().setBoardRequestFails(gpsboard::BoardRequest::PpsTimestamp, true);
    ASSERT_TRUE(waitForLog("satclk: RESTART"));
    gps->board().setBoardRequestFails(gpsboard::BoardRequest::PpsTimestamp, false);
    ASSERT_TRUE(waitForLog("satclk: CLEAN", 3));
    ASSERT_TRUE(gps->waitForRun(3));
    EXPECT_FALSE(positionFileExists());
    EXPECT_EQ(logCount("satclk: Starting self-survey with survey time 3s."), 3u);
    // Each deletion is said once, naming the file.
    EXPECT_EQ(logCount("satclk: Deleted the stored position " + positionFilePath() +
                       " because recalculatePosition is set"),
              4u);
}

// A stored position that is no place near the Earth's surface would bias the
// time in fixed-position mode: it is named, ignored, and surveyed again.
TEST_F(PositionStore, StoredPositionAtTheEarthsCentreIsSurveyedAgain) {
    ADD_INSTANCE(gps);
    writePositionFile("{\n\t\"meanX\":\t0,\n\t\"meanY\":\t0,\n\t\"meanZ\":\t0\n}");
    ASSERT_TRUE(gps->initialize(stationarySettings()));
    gps->start();
    ASSERT_TRUE(gps->waitForRun());
    EXPECT_EQ(logCount("satclk: Ignoring json mean position in " + positionFilePath() +
                       ": meanX=0, meanY=0 and meanZ=0 (ECEF cm) lie 6357 km below the Earth's surface; "
                       "surveying again"),
              1u);
    EXPECT_EQ(logCount("satclk: Fixed position loaded"), 0u);
    EXPECT_EQ(logCount("satclk: Starting self-survey with survey time 3s."), 1u);
    EXPECT_NE(gps->receiver().timeMode(), gpsboard::TimeMode::Fixed);
    // The survey's result replaces the made-up position.
    ASSERT_TRUE(waitForLog("satclk: Saved json mean position: "));
    const Json file(readWholeFile(positionFilePath()));
    ASSERT_TRUE(file.valid());
    EXPECT_EQ(file.number("meanX"), gps->receiver().surveyStatus().meanXCm);
    EXPECT_NE(file.number("meanX"), 0);
    gps->stop();
}

}  // namespace
}  // namespace scenario
