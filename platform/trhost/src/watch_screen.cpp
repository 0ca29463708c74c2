// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#include "watch_screen.h"

#include <cinttypes>
#include <cstdio>

#include "console_lines.h"
#include "offset_stats.h"

namespace trhost {
namespace {

std::string row(const char* label, const std::string& text) {
    char head[16];
    std::snprintf(head, sizeof head, "%-10s ", label);
    return head + text + "\n";
}

std::string duration(uint64_t ns) {
    const uint64_t s = ns / 1000000000ULL;
    char text[32];
    std::snprintf(text, sizeof text, "%02" PRIu64 ":%02" PRIu64 ":%02" PRIu64, s / 3600, s / 60 % 60, s % 60);
    return text;
}

}  // namespace

std::string watchFrame(const RecordSnapshot& r, const std::string& title, const std::string& cycle,
                       uint64_t nowTaiNs) {
    const ReceiverView& v = r.receiver;
    std::string out = "trhost --watch: " + title + "\n";
    out += row("time", utcText(nowTaiNs, v) + ", running for " + duration(nowTaiNs - r.firstTaiNs));
    std::string instance = (r.state.empty() ? std::string("-") : r.state) + " for " +
                           duration(r.stateSinceTaiNs != 0 ? nowTaiNs - r.stateSinceTaiNs : 0) + ", " + cycle +
                           (r.running ? ", protocol running" : ", protocol not running");
    if (r.endedByItself) instance += ", ENDED BY ITSELF: " + r.endReason;
    out += row("instance", instance);
    char text[256];
    if (v.seen) {
        std::snprintf(text, sizeof text, "%s (status %d), %s (gps state %d), satellites %d",
                      receiverStatusWord(v.status), v.status, gpsStateWord(v.gpsState), v.gpsState, v.satellites);
        out += row("receiver", text);
        std::snprintf(text, sizeof text, "%d %% complete%s", v.surveyPercent, v.surveyActive ? ", running" : "");
        out += row("survey", text);
        std::snprintf(text, sizeof text, "%s, utc offset %s, %s",
                      v.antennaConnected ? "connected" : "NOT CONNECTED",
                      v.utcOffsetValid ? (std::to_string(v.utcOffset) + " s").c_str() : "not known yet",
                      v.timeReferencePresent ? "time reference present" : "no time reference");
        out += row("antenna", text);
        std::snprintf(text, sizeof text, "latitude %.7f, longitude %.7f deg, height %.3f m (ellipsoid)", v.latitude,
                      v.longitude, v.altitude);
        out += row("position", text);
    } else {
        out += row("receiver", "no metadata yet");
    }
    std::snprintf(text, sizeof text, "pairs %zu, missed pulses %zu, restarts %zu", r.pulseCount, r.missedPulses,
                  r.restarts.size());
    out += row("pulses", text);

    out += "\nboard clock offset, last " + std::to_string(r.pulses.size()) + " pulses (ns):\n";
    std::string values;
    for (size_t i = 0; i < r.pulses.size(); ++i) {
        std::snprintf(text, sizeof text, "%+12" PRId64, r.pulses[i].offsetNs);
        values += text;
        if (i % 8 == 7 || i + 1 == r.pulses.size()) values += "\n";
    }
    out += values.empty() ? "  (none yet)\n" : values;
    const OffsetStats s = offsetStats(r.pulses);
    std::snprintf(text, sizeof text, "%4s %8s %12s %10s %12s %10s %14s\n", "NP", "span s", "mean ns", "rms ns",
                  "max|off| ns", "sd ns", "drift ns/s");
    out += "\n" + std::string(text);
    std::snprintf(text, sizeof text, "%4zu %8.0f %+12.1f %10.1f %12.0f %10.1f %+14.2f\n", s.count, s.spanSeconds,
                  s.meanNs, s.rmsNs, s.maxAbsNs, s.stdDevNs, s.driftNsPerS);
    out += text;

    out += "\nrecent plug-in lines (states, warnings, errors):\n";
    for (const std::string& line : r.recentLines) out += "  " + line.substr(0, 110) + "\n";
    out += "\nCtrl-C stops the instance and ends trhost.\n";
    return out;
}

}  // namespace trhost
