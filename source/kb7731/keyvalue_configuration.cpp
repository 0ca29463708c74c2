// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#include "keyvalue_configuration.h"

namespace kb7731 {
namespace {

constexpr int64_t kGpsTimeReference = 1;
constexpr int64_t kGpsTimeGrid = 1;
constexpr int64_t kSurveyIn = 1;
constexpr int64_t kFixedMode = 2;
constexpr int64_t kEcef = 0;
// The legacy messages give these in mm, the keys in 0.1 mm.
constexpr int64_t kSurveyAccuracyLimit = 3000 * 10;  // 3 m
constexpr int64_t kFixedPositionAccuracy = 1000 * 10;  // 1 m

}  // namespace

// The time reference is GPS for the measurements and, unlike the legacy
// sequence, for the time pulse and TIM-TP too: their grid is a key of its own
// here, UTC from the factory, and a UTC TIM-TP pairs only once the leap
// seconds are known (up to 12.5 minutes after a cold start).
std::vector<ConfigValue> keyValueMeasurementRate() {
    return {{cfgkey::kRateMeas, 1000},
            {cfgkey::kRateNav, 1},
            {cfgkey::kRateTimeref, kGpsTimeReference},
            {cfgkey::kTpTimegridTp1, kGpsTimeGrid}};
}

std::vector<ConfigValue> keyValueMessageRate(const ConfigKey& output) { return {{output, 1}}; }

std::vector<ConfigValue> keyValueSbasOff() { return {{cfgkey::kSignalSbasEna, 0}}; }

std::vector<ConfigValue> keyValuePositionMasks() {
    return {{cfgkey::kNavspgOutfilPdop, 120}, {cfgkey::kNavspgOutfilPacc, 50}};
}

std::vector<ConfigValue> keyValueDynamicModel(uint8_t model) { return {{cfgkey::kNavspgDynmodel, model}}; }

std::vector<ConfigValue> keyValueTimeModeOff() { return {{cfgkey::kTmodeMode, 0}}; }

std::vector<ConfigValue> keyValueSurveyIn(uint32_t surveyTime) {
    return {{cfgkey::kTmodeMode, kSurveyIn},
            {cfgkey::kTmodeSvinMinDur, surveyTime},
            {cfgkey::kTmodeSvinAccLimit, kSurveyAccuracyLimit}};
}

std::vector<ConfigValue> keyValueFixedPosition(int32_t x, int32_t y, int32_t z) {
    return {{cfgkey::kTmodeMode, kFixedMode},       {cfgkey::kTmodePosType, kEcef},
            {cfgkey::kTmodeEcefX, x},               {cfgkey::kTmodeEcefY, y},
            {cfgkey::kTmodeEcefZ, z},               {cfgkey::kTmodeEcefXHp, 0},
            {cfgkey::kTmodeEcefYHp, 0},             {cfgkey::kTmodeEcefZHp, 0},
            {cfgkey::kTmodeFixedPosAcc, kFixedPositionAccuracy}};
}

std::vector<ConfigValue> neededForTime(const std::vector<ConfigValue>& values) {
    std::vector<ConfigValue> needed;
    for (const auto& v : values)
        if (v.key.neededForTime) needed.push_back(v);
    return needed;
}

}  // namespace kb7731
