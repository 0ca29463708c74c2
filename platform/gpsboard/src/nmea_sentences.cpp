// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#include "gpsboard/nmea_sentences.h"

#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>

namespace gpsboard {
namespace {

// Turns the values of one navigation epoch into NMEA 0183 sentences. nmeaMessage picks a builder
// by id; the builders return a body without the leading dollar sign and the checksum, which
// nmeaSentence adds. gsv is the exception: it may need several sentences, so it frames each one
// itself and nmeaMessage passes its list on unchanged. Without a fix, position fields stay empty
// and status fields say so, while the builders that carry a time still give it.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...) {
    char buf[128];
    va_list args;
    va_start(args, fmt);
    const int n = std::vsnprintf(buf, sizeof buf, fmt, args);
    va_end(args);
    // vsnprintf returns the length the text would have needed, so longer text is cut to 127
    // characters; an error gives an empty string.
    return std::string(buf, n < 0 ? 0 : std::min<size_t>(size_t(n), sizeof buf - 1));
}

std::string timeOfDay(int64_t utcSeconds) {
    // The second modulo brings times before the epoch into range: -1 becomes 86399, printed as
    // 235959.00.
    const int64_t s = ((utcSeconds % 86400) + 86400) % 86400;
    return format("%02d%02d%02d.00", int(s / 3600), int(s / 60 % 60), int(s % 60));
}

std::string date(int64_t utcSeconds) {
    const time_t t = static_cast<time_t>(utcSeconds);
    tm parts{};
    gmtime_r(&t, &parts);
    return format("%02d%02d%02d", parts.tm_mday, parts.tm_mon + 1, parts.tm_year % 100);
}

// ddmm.mmmmm,N or dddmm.mmmmm,E
std::string angle(double deg, int degreeDigits, char positive, char negative) {
    const char hemisphere = deg < 0 ? negative : positive;
    const double a = std::fabs(deg);
    // Rounding once, before the split, keeps the minutes below 60: 9.99999999 degrees rounds to
    // 60000000 units and prints as 10 degrees 00.00000 minutes instead of 9 degrees 60.00000.
    int64_t hundredThousandths = std::llround(a * 60.0 * 100000.0);
    const int64_t whole = hundredThousandths / (60 * 100000);
    hundredThousandths -= whole * 60 * 100000;
    return format("%0*lld%02lld.%05lld,%c", degreeDigits, static_cast<long long>(whole),
                  static_cast<long long>(hundredThousandths / 100000), static_cast<long long>(hundredThousandths % 100000),
                  hemisphere);
}

std::string position(const NmeaEpoch& e) { return angle(e.latDeg, 2, 'N', 'S') + "," + angle(e.lonDeg, 3, 'E', 'W'); }

std::string gga(const NmeaEpoch& e) {
    if (!e.fix) return "GPGGA," + timeOfDay(e.utcSeconds) + ",,,,,0,00,99.99,,,,,,";
    return "GPGGA," + timeOfDay(e.utcSeconds) + "," + position(e) + format(",1,%02u,%.2f,%.1f,M,%.1f,M,,", e.numSV, e.hdop,
                                                                          e.altitudeMslM, e.geoidSeparationM);
}

std::string gll(const NmeaEpoch& e) {
    if (!e.fix) return "GPGLL,,,,," + timeOfDay(e.utcSeconds) + ",V,N";
    return "GPGLL," + position(e) + "," + timeOfDay(e.utcSeconds) + ",A,A";
}

std::string gsa(const NmeaEpoch& e) {
    std::string body = e.fix ? "GPGSA,A,3" : "GPGSA,A,1";
    for (size_t i = 0; i < 12; ++i) {
        body += ",";
        // There are twelve slots whatever the count; those past numSV or the end of the list stay
        // empty.
        if (e.fix && i < e.numSV && i < e.inView.size()) body += format("%02u", e.inView[i].prn);
    }
    if (!e.fix) return body + ",99.99,99.99,99.99";
    return body + format(",%.2f,%.2f,%.2f", e.pdop, e.hdop, e.vdop);
}

std::vector<std::string> gsv(const NmeaEpoch& e) {
    const std::vector<NmeaSatellite> none;
    const std::vector<NmeaSatellite>& sats = e.fix ? e.inView : none;
    // Four satellites fit in a sentence, rounded up: 5 need two and 12 need three. An empty sky
    // still gives one sentence with a count of 00.
    const size_t sentences = sats.empty() ? 1 : (sats.size() + 3) / 4;
    std::vector<std::string> out;
    for (size_t s = 0; s < sentences; ++s) {
        std::string body = format("GPGSV,%zu,%zu,%02zu", sentences, s + 1, sats.size());
        for (size_t i = s * 4; i < sats.size() && i < s * 4 + 4; ++i) {
            const NmeaSatellite& v = sats[i];
            body += format(",%02u,%02u,%03u,%02u", v.prn, v.elevationDeg, v.azimuthDeg, v.cnoDbHz);
        }
        out.push_back(nmeaSentence(body));
    }
    return out;
}

std::string rmc(const NmeaEpoch& e) {
    if (!e.fix) return "GPRMC," + timeOfDay(e.utcSeconds) + ",V,,,,,,," + date(e.utcSeconds) + ",,,N";
    return "GPRMC," + timeOfDay(e.utcSeconds) + ",A," + position(e) + ",0.004,," + date(e.utcSeconds) + ",,,A";
}

std::string vtg(const NmeaEpoch& e) {
    if (!e.fix) return "GPVTG,,,,,,,,,N";
    return "GPVTG,,T,,M,0.004,N,0.008,K,A";
}

}  // namespace

std::string nmeaSentence(const std::string& body) {
    uint8_t sum = 0;
    // The checksum covers the body alone, without the dollar sign and the asterisk.
    for (const char c : body) sum ^= static_cast<uint8_t>(c);
    return "$" + body + format("*%02X\r\n", sum);
}

std::vector<std::string> nmeaMessage(NmeaId id, const NmeaEpoch& epoch) {
    switch (id) {
        case NmeaId::Gga: return {nmeaSentence(gga(epoch))};
        case NmeaId::Gll: return {nmeaSentence(gll(epoch))};
        case NmeaId::Gsa: return {nmeaSentence(gsa(epoch))};
        case NmeaId::Gsv: return gsv(epoch);
        case NmeaId::Rmc: return {nmeaSentence(rmc(epoch))};
        case NmeaId::Vtg: return {nmeaSentence(vtg(epoch))};
    }
    return {};
}

// Twelve satellites, enough to fill three GSV sentences and the twelve GSA slots.
std::vector<NmeaSatellite> simulatedSky() {
    return {{2, 71, 156, 47},  {5, 38, 230, 44}, {7, 29, 116, 41},  {8, 9, 81, 36},
            {9, 52, 298, 45},  {13, 17, 42, 38}, {15, 63, 201, 46}, {18, 12, 327, 33},
            {20, 44, 75, 43},  {26, 23, 264, 40}, {28, 6, 189, 30}, {30, 35, 12, 42}};
}

}  // namespace gpsboard
