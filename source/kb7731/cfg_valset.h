// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#pragma once
// CFG-VALSET of generation 9 and later receivers: configuration keys of the
// key-value interface, with their names, and the message that sets them in
// the RAM layer only (nothing is saved to battery-backed RAM or flash, so a
// power cycle brings the receiver's own settings back).
//
// A key's 32-bit id carries the size of its value in bits 28-30: 1 a single
// bit (one byte on the wire), 2 one byte, 3 two, 4 four, 5 eight bytes.
// Values go little-endian right after their key.

#include <cstdint>
#include <string>
#include <vector>

#include "ubx_packet.h"

namespace kb7731 {

constexpr uint8_t kIdCfgValset = 0x8A;

struct ConfigKey {
    uint32_t id;
    const char* name;  // as the interface description names it
    // The time handed to the host depends on it: refusing it is a
    // configuration fault, not a passing one.
    bool neededForTime;
};

// The keys the configuration sets. Units are those of the interface
// description, which are not always the legacy messages' (the accuracy
// limits are 0.1 mm there, mm in CFG-TMODE2).
namespace cfgkey {
constexpr ConfigKey kRateMeas{0x30210001, "CFG-RATE-MEAS", true};        // U2, ms
constexpr ConfigKey kRateNav{0x30210002, "CFG-RATE-NAV", true};          // U2, cycles
constexpr ConfigKey kRateTimeref{0x20210003, "CFG-RATE-TIMEREF", true};  // E1, 1 GPS
// E1, 1 GPS: the grid of the time pulse and the time base of TIM-TP, which a
// receiver's saved configuration may have left on a GNSS the pairing cannot use.
constexpr ConfigKey kTpTimegridTp1{0x2005000C, "CFG-TP-TIMEGRID_TP1", true};
// Output rates on UART1, the port of a timing board's serial line.
constexpr ConfigKey kMsgoutNavPvt{0x20910007, "CFG-MSGOUT-UBX_NAV_PVT_UART1", false};
constexpr ConfigKey kMsgoutNavPosllh{0x2091002A, "CFG-MSGOUT-UBX_NAV_POSLLH_UART1", false};
constexpr ConfigKey kMsgoutNavTimegps{0x20910048, "CFG-MSGOUT-UBX_NAV_TIMEGPS_UART1", true};
constexpr ConfigKey kMsgoutTimSvin{0x20910098, "CFG-MSGOUT-UBX_TIM_SVIN_UART1", false};
constexpr ConfigKey kMsgoutTimTp{0x2091017E, "CFG-MSGOUT-UBX_TIM_TP_UART1", true};
// What the receiver says of its signals' integrity (after the sequence).
constexpr ConfigKey kMsgoutNavStatus{0x2091001B, "CFG-MSGOUT-UBX_NAV_STATUS_UART1", false};
constexpr ConfigKey kMsgoutSecSig{0x20910635, "CFG-MSGOUT-UBX_SEC_SIG_UART1", false};
constexpr ConfigKey kMsgoutMonRf{0x2091035A, "CFG-MSGOUT-UBX_MON_RF_UART1", false};
constexpr ConfigKey kMsgoutNavTimels{0x20910061, "CFG-MSGOUT-UBX_NAV_TIMELS_UART1", false};
constexpr ConfigKey kSignalSbasEna{0x10310020, "CFG-SIGNAL-SBAS_ENA", false};  // L
constexpr ConfigKey kNavspgOutfilPdop{0x301100B1, "CFG-NAVSPG-OUTFIL_PDOP", false};  // U2, 0.1
constexpr ConfigKey kNavspgOutfilPacc{0x301100B3, "CFG-NAVSPG-OUTFIL_PACC", false};  // U2, m
constexpr ConfigKey kNavspgDynmodel{0x20110021, "CFG-NAVSPG-DYNMODEL", false};       // E1
constexpr ConfigKey kTmodeMode{0x20030001, "CFG-TMODE-MODE", true};                  // E1
constexpr ConfigKey kTmodePosType{0x20030002, "CFG-TMODE-POS_TYPE", true};           // E1, 0 ECEF
constexpr ConfigKey kTmodeEcefX{0x40030003, "CFG-TMODE-ECEF_X", true};               // I4, cm
constexpr ConfigKey kTmodeEcefY{0x40030004, "CFG-TMODE-ECEF_Y", true};
constexpr ConfigKey kTmodeEcefZ{0x40030005, "CFG-TMODE-ECEF_Z", true};
constexpr ConfigKey kTmodeEcefXHp{0x20030006, "CFG-TMODE-ECEF_X_HP", true};          // I1, 0.1 mm
constexpr ConfigKey kTmodeEcefYHp{0x20030007, "CFG-TMODE-ECEF_Y_HP", true};
constexpr ConfigKey kTmodeEcefZHp{0x20030008, "CFG-TMODE-ECEF_Z_HP", true};
constexpr ConfigKey kTmodeFixedPosAcc{0x4003000F, "CFG-TMODE-FIXED_POS_ACC", true};  // U4, 0.1 mm
constexpr ConfigKey kTmodeSvinMinDur{0x40030010, "CFG-TMODE-SVIN_MIN_DUR", true};    // U4, s
constexpr ConfigKey kTmodeSvinAccLimit{0x40030011, "CFG-TMODE-SVIN_ACC_LIMIT", true};  // U4, 0.1 mm
}  // namespace cfgkey

struct ConfigValue {
    ConfigKey key;
    int64_t value;  // written in the key's size, two's complement
};

// Bytes of a key's value on the wire: 1, 2, 4 or 8; 0 for a size code the
// interface does not define.
uint8_t valueSize(uint32_t keyId);

// CFG-VALSET version 0, layer RAM, the values in order. Raises
// kyhpxerr_invalidParameter for a key of undefined size.
void buildCfgValset(UbxPacket& packet, const std::vector<ConfigValue>& values);

// "CFG-RATE-MEAS = 1000, CFG-RATE-NAV = 1": the keys and values in words.
std::string describeValues(const std::vector<ConfigValue>& values);

}  // namespace kb7731
