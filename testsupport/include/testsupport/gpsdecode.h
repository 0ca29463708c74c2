// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#pragma once
// gpsd's decoder (gpsdecode, Debian package gpsd-clients) as an independent
// opinion of what a UBX byte stream holds. At debug level 8 it logs every
// packet its packet layer accepted, framing and checksum checked by gpsd:
//   gpsdecode:RAW: raw packet of type 11, 24:b5620d01...
// (type 11 is UBX; type 1 is an NMEA sentence, its CR LF shown as \x0d\x0a),
// and the fields it decoded of some messages, e.g.
//   gpsdecode:DATA: TIM-TP: towMS 237870000, towSubMS 0, qErr -4331 week 2146 flags 0xb, ...
// An NMEA sentence whose checksum fails is not accepted: "bad checksum in
// NMEA packet" (and a packet of type -1).

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "testsupport/command_output.h"

namespace testsupport {

struct GpsdecodeView {
    std::vector<std::vector<uint8_t>> ubxFrames;  // whole frames, sync bytes to checksum
    std::vector<std::string> nmeaSentences;       // whole sentences, '$' to CR LF
    std::vector<std::string> packets;             // every accepted packet (UBX and NMEA) in order
    size_t nmeaBadChecksums = 0;
    std::vector<std::string> dataLines;           // the text after "gpsdecode:DATA: "
};

// gpsd's packet dump: printable characters as they are, others as \xHH.
inline std::string gpsdecodeUnescape(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x') {
            out.push_back(static_cast<char>(std::stoul(text.substr(i + 2, 2), nullptr, 16)));
            i += 3;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

inline bool gpsdecodeAvailable() { return std::system("command -v gpsdecode >/dev/null 2>&1") == 0; }

inline std::string gpsdecodeMissingLine() { return "gpsdecode not found (Debian package gpsd-clients)"; }

// Runs gpsdecode on `file`; throws std::runtime_error when it cannot run.
inline GpsdecodeView gpsdecodeFile(const std::string& file) {
    const std::string command = "gpsdecode -D 8 < '" + file + "' 2>&1 >/dev/null";
    const CommandOutput run = runCommand(command);
    if (!run.ran) throw std::runtime_error("cannot run " + command);
    const std::string& out = run.text;
    if (run.status != 0) throw std::runtime_error(command + " failed:\n" + out.substr(0, 2000));

    GpsdecodeView view;
    std::istringstream lines(out);
    std::string line;
    const std::string raw = "gpsdecode:RAW: raw packet of type 11, ";
    const std::string nmea = "gpsdecode:RAW: raw packet of type 1, ";
    const std::string data = "gpsdecode:DATA: ";
    while (std::getline(lines, line)) {
        if (line.rfind(data, 0) == 0) {
            view.dataLines.push_back(line.substr(data.size()));
            continue;
        }
        if (line.find("bad checksum in NMEA packet") != std::string::npos) ++view.nmeaBadChecksums;
        if (line.rfind(nmea, 0) == 0) {
            const size_t colon = line.find(':', nmea.size());
            if (colon == std::string::npos) throw std::runtime_error("unexpected gpsdecode line: " + line);
            view.nmeaSentences.push_back(gpsdecodeUnescape(line.substr(colon + 1)));
            view.packets.push_back(view.nmeaSentences.back());
            continue;
        }
        if (line.rfind(raw, 0) != 0) continue;
        const size_t colon = line.find(':', raw.size());
        if (colon == std::string::npos) throw std::runtime_error("unexpected gpsdecode line: " + line);
        const size_t length = std::stoul(line.substr(raw.size(), colon - raw.size()));
        const std::string hex = line.substr(colon + 1);
        if (hex.size() != 2 * length) throw std::runtime_error("gpsdecode shortened a packet dump: " + line);
        std::vector<uint8_t> frame(length);
        for (size_t i = 0; i < length; ++i) frame[i] = uint8_t(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
        view.packets.emplace_back(frame.begin(), frame.end());
        view.ubxFrames.push_back(std::move(frame));
    }
    return view;
}

// gpsdecode's reports of `file` (one JSON object a line: TPV, SKY, ...).
inline std::vector<std::string> gpsdecodeReports(const std::string& file) {
    const std::string command = "gpsdecode < '" + file + "' 2>/dev/null";
    const CommandOutput run = runCommand(command);
    if (!run.ran) throw std::runtime_error("cannot run " + command);
    if (run.status != 0) throw std::runtime_error(command + " failed");
    std::vector<std::string> reports;
    std::istringstream lines(run.text);
    for (std::string line; std::getline(lines, line);) reports.push_back(line);
    return reports;
}

}  // namespace testsupport
