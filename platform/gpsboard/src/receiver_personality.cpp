// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#include "gpsboard/receiver_personality.h"

namespace gpsboard {
namespace {

constexpr uint8_t kCfgRst = 0x04;
constexpr uint8_t kCfgCfg = 0x09;
constexpr uint8_t kCfgTmode2 = 0x3D;

// The extension strings follow the receivers' own layout: generation 9 and
// later name each item KEY=value, u-blox 8 timing firmware as well.
const ReceiverPersonality kM8t{ReceiverModel::M8T,
                               "m8t",
                               8,
                               "ROM CORE 3.01 (107888)",
                               "00080000",
                               {"FWVER=TIM 1.10", "PROTVER=20.30", "MOD=NEO-M8T-0", "FIS=0xEF4015 (100111)",
                                "GPS;GLO;GAL;BDS", "SBAS;IMES;QZSS"},
                               false,
                               true,
                               false,
                               0,
                               9600};
const ReceiverPersonality kF9t{ReceiverModel::F9T,
                               "f9t",
                               9,
                               "EXT CORE 1.00 (3fda8e)",
                               "00190000",
                               {"ROM BASE 0x118B2060", "FWVER=TIM 2.20", "PROTVER=29.20", "MOD=ZED-F9T",
                                "GPS;GLO;GAL;BDS", "SBAS;QZSS", "NAVIC"},
                               true,
                               false,
                               true,
                               1,
                               38400};
const ReceiverPersonality kF10t{ReceiverModel::F10T,
                                "f10t",
                                10,
                                "EXT CORE 1.00 (5b9c0d)",
                                "000A0000",
                                {"ROM BASE 0x7C5E2E42", "FWVER=TIM 1.01", "PROTVER=40.00", "MOD=NEO-F10T",
                                 "GPS;GAL;BDS;QZSS", "SBAS;NAVIC"},
                                true,
                                false,
                                false,
                                2,
                                38400};

}  // namespace

bool ReceiverPersonality::takesLegacyCfg(uint8_t id) const {
    switch (model) {
    case ReceiverModel::M8T: return true;
    case ReceiverModel::F9T: return id != kCfgTmode2;
    case ReceiverModel::F10T: return id == kCfgRst || id == kCfgCfg;
    }
    return false;
}

const ReceiverPersonality& personalityOf(ReceiverModel model) {
    switch (model) {
    case ReceiverModel::F9T: return kF9t;
    case ReceiverModel::F10T: return kF10t;
    case ReceiverModel::M8T: break;
    }
    return kM8t;
}

std::optional<ReceiverModel> parseReceiverModel(const std::string& name) {
    for (ReceiverModel m : {ReceiverModel::M8T, ReceiverModel::F9T, ReceiverModel::F10T})
        if (name == personalityOf(m).name) return m;
    return std::nullopt;
}

const char* receiverModelNames() { return "m8t|f9t|f10t"; }

}  // namespace gpsboard
