// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
// Two boards on one host, at antennas 1 km apart: each instance keeps its own
// stored position, never loads, overwrites or deletes the other's, and the
// single board of an older install keeps using position.json.

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "scenario_rig.h"
#include "scenario_time_mode.h"

namespace scenario {
namespace {

std::string positionDir() { return stateDir() + "/ky-vantic"; }

// The stored positions there, by file name.
std::vector<std::string> storedFiles() {
    std::vector<std::string> names;
    DIR* dir = ::opendir(positionDir().c_str());
    if (dir == nullptr) return names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.rfind("position", 0) == 0 && name.size() > 5 && name.substr(name.size() - 5) == ".json")
            names.push_back(name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

void removeStoredFiles() {
    for (const auto& name : storedFiles()) ::unlink((positionDir() + "/" + name).c_str());
}

// The last fixed position commanded (ECEF X, cm), or nothing.
std::optional<int32_t> fixedX(gpsboard::SimReceiver& receiver) {
    std::optional<int32_t> x;
    for (const auto& c : timeModeCommands(receiver))
        if (c.mode == 2) x = c.x;
    return x;
}

gpsboard::SimulatedGpsBoardConfig boardAt(double latDeg) {
    gpsboard::SimulatedGpsBoardConfig config = defaultBoardConfig();
    config.receiver.latDeg = latDeg;
    // A survey that ends within a few seconds, close to the true position.
    config.receiver.surveyStartSigmaM = 2.0;
    return config;
}

class TwoBoards : public ScenarioTest {
protected:
    void SetUp() override {
        ScenarioTest::SetUp();
        removeStoredFiles();
    }
    void TearDown() override {
        ScenarioTest::TearDown();
        removeStoredFiles();
    }

    // Runs the instance until its survey is saved; the saved mean's X.
    int32_t surveyAndSave(Instance& gps, size_t runs) {
        gps.start();
        EXPECT_TRUE(gps.waitForRun(runs));
        EXPECT_TRUE(waitForLog("satclk: Saved json mean position: ", runs));
        gps.stop();
        return gps.receiver().surveyStatus().meanXCm;
    }
};

TEST_F(TwoBoards, KeepTheirOwnPositionsAndNeverTouchTheOther) {
    ADD_INSTANCE(first, boardAt(47.3686498));
    ADD_INSTANCE(second, boardAt(47.3776498));  // 1 km to the north
    ASSERT_TRUE(first->initialize(stationarySettings()));
    ASSERT_TRUE(second->initialize(stationarySettings()));

    // The first board surveys and keeps its position in position.json.
    const int32_t firstX = surveyAndSave(*first, 1);
    ASSERT_EQ(storedFiles(), (std::vector<std::string>{"position.json"}));
    const std::string firstText = readWholeFile(positionFilePath());

    // The second board does not take it: it surveys its own antenna, and
    // keeps the result beside it.
    testsupport::clearLogs();
    second->start();
    ASSERT_TRUE(second->waitForRun());
    ASSERT_TRUE(waitForLog("satclk: Saved json mean position: "));
    second->stop();
    EXPECT_EQ(fixedX(second->receiver()), std::nullopt) << "the first board's position was commanded";
    EXPECT_EQ(logCount("satclk: Starting self-survey with survey time 3s."), 1u);
    const int32_t secondX = second->receiver().surveyStatus().meanXCm;
    ASSERT_GT(std::abs(secondX - firstX), 10000) << "the antennas are apart";
    const auto files = storedFiles();
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(readWholeFile(positionFilePath()), firstText) << "the first board's file was overwritten";
    const std::string secondFile = positionDir() + "/" + (files[0] == "position.json" ? files[1] : files[0]);
    const std::string secondText = readWholeFile(secondFile);
    const Json secondStored(secondText);
    ASSERT_TRUE(secondStored.valid());
    EXPECT_EQ(secondStored.number("meanX"), secondX);
    EXPECT_EQ(secondStored.string("gpsDeviceInterface"), second->board().devicePath());

    // Each board's next start commands its own position.
    first->receiver().clearReceivedCommands();
    second->receiver().clearReceivedCommands();
    first->start();
    second->start();
    ASSERT_TRUE(first->waitForRun(2));
    ASSERT_TRUE(second->waitForRun(2));
    EXPECT_EQ(fixedX(first->receiver()), firstX);
    EXPECT_EQ(fixedX(second->receiver()), secondX);
    first->stop();
    second->stop();

    // The first board recalculates: its reset deletes its own file, never
    // the second's, and the second still finds its position.
    first->finalize();
    ASSERT_TRUE(first->initialize(stationarySettings(true)));
    first->start();
    ASSERT_TRUE(first->waitForRun(3));
    first->stop();
    EXPECT_EQ(storedFiles().size(), 1u);
    EXPECT_EQ(readWholeFile(secondFile), secondText);
    second->receiver().clearReceivedCommands();
    second->start();
    ASSERT_TRUE(second->waitForRun(3));
    EXPECT_EQ(fixedX(second->receiver()), secondX);
    second->stop();
}

// A position.json written before boards were told apart names no board: the
// single board of that install loads it, and keeps it in position.json.
TEST_F(TwoBoards, AnOlderFileIsLoadedByTheSingleBoardAndStaysPositionJson) {
    ADD_INSTANCE(gps, boardAt(47.3686498));
    const auto truth = gpsboard::geodeticToEcef({47.3686498, 8.5391825, 480.0});
    const int32_t x = int32_t(truth.x * 100), y = int32_t(truth.y * 100), z = int32_t(truth.z * 100);
    writePositionFile("{\n\t\"meanX\":\t" + std::to_string(x) + ",\n\t\"meanY\":\t" + std::to_string(y) +
                      ",\n\t\"meanZ\":\t" + std::to_string(z) + "\n}");
    ASSERT_TRUE(gps->initialize(stationarySettings()));
    gps->start();
    ASSERT_TRUE(gps->waitForRun());
    gps->stop();
    EXPECT_EQ(fixedX(gps->receiver()), x);
    EXPECT_EQ(logCount("satclk: Starting self-survey"), 0u);
    EXPECT_EQ(storedFiles(), (std::vector<std::string>{"position.json"}));
    const Json stored(readWholeFile(positionFilePath()));
    ASSERT_TRUE(stored.valid());
    EXPECT_EQ(stored.number("meanX"), x);
    EXPECT_EQ(stored.number("meanY"), y);
    EXPECT_EQ(stored.number("meanZ"), z);
    // From now on it names its board, so that a second board never takes it.
    EXPECT_EQ(stored.string("gpsDeviceInterface"), gps->board().devicePath());
    EXPECT_EQ(logCount("satclk: The stored position " + positionFilePath() + " names no board: taken as the "
                       "position of " + gps->board().devicePath()),
              1u);
}

}  // namespace
}  // namespace scenario
