// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#pragma once
// Character timing of an asynchronous serial line at 8N1: a start bit, eight
// data bits and a stop bit, ten bit times a character.

#include <termios.h>

#include <cstdint>

namespace gpsboard {

constexpr uint32_t kBitsPerCharacter = 10;

// Bits per second of a termios speed constant; 0 for B0 and for a value
// termios does not define.
uint32_t baudOf(speed_t speed);
// The termios constant of a rate; B0 when termios has none for it.
speed_t speedOfBaud(uint32_t baud);

// The instant the last bit of the n-th character (1-based) of a run of
// back-to-back characters begun at startNs arrives, rounded up to the next
// nanosecond. Computed from the start of the run, so that a long run does
// not accumulate rounding.
inline uint64_t characterEndNs(uint64_t startNs, uint64_t n, uint32_t baud) {
    const unsigned __int128 bitsNs = static_cast<unsigned __int128>(n) * kBitsPerCharacter * 1000000000u;
    return startNs + static_cast<uint64_t>((bitsNs + baud - 1) / baud);
}

// Nanoseconds that n characters take on the wire, rounded up.
inline uint64_t charactersNs(uint64_t n, uint32_t baud) { return characterEndNs(0, n, baud); }

}  // namespace gpsboard
