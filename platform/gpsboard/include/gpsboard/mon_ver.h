// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#pragma once
// MON-VER (0A 04), the answer to its empty poll: swVersion in 30 bytes,
// hwVersion in 10, then one 30-byte extension string after the other, each
// NUL-padded.

#include <cstdint>
#include <vector>

#include "gpsboard/receiver_personality.h"

namespace gpsboard {

constexpr uint8_t kClsMon = 0x0A;
constexpr uint8_t kMonVer = 0x04;

std::vector<uint8_t> monVerPayload(const ReceiverPersonality& personality);

}  // namespace gpsboard
