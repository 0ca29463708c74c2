// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
// gpsd's decoder reads the NAV-PVT of the generation 9 and 10 stand-ins: the
// position it names is the antenna's, its UTC time is the message's GPS time
// of week less the leap seconds, and it is a 3D fix.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>

#include "personality_rig.h"
#include "testsupport/command_output.h"
#include "testsupport/gpsdecode.h"

namespace gpsboard {
namespace {

using namespace testing;

struct Tpv {
    int secondOfDay;
    double lat, lon, altHae;
    int mode;
};

// The text after "\"key\":" in a line of gpsd's JSON, up to the next ',' or '}'.
std::optional<std::string> member(const std::string& line, const std::string& key) {
    const std::string tag = "\"" + key + "\":";
    const size_t at = line.find(tag);
    if (at == std::string::npos) return std::nullopt;
    const size_t from = at + tag.size();
    const size_t to = line.find_first_of(",}", from);
    std::string v = line.substr(from, to - from);
    if (v.size() >= 2 && v.front() == '"') v = v.substr(1, v.size() - 2);
    return v;
}

std::vector<Tpv> tpvOf(const std::string& json) {
    std::vector<Tpv> out;
    std::istringstream lines(json);
    std::string line;
    while (std::getline(lines, line)) {
        if (member(line, "class") != std::optional<std::string>("TPV")) continue;
        const auto mode = member(line, "mode"), time = member(line, "time"), lat = member(line, "lat"),
                   lon = member(line, "lon"), alt = member(line, "altHAE");
        // "2027-01-04T13:30:05.000Z"
        if (!mode || !time || !lat || !lon || !alt || time->size() < 19) continue;
        const int hh = std::stoi(time->substr(11, 2)), mm = std::stoi(time->substr(14, 2)),
                  ss = std::stoi(time->substr(17, 2));
        out.push_back({hh * 3600 + mm * 60 + ss, std::stod(*lat), std::stod(*lon), std::stod(*alt), std::stoi(*mode)});
    }
    return out;
}

class NavPvtPeer : public ::testing::TestWithParam<ReceiverModel> {};

TEST_P(NavPvtPeer, GpsdReadsThePositionAndTheUtcTimeOfEachSolution) {
    ASSERT_TRUE(testsupport::gpsdecodeAvailable()) << testsupport::gpsdecodeMissingLine();
    const ReceiverConfig truth;
    PersonalityRig rig(GetParam());
    // Sent only when asked, as on the real receiver.
    ASSERT_EQ(rig.command(valset(kRam, {{0x20910007 /* CFG-MSGOUT-UBX_NAV_PVT_UART1 */, 1}})), kAck);
    std::vector<uint32_t> towMs;
    for (int i = 0; i < 3; ++i) {
        const auto pvt = rig.next(0x01, 0x07);
        ASSERT_TRUE(pvt);
        towMs.push_back(ubxU32(pvt->payload, 0));
    }
    const std::string file = ::testing::TempDir() + "pvt-" + std::to_string(::getpid()) + ".ubx";
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(rig.raw.data()), static_cast<std::streamsize>(rig.raw.size()));
    const testsupport::CommandOutput decoded = testsupport::runCommand("gpsdecode < '" + file + "' 2>/dev/null");
    ASSERT_TRUE(decoded.ran);
    const std::string& json = decoded.text;
    ::unlink(file.c_str());

    const auto fixes = tpvOf(json);
    ASSERT_GE(fixes.size(), towMs.size()) << json.substr(0, 2000);
    std::set<int> seconds;
    for (const Tpv& t : fixes) {
        EXPECT_EQ(t.mode, 3);
        EXPECT_NEAR(t.lat, truth.latDeg, 2e-7);
        EXPECT_NEAR(t.lon, truth.lonDeg, 2e-7);
        EXPECT_NEAR(t.altHae, truth.heightM, 0.002);
        seconds.insert(t.secondOfDay);
    }
    for (uint32_t tow : towMs) {
        const int utc = static_cast<int>((tow / 1000 + 7 * 86400 - truth.leapSeconds) % 86400);
        EXPECT_TRUE(seconds.count(utc)) << "no TPV at UTC second of day " << utc;
    }
}

INSTANTIATE_TEST_SUITE_P(Generations, NavPvtPeer, ::testing::Values(ReceiverModel::F9T, ReceiverModel::F10T),
                         [](const auto& info) { return std::string(personalityOf(info.param).name); });

}  // namespace
}  // namespace gpsboard
