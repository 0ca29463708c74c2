// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#pragma once
// What the keys in force do to the stand-in receiver: message outputs on
// UART1 (the pty; the other ports' keys are kept and change nothing here),
// the navigation rate, the time reference, the masks, the dynamic model,
// SBAS, the port's protocols and speed, and the time mode.

#include <cstdint>
#include <map>
#include <vector>

#include "gpsboard/receiver_key_store.h"
#include "gpsboard/sim_receiver.h"

namespace gpsboard {

struct KeyEffects {
    bool timeModeChanged = false;  // a CFG-TMODE key was set: the survey starts again
};

// Applies `applied` (now in RAM of `store`) to the settings and message rates.
KeyEffects applyKeys(const std::vector<KeyValue>& applied, const ReceiverKeyStore& store,
                     ReceiverSettings& settings, std::map<uint16_t, uint8_t>& rates);

// The keys a deprecated legacy CFG command stands for on a receiver with the
// key-value interface (CFG-MSG, CFG-RATE, CFG-NAV5, CFG-SBAS, CFG-PRT); none
// when it is one this mapping does not cover.
std::optional<std::vector<KeyValue>> legacyCommandKeys(ReceiverModel model, uint8_t id,
                                                       const std::vector<uint8_t>& payload);

}  // namespace gpsboard
