// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#pragma once
// Asking the receiver what it is, before it is configured.

#include <chrono>

namespace kb7731 {

class DriverProtocol;

// How long a receiver has to answer MON-VER: its answer may wait behind a
// second of output on a slow line.
constexpr std::chrono::milliseconds kMonVerAnswerTime{2000};

// When the instance's identity needs it: writes one MON-VER poll, reads and
// parses the receiver's output until the answer is parsed, kMonVerAnswerTime
// passed or a stop, and records the answer (logged in words when it is new)
// or that none came. Errors of the line pass through.
void identifyReceiver(DriverProtocol& protocol);

}  // namespace kb7731
