// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#pragma once
// Command line of gpsboard-sim: options and scheduled faults.
//
// Fault syntax: NAME[=VALUE][@AT[:EXTENT]]
//   AT      time after start: 20s, 1500ms, 2.5s, or a bare number of seconds
//   EXTENT  a duration (same form) for faults that last, a bare count for
//           faults that repeat
// Names: antenna-off@AT:DUR, silent@AT:DUR, no-latch@AT:DUR,
//   drop-edges@AT[:COUNT], bad-checksum@AT[:COUNT], huge-length@AT,
//   hangup[=reopen]@AT, nak=CLS:ID[@AT[:DUR]] (hex ids),
//   garbage[=BYTES][@AT[:DUR]], eio=pps|antenna|enable|disable[@AT[:DUR]],
//   leap=insert|delete@AT, board-step=NS@AT,
//   unplug@AT:DUR, noise@AT:DUR, ignore-commands[@AT[:DUR]], bad-length@AT,
//   detach-board@AT, timtp-ahead[=PULSES]@AT:DUR, time-ahead=SECONDS@AT:DUR,
//   timtp-repeat=MS[-MS][@AT[:DUR]], timegps-late=MS[-MS][@AT[:DUR]],
//   line-speed=BAUD@AT, nmea=on|off@AT, spoofing[=2|3]@AT:DUR,
//   jamming=warning|critical[,JAMIND]@AT:DUR, tacc=NS@AT[:DUR],
//   position-jump=METRES@AT[:DUR], leap-announce=insert|delete@AT:IN,
//   self-reset[=hot|warm|cold]@AT, survey-restart@AT.
// A missing AT means at start; a missing duration means until exit.

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "gpsboard/simulated_gps_board.h"

namespace gpsboard {

enum class FaultKind {
    AntennaOff, Silent, NoLatch, DropEdges, BadChecksum, HugeLength, Hangup, Nak, Garbage, Eio, Leap, BoardStep,
    Unplug, Noise, IgnoreCommands, BadLength, DetachBoard, TimTpAhead, TimeAhead, TimTpRepeat, TimeGpsLate,
    LineSpeed, Nmea, Spoofing, Jamming, TimeAccuracy, PositionJump, LeapAnnounce, SelfReset,
    SurveyRestart
};

struct FaultSpec {
    FaultKind kind = FaultKind::AntennaOff;
    std::chrono::milliseconds at{0};
    std::optional<std::chrono::milliseconds> duration;  // lasting faults; none: until exit
    uint32_t count = 1;                                 // drop-edges, bad-checksum; garbage bytes
    uint8_t cls = 0, id = 0;                            // nak
    bool reopen = false;                                // hangup
    BoardRequest request = BoardRequest::PpsTimestamp;  // eio
    bool insert = true;                                 // leap
    int64_t stepNs = 0;                                 // board-step
    int64_t value = 0;                                  // timtp-ahead pulses, time-ahead seconds, line-speed baud
    std::chrono::milliseconds minDelay{0}, maxDelay{0};  // timtp-repeat, timegps-late
    bool on = true;                                     // nmea
    uint8_t state = 0;                                  // spoofing, jamming
    uint8_t jamInd = 0;                                 // jamming
    double metres = 0.0;                                // position-jump
    StartType start = StartType::Hot;                   // self-reset
};

struct SimOptions {
    SimulatedGpsBoardConfig board;
    std::string truthFile;  // empty: no ground truth written
    std::vector<FaultSpec> faults;
    bool help = false;
    bool version = false;
};

// Both throw std::invalid_argument with a one-line message.
FaultSpec parseFault(const std::string& text);
SimOptions parseSimOptions(const std::vector<std::string>& args);  // without argv[0]

std::string simUsage();

}  // namespace gpsboard
