// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#pragma once
// The CFG commands of the receiver configuration sequence. Each builder
// resets the packet and sets class 0x06, the id, the payload length (which
// zero-fills the payload) and the named fields.

#include <cstdint>

#include "ubx_packet.h"

namespace kb7731 {

constexpr uint8_t kClassCfg = 0x06;
constexpr uint8_t kIdCfgMsg = 0x01;
constexpr uint8_t kIdCfgRst = 0x04;
constexpr uint8_t kIdCfgRate = 0x08;
constexpr uint8_t kIdCfgSbas = 0x16;
constexpr uint8_t kIdCfgNav5 = 0x24;
constexpr uint8_t kIdCfgTmode2 = 0x3D;

// Cold start (all battery-backed data cleared), controlled software reset.
void buildCfgRst(UbxPacket& packet);
// 1000 ms measurement cycle, one per navigation solution, GPS time.
void buildCfgRate(UbxPacket& packet);
void buildCfgMsg(UbxPacket& packet, uint8_t msgClass, uint8_t msgId, uint8_t rate);
void buildCfgSbasOff(UbxPacket& packet);
// pDop 12.0, pAcc 50 m.
void buildCfgNav5PositionMasks(UbxPacket& packet);
void buildCfgNav5Portable(UbxPacket& packet);
void buildCfgNav5Stationary(UbxPacket& packet);
void buildCfgTmode2Disabled(UbxPacket& packet);
// Survey-in for at least surveyTime seconds, down to 3 m.
void buildCfgTmode2SurveyIn(UbxPacket& packet, uint32_t surveyTime);
// Fixed position in ECEF cm, as TIM-SVIN reported it; 1 m accuracy.
void buildCfgTmode2Fixed(UbxPacket& packet, int32_t x, int32_t y, int32_t z);

}  // namespace kb7731
