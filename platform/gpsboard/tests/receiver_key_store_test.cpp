// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#include <gtest/gtest.h>

#include <set>

#include "gpsboard/receiver_key_store.h"
#include "key_value_frames.h"

namespace gpsboard {
namespace {

using namespace cfgkey;
using testing::kApply;
using testing::kBbr;
using testing::kBegin;
using testing::kContinue;
using testing::kFlash;
using testing::kRam;
using testing::Pair;
using testing::valdelPayload;
using testing::valgetPayload;
using testing::valgetValues;
using testing::valsetPayload;

constexpr uint32_t kTimTpUart1 = 0x2091017e;
constexpr uint32_t kTimTpUsb = 0x20910180;
constexpr uint32_t kL2c = 0x10310003;
constexpr uint32_t kL5 = 0x10310004;

struct Rejected {
    const char* name;
    ReceiverModel model;
    std::vector<uint8_t> payload;
};

class ValsetRejected : public ::testing::TestWithParam<Rejected> {};

TEST_P(ValsetRejected, ChangesNothing) {
    ReceiverKeyStore store(GetParam().model);
    const auto before = store.layer(ConfigLayer::Ram);
    const ValsetResult r = store.valset(GetParam().payload);
    EXPECT_FALSE(r.accepted);
    EXPECT_TRUE(r.applied.empty());
    EXPECT_EQ(store.layer(ConfigLayer::Ram), before);
    EXPECT_TRUE(store.layer(ConfigLayer::Bbr).empty());
    EXPECT_TRUE(store.layer(ConfigLayer::Flash).empty());
}

std::vector<uint8_t> truncated() {
    auto p = valsetPayload(kRam, {{kTimTpUart1, 1}, {kRateMeas, 1000}});
    p.pop_back();
    return p;
}

std::vector<uint8_t> tooMany() {
    std::vector<Pair> pairs(65, Pair{kRateMeas, 1000});
    return valsetPayload(kRam, pairs);
}

std::vector<uint8_t> withVersion(uint8_t version) {
    auto p = valsetPayload(kRam, {{kRateMeas, 500}});
    p[0] = version;
    return p;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ValsetRejected,
    ::testing::Values(
        // One unknown key spoils the good one before it.
        Rejected{"UnknownKey", ReceiverModel::F9T, valsetPayload(kRam, {{kTimTpUart1, 1}, {0x20910007 + 0x7000, 1}})},
        Rejected{"TruncatedValue", ReceiverModel::F9T, truncated()},
        Rejected{"BitKeyAboveOne", ReceiverModel::F9T, valsetPayload(kRam, {{kTimTpUart1, 1}, {kSignalSbas, 2}})},
        Rejected{"NoLayer", ReceiverModel::F9T, valsetPayload(0, {{kRateMeas, 500}})},
        Rejected{"UnknownLayerBit", ReceiverModel::F9T, valsetPayload(0x09, {{kRateMeas, 500}})},
        Rejected{"VersionTwo", ReceiverModel::F9T, withVersion(2)},
        Rejected{"MoreThan64Pairs", ReceiverModel::F9T, tooMany()},
        Rejected{"ContinueWithoutBegin", ReceiverModel::F9T, valsetPayload(kRam, {{kRateMeas, 500}}, kContinue)},
        Rejected{"ApplyWithoutBegin", ReceiverModel::F9T, valsetPayload(kRam, {{kRateMeas, 500}}, kApply)},
        Rejected{"L5OnGeneration9", ReceiverModel::F9T, valsetPayload(kRam, {{kL5, 0}})},
        Rejected{"L2OnGeneration10", ReceiverModel::F10T, valsetPayload(kRam, {{kL2c, 0}})},
        Rejected{"UsbPortOnGeneration10", ReceiverModel::F10T, valsetPayload(kRam, {{kTimTpUsb, 1}})},
        Rejected{"AnyKeyOnUblox8", ReceiverModel::M8T, valsetPayload(kRam, {{kRateMeas, 1000}})}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReceiverKeyStore, RamTakesEffectAtOnceOtherLayersAtTheNextRestartBbrOverFlash) {
    ReceiverKeyStore store(ReceiverModel::F9T);
    ValsetResult r = store.valset(valsetPayload(kRam, {{kTimTpUart1, 1}, {kTmodeEcefX, 0xFFFFFF9Cu}}));
    ASSERT_TRUE(r.accepted);
    EXPECT_EQ(r.applied, (std::vector<KeyValue>{{kTimTpUart1, 1}, {kTmodeEcefX, 0xFFFFFF9Cu}}));
    EXPECT_EQ(store.value(kTimTpUart1), 1u);
    EXPECT_TRUE(store.layer(ConfigLayer::Bbr).empty());
    EXPECT_TRUE(store.layer(ConfigLayer::Flash).empty());

    r = store.valset(valsetPayload(kFlash, {{kRateMeas, 2000}, {kNavDynModel, 2}}));
    ASSERT_TRUE(r.accepted);
    EXPECT_TRUE(r.applied.empty());
    ASSERT_TRUE(store.valset(valsetPayload(kBbr, {{kRateMeas, 500}})).accepted);
    EXPECT_EQ(store.value(kRateMeas), 1000u);  // not before the restart

    store.restart();
    EXPECT_EQ(store.value(kRateMeas), 500u);  // BBR over flash
    EXPECT_EQ(store.value(kNavDynModel), 2u);
    EXPECT_EQ(store.value(kTimTpUart1), 0u);  // RAM only: gone with the restart

    ASSERT_TRUE(store.valdel(valdelPayload(kBbr, {kRateMeas})));
    EXPECT_EQ(store.value(kRateMeas), 500u);  // deleting changes nothing in force
    store.restart();
    EXPECT_EQ(store.value(kRateMeas), 2000u);
    ASSERT_TRUE(store.valdel(valdelPayload(kBbr | kFlash, {kRateMeas, kNavDynModel})));
    store.restart();
    EXPECT_EQ(store.value(kRateMeas), 1000u);
    EXPECT_EQ(store.value(kNavDynModel), 0u);
}

TEST(ReceiverKeyStore, ValdelRefusesRamUnknownKeysAndNoLayer) {
    ReceiverKeyStore store(ReceiverModel::F9T);
    ASSERT_TRUE(store.valset(valsetPayload(kBbr, {{kRateMeas, 500}})).accepted);
    EXPECT_FALSE(store.valdel(valdelPayload(kRam, {kRateMeas})));
    EXPECT_FALSE(store.valdel(valdelPayload(kBbr, {kRateMeas, 0x10310099})));
    EXPECT_FALSE(store.valdel(valdelPayload(0, {kRateMeas})));
    EXPECT_EQ(store.value(kRateMeas, ConfigLayer::Bbr), 500u);
}

TEST(ReceiverKeyStore, TransactionAppliesAllItsKeysOnlyWithItsLastMessage) {
    ReceiverKeyStore store(ReceiverModel::F9T);
    ASSERT_TRUE(store.valset(valsetPayload(kRam, {{kTimTpUart1, 1}}, kBegin)).accepted);
    ASSERT_TRUE(store.valset(valsetPayload(kRam, {{kTmodeMode, 1}}, kContinue)).accepted);
    EXPECT_EQ(store.value(kTimTpUart1), 0u);
    EXPECT_EQ(store.value(kTmodeMode), 0u);
    const ValsetResult r = store.valset(valsetPayload(kRam, {{kTmodeSvinMinDur, 60}}, kApply));
    ASSERT_TRUE(r.accepted);
    EXPECT_EQ(r.applied, (std::vector<KeyValue>{{kTimTpUart1, 1}, {kTmodeMode, 1}, {kTmodeSvinMinDur, 60}}));
    EXPECT_EQ(store.value(kTmodeSvinMinDur), 60u);
    // Ended: another apply has nothing to end.
    EXPECT_FALSE(store.valset(valsetPayload(kRam, {{kRateMeas, 500}}, kApply)).accepted);
}

TEST(ReceiverKeyStore, ABadMessageDropsItsTransaction) {
    ReceiverKeyStore store(ReceiverModel::F9T);
    ASSERT_TRUE(store.valset(valsetPayload(kRam, {{kTimTpUart1, 1}}, kBegin)).accepted);
    EXPECT_FALSE(store.valset(valsetPayload(kRam, {{kL5, 1}}, kContinue)).accepted);
    EXPECT_FALSE(store.valset(valsetPayload(kRam, {{kRateMeas, 500}}, kApply)).accepted);
    EXPECT_EQ(store.value(kTimTpUart1), 0u);
    EXPECT_EQ(store.value(kRateMeas), 1000u);
    // A begin starts over, and its layers are the transaction's.
    ASSERT_TRUE(store.valset(valsetPayload(kRam, {{kTimTpUart1, 1}}, kBegin)).accepted);
    EXPECT_FALSE(store.valset(valsetPayload(kRam | kBbr, {{kRateMeas, 500}}, kApply)).accepted);
    EXPECT_EQ(store.value(kTimTpUart1), 0u);
}

TEST(ReceiverKeyStore, ARefusedKeyRefusesItsMessageAndTransactionAcrossRestartsUntilCleared) {
    ReceiverKeyStore store(ReceiverModel::F9T);
    store.refuseKey(kSignalSbas);
    ASSERT_TRUE(store.valset(valsetPayload(kRam, {{kTimTpUart1, 1}}, kBegin)).accepted);
    EXPECT_FALSE(store.valset(valsetPayload(kRam, {{kRateMeas, 500}, {kSignalSbas, 0}}, kContinue)).accepted);
    EXPECT_FALSE(store.valset(valsetPayload(kRam, {{kNavPdop, 120}}, kApply)).accepted);
    EXPECT_EQ(store.value(kTimTpUart1), 0u);
    EXPECT_EQ(store.value(kRateMeas), 1000u);
    EXPECT_EQ(store.value(kSignalSbas), 1u);
    // The firmware lacks it after a restart too; other keys go on as before.
    store.restart();
    EXPECT_FALSE(store.valset(valsetPayload(kRam, {{kSignalSbas, 0}})).accepted);
    EXPECT_TRUE(store.valset(valsetPayload(kRam, {{kRateMeas, 500}})).accepted);
    store.clearRefusedKeys();
    ASSERT_TRUE(store.valset(valsetPayload(kRam, {{kSignalSbas, 0}})).accepted);
    EXPECT_EQ(store.value(kSignalSbas), 0u);
}

TEST(ReceiverKeyStore, ValgetAnswersFromTheLayerAskedFor) {
    ReceiverKeyStore store(ReceiverModel::F9T);
    ASSERT_TRUE(store.valset(valsetPayload(kRam, {{kNavPdop, 120}, {kTmodeEcefXHp, 0xF6}})).accepted);
    auto answer = store.valget(valgetPayload(0, {kNavPdop, kTmodeEcefXHp, kRateMeas}));
    ASSERT_TRUE(answer);
    EXPECT_EQ((*answer)[0], 1);  // an answer is version 1
    EXPECT_EQ(valgetValues(*answer),
              (std::map<uint32_t, uint64_t>{{kNavPdop, 120}, {kTmodeEcefXHp, 0xF6}, {kRateMeas, 1000}}));
    answer = store.valget(valgetPayload(7, {kNavPdop}));
    ASSERT_TRUE(answer);
    EXPECT_EQ(valgetValues(*answer), (std::map<uint32_t, uint64_t>{{kNavPdop, 250}}));
    EXPECT_FALSE(store.valget(valgetPayload(1, {kNavPdop})));         // nothing in BBR
    EXPECT_FALSE(store.valget(valgetPayload(0, {kNavPdop, kL5})));    // an unknown key
    EXPECT_FALSE(store.valget(valgetPayload(3, {kNavPdop})));         // no such layer
}

TEST(ReceiverKeyStore, ValgetWildcardsGiveAGroupOrEverythingSixtyFourAtATime) {
    ReceiverKeyStore store(ReceiverModel::F9T);
    auto tmode = store.valget(valgetPayload(0, {0x2003FFFF}));
    ASSERT_TRUE(tmode);
    const auto values = valgetValues(*tmode);
    EXPECT_EQ(values.size(), 17u);
    for (const auto& kv : values) EXPECT_EQ((kv.first >> 16) & 0xFF, kTmodeGroup) << std::hex << kv.first;

    const size_t total = configKeysOf(ReceiverModel::F9T).size();
    ASSERT_GT(total, 64u);
    std::map<uint32_t, uint64_t> all;
    for (uint16_t position = 0; position < total; position += 64) {
        const auto page = store.valget(valgetPayload(0, {0x0FFFFFFF}, position));
        ASSERT_TRUE(page) << position;
        const auto got = valgetValues(*page);
        EXPECT_EQ(got.size(), std::min<size_t>(64, total - position));
        all.insert(got.begin(), got.end());
    }
    EXPECT_EQ(all.size(), total);
    EXPECT_FALSE(store.valget(valgetPayload(0, {0x0FFFFFFF}, static_cast<uint16_t>(total))));
}

TEST(ConfigKeys, SizesComeFromTheKeyAndNamesAreUniquePerModel) {
    EXPECT_EQ(configValueSize(kSignalSbas), 1u);
    EXPECT_EQ(configValueSize(kTmodeMode), 1u);
    EXPECT_EQ(configValueSize(kRateMeas), 2u);
    EXPECT_EQ(configValueSize(kTmodeEcefX), 4u);
    EXPECT_EQ(configValueSize(0x50360006), 8u);
    EXPECT_EQ(configValueSize(0x60000001), 0u);
    for (ReceiverModel m : {ReceiverModel::F9T, ReceiverModel::F10T}) {
        std::set<std::string> names;
        for (const ConfigKey& k : configKeysOf(m)) {
            EXPECT_NE(configValueSize(k.id), 0u) << k.name;
            EXPECT_TRUE(names.insert(k.name).second) << k.name;
        }
    }
    EXPECT_TRUE(configKeysOf(ReceiverModel::M8T).empty());
}

}  // namespace
}  // namespace gpsboard

namespace gpsboard {
namespace {

TEST(ParseValset, ReadsBackWhatWasWrittenKnownKeysOrNot) {
    const std::vector<testing::Pair> pairs{{cfgkey::kTmodeMode, 2}, {cfgkey::kTmodeEcefX, 0xFFFFFF9Cu},
                                           {0x10310004, 1}, {0x50360006, 0x0123456789ABCDEFull}};
    const auto m = parseValset(testing::valsetPayload(testing::kRam | testing::kBbr, pairs, testing::kApply));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->version, 1);
    EXPECT_EQ(m->layers, 3);
    EXPECT_EQ(m->transaction, 3);
    ASSERT_EQ(m->pairs.size(), pairs.size());
    for (size_t i = 0; i < pairs.size(); ++i) {
        EXPECT_EQ(m->pairs[i].key, pairs[i].key);
        EXPECT_EQ(m->pairs[i].value, pairs[i].value);
    }
    auto cut = testing::valsetPayload(testing::kRam, pairs);
    cut.pop_back();
    EXPECT_FALSE(parseValset(cut));
}

}  // namespace
}  // namespace gpsboard
