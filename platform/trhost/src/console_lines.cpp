// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#include "console_lines.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <ctime>

#include "text_format.h"

namespace trhost {
namespace {

constexpr uint64_t kNsPerSecond = 1000000000ULL;
// TAI - UTC since 2017; used only until the receiver reports it.
constexpr int kAssumedTaiMinusUtc = 37;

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
    std::string line = formatText("pulse %zu at %s (TAI %" PRIu64 ".%09" PRIu64 "): board clock offset %+" PRId64 " ns",
                              number, utcText(pulse.referenceTaiNs, receiver).c_str(),
                              pulse.referenceTaiNs / kNsPerSecond, pulse.referenceTaiNs % kNsPerSecond,
                              pulse.offsetNs);
    if (previous != nullptr) {
        line += formatText(", change %+" PRId64 " ns", pulse.offsetNs - previous->offsetNs);
        // After missed pulses the change spans more than one second.
        const uint64_t gap = (pulse.referenceTaiNs - previous->referenceTaiNs + kNsPerSecond / 2) / kNsPerSecond;
        if (gap > 1) line += formatText(" over %" PRIu64 " s", gap);
    }
    return line;
}

std::string qualityText(const QualityView& q) {
    if (!q.seen) return "unknown";
    if (q.valid) return formatText("valid, accuracy %g s (%s)", q.accuracySeconds, q.message.c_str());
    return "INVALID: " + q.message;
}

std::string sinceText(uint64_t nowTaiNs, uint64_t thenTaiNs) {
    const double seconds = nowTaiNs > thenTaiNs ? static_cast<double>(nowTaiNs - thenTaiNs) / 1e9 : 0.0;
    if (seconds < 60) return formatText("%.1f s", seconds);
    const uint64_t s = static_cast<uint64_t>(seconds);
    if (s < 3600) return formatText("%" PRIu64 " min %02" PRIu64 " s", s / 60, s % 60);
    return formatText("%" PRIu64 " h %02" PRIu64 " min", s / 3600, s / 60 % 60);
}

std::string lastPairText(const RecordSnapshot& r) {
    if (r.pulses.empty()) return "no pair yet";
    return "last pair " + sinceText(r.snapshotTaiNs, r.pulses.back().hostTaiNs) + " ago";
}

std::string withoutTimeText(const RecordSnapshot& r) {
    uint64_t longest = 0;
    for (const Span& s : r.withoutTime) longest = std::max(longest, s.endTaiNs - s.beginTaiNs);
    return formatText("%.1f s in %zu span%s, the longest %.1f s", static_cast<double>(r.withoutTimeNs) / 1e9,
                      r.withoutTime.size(), r.withoutTime.size() == 1 ? "" : "s", static_cast<double>(longest) / 1e9);
}

std::string statusLine(const RecordSnapshot& r) {
    const ReceiverView& v = r.receiver;
    std::string line = "status: state " + (r.state.empty() ? std::string("-") : r.state);
    if (!v.seen) {
        line += ", no metadata yet";
    } else {
        line += formatText(", receiver %s (status %d), %s (gps state %d), satellites %d, survey %d %%%s",
                           receiverStatusWord(v.status), v.status, gpsStateWord(v.gpsState), v.gpsState, v.satellites,
                           v.surveyPercent, v.surveyActive ? " (running)" : "");
        line += v.antennaConnected ? ", antenna connected" : ", antenna NOT connected";
        line += v.utcOffsetValid ? formatText(", utc offset %d s", v.utcOffset) : std::string(", utc offset not known yet");
        line += v.timeReferencePresent ? ", time reference present" : ", no time reference";
        if (v.timTpDeliveryDelayMs >= 0) line += formatText(", TIM-TP delivered %" PRId64 " ms", v.timTpDeliveryDelayMs);
        if (v.integrity.seen) line += ", " + integrityText(v.integrity);
    }
    line += formatText(", pairs %zu, missed pulses %zu, restarts %zu", r.pulseCount, r.missedPulses, r.restarts.size());
    line += ", " + lastPairText(r) + ", quality " + qualityText(r.quality);
    return line;
}

std::string offsetStatsText(const OffsetStats& s) {
    if (s.count == 0) return "no pairs";
    std::string text = formatText("mean %+.1f ns, rms %.1f ns, max |offset| %.0f ns", s.meanNs, s.rmsNs, s.maxAbsNs);
    if (!s.hasLine) return text + "; one pair, no drift line";
    text += formatText("; drift line over %.0f s: frequency %+.2f", s.spanSeconds, s.frequencyPpb);
    if (s.hasSpread) text += formatText(" +/- %.2f", s.frequencySkewPpb);
    text += formatText(" ns/s (ppb), offset %+.1f ns at the last pair", s.offsetNs);
    text += s.hasSpread ? formatText(", residual std dev %.1f ns", s.residualSdNs)
                        : std::string(", no residual with two pairs");
    return text;
}

std::vector<std::string> summaryLines(const RecordSnapshot& r) {
    std::vector<std::string> lines;
    lines.push_back(formatText("summary: pairs %zu, missed pulses %zu, restarts %zu, starts reaching RUN %u of %u",
                               r.pulseCount, r.missedPulses, r.restarts.size(), r.cyclesReachedRun, r.cycles));
    lines.push_back(formatText("summary: board clock offset over %zu pairs: %s", r.pulseCount,
                               offsetStatsText(offsetStats(r.pulses)).c_str()));
    lines.push_back("summary: seconds without time (no pair handed over within 2 s, from each start): " +
                    withoutTimeText(r));
    std::string final = "summary: final state " + (r.state.empty() ? std::string("none") : r.state);
    if (r.endedByItself)
        final += ", ended by itself: " + r.endReason + "; the time reference is gone";
    else if (r.cycles > r.cyclesReachedRun)
        final += ", never reached RUN in " + std::to_string(r.cycles - r.cyclesReachedRun) + " of " +
                 std::to_string(r.cycles) + " starts" + (r.lastFault.empty() ? "" : "; the last fault: " + r.lastFault);
    else
        final += ", stopped by the host";
    lines.push_back(final);
    return lines;
}

}  // namespace trhost
