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
// "valid, accuracy 1e-07 s (MESSAGE)", "INVALID: MESSAGE" or "unknown".
std::string qualityText(const QualityView& quality);
// "0.4 s", "3 min 05 s", "2 h 07 min" from then to now.
std::string sinceText(uint64_t nowTaiNs, uint64_t thenTaiNs);
// "last pair 0.4 s ago" or "no pair yet", at the snapshot's time.
std::string lastPairText(const RecordSnapshot& record);
// "3.2 s in 2 spans, the longest 1.6 s"
std::string withoutTimeText(const RecordSnapshot& record);
std::string statusLine(const RecordSnapshot& record);
std::string offsetStatsText(const OffsetStats& stats);
std::vector<std::string> summaryLines(const RecordSnapshot& record);

}  // namespace trhost
