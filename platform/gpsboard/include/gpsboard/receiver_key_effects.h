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

// TIM-TP's time base on the grid of CFG-TP-TIMEGRID_TP1: the UTC bit of its
// flags, and its refInfo (`refInfo` with the grid's GNSS in bits 0-3 where
// the grid is neither UTC nor GPS). The pulse itself keeps its edges: every
// grid's seconds start together at the stand-in's resolution (whole seconds
// apart, BeiDou's 14 s included), and the labels stay on the GPS or UTC scale
// (the time a GLONASS, BeiDou or Galileo base would count is not modelled).
struct TimTpBase {
    bool utc;
    uint8_t refInfo;
};
TimTpBase timTpBaseOfGrid(uint8_t grid, uint8_t refInfo);

// The keys a deprecated legacy CFG command stands for on a receiver with the
// key-value interface (CFG-MSG, CFG-RATE, CFG-NAV5, CFG-SBAS, CFG-PRT); none
// when it is one this mapping does not cover.
std::optional<std::vector<KeyValue>> legacyCommandKeys(ReceiverModel model, uint8_t id,
                                                       const std::vector<uint8_t>& payload);

}  // namespace gpsboard
