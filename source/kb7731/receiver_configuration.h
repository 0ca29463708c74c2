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

// CFG-RST navBbrMask: which battery-backed data the reset clears.
constexpr uint16_t kNavBbrColdStart = 0xFFFF;  // all of it
constexpr uint16_t kNavBbrHotStart = 0x0000;   // none: ephemeris, almanac, UTC parameters kept

// The reset that begins a configuration, by the restarts in a row before
// it (0: the first configuration after a start) and the resets those
// restarts actually sent to the receiver. The first is the cold start, so
// that every start begins from a known receiver. The first two resets that
// restarts of a row send are hot starts: a receiver that still knows its
// satellites has a fix within seconds, where a cold start costs half a
// minute and, with a UTC time base, the leap seconds for up to 12.5 minutes.
// From the third on it is the cold start again: a receiver that did not
// come back from two hot starts may hold bad data. A restart whose reopen or
// poll failed sent nothing, so it uses up no hot start: a port gone for a
// few seconds fails several reopens, and the receiver behind it, which knew
// its satellites all along, would otherwise be reset cold.
uint16_t resetNavBbrMask(uint8_t restartsInARow, uint8_t restartResetsSent);

// Controlled software reset clearing navBbrMask (default: the cold start).
void buildCfgRst(UbxPacket& packet, uint16_t navBbrMask = kNavBbrColdStart);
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
