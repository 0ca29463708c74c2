// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#pragma once
// The NMEA 0183 sentences a u-blox 8 receiver sends in its factory state,
// once a navigation epoch, in the form and at the length a real receiver
// gives them (GPS talker, five decimals of a minute, two of a second):
// GGA, GLL, GSA, GSV (four satellites a sentence), RMC and VTG, each with
// its checksum and CR LF. Without a fix the fields go empty as on a real
// receiver.

#include <cstdint>
#include <string>
#include <vector>

namespace gpsboard {

// CFG-MSG class and ids of the factory NMEA messages.
constexpr uint8_t kClsNmea = 0xF0;
enum class NmeaId : uint8_t { Gga = 0x00, Gll = 0x01, Gsa = 0x02, Gsv = 0x03, Rmc = 0x04, Vtg = 0x05 };
// In the order the receiver sends them within an epoch.
constexpr NmeaId kFactoryNmea[] = {NmeaId::Rmc, NmeaId::Vtg, NmeaId::Gga, NmeaId::Gsa, NmeaId::Gsv, NmeaId::Gll};

struct NmeaSatellite {
    uint8_t prn;
    uint8_t elevationDeg;
    uint16_t azimuthDeg;
    uint8_t cnoDbHz;
};

struct NmeaEpoch {
    int64_t utcSeconds = 0;  // POSIX time of the epoch (UTC)
    bool fix = false;
    double latDeg = 0, lonDeg = 0;
    double altitudeMslM = 0, geoidSeparationM = 0;
    uint8_t numSV = 0;  // used in the fix
    double pdop = 99.99, hdop = 99.99, vdop = 99.99;
    std::vector<NmeaSatellite> inView;
};

// "$" + body + "*" + two hex digits of the XOR of the body + CR LF.
std::string nmeaSentence(const std::string& body);
// The sentences of one message of an epoch (GSV: one for every four
// satellites in view, at least one).
std::vector<std::string> nmeaMessage(NmeaId id, const NmeaEpoch& epoch);
// Twelve satellites in view, fixed pseudo-random sky for a simulated sky.
std::vector<NmeaSatellite> simulatedSky();

}  // namespace gpsboard
