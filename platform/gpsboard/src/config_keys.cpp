// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#include "gpsboard/config_keys.h"

#include <algorithm>

namespace gpsboard {
namespace {

// Builds a table of configuration keys for each receiver model and answers lookups by key id, key
// name or message. Two constant lists feed it: single keys tagged with the generations that know
// them, and messages that expand into one output key per port. buildTable merges both into a
// vector sorted by id, configKeysOf keeps one such vector per model, and the findConfigKey
// overloads search it. The UART1 and message name helpers skip those tables and scan the message
// list directly.
enum Models : uint8_t { kF9 = 1, kF10 = 2, kBoth = kF9 | kF10 };

// Rows are filled by position, so the field order here must match the initialisers below. Row
// order is free, because buildTable sorts its result.
struct Plain {
    uint32_t id;
    const char* name;
    uint64_t factory;
    bool isSigned;
    // Bit mask of Models. A row tagged kF9 is left out of the F10T table, so looking up
    // CFG-SIGNAL-GPS_L2C_ENA there finds nothing.
    uint8_t models;
};

// Factory values are those of the stand-in's factory state (see
// sim_receiver.h), so that a receiver that only ever hears keys behaves as
// one that hears the legacy commands.
const Plain kPlainKeys[] = {
    {0x10310001, "CFG-SIGNAL-GPS_L1CA_ENA", 1, false, kBoth},
    {0x10310003, "CFG-SIGNAL-GPS_L2C_ENA", 1, false, kF9},
    {0x10310004, "CFG-SIGNAL-GPS_L5_ENA", 1, false, kF10},
    {0x1031001f, "CFG-SIGNAL-GPS_ENA", 1, false, kBoth},
    {cfgkey::kSignalSbas, "CFG-SIGNAL-SBAS_ENA", 1, false, kBoth},
    {0x10310021, "CFG-SIGNAL-GAL_ENA", 1, false, kBoth},
    {0x10310022, "CFG-SIGNAL-BDS_ENA", 1, false, kBoth},
    {0x10310024, "CFG-SIGNAL-QZSS_ENA", 1, false, kBoth},
    {0x10310025, "CFG-SIGNAL-GLO_ENA", 1, false, kF9},
    {0x10360002, "CFG-SBAS-USE_TESTMODE", 0, false, kBoth},
    {0x10360003, "CFG-SBAS-USE_RANGING", 1, false, kBoth},
    {0x10360004, "CFG-SBAS-USE_DIFFCORR", 1, false, kBoth},
    {0x10360005, "CFG-SBAS-USE_INTEGRITY", 0, false, kBoth},
    {0x10730001, "CFG-UART1INPROT-UBX", 1, false, kBoth},
    {0x10730002, "CFG-UART1INPROT-NMEA", 1, false, kBoth},
    {cfgkey::kUart1OutUbx, "CFG-UART1OUTPROT-UBX", 1, false, kBoth},
    {cfgkey::kUart1OutNmea, "CFG-UART1OUTPROT-NMEA", 1, false, kBoth},
    {cfgkey::kTmodeMode, "CFG-TMODE-MODE", 0, false, kBoth},
    {cfgkey::kTmodePosType, "CFG-TMODE-POS_TYPE", 0, false, kBoth},
    {cfgkey::kTmodeEcefXHp, "CFG-TMODE-ECEF_X_HP", 0, true, kBoth},
    {cfgkey::kTmodeEcefYHp, "CFG-TMODE-ECEF_Y_HP", 0, true, kBoth},
    {cfgkey::kTmodeEcefZHp, "CFG-TMODE-ECEF_Z_HP", 0, true, kBoth},
    {cfgkey::kTmodeLatHp, "CFG-TMODE-LAT_HP", 0, true, kBoth},
    {cfgkey::kTmodeLonHp, "CFG-TMODE-LON_HP", 0, true, kBoth},
    {cfgkey::kTmodeHeightHp, "CFG-TMODE-HEIGHT_HP", 0, true, kBoth},
    {cfgkey::kNavFixMode, "CFG-NAVSPG-FIXMODE", 3, false, kBoth},
    {cfgkey::kNavDynModel, "CFG-NAVSPG-DYNMODEL", 0, false, kBoth},
    {cfgkey::kRateTimeRef, "CFG-RATE-TIMEREF", 1, false, kBoth},
    {cfgkey::kNavPdop, "CFG-NAVSPG-OUTFIL_PDOP", 250, false, kBoth},
    {cfgkey::kNavTdop, "CFG-NAVSPG-OUTFIL_TDOP", 250, false, kBoth},
    {cfgkey::kNavPacc, "CFG-NAVSPG-OUTFIL_PACC", 100, false, kBoth},
    {cfgkey::kNavTacc, "CFG-NAVSPG-OUTFIL_TACC", 350, false, kBoth},
    {cfgkey::kRateMeas, "CFG-RATE-MEAS", 1000, false, kBoth},
    {cfgkey::kRateNav, "CFG-RATE-NAV", 1, false, kBoth},
    {cfgkey::kTmodeEcefX, "CFG-TMODE-ECEF_X", 0, true, kBoth},
    {cfgkey::kTmodeEcefY, "CFG-TMODE-ECEF_Y", 0, true, kBoth},
    {cfgkey::kTmodeEcefZ, "CFG-TMODE-ECEF_Z", 0, true, kBoth},
    {cfgkey::kTmodeLat, "CFG-TMODE-LAT", 0, true, kBoth},
    {cfgkey::kTmodeLon, "CFG-TMODE-LON", 0, true, kBoth},
    {cfgkey::kTmodeHeight, "CFG-TMODE-HEIGHT", 0, true, kBoth},
    {cfgkey::kTmodeFixedPosAcc, "CFG-TMODE-FIXED_POS_ACC", 0, false, kBoth},
    {cfgkey::kTmodeSvinMinDur, "CFG-TMODE-SVIN_MIN_DUR", 0, false, kBoth},
    {cfgkey::kTmodeSvinAccLimit, "CFG-TMODE-SVIN_ACC_LIMIT", 0, false, kBoth},
    {cfgkey::kUart1Baud, "CFG-UART1-BAUDRATE", 9600, false, kBoth},
    // UTC from the factory, as the interface description gives it.
    {cfgkey::kTpTimegridTp1, "CFG-TP-TIMEGRID_TP1", 0, false, kBoth},
};

// CFG-MSGOUT: five keys a message, one per port, from its I2C key on:
// I2C, UART1, UART2, USB, SPI. A generation 10 timing module has no UART2
// and no USB. Every one is off from the factory: such a receiver sends no
// UBX message until asked (its factory NMEA is set by the receiver, see
// factoryNmea).
struct Output {
    uint8_t cls, id;
    const char* stem;  // "UBX_NAV_PVT"
    uint32_t i2cKey;
};
// Each row claims five consecutive ids, so the blocks must not overlap: NMEA_ID_RMC takes
// 0x209100ab to 0x209100af and NMEA_ID_VTG starts at 0x209100b0. An overlap would put duplicate
// ids in the table and make the reverse lookup from key to message ambiguous.
const Output kOutputs[] = {
    {0x01, 0x07, "UBX_NAV_PVT", 0x20910006},
    {0x01, 0x02, "UBX_NAV_POSLLH", 0x20910029},
    {0x01, 0x12, "UBX_NAV_VELNED", 0x20910042},
    {0x01, 0x20, "UBX_NAV_TIMEGPS", 0x20910047},
    {0x0D, 0x04, "UBX_TIM_SVIN", 0x20910097},
    {0x0D, 0x01, "UBX_TIM_TP", 0x2091017d},
    {0xF0, 0x04, "NMEA_ID_RMC", 0x209100ab},
    {0xF0, 0x05, "NMEA_ID_VTG", 0x209100b0},
    {0xF0, 0x00, "NMEA_ID_GGA", 0x209100ba},
    {0xF0, 0x02, "NMEA_ID_GSA", 0x209100bf},
    {0xF0, 0x03, "NMEA_ID_GSV", 0x209100c4},
    {0xF0, 0x01, "NMEA_ID_GLL", 0x209100c9},
    {0x01, 0x03, "UBX_NAV_STATUS", 0x2091001a},
    {0x01, 0x26, "UBX_NAV_TIMELS", 0x20910060},
    {0x0A, 0x09, "UBX_MON_HW", 0x209101b4},
    {0x0A, 0x38, "UBX_MON_RF", 0x20910359},
    {0x27, 0x09, "UBX_SEC_SIG", 0x20910634},
};
// The index is the offset added to the I2C key, so the order must stay as it is, and kUart1Offset
// must remain the index of UART1.
const char* const kPorts[] = {"I2C", "UART1", "UART2", "USB", "SPI"};
constexpr uint32_t kUart1Offset = 1;

// Ports 2 and 3 are UART2 and USB. Leaving them out does not shift the others: on an F10T, SPI
// still sits at offset 4.
bool portExists(ReceiverModel model, uint32_t port) {
    return model != ReceiverModel::F10T || (port != 2 && port != 3);
}

std::vector<ConfigKey> buildTable(ReceiverModel model) {
    std::vector<ConfigKey> keys;
    // An M8T has no keys at all, and its empty table makes both findConfigKey overloads return
    // nullopt.
    if (model == ReceiverModel::M8T) return keys;
    const uint8_t bit = model == ReceiverModel::F9T ? kF9 : kF10;
    for (const Plain& p : kPlainKeys)
        if (p.models & bit) keys.push_back({p.id, p.name, p.factory, p.isSigned});
    // NAV-PVT on UART1, for example, becomes id 0x20910007 with the name
    // CFG-MSGOUT-UBX_NAV_PVT_UART1.
    for (const Output& o : kOutputs)
        for (uint32_t port = 0; port < 5; ++port)
            if (portExists(model, port))
                keys.push_back({o.i2cKey + port, std::string("CFG-MSGOUT-") + o.stem + "_" + kPorts[port],
                                0u, false});
    // The binary search in findConfigKey depends on this order.
    std::sort(keys.begin(), keys.end(), [](const ConfigKey& a, const ConfigKey& b) { return a.id < b.id; });
    return keys;
}

}  // namespace

// The size in bytes is coded in bits 28 to 30 of the id: 0x10310001 gives 1 and so one byte, while
// a 5 gives eight bytes. Bit 31 is masked off and ignored. Zero means the id carries no known
// size, so callers must check for it before using the result as a length.
size_t configValueSize(uint32_t keyId) {
    switch ((keyId >> 28) & 0x7) {
    case 1:
    case 2: return 1;
    case 3: return 2;
    case 4: return 4;
    case 5: return 8;
    default: return 0;
    }
}

const std::vector<ConfigKey>& configKeysOf(ReceiverModel model) {
    // All three tables are built on the first call, whichever model is asked for, and then live
    // until the program ends, so the returned reference stays valid.
    static const std::vector<ConfigKey> m8 = buildTable(ReceiverModel::M8T);
    static const std::vector<ConfigKey> f9 = buildTable(ReceiverModel::F9T);
    static const std::vector<ConfigKey> f10 = buildTable(ReceiverModel::F10T);
    switch (model) {
    case ReceiverModel::F9T: return f9;
    case ReceiverModel::F10T: return f10;
    case ReceiverModel::M8T: break;
    }
    return m8;
}

std::optional<ConfigKey> findConfigKey(ReceiverModel model, uint32_t keyId) {
    const auto& keys = configKeysOf(model);
    // lower_bound stops at the first id not below keyId, which may be the end or a larger key when
    // keyId is absent, hence the check that follows.
    const auto it = std::lower_bound(keys.begin(), keys.end(), keyId,
                                     [](const ConfigKey& k, uint32_t id) { return k.id < id; });
    if (it == keys.end() || it->id != keyId) return std::nullopt;
    return *it;
}

// The table is ordered by id, not by name, so this is a linear scan. The match is exact, including
// case and the full CFG- prefix.
std::optional<ConfigKey> findConfigKey(ReceiverModel model, const std::string& name) {
    for (const ConfigKey& k : configKeysOf(model))
        if (k.name == name) return k;
    return std::nullopt;
}

// Class 0x01 with id 0x07 gives 0x20910006 + 1 = 0x20910007. No port check is needed, since
// portExists keeps UART1 for every model.
std::optional<uint32_t> uart1OutputKey(ReceiverModel model, uint8_t cls, uint8_t id) {
    if (model == ReceiverModel::M8T) return std::nullopt;
    for (const Output& o : kOutputs)
        if (o.cls == cls && o.id == id) return o.i2cKey + kUart1Offset;
    return std::nullopt;
}

// Inverse of uart1OutputKey, with the class in the high byte: 0x20910007 gives 0x0107. A key for
// another port of the same message, such as 0x20910006, gives nullopt.
std::optional<uint16_t> messageOfUart1OutputKey(uint32_t keyId) {
    for (const Output& o : kOutputs)
        if (o.i2cKey + kUart1Offset == keyId) return static_cast<uint16_t>(o.cls << 8 | o.id);
    return std::nullopt;
}

// Both NAV-PVT and NAV_PVT become UBX_NAV_PVT and return 0x0107. The added prefix means the NMEA
// rows can never match.
std::optional<uint16_t> ubxMessageNamed(const std::string& name) {
    std::string stem = "UBX_" + name;
    std::replace(stem.begin(), stem.end(), '-', '_');
    for (const Output& o : kOutputs)
        if (stem == o.stem) return static_cast<uint16_t>(o.cls << 8 | o.id);
    return std::nullopt;
}

}  // namespace gpsboard
