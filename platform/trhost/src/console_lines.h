// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#pragma once
// The lines of trhost's readable view: one per pulse (the way ppstest shows
// a PPS source), the periodic status line, and the closing summary.

#include <string>
#include <vector>

#include "offset_stats.h"
#include "run_record.h"

namespace trhost {

// "status 10" in words.
const char* receiverStatusWord(int status);
const char* gpsStateWord(int gpsState);
// "2026-12-18 17:20:05 UTC" from TAI ns and TAI - UTC; a leading "~" and
// "UTC?" when the receiver has not confirmed TAI - UTC yet.
std::string utcText(uint64_t taiNs, const ReceiverView& receiver);

// pulse N at <UTC> (TAI s.ns): board clock offset +X ns, change +Y ns
std::string pulseLine(size_t number, const Pulse& pulse, const Pulse* previous, const ReceiverView& receiver);
std::string statusLine(const RecordSnapshot& record);
std::string offsetStatsText(const OffsetStats& stats);
std::vector<std::string> summaryLines(const RecordSnapshot& record);

}  // namespace trhost
