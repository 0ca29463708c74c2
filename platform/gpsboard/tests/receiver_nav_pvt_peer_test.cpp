// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
// gpsd's decoder reads the NAV-PVT of the generation 9 and 10 stand-ins: the
// position it names is the antenna's, its UTC time is the message's GPS time
// of week less the leap seconds, and it is a 3D fix.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "personality_rig.h"
#include "testsupport/gpsdecode.h"

namespace gpsboard {
namespace {

using namespace testing;

struct Tpv {
    int secondOfDay;
    double lat, lon, altHae;
    int mode;
};

std::vector<Tpv> tpvOf(const std::string& json) {
    std::vector<Tpv> out;
    const std::regex tpv(R"(\"class\":\"TPV\".*\"mode\":(\d).*\"time\":\"\d{4}-\d\d-\d\dT(\d\d):(\d\d):(\d\d)\.\d+Z\".*\"lat\":([-\d.]+),\"lon\":([-\d.]+),\"altHAE\":([-\d.]+))");
    std::istringstream lines(json);
    std::string line;
    while (std::getline(lines, line)) {
        std::smatch m;
        if (!std::regex_search(line, m, tpv)) continue;
        out.push_back({std::stoi(m[2]) * 3600 + std::stoi(m[3]) * 60 + std::stoi(m[4]), std::stod(m[5]),
                       std::stod(m[6]), std::stod(m[7]), std::stoi(m[1])});
    }
    return out;
}

class NavPvtPeer : public ::testing::TestWithParam<ReceiverModel> {};

TEST_P(NavPvtPeer, GpsdReadsThePositionAndTheUtcTimeOfEachSolution) {
    ASSERT_TRUE(testsupport::gpsdecodeAvailable()) << testsupport::gpsdecodeMissingLine();
    const ReceiverConfig truth;
    PersonalityRig rig(GetParam());
    std::vector<uint32_t> towMs;
    for (int i = 0; i < 3; ++i) {
        const auto pvt = rig.next(0x01, 0x07);
        ASSERT_TRUE(pvt);
        towMs.push_back(ubxU32(pvt->payload, 0));
    }
    const std::string file = ::testing::TempDir() + "pvt-" + std::to_string(::getpid()) + ".ubx";
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(rig.raw.data()), static_cast<std::streamsize>(rig.raw.size()));
    FILE* pipe = popen(("gpsdecode < '" + file + "' 2>/dev/null").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string json;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) json.append(buf, n);
    pclose(pipe);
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
