// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#include "watch_screen.h"

#include <algorithm>
#include <cinttypes>

#include "console_lines.h"
#include "offset_stats.h"
#include "text_format.h"

namespace trhost {
namespace {

constexpr const char* kUnknown = "unknown";

std::string clockText(uint64_t ns) {
    const uint64_t s = ns / 1000000000ULL;
    return formatText("%02" PRIu64 ":%02" PRIu64 ":%02" PRIu64, s / 3600, s / 60 % 60, s % 60);
}

}  // namespace

// Priorities: 0 stays on any terminal; 1 goes last, 4 first.
std::vector<Row> watchRows(const RecordSnapshot& r, const std::string& cycle, uint64_t now) {
    const ReceiverView& v = r.receiver;
    std::vector<Row> rows;

    Row instance{"instance", {}};
    instance.fields.push_back(
        {0, (r.state.empty() ? std::string(kUnknown) : r.state) + " for " +
                clockText(r.stateSinceTaiNs != 0 && now > r.stateSinceTaiNs ? now - r.stateSinceTaiNs : 0)});
    if (r.endedByItself) instance.fields.push_back({0, "ENDED BY ITSELF: " + r.endReason});
    instance.fields.push_back({1, r.running ? "protocol running" : "protocol not running"});
    instance.fields.push_back({2, cycle});
    instance.fields.push_back({4, "trhost up " + clockText(now > r.firstTaiNs ? now - r.firstTaiNs : 0)});
    rows.push_back(instance);

    Row quality{"quality", {}};
    if (!r.quality.seen) {
        quality.fields.push_back({0, kUnknown});
    } else {
        // One field: on a narrow terminal the message is cut, not dropped.
        quality.fields.push_back({0, r.quality.valid ? formatText("valid, accuracy %g s: %s", r.quality.accuracySeconds,
                                                                  r.quality.message.c_str())
                                                     : "INVALID: " + r.quality.message});
    }
    if (r.quality.seen) quality.fields.push_back({4, "for " + sinceText(now, r.quality.hostTaiNs)});
    rows.push_back(quality);

    Row time{"time", {}};
    time.fields.push_back({0, lastPairText(r)});
    time.fields.push_back({0, formatText("pairs %zu", r.pulseCount)});
    time.fields.push_back({1, formatText("without time %.1f s", static_cast<double>(r.withoutTimeNs) / 1e9)});
    time.fields.push_back({1, formatText("missed pulses %zu", r.missedPulses)});
    time.fields.push_back({1, formatText("restarts %zu", r.restarts.size())});
    if (v.timTpDeliveryDelayMs >= 0)
        time.fields.push_back({2, formatText("TIM-TP delivered %" PRId64 " ms", v.timTpDeliveryDelayMs)});
    rows.push_back(time);

    if (!r.lastFault.empty() && (r.state != "RUN" || r.endedByItself)) rows.push_back({"last fault", {{0, r.lastFault}}});

    if (!v.seen) {
        for (const char* label : {"receiver", "survey", "antenna", "position"}) rows.push_back({label, {{0, kUnknown}}});
        return rows;
    }
    rows.push_back({"receiver",
                    {{0, formatText("%s (status %d)", receiverStatusWord(v.status), v.status)},
                     {1, formatText("satellites %d", v.satellites)},
                     {3, formatText("%s (gps state %d)", gpsStateWord(v.gpsState), v.gpsState)}}});
    if (v.integrity.seen) {
        const IntegrityView& i = v.integrity;
        Row sky{"sky", {}};
        sky.fields.push_back({0, (i.verdict.empty() ? std::string("trusted") : i.verdict) +
                                     (i.reason.empty() ? "" : ": " + i.reason)});
        sky.fields.push_back({1, formatText("spoofing %s", spoofingWord(i.spoofingState))});
        sky.fields.push_back({1, formatText("jamming %s", jammingWord(i.jammingState)) +
                                     (i.jammingIndicator >= 0 ? formatText(" (%d)", i.jammingIndicator) : "")});
        if (i.timeAccuracyNs >= 0) sky.fields.push_back({2, formatText("tAcc %" PRId64 " ns", i.timeAccuracyNs)});
        if (i.leapSecondPending != 0)
            sky.fields.push_back({2, formatText("leap second %+d pending", i.leapSecondPending)});
        if (r.withheldNs > 0)
            sky.fields.push_back({3, formatText("withheld %.0f s", static_cast<double>(r.withheldNs) / 1e9)});
        rows.push_back(sky);
    }
    rows.push_back({"survey", {{0, formatText("%d %% complete%s", v.surveyPercent, v.surveyActive ? ", running" : "")}}});
    rows.push_back({"antenna",
                    {{0, v.antennaConnected ? "connected" : "NOT CONNECTED"},
                     {1, v.timeReferencePresent ? "time reference present" : "no time reference"},
                     {2, v.utcOffsetValid ? formatText("utc offset %d s", v.utcOffset) : "utc offset not known yet"}}});
    if (v.positionKnown)
        rows.push_back({"position",
                        {{0, formatText("latitude %.7f", v.latitude)},
                         {0, formatText("longitude %.7f", v.longitude)},
                         {2, formatText("ellipsoid height %.3f m", v.altitude)}}});
    else
        rows.push_back({"position", {{0, kUnknown}}});
    return rows;
}

// The columns of chronyc's sourcestats, in its order, and the raw figures.
std::vector<Column> watchColumns(const RecordSnapshot& r) {
    const OffsetStats s = offsetStats(r.pulses);
    const auto shown = [](bool known, const std::string& text) { return known ? text : std::string("-"); };
    return {
        {0, "NP", formatText("%zu", s.count)},
        {3, "span", shown(s.count > 0, formatText("%.0f s", s.spanSeconds))},
        {0, "frequency", shown(s.hasLine, formatText("%+.2f ppb", s.frequencyPpb))},
        {1, "+/- skew", shown(s.hasSpread, formatText("%.2f ppb", s.frequencySkewPpb))},
        {1, "offset", shown(s.count > 0, formatText("%+.0f ns", s.offsetNs))},
        {0, "std dev", shown(s.hasSpread, formatText("%.1f ns", s.residualSdNs))},
        {4, "mean", shown(s.count > 0, formatText("%+.1f ns", s.meanNs))},
        {5, "rms", shown(s.count > 0, formatText("%.1f ns", s.rmsNs))},
        {4, "max |offset|", shown(s.count > 0, formatText("%.0f ns", s.maxAbsNs))},
    };
}

std::vector<std::string> watchFrame(const RecordSnapshot& r, const std::string& title, const std::string& cycle,
                                    uint64_t now, ScreenSize size) {
    const size_t width = std::max<size_t>(size.columns, 20) - 1;
    std::vector<Line> lines;
    lines.push_back({0, fitRow({"", {{0, "trhost --watch"}, {0, utcText(now, r.receiver)}, {3, title}}}, width)});
    for (const Row& row : watchRows(r, cycle, now)) lines.push_back({0, fitRow(row, width)});

    // The last offsets, as many as fit on two lines.
    size_t cell = 2;
    for (const Pulse& p : r.pulses) cell = std::max(cell, formatText("%+" PRId64, p.offsetNs).size() + 2);
    const size_t perLine = std::max<size_t>(width / cell, 1);
    const size_t shown = std::min(r.pulses.size(), perLine * 2);
    lines.push_back({6, ""});
    lines.push_back({3, cutToWidth(formatText("board clock offset (ns), last %zu of %zu pairs:", shown, r.pulseCount),
                                   width)});
    if (shown == 0) lines.push_back({3, "  (none yet)"});
    std::string values;
    for (size_t i = r.pulses.size() - shown; i < r.pulses.size(); ++i) {
        const std::string value = formatText("%+" PRId64, r.pulses[i].offsetNs);
        values += std::string(cell - value.size(), ' ') + value;
        if ((i - (r.pulses.size() - shown)) % perLine == perLine - 1 || i + 1 == r.pulses.size()) {
            lines.push_back({3, values});
            values.clear();
        }
    }

    lines.push_back({6, ""});
    for (const std::string& text : fitTable(watchColumns(r), width)) lines.push_back({1, text});

    lines.push_back({6, ""});
    lines.push_back({5, cutToWidth("recent lines (plug-in states, warnings, errors; what the host was told):", width)});
    // The oldest go first on a short terminal.
    for (const std::string& text : r.recentLines) lines.push_back({7, cutToWidth("  " + text, width)});
    lines.push_back({2, cutToWidth("Ctrl-C stops the instance and ends trhost.", width)});
    return fitLines(lines, size.rows);
}

}  // namespace trhost
