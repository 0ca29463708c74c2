// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#include "gpsboard/receiver_key_effects.h"

#include <cmath>

#include "gpsboard/ubx_frame.h"

namespace gpsboard {
namespace {

using namespace cfgkey;

constexpr uint8_t kCfgPrt = 0x00;
constexpr uint8_t kCfgMsg = 0x01;
constexpr uint8_t kCfgRate = 0x08;
constexpr uint8_t kCfgSbas = 0x16;
constexpr uint8_t kCfgNav5 = 0x24;
constexpr uint8_t kUartPort = 1;

int64_t signedValue(uint32_t key, uint64_t raw) {
    const size_t bytes = configValueSize(key);
    if (bytes >= 8) return static_cast<int64_t>(raw);
    const uint64_t sign = uint64_t{1} << (bytes * 8 - 1);
    return static_cast<int64_t>((raw ^ sign) - sign);
}

int64_t ram(const ReceiverKeyStore& store, uint32_t key) {
    return signedValue(key, store.value(key).value_or(0));
}

// The time mode as a whole from the CFG-TMODE keys in force.
void resolveTimeMode(const ReceiverKeyStore& store, ReceiverSettings& s) {
    const int64_t mode = ram(store, kTmodeMode);
    s.timeMode = mode == 1 ? TimeMode::SurveyIn : mode == 2 ? TimeMode::Fixed : TimeMode::Disabled;
    s.fixedPosAccMm = static_cast<uint32_t>(store.value(kTmodeFixedPosAcc).value_or(0) / 10);
    s.svinMinDur = static_cast<uint32_t>(store.value(kTmodeSvinMinDur).value_or(0));
    s.svinAccLimitMm = static_cast<uint32_t>(store.value(kTmodeSvinAccLimit).value_or(0) / 10);
    if (ram(store, kTmodePosType) == 0) {
        s.tmodeFlags = 0;
        s.fixedXCm = static_cast<int32_t>(ram(store, kTmodeEcefX));
        s.fixedYCm = static_cast<int32_t>(ram(store, kTmodeEcefY));
        s.fixedZCm = static_cast<int32_t>(ram(store, kTmodeEcefZ));
        s.fixedXHp = static_cast<int8_t>(ram(store, kTmodeEcefXHp));
        s.fixedYHp = static_cast<int8_t>(ram(store, kTmodeEcefYHp));
        s.fixedZHp = static_cast<int8_t>(ram(store, kTmodeEcefZHp));
        return;
    }
    s.tmodeFlags = 1;
    const double lat = ram(store, kTmodeLat) * 1e-7 + ram(store, kTmodeLatHp) * 1e-9;
    const double lon = ram(store, kTmodeLon) * 1e-7 + ram(store, kTmodeLonHp) * 1e-9;
    const double h = ram(store, kTmodeHeight) / 100.0 + ram(store, kTmodeHeightHp) / 10000.0;
    const Ecef e = geodeticToEcef({lat, lon, h});
    auto split = [](double metres, int32_t& cm, int8_t& hp) {
        const double tenthMm = std::round(metres * 10000.0);
        cm = static_cast<int32_t>(std::trunc(tenthMm / 100.0));
        hp = static_cast<int8_t>(tenthMm - cm * 100.0);
    };
    split(e.x, s.fixedXCm, s.fixedXHp);
    split(e.y, s.fixedYCm, s.fixedYHp);
    split(e.z, s.fixedZCm, s.fixedZHp);
}

constexpr uint8_t kGridUtc = 0;
constexpr uint8_t kGridGps = 1;

}  // namespace

TimTpBase timTpBaseOfGrid(uint8_t grid, uint8_t refInfo) {
    if (grid == kGridUtc) return {true, refInfo};
    if (grid == kGridGps) return {false, refInfo};
    // GLONASS, BeiDou and Galileo are 1, 2 and 3 in refInfo's low nibble.
    return {false, static_cast<uint8_t>((refInfo & 0xF0) | ((grid - 1) & 0x0F))};
}

KeyEffects applyKeys(const std::vector<KeyValue>& applied, const ReceiverKeyStore& store,
                     ReceiverSettings& s, std::map<uint16_t, uint8_t>& rates) {
    KeyEffects effects;
    for (const KeyValue& kv : applied) {
        if (const auto message = messageOfUart1OutputKey(kv.key)) {
            rates[*message] = static_cast<uint8_t>(kv.value);
            continue;
        }
        if (((kv.key >> 16) & 0xFF) == kTmodeGroup) {
            effects.timeModeChanged = true;
            continue;
        }
        switch (kv.key) {
        case kRateMeas: s.measRateMs = static_cast<uint16_t>(kv.value); break;
        case kRateNav: s.navRate = static_cast<uint16_t>(kv.value); break;
        case kRateTimeRef: s.timeRef = static_cast<uint16_t>(kv.value); break;
        case kNavDynModel: s.dynModel = static_cast<uint8_t>(kv.value); break;
        case kNavPdop: s.pDopMask = static_cast<uint16_t>(kv.value); break;
        case kNavPacc: s.pAccMaskM = static_cast<uint16_t>(kv.value); break;
        case kNavTdop: s.tDopMask = static_cast<uint16_t>(kv.value); break;
        case kNavTacc: s.tAccMaskM = static_cast<uint16_t>(kv.value); break;
        case kSignalSbas: s.sbasMode = kv.value ? 1 : 0; break;
        case kUart1OutUbx: s.portOutProtoMask = static_cast<uint16_t>((s.portOutProtoMask & ~1u) | (kv.value ? 1 : 0)); break;
        case kUart1OutNmea: s.portOutProtoMask = static_cast<uint16_t>((s.portOutProtoMask & ~2u) | (kv.value ? 2 : 0)); break;
        case kUart1Baud: s.portBaudRate = static_cast<uint32_t>(kv.value); break;
        case kTpTimegridTp1: s.timeGrid = static_cast<uint8_t>(kv.value); break;
        default: break;
        }
    }
    if (effects.timeModeChanged) resolveTimeMode(store, s);
    return effects;
}

std::optional<std::vector<KeyValue>> legacyCommandKeys(ReceiverModel model, uint8_t id,
                                                       const std::vector<uint8_t>& p) {
    const size_t len = p.size();
    switch (id) {
    case kCfgMsg: {
        if (len != 3 && len != 8) return std::nullopt;
        const auto key = uart1OutputKey(model, p[0], p[1]);
        if (!key) return std::nullopt;
        return std::vector<KeyValue>{{*key, len == 3 ? p[2] : p[3]}};
    }
    case kCfgRate:
        if (len != 6) return std::nullopt;
        return std::vector<KeyValue>{{kRateMeas, ubxU16(p, 0)}, {kRateNav, ubxU16(p, 2)}, {kRateTimeRef, ubxU16(p, 4)}};
    case kCfgSbas:
        if (len != 8) return std::nullopt;
        return std::vector<KeyValue>{{kSignalSbas, static_cast<uint64_t>(p[0] & 1)}};
    case kCfgNav5: {
        if (len != 36) return std::nullopt;
        const uint16_t mask = ubxU16(p, 0);
        std::vector<KeyValue> keys;
        if (mask & 0x0001) keys.push_back({kNavDynModel, p[2]});
        if (mask & 0x0010) {
            keys.push_back({kNavPdop, ubxU16(p, 14)});
            keys.push_back({kNavPacc, ubxU16(p, 18)});
        }
        if (mask & 0x0020) {
            keys.push_back({kNavTdop, ubxU16(p, 16)});
            keys.push_back({kNavTacc, ubxU16(p, 20)});
        }
        return keys;
    }
    case kCfgPrt: {
        if (len != 20 || p[0] != kUartPort) return std::nullopt;
        const uint16_t out = ubxU16(p, 14);
        return std::vector<KeyValue>{
            {kUart1OutUbx, static_cast<uint64_t>(out & 1)}, {kUart1OutNmea, static_cast<uint64_t>((out >> 1) & 1)},
            {kUart1Baud, ubxU32(p, 8)}};
    }
    default:
        return std::nullopt;
    }
}

}  // namespace gpsboard
