// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
// An outside reading of the CFG-VALSET messages the configuration writes:
// gpsd's ubxtool (Debian package gpsd-clients) decodes the bytes recorded
// on the line, and every key's name and value must be the intended ones.

#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "driver_protocol.h"
#include "protocol_rig.h"
#include "testsupport/captures_dir.h"
#include "testsupport/ubxtool.h"
#include "ubx_far_end.h"

namespace kb7731 {
namespace {

using namespace std::chrono_literals;
using Items = std::vector<std::pair<std::string, std::string>>;

// Each key's name and value as ubxtool prints them, in order.
Items ubxtoolItems(const Bytes& bytes) {
    const std::string file = ::testing::TempDir() + "satclk-valset-" + std::to_string(::getpid()) + ".ubx";
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), long(bytes.size()));
    Items items;
    try {
        const testsupport::UbxtoolView view = testsupport::ubxtoolFile(file);
        for (const testsupport::UbxtoolItem& item : view.items) items.emplace_back(item.name, item.value);
        if (items.empty()) ADD_FAILURE() << "ubxtool decoded no CFG-VALSET item:\n" << view.text.substr(0, 2000);
    } catch (const std::runtime_error& e) {
        ADD_FAILURE() << e.what();
    }
    ::unlink(file.c_str());
    return items;
}

struct Run {
    const char* name;
    bool recalculatePosition;
    Items intended;
};

class ValsetAsUbxtoolReadsIt : public ::testing::TestWithParam<Run> {};

TEST_P(ValsetAsUbxtoolReadsIt, EveryKeyHasItsIntendedNameAndValue) {
    if (!testsupport::ubxtoolAvailable()) {
        if (testsupport::ciRequiresCaptures()) FAIL() << testsupport::ubxtoolMissingLine();
        GTEST_SKIP() << testsupport::ubxtoolMissingLine();
    }
    const auto& run = GetParam();
    ::unlink(enginetest::positionFilePath().c_str());
    enginetest::writePositionFile("{\"meanX\": 428210340, \"meanY\": -64263746, \"meanZ\": 466997423}");
    gpsboard::SimTimeline timeline;
    gpsboard::SimBoard board(timeline);
    try {
        board.start();
    } catch (const gpsboard::MountError& e) {
        GTEST_SKIP() << e.what();
    }
    UbxFarEnd far;
    ASSERT_TRUE(far.ok());
    far.serve({monVerPayload("EXT CORE 1.00 (61ce84)", "00190000", {"FWVER=TIM 2.20", "PROTVER=29.20", "MOD=ZED-F9T"}),
               {}, {}, {}});
    {
        DriverProtocol protocol(std::make_unique<DriverInterface>(board.devicePath(), far.path()), 1200,
                                board.devicePath(), false, run.recalculatePosition);
        initializeGpsReceiver(&protocol);
        EXPECT_TRUE(protocol.receiverInitialized.load());
    }
    const Bytes bytes = far.writtenSoFar(10s);
    far.stop();
    board.stop();
    ::unlink(enginetest::positionFilePath().c_str());
    EXPECT_EQ(ubxtoolItems(bytes), run.intended);
}

const Items kCommon = {{"CFG-RATE-MEAS", "1000"},
                       {"CFG-RATE-NAV", "1"},
                       {"CFG-RATE-TIMEREF", "1"},
                       {"CFG-TP-TIMEGRID_TP1", "1"},
                       {"CFG-MSGOUT-UBX_NAV_POSLLH_UART1", "1"},
                       {"CFG-MSGOUT-UBX_NAV_TIMEGPS_UART1", "1"},
                       {"CFG-MSGOUT-UBX_TIM_SVIN_UART1", "1"},
                       {"CFG-MSGOUT-UBX_TIM_TP_UART1", "1"},
                       {"CFG-MSGOUT-UBX_NAV_PVT_UART1", "1"},
                       {"CFG-SIGNAL-SBAS_ENA", "0"},
                       {"CFG-NAVSPG-OUTFIL_PDOP", "120"},
                       {"CFG-NAVSPG-OUTFIL_PACC", "50"},
                       {"CFG-NAVSPG-DYNMODEL", "2"}};

// After the sequence, the integrity messages. This ubxtool has no name for
// CFG-MSGOUT-UBX_SEC_SIG_UART1 (0x20910635) and calls it by its group and
// a number of its own; its bytes are checked in the configuration test.
const Items kIntegrity = {{"CFG-MSGOUT-UBX_NAV_STATUS_UART1", "1"},
                          {"CFG-MSGOUT-53", "1"},
                          {"CFG-MSGOUT-UBX_MON_RF_UART1", "1"},
                          {"CFG-MSGOUT-UBX_NAV_TIMELS_UART1", "10"}};

Items with(Items tail) {
    Items all = kCommon;
    all.insert(all.end(), tail.begin(), tail.end());
    all.insert(all.end(), kIntegrity.begin(), kIntegrity.end());
    return all;
}

INSTANTIATE_TEST_SUITE_P(
    Runs, ValsetAsUbxtoolReadsIt,
    ::testing::Values(Run{"Survey", true,
                          with({{"CFG-TMODE-MODE", "0"},
                                {"CFG-TMODE-MODE", "1"},
                                {"CFG-TMODE-SVIN_MIN_DUR", "1200"},
                                {"CFG-TMODE-SVIN_ACC_LIMIT", "30000"}})},
                      Run{"StoredPosition", false,
                          with({{"CFG-TMODE-MODE", "2"},
                                {"CFG-TMODE-POS_TYPE", "0"},
                                {"CFG-TMODE-ECEF_X", "428210340"},
                                {"CFG-TMODE-ECEF_Y", "-64263746"},
                                {"CFG-TMODE-ECEF_Z", "466997423"},
                                {"CFG-TMODE-ECEF_X_HP", "0"},
                                {"CFG-TMODE-ECEF_Y_HP", "0"},
                                {"CFG-TMODE-ECEF_Z_HP", "0"},
                                {"CFG-TMODE-FIXED_POS_ACC", "10000"}})}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kb7731
