// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#pragma once
// What the time path learnt of the board's clock (the latch's history and
// the pairing's offset), kept from one run of the correlation task to the
// next across a restart that did not open the board again: its clock and
// latch ran on, so a receiver that reset itself need not cost the offset's
// establishment once more. The next run takes it only for the same open
// board and lets the latch count the pulses across the gap before the offset
// is used again (LatchHistory::resumeAfterGap).
//
// The correlation task leaves it at its end and takes it at its start; the
// protocol thread forgets it at a host's start. Tasks of two runs never
// overlap (the pool is joined before the next is made), so no lock.

#include <cstdint>
#include <optional>

#include "latch_history.h"
#include "pulse_pairing.h"

namespace kb7731 {

class BoardClockMemory {
public:
    struct Known {
        LatchHistory latch;
        PulsePairing pairing;
        uint32_t deviceReopens = 0;  // DriverInterface::deviceReopens when left
    };

    void leave(const LatchHistory& latch, const PulsePairing& pairing, uint32_t deviceReopens) {
        known_ = Known{latch, pairing, deviceReopens};
    }
    // What was left, when the board was not opened again since; taken once.
    std::optional<Known> take(uint32_t deviceReopens) {
        std::optional<Known> known;
        known.swap(known_);
        if (known && known->deviceReopens != deviceReopens) known.reset();
        return known;
    }
    void forget() { known_.reset(); }

private:
    std::optional<Known> known_;
};

}  // namespace kb7731
