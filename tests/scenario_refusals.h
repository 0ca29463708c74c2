// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#pragma once
// A receiver that refuses to switch SBAS off, in the interface its plug-in
// configures it through: CFG-SBAS on a u-blox 8, the CFG-SIGNAL-SBAS_ENA key
// of the CFG-VALSET on generation 9 and 10 (which never get a CFG-SBAS).

#include <string>

#include "gpsboard/config_keys.h"
#include "gpsboard/sim_receiver.h"

namespace scenario {

inline void refuseSbasOff(gpsboard::SimReceiver& receiver) {
    if (receiver.personality().keyValueInterface)
        receiver.setNakKey(gpsboard::cfgkey::kSignalSbas);
    else
        receiver.setNak(0x06, 0x16);
}

// The plug-in's own line for that refusal on this receiver.
inline std::string sbasRefusalLine(const gpsboard::SimReceiver& receiver) {
    return receiver.personality().keyValueInterface
               ? "satclk: The receiver refused CFG-VALSET at \"Disabling SBAS.\": CFG-SIGNAL-SBAS_ENA = 0."
               : "satclk: cfgMsg Nak received. Error.";
}

}  // namespace scenario
