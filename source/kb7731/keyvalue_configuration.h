// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#pragma once
// The configuration of generation 9 and later receivers in keys: each step
// of the sequence sets what its legacy command set, with the same meaning,
// in the units of the key-value interface. The reset stays CFG-RST.

#include <cstdint>
#include <vector>

#include "cfg_valset.h"

namespace kb7731 {

// 1000 ms measurement cycle, one per navigation solution, GPS time; the
// time pulse and TIM-TP on the GPS grid.
std::vector<ConfigValue> keyValueMeasurementRate();
// Once a navigation cycle on the receiver's UART1.
std::vector<ConfigValue> keyValueMessageRate(const ConfigKey& output);
std::vector<ConfigValue> keyValueSbasOff();
// pDOP 12.0, pAcc 50 m.
std::vector<ConfigValue> keyValuePositionMasks();
// 0 portable, 2 stationary (the legacy dynModel values).
std::vector<ConfigValue> keyValueDynamicModel(uint8_t model);
std::vector<ConfigValue> keyValueTimeModeOff();
// Survey-in for at least surveyTime seconds, down to 3 m.
std::vector<ConfigValue> keyValueSurveyIn(uint32_t surveyTime);
// Fixed position at the stored ECEF coordinates (cm, as TIM-SVIN reported
// them; no finer part), 1 m accuracy.
std::vector<ConfigValue> keyValueFixedPosition(int32_t x, int32_t y, int32_t z);

// The keys among `values` the time depends on; empty when none.
std::vector<ConfigValue> neededForTime(const std::vector<ConfigValue>& values);

}  // namespace kb7731
