// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#pragma once
// How long the protocol waits before each restart after a communication
// fault. Ten restarts in a row without reaching RUN still end the run, but
// growing pauses spread them over minutes: a board or a receiver that is away
// for up to a minute is taken up again without the host's help, where ten
// immediate restarts would have been used up within a second.

#include <algorithm>
#include <chrono>
#include <cstdint>

namespace kb7731 {

struct RestartPauses {
    std::chrono::milliseconds first{1000};
    std::chrono::milliseconds longest{30000};

    // Pause before restart number `restart` (1 for the first in a row):
    // first, doubled for every further one, never more than longest.
    std::chrono::milliseconds before(uint32_t restart) const {
        std::chrono::milliseconds pause = first;
        for (uint32_t i = 1; i < restart && pause < longest; ++i) pause *= 2;
        return std::min(pause, longest);
    }
};

}  // namespace kb7731
