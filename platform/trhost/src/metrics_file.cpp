// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#include "metrics_file.h"

#include <cstdio>
#include <functional>
#include <optional>
#include <vector>

namespace trhost {
namespace {

const char* const kStates[] = {"CLEAN", "INITIALIZE", "START", "WAIT", "RUN", "RESTART", "FATALERROR", "STOP"};

// One family with one sample; a value of nullopt leaves the family out
// (nothing is known yet).
struct Metric {
    const char* name;
    const char* type;
    const char* help;
    std::function<std::optional<double>(const RecordSnapshot&)> value;
};

std::optional<double> flag(bool value) { return value ? 1.0 : 0.0; }
std::optional<double> count(size_t value) { return static_cast<double>(value); }

// The families after satclk_state, in the order they are written; a new
// figure is one more row.
const std::vector<Metric>& metricTable() {
    static const std::vector<Metric> table = {
        {"satclk_running", "gauge", "1 while the protocol is running (delivering time), else 0.",
         [](const RecordSnapshot& r) { return flag(r.running); }},
        {"satclk_ended_by_itself", "gauge",
         "1 once the instance stopped without being asked (retries exhausted, fatal error).",
         [](const RecordSnapshot& r) { return flag(r.endedByItself); }},
        {"satclk_pairs_total", "counter", "Time adjustments (pulse time and board timestamp pairs) delivered.",
         [](const RecordSnapshot& r) { return count(r.pulseCount); }},
        {"satclk_missed_pulses_total", "counter",
         "Pulses the host got no pair for, from each start to its stop (withheld, not latched, or passed during a "
         "silence, the configuration or a restart), over all starts.",
         [](const RecordSnapshot& r) { return count(r.missedPulses); }},
        {"satclk_restarts_total", "counter", "Protocol restarts after communication faults.",
         [](const RecordSnapshot& r) { return count(r.restarts.size()); }},
        {"satclk_board_clock_offset_seconds", "gauge", "Board timestamp minus receiver time of the last paired pulse.",
         [](const RecordSnapshot& r) -> std::optional<double> {
             if (r.pulses.empty()) return std::nullopt;
             return static_cast<double>(r.pulses.back().offsetNs) / 1e9;
         }},
        {"satclk_last_pulse_timestamp_seconds", "gauge",
         "Receiver time of the last paired pulse, seconds since 1970 on the TAI scale.",
         [](const RecordSnapshot& r) -> std::optional<double> {
             if (r.pulses.empty()) return std::nullopt;
             return static_cast<double>(r.pulses.back().referenceTaiNs) / 1e9;
         }},
        {"satclk_satellites", "gauge", "Satellites used in the receiver's solution.",
         [](const RecordSnapshot& r) { return std::optional<double>(r.receiver.satellites); }},
        {"satclk_survey_complete_ratio", "gauge", "Self-survey progress, 0 to 1 (1: position known).",
         [](const RecordSnapshot& r) { return std::optional<double>(r.receiver.surveyPercent / 100.0); }},
        {"satclk_antenna_connected", "gauge", "1 when the board senses the antenna.",
         [](const RecordSnapshot& r) { return flag(r.receiver.antennaConnected); }},
        {"satclk_time_reference_present", "gauge", "1 while the protocol runs and a pulse was paired within the last 2 s.",
         [](const RecordSnapshot& r) { return flag(r.receiver.timeReferencePresent); }},
        {"satclk_receiver_status", "gauge", "The metadata's numeric status (10, 11: good fix).",
         [](const RecordSnapshot& r) { return std::optional<double>(r.receiver.status); }},
        {"satclk_utc_offset_seconds", "gauge", "TAI minus UTC as the receiver reports it.",
         [](const RecordSnapshot& r) -> std::optional<double> {
             if (!r.receiver.utcOffsetValid) return std::nullopt;
             return r.receiver.utcOffset;
         }},
        {"satclk_seconds_without_time_total", "counter",
         "Seconds during which the started instance handed the host no pair within 2 s (from each start until its "
         "first pair, and every outage).",
         [](const RecordSnapshot& r) { return std::optional<double>(static_cast<double>(r.withoutTimeNs) / 1e9); }},
        {"satclk_quality_valid", "gauge", "1 when the last quality the host was given is valid, 0 when invalid.",
         [](const RecordSnapshot& r) -> std::optional<double> {
             if (!r.quality.seen) return std::nullopt;
             return flag(r.quality.valid);
         }},
        {"satclk_timtp_delivery_delay_seconds", "gauge",
         "How long after the pulse before the one it announced the last paired TIM-TP arrived.",
         [](const RecordSnapshot& r) -> std::optional<double> {
             if (r.receiver.timTpDeliveryDelayMs < 0) return std::nullopt;
             return static_cast<double>(r.receiver.timTpDeliveryDelayMs) / 1e3;
         }},
        {"satclk_spoofing_state", "gauge",
         "The receiver's spoofing detection: 0 unknown, 1 none, 2 spoofing indicated, 3 multiple indications.",
         [](const RecordSnapshot& r) -> std::optional<double> {
             if (r.receiver.integrity.spoofingState < 0) return std::nullopt;
             return r.receiver.integrity.spoofingState;
         }},
        {"satclk_jamming_state", "gauge", "The receiver's jamming state: 0 unknown, 1 ok, 2 warning, 3 critical.",
         [](const RecordSnapshot& r) -> std::optional<double> {
             if (r.receiver.integrity.jammingState < 0) return std::nullopt;
             return r.receiver.integrity.jammingState;
         }},
        {"satclk_time_accuracy_seconds", "gauge", "The receiver's own estimate of its time accuracy.",
         [](const RecordSnapshot& r) -> std::optional<double> {
             if (r.receiver.integrity.timeAccuracyNs < 0) return std::nullopt;
             return static_cast<double>(r.receiver.integrity.timeAccuracyNs) / 1e9;
         }},
        {"satclk_integrity_withheld_seconds_total", "counter",
         "Seconds during which the plug-in withheld time because the receiver indicated spoofing or jamming.",
         [](const RecordSnapshot& r) -> std::optional<double> {
             if (!r.receiver.integrity.seen) return std::nullopt;
             return static_cast<double>(r.withheldNs) / 1e9;
         }},
    };
    return table;
}

void family(std::string& out, const char* name, const char* type, const char* help) {
    out += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
}

void sample(std::string& out, const std::string& name, double value) {
    char text[64];
    std::snprintf(text, sizeof text, " %.17g\n", value);
    out += name + text;
}

}  // namespace

std::string metricsText(const RecordSnapshot& r) {
    std::string out;
    family(out, "satclk_state", "gauge", "Protocol state of the instance: 1 for the current state, 0 for the others.");
    for (const char* state : kStates)
        sample(out, std::string("satclk_state{state=\"") + state + "\"}", r.state == state ? 1 : 0);
    for (const Metric& m : metricTable()) {
        const std::optional<double> value = m.value(r);
        if (!value) continue;
        family(out, m.name, m.type, m.help);
        sample(out, m.name, *value);
    }
    return out;
}

}  // namespace trhost
