// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#include "console_lines.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <ctime>

namespace trhost {
namespace {

constexpr uint64_t kNsPerSecond = 1000000000ULL;
// TAI - UTC since 2017; used only until the receiver reports it.
constexpr int kAssumedTaiMinusUtc = 37;

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...) {
    char buffer[512];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(buffer, sizeof buffer, fmt, args);
    va_end(args);
    return buffer;
}

}  // namespace

const char* receiverStatusWord(int status) {
    switch (status) {
        case 0: return "no usable receiver data yet";
        case 1: return "antenna not connected";
        case 2: return "no satellites";
        case 3: return "1 satellite";
        case 4: return "2 satellites";
        case 5: return "3 satellites";
        case 6: return "GPS week not valid yet";
        case 7: return "poor geometry";
        case 9: return "no valid fix";
        case 10: return "good fix";
        case 11: return "good fix, self-survey running";
        default: return "unknown";
    }
}

const char* gpsStateWord(int gpsState) {
    switch (gpsState) {
        case 1: return "no survey progress yet";
        case 2: return "survey in progress";
        case 3: return "position known";
        case 4: return "no usable data";
        default: return "unknown";
    }
}

std::string utcText(uint64_t taiNs, const ReceiverView& receiver) {
    const bool known = receiver.utcOffsetValid;
    const int64_t offset = known ? receiver.utcOffset : kAssumedTaiMinusUtc;
    // Rounded to the nearest second: a pulse's time is a whole second give or
    // take the receiver's quantisation.
    const time_t seconds = static_cast<time_t>((taiNs + kNsPerSecond / 2) / kNsPerSecond) - offset;
    struct tm utc {};
    gmtime_r(&seconds, &utc);
    char text[48];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &utc);
    return std::string(text) + (known ? " UTC" : " UTC?");
}

std::string pulseLine(size_t number, const Pulse& pulse, const Pulse* previous, const ReceiverView& receiver) {
    std::string line = format("pulse %zu at %s (TAI %" PRIu64 ".%09" PRIu64 "): board clock offset %+" PRId64 " ns",
                              number, utcText(pulse.referenceTaiNs, receiver).c_str(),
                              pulse.referenceTaiNs / kNsPerSecond, pulse.referenceTaiNs % kNsPerSecond,
                              pulse.offsetNs);
    if (previous != nullptr) {
        line += format(", change %+" PRId64 " ns", pulse.offsetNs - previous->offsetNs);
        // After missed pulses the change spans more than one second.
        const uint64_t gap = (pulse.referenceTaiNs - previous->referenceTaiNs + kNsPerSecond / 2) / kNsPerSecond;
        if (gap > 1) line += format(" over %" PRIu64 " s", gap);
    }
    return line;
}

std::string statusLine(const RecordSnapshot& r) {
    const ReceiverView& v = r.receiver;
    std::string line = "status: state " + (r.state.empty() ? std::string("-") : r.state);
    if (!v.seen) {
        line += ", no metadata yet";
    } else {
        line += format(", receiver %s (status %d), %s (gps state %d), satellites %d, survey %d %%%s",
                       receiverStatusWord(v.status), v.status, gpsStateWord(v.gpsState), v.gpsState, v.satellites,
                       v.surveyPercent, v.surveyActive ? " (running)" : "");
        line += v.antennaConnected ? ", antenna connected" : ", antenna NOT connected";
        line += v.utcOffsetValid ? format(", utc offset %d s", v.utcOffset) : std::string(", utc offset not known yet");
        line += v.timeReferencePresent ? ", time reference present" : ", no time reference";
    }
    line += format(", pairs %zu, missed pulses %zu, restarts %zu", r.pulseCount, r.missedPulses, r.restarts.size());
    return line;
}

std::string offsetStatsText(const OffsetStats& s) {
    if (s.count == 0) return "no pairs";
    return format("mean %+.1f ns, rms %.1f ns, max |offset| %.0f ns, std dev %.1f ns, drift %+.2f ns/s (ppb) "
                  "over %.0f s",
                  s.meanNs, s.rmsNs, s.maxAbsNs, s.stdDevNs, s.driftNsPerS, s.spanSeconds);
}

std::vector<std::string> summaryLines(const RecordSnapshot& r) {
    std::vector<std::string> lines;
    lines.push_back(format("summary: pairs %zu, missed pulses %zu, restarts %zu, starts reaching RUN %u of %u",
                           r.pulseCount, r.missedPulses, r.restarts.size(), r.cyclesReachedRun, r.cycles));
    lines.push_back(format("summary: board clock offset over %zu pairs: %s", r.pulseCount,
                           offsetStatsText(offsetStats(r.pulses)).c_str()));
    std::string final = "summary: final state " + (r.state.empty() ? std::string("none") : r.state);
    if (r.endedByItself)
        final += ", ended by itself: " + r.endReason + "; the time reference is gone";
    else if (r.cycles > r.cyclesReachedRun)
        final += ", never reached RUN in " + std::to_string(r.cycles - r.cyclesReachedRun) + " of " +
                 std::to_string(r.cycles) + " starts";
    else
        final += ", stopped by the host";
    lines.push_back(final);
    return lines;
}

}  // namespace trhost
