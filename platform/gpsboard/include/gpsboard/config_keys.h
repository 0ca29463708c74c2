// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#pragma once
// The configuration keys a generation 9 or 10 receiver of this stand-in
// knows, as its interface description gives them: a 32-bit key id whose bits
// 28..30 give the value's size (1: one bit, stored in a byte; 2: one byte;
// 3: two; 4: four; 5: eight), bits 16..23 the group and bits 0..11 the item.
// Values are kept raw, little-endian on the wire, in the key's own unit
// (CFG-RATE-MEAS ms, CFG-TMODE-ECEF_X cm, CFG-TMODE-ECEF_X_HP 0.1 mm,
// CFG-TMODE-FIXED_POS_ACC and SVIN_ACC_LIMIT 0.1 mm, CFG-NAVSPG-OUTFIL_PDOP
// 0.1, OUTFIL_PACC m).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "gpsboard/receiver_personality.h"

namespace gpsboard {

// Bytes a value of this key takes on the wire; 0 for a size code that no
// key uses.
size_t configValueSize(uint32_t keyId);

struct ConfigKey {
    uint32_t id;
    std::string name;  // "CFG-TMODE-MODE"
    uint64_t factory;  // the receiver's default before the stand-in's own settings
    bool isSigned;
};

// Every key `model` knows (none for a u-blox 8), in id order.
const std::vector<ConfigKey>& configKeysOf(ReceiverModel model);
std::optional<ConfigKey> findConfigKey(ReceiverModel model, uint32_t keyId);
std::optional<ConfigKey> findConfigKey(ReceiverModel model, const std::string& name);

// Keys the stand-in applies to its behaviour.
namespace cfgkey {
constexpr uint32_t kRateMeas = 0x30210001;     // U2 ms
constexpr uint32_t kRateNav = 0x30210002;      // U2 measurement cycles
constexpr uint32_t kRateTimeRef = 0x20210003;  // E1 0 UTC, 1 GPS, 2 GLONASS, 3 BeiDou, 4 Galileo
constexpr uint32_t kNavDynModel = 0x20110021;  // E1 0 portable, 2 stationary, ...
constexpr uint32_t kNavFixMode = 0x20110011;   // E1 1 2D, 2 3D, 3 auto
constexpr uint32_t kNavPdop = 0x301100b1;      // U2 0.1
constexpr uint32_t kNavTdop = 0x301100b2;      // U2 0.1
constexpr uint32_t kNavPacc = 0x301100b3;      // U2 m
constexpr uint32_t kNavTacc = 0x301100b4;      // U2 m
constexpr uint32_t kSignalSbas = 0x10310020;   // L
constexpr uint32_t kTmodeMode = 0x20030001;    // E1 0 disabled, 1 survey-in, 2 fixed
constexpr uint32_t kTmodePosType = 0x20030002; // E1 0 ECEF, 1 LLH
constexpr uint32_t kTmodeEcefX = 0x40030003;   // I4 cm
constexpr uint32_t kTmodeEcefY = 0x40030004;
constexpr uint32_t kTmodeEcefZ = 0x40030005;
constexpr uint32_t kTmodeEcefXHp = 0x20030006; // I1 0.1 mm, -99..99
constexpr uint32_t kTmodeEcefYHp = 0x20030007;
constexpr uint32_t kTmodeEcefZHp = 0x20030008;
constexpr uint32_t kTmodeLat = 0x40030009;     // I4 1e-7 deg
constexpr uint32_t kTmodeLon = 0x4003000a;
constexpr uint32_t kTmodeHeight = 0x4003000b;  // I4 cm
constexpr uint32_t kTmodeLatHp = 0x2003000c;   // I1 1e-9 deg
constexpr uint32_t kTmodeLonHp = 0x2003000d;
constexpr uint32_t kTmodeHeightHp = 0x2003000e;  // I1 0.1 mm
constexpr uint32_t kTmodeFixedPosAcc = 0x4003000f;  // U4 0.1 mm
constexpr uint32_t kTmodeSvinMinDur = 0x40030010;   // U4 s
constexpr uint32_t kTmodeSvinAccLimit = 0x40030011;  // U4 0.1 mm
constexpr uint32_t kUart1Baud = 0x40520001;          // U4
// E1 0 UTC, 1 GPS, 2 GLONASS, 3 BeiDou, 4 Galileo: the grid of the time
// pulse and the time base of TIM-TP.
constexpr uint32_t kTpTimegridTp1 = 0x2005000c;
constexpr uint32_t kUart1OutUbx = 0x10740001;        // L
constexpr uint32_t kUart1OutNmea = 0x10740002;       // L
constexpr uint32_t kTmodeGroup = 0x03;
}  // namespace cfgkey

// The CFG-MSGOUT key that sets message (cls, id) on UART1, when `model` has
// one; and the message a UART1 output key is for.
std::optional<uint32_t> uart1OutputKey(ReceiverModel model, uint8_t cls, uint8_t id);
std::optional<uint16_t> messageOfUart1OutputKey(uint32_t keyId);  // cls << 8 | id
// A UBX message that has output keys, by its name ("NAV-STATUS"): cls << 8 | id.
std::optional<uint16_t> ubxMessageNamed(const std::string& name);

}  // namespace gpsboard
