// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#include "metrics_file.h"

#include <cstdio>

namespace trhost {
namespace {

const char* const kStates[] = {"CLEAN", "INITIALIZE", "START", "WAIT", "RUN", "RESTART", "FATALERROR", "STOP"};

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
    const ReceiverView& v = r.receiver;
    std::string out;
    family(out, "satclk_state", "gauge", "Protocol state of the instance: 1 for the current state, 0 for the others.");
    for (const char* state : kStates)
        sample(out, std::string("satclk_state{state=\"") + state + "\"}", r.state == state ? 1 : 0);
    family(out, "satclk_running", "gauge", "1 while the protocol is running (delivering time), else 0.");
    sample(out, "satclk_running", r.running ? 1 : 0);
    family(out, "satclk_ended_by_itself", "gauge",
           "1 once the instance stopped without being asked (retries exhausted, fatal error).");
    sample(out, "satclk_ended_by_itself", r.endedByItself ? 1 : 0);
    family(out, "satclk_pairs_total", "counter", "Time adjustments (pulse time and board timestamp pairs) delivered.");
    sample(out, "satclk_pairs_total", static_cast<double>(r.pulseCount));
    family(out, "satclk_missed_pulses_total", "counter", "Time-pulse messages that were not paired (no board timestamp, or refused).");
    sample(out, "satclk_missed_pulses_total", static_cast<double>(r.missedPulses));
    family(out, "satclk_restarts_total", "counter", "Protocol restarts after communication faults.");
    sample(out, "satclk_restarts_total", static_cast<double>(r.restarts.size()));
    if (!r.pulses.empty()) {
        family(out, "satclk_board_clock_offset_seconds", "gauge",
               "Board timestamp minus receiver time of the last paired pulse.");
        sample(out, "satclk_board_clock_offset_seconds", static_cast<double>(r.pulses.back().offsetNs) / 1e9);
        family(out, "satclk_last_pulse_timestamp_seconds", "gauge",
               "Receiver time of the last paired pulse, seconds since 1970 on the TAI scale.");
        sample(out, "satclk_last_pulse_timestamp_seconds", static_cast<double>(r.pulses.back().referenceTaiNs) / 1e9);
    }
    family(out, "satclk_satellites", "gauge", "Satellites used in the receiver's solution.");
    sample(out, "satclk_satellites", v.satellites);
    family(out, "satclk_survey_complete_ratio", "gauge", "Self-survey progress, 0 to 1 (1: position known).");
    sample(out, "satclk_survey_complete_ratio", v.surveyPercent / 100.0);
    family(out, "satclk_antenna_connected", "gauge", "1 when the board senses the antenna.");
    sample(out, "satclk_antenna_connected", v.antennaConnected ? 1 : 0);
    family(out, "satclk_time_reference_present", "gauge", "1 when a pulse was paired within the last 2 s.");
    sample(out, "satclk_time_reference_present", v.timeReferencePresent ? 1 : 0);
    family(out, "satclk_receiver_status", "gauge", "The metadata's numeric status (10, 11: good fix).");
    sample(out, "satclk_receiver_status", v.status);
    if (v.utcOffsetValid) {
        family(out, "satclk_utc_offset_seconds", "gauge", "TAI minus UTC as the receiver reports it.");
        sample(out, "satclk_utc_offset_seconds", v.utcOffset);
    }
    return out;
}

}  // namespace trhost
