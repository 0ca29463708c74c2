// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
// gpsd's ubxtool reads what the generation 9 stand-in says about itself: its
// MON-VER and its whole configuration through CFG-VALGET. Every key must be
// the one ubxtool names, with the value the stand-in holds.
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "gpsboard/config_keys.h"
#include "gpsboard/mon_ver.h"
#include "personality_rig.h"
#include "testsupport/ubxtool.h"

namespace gpsboard {
namespace {

using namespace testing;

std::string valueText(const ConfigKey& k, uint64_t raw) {
    if (!k.isSigned) return std::to_string(raw);
    const size_t bits = configValueSize(k.id) * 8;
    const uint64_t sign = uint64_t{1} << (bits - 1);
    return std::to_string(static_cast<int64_t>((raw ^ sign) - sign));
}

TEST(UbxtoolReadsTheF9t, MonVerAndEveryKeyByNameAndValue) {
    ASSERT_TRUE(testsupport::ubxtoolAvailable()) << testsupport::ubxtoolMissingLine();
    PersonalityRig rig(ReceiverModel::F9T);
    // Values away from the factory's, signed ones negative.
    ASSERT_EQ(rig.command(valset(kRam, {{cfgkey::kTmodeEcefX, static_cast<uint32_t>(-4321)},
                                        {cfgkey::kTmodeEcefZHp, static_cast<uint8_t>(-7)},
                                        {cfgkey::kNavPdop, 120},
                                        {cfgkey::kSignalSbas, 0}})),
              kAck);
    rig.send(encodeUbx(kClsMon, kMonVer, {}));
    ASSERT_TRUE(rig.next(kClsMon, kMonVer));
    const auto& keys = configKeysOf(ReceiverModel::F9T);
    for (uint16_t position = 0; position < keys.size(); position += 64)
        ASSERT_EQ(rig.command(valget(0, {0x0FFFFFFF}, position)), kAck) << position;

    const std::string file = ::testing::TempDir() + "f9t-" + std::to_string(::getpid()) + ".ubx";
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(rig.raw.data()), static_cast<std::streamsize>(rig.raw.size()));
    const testsupport::UbxtoolView view = testsupport::ubxtoolFile(file);
    ::unlink(file.c_str());

    const ReceiverPersonality& f9t = personalityOf(ReceiverModel::F9T);
    EXPECT_EQ(view.swVersion, f9t.swVersion);
    EXPECT_EQ(view.hwVersion, f9t.hwVersion);
    EXPECT_EQ(view.extensions, f9t.extensions);

    std::map<uint32_t, testsupport::UbxtoolItem> read;
    for (const auto& item : view.items)
        if (item.message == "UBX-CFG-VALGET") read.emplace(item.id, item);
    const auto ram = rig.receiver().configLayer(ConfigLayer::Ram);
    ASSERT_EQ(read.size(), keys.size()) << view.text.substr(0, 4000);
    for (const ConfigKey& k : keys) {
        const auto it = read.find(k.id);
        ASSERT_NE(it, read.end()) << k.name;
        // This ubxtool has no names for SEC-SIG's output keys: their
        // values are still read.
        if (k.name.rfind("CFG-MSGOUT-UBX_SEC_SIG_", 0) != 0) {
            EXPECT_EQ(it->second.name, k.name) << std::hex << k.id;
        }
        EXPECT_EQ(it->second.value, valueText(k, ram.at(k.id))) << k.name;
    }
    EXPECT_EQ(read.at(cfgkey::kTmodeEcefX).value, "-4321");
    EXPECT_EQ(read.at(cfgkey::kTmodeEcefZHp).value, "-7");
}

}  // namespace
}  // namespace gpsboard
