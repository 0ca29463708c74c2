// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#pragma once
// The --watch view: one screen, redrawn once a second, with the instance's
// state, the receiver, the survey, and the last pulses' board clock offsets
// summarised the way a time server's source statistics are.

#include <string>

#include "run_record.h"

namespace trhost {

constexpr size_t kWatchPulses = 16;

// The frame's text, lines ending in "\n". `title` names the plug-in and
// configuration; `cycle` is "start 1 of 2".
std::string watchFrame(const RecordSnapshot& record, const std::string& title, const std::string& cycle,
                       uint64_t nowTaiNs);

}  // namespace trhost
