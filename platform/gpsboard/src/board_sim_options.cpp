// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#include "gpsboard/board_sim_options.h"

#include "gpsboard/uart_timing.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>

namespace gpsboard {

namespace {

[[noreturn]] void bad(const std::string& message) { throw std::invalid_argument(message); }

double parseNumber(const std::string& text, const std::string& what) {
    if (text.empty()) bad(what + ": empty value");
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(text.c_str(), &end);
    if (errno != 0 || *end != '\0' || !std::isfinite(v)) bad(what + ": not a number: " + text);
    return v;
}

int64_t parseInteger(const std::string& text, const std::string& what, int64_t min, int64_t max) {
    if (text.empty()) bad(what + ": empty value");
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0') bad(what + ": not an integer: " + text);
    if (v < min || v > max) bad(what + ": out of range: " + text);
    return v;
}

std::chrono::milliseconds parseTime(const std::string& text, const std::string& what) {
    std::string number = text;
    double scale = 1000.0;
    if (text.size() > 2 && text.compare(text.size() - 2, 2, "ms") == 0) {
        number = text.substr(0, text.size() - 2);
        scale = 1.0;
    } else if (text.size() > 1 && text.back() == 's') {
        number = text.substr(0, text.size() - 1);
    }
    const double v = parseNumber(number, what) * scale;
    if (v < 0 || v > 1e12) bad(what + ": out of range: " + text);
    return std::chrono::milliseconds(static_cast<int64_t>(std::llround(v)));
}

uint8_t parseHexByte(const std::string& text, const std::string& what) {
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 16);
    if (text.empty() || text.size() > 2 || *end != '\0' || v < 0 || v > 0xFF) bad(what + ": not a hex byte: " + text);
    return static_cast<uint8_t>(v);
}

enum class Extent { None, Duration, RequiredDuration, Count };

// MS or MIN-MAX, milliseconds (fractions allowed).
void parseDelayRange(const std::string& value, const std::string& what, FaultSpec& f) {
    const size_t dash = value.find('-', 1);
    f.minDelay = parseTime(value.substr(0, dash) + "ms", what);
    f.maxDelay = dash == std::string::npos ? f.minDelay : parseTime(value.substr(dash + 1) + "ms", what);
    if (f.maxDelay < f.minDelay) bad(what + ": the range ends before it begins: " + value);
}

uint32_t parseBaud(const std::string& text, const std::string& what) {
    const auto baud = static_cast<uint32_t>(parseInteger(text, what, 1, 4000000));
    if (speedOfBaud(baud) == B0) bad(what + ": not a speed a serial port can be set to: " + text);
    return baud;
}

struct FaultInfo {
    FaultKind kind;
    Extent extent;
    bool needsAt;
};

const std::map<std::string, FaultInfo>& faultTable() {
    static const std::map<std::string, FaultInfo> table = {
        {"antenna-off", {FaultKind::AntennaOff, Extent::RequiredDuration, true}},
        {"silent", {FaultKind::Silent, Extent::RequiredDuration, true}},
        {"no-latch", {FaultKind::NoLatch, Extent::RequiredDuration, true}},
        {"drop-edges", {FaultKind::DropEdges, Extent::Count, true}},
        {"bad-checksum", {FaultKind::BadChecksum, Extent::Count, true}},
        {"huge-length", {FaultKind::HugeLength, Extent::None, true}},
        {"hangup", {FaultKind::Hangup, Extent::None, true}},
        {"nak", {FaultKind::Nak, Extent::Duration, false}},
        {"garbage", {FaultKind::Garbage, Extent::Duration, false}},
        {"eio", {FaultKind::Eio, Extent::Duration, false}},
        {"leap", {FaultKind::Leap, Extent::None, true}},
        {"board-step", {FaultKind::BoardStep, Extent::None, true}},
        {"unplug", {FaultKind::Unplug, Extent::RequiredDuration, true}},
        {"noise", {FaultKind::Noise, Extent::RequiredDuration, true}},
        {"ignore-commands", {FaultKind::IgnoreCommands, Extent::Duration, false}},
        {"bad-length", {FaultKind::BadLength, Extent::None, true}},
        {"detach-board", {FaultKind::DetachBoard, Extent::None, true}},
        {"timtp-ahead", {FaultKind::TimTpAhead, Extent::RequiredDuration, true}},
        {"time-ahead", {FaultKind::TimeAhead, Extent::RequiredDuration, true}},
        {"timtp-repeat", {FaultKind::TimTpRepeat, Extent::Duration, false}},
        {"timegps-late", {FaultKind::TimeGpsLate, Extent::Duration, false}},
        {"line-speed", {FaultKind::LineSpeed, Extent::None, true}},
        {"nmea", {FaultKind::Nmea, Extent::None, true}},
        {"spoofing", {FaultKind::Spoofing, Extent::RequiredDuration, true}},
        {"jamming", {FaultKind::Jamming, Extent::RequiredDuration, true}},
        {"tacc", {FaultKind::TimeAccuracy, Extent::Duration, true}},
        {"position-jump", {FaultKind::PositionJump, Extent::Duration, true}},
        {"leap-announce", {FaultKind::LeapAnnounce, Extent::RequiredDuration, true}},
        {"self-reset", {FaultKind::SelfReset, Extent::None, true}},
        {"survey-restart", {FaultKind::SurveyRestart, Extent::None, true}},
    };
    return table;
}

}  // namespace

FaultSpec parseFault(const std::string& text) {
    const std::string what = "--fault " + text;
    std::string head = text, when;
    if (const size_t atPos = text.find('@'); atPos != std::string::npos) {
        head = text.substr(0, atPos);
        when = text.substr(atPos + 1);
        if (when.empty()) bad(what + ": nothing after @");
    }
    std::string name = head, value;
    bool hasValue = false;
    if (const size_t eq = head.find('='); eq != std::string::npos) {
        name = head.substr(0, eq);
        value = head.substr(eq + 1);
        hasValue = true;
    }
    const auto it = faultTable().find(name);
    if (it == faultTable().end()) bad(what + ": unknown fault '" + name + "'");
    const FaultInfo& info = it->second;
    FaultSpec parsed;
    parsed.kind = info.kind;

    std::string extent;
    if (!when.empty()) {
        std::string at = when;
        if (const size_t colon = when.find(':'); colon != std::string::npos) {
            at = when.substr(0, colon);
            extent = when.substr(colon + 1);
            if (extent.empty()) bad(what + ": nothing after ':'");
        }
        parsed.at = parseTime(at, what);
    } else if (info.needsAt) {
        bad(what + ": needs @TIME");
    }
    switch (info.extent) {
        case Extent::None:
            if (!extent.empty()) bad(what + ": takes no ':' part");
            break;
        case Extent::RequiredDuration:
            if (extent.empty()) bad(what + ": needs :DURATION");
            [[fallthrough]];
        case Extent::Duration:
            if (!extent.empty()) parsed.duration = parseTime(extent, what);
            break;
        case Extent::Count:
            if (!extent.empty()) parsed.count = static_cast<uint32_t>(parseInteger(extent, what, 1, 1000000));
            break;
    }

    switch (info.kind) {
        case FaultKind::Nak: {
            const size_t colon = value.find(':');
            if (!hasValue || colon == std::string::npos) bad(what + ": needs nak=CLS:ID (hex)");
            parsed.cls = parseHexByte(value.substr(0, colon), what);
            parsed.id = parseHexByte(value.substr(colon + 1), what);
            break;
        }
        case FaultKind::Garbage:
            parsed.count = hasValue ? static_cast<uint32_t>(parseInteger(value, what, 1, 4096)) : 16;
            break;
        case FaultKind::Hangup:
            if (hasValue && value != "reopen") bad(what + ": hangup takes only =reopen");
            parsed.reopen = hasValue;
            break;
        case FaultKind::Eio: {
            static const std::map<std::string, BoardRequest> requests = {
                {"enable", BoardRequest::EnableReceiver}, {"disable", BoardRequest::DisableReceiver},
                {"pps", BoardRequest::PpsTimestamp}, {"antenna", BoardRequest::AntennaStatus}};
            const auto r = requests.find(value);
            if (!hasValue || r == requests.end()) bad(what + ": needs eio=pps|antenna|enable|disable");
            parsed.request = r->second;
            break;
        }
        case FaultKind::Leap:
            if (!hasValue || (value != "insert" && value != "delete")) bad(what + ": needs leap=insert|delete");
            parsed.insert = value == "insert";
            break;
        case FaultKind::BoardStep:
            if (!hasValue) bad(what + ": needs board-step=NS");
            parsed.stepNs = parseInteger(value, what, -1000000000000000LL, 1000000000000000LL);
            break;
        case FaultKind::TimTpAhead:
            parsed.value = hasValue ? parseInteger(value, what, 1, 1000) : 1;
            break;
        case FaultKind::TimeAhead:
            if (!hasValue) bad(what + ": needs time-ahead=SECONDS");
            parsed.value = parseInteger(value, what, -100000, 100000);
            if (parsed.value == 0) bad(what + ": a time 0 s ahead is no fault");
            break;
        case FaultKind::TimTpRepeat:
        case FaultKind::TimeGpsLate:
            if (!hasValue) bad(what + ": needs " + name + "=MS or MIN-MAX");
            parseDelayRange(value, what, parsed);
            break;
        case FaultKind::LineSpeed:
            if (!hasValue) bad(what + ": needs line-speed=BAUD");
            parsed.value = parseBaud(value, what);
            break;
        case FaultKind::Nmea:
            if (!hasValue || (value != "on" && value != "off")) bad(what + ": needs nmea=on|off");
            parsed.on = value == "on";
            break;
        case FaultKind::Spoofing:
            parsed.state = hasValue ? static_cast<uint8_t>(parseInteger(value, what, 2, 3)) : 2;
            break;
        case FaultKind::Jamming: {
            const size_t comma = value.find(',');
            const std::string level = value.substr(0, comma);
            if (!hasValue || (level != "warning" && level != "critical"))
                bad(what + ": needs jamming=warning|critical[,JAMIND]");
            parsed.state = level == "warning" ? 2 : 3;
            parsed.jamInd = comma == std::string::npos
                                ? (parsed.state == 2 ? 120 : 220)
                                : static_cast<uint8_t>(parseInteger(value.substr(comma + 1), what, 0, 255));
            break;
        }
        case FaultKind::TimeAccuracy:
            if (!hasValue) bad(what + ": needs tacc=NS");
            parsed.value = parseInteger(value, what, 0, UINT32_MAX);
            break;
        case FaultKind::PositionJump:
            if (!hasValue) bad(what + ": needs position-jump=METRES");
            parsed.metres = parseNumber(value, what);
            if (std::abs(parsed.metres) > 1e6) bad(what + ": out of range: " + value);
            break;
        case FaultKind::LeapAnnounce:
            if (!hasValue || (value != "insert" && value != "delete")) bad(what + ": needs leap-announce=insert|delete");
            parsed.insert = value == "insert";
            break;
        case FaultKind::SelfReset:
            if (hasValue) {
                const auto start = startTypeOfName(value);
                if (!start) bad(what + ": needs self-reset=hot|warm|cold");
                parsed.start = *start;
            }
            break;
        default:
            if (hasValue) bad(what + ": '" + name + "' takes no =VALUE");
            break;
    }
    return parsed;
}

SimOptions parseSimOptions(const std::vector<std::string>& args) {
    SimOptions o;
    TimelineConfig& tl = o.board.timeline;
    ReceiverConfig& rx = o.board.receiver;
    bool realistic = false, txQueueGiven = false;
    // The receiver's fix times: the datasheet's, any of them given, scaled.
    bool realisticReceiver = false, surveyLawGiven = false, surveySigmaGiven = false, surveyRateGiven = false;
    double fixTimeScale = 1.0;
    FixTimes fixTimes = FixTimes::datasheet();
    const auto seconds = [](const std::string& v, const std::string& n) {
        const double s = parseNumber(v, n);
        if (s < 0 || s > 1e6) bad(n + ": out of range: " + v);
        return std::chrono::milliseconds(std::llround(s * 1000.0));
    };
    using Setter = std::function<void(const std::string&, const std::string&)>;
    const auto ms = [](const std::string& v, const std::string& n) { return parseTime(v + "ms", n); };
    const std::map<std::string, Setter> valued = {
        {"--mount", [&](const std::string& v, const std::string&) { o.board.mountDir = v; }},
        {"--device-name", [&](const std::string& v, const std::string& n) {
             if (v.empty() || v.find('/') != std::string::npos) bad(n + ": not a file name: " + v);
             o.board.board.deviceName = v;
         }},
        {"--serial-link", [&](const std::string& v, const std::string& n) {
             const size_t slash = v.rfind('/');
             if (slash == std::string::npos || slash + 1 == v.size()) bad(n + ": needs DIR/NAME: " + v);
             rx.linkDir = slash == 0 ? "/" : v.substr(0, slash);
             rx.linkName = v.substr(slash + 1);
         }},
        {"--board-offset", [&](const std::string& v, const std::string& n) {
             tl.boardOffsetNs = parseInteger(v, n, -1000000000000000000LL, 1000000000000000000LL);
         }},
        {"--freq-error", [&](const std::string& v, const std::string& n) {
             tl.frequencyErrorPpb = parseNumber(v, n);
             if (std::abs(tl.frequencyErrorPpb) > 1e8) bad(n + ": out of range: " + v);
         }},
        {"--seed", [&](const std::string& v, const std::string& n) {
             tl.seed = static_cast<uint32_t>(parseInteger(v, n, 0, UINT32_MAX));
         }},
        {"--max-qerr", [&](const std::string& v, const std::string& n) {
             tl.maxQErrPs = static_cast<int32_t>(parseInteger(v, n, 0, 1000000000));
         }},
        {"--timtp-delay", [&](const std::string& v, const std::string& n) { rx.timTpOffset = ms(v, n); }},
        {"--nav-delay", [&](const std::string& v, const std::string& n) { rx.navOffset = ms(v, n); }},
        {"--reboot-time", [&](const std::string& v, const std::string& n) { rx.rebootTime = ms(v, n); }},
        {"--time-base", [&](const std::string& v, const std::string& n) {
             if (v != "gps" && v != "utc") bad(n + ": gps or utc, not " + v);
             rx.timTpUtc = v == "utc";
         }},
        {"--timtp-refinfo", [&](const std::string& v, const std::string& n) {
             rx.timTpRefInfo = static_cast<uint8_t>(parseInteger(v, n, 0, 255));
         }},
        {"--leap-seconds", [&](const std::string& v, const std::string& n) {
             rx.leapSeconds = static_cast<int8_t>(parseInteger(v, n, 0, 100));
         }},
        {"--position", [&](const std::string& v, const std::string& n) {
             const size_t a = v.find(','), b = a == std::string::npos ? a : v.find(',', a + 1);
             if (b == std::string::npos) bad(n + ": needs LAT,LON,HEIGHT: " + v);
             rx.latDeg = parseNumber(v.substr(0, a), n);
             rx.lonDeg = parseNumber(v.substr(a + 1, b - a - 1), n);
             rx.heightM = parseNumber(v.substr(b + 1), n);
             if (std::abs(rx.latDeg) > 90 || std::abs(rx.lonDeg) > 180) bad(n + ": out of range: " + v);
         }},
        {"--lacks", [&](const std::string& v, const std::string& n) {
             for (size_t from = 0; from <= v.size();) {
                 const size_t comma = std::min(v.find(',', from), v.size());
                 const std::string name = v.substr(from, comma - from);
                 const auto message = ubxMessageNamed(name);
                 if (!message) bad(n + ": not a UBX message with an output rate: " + name);
                 rx.missingMessages.insert(*message);
                 from = comma + 1;
             }
         }},
        {"--receiver", [&](const std::string& v, const std::string& n) {
             const auto model = parseReceiverModel(v);
             if (!model) bad(n + ": not " + receiverModelNames() + ": " + v);
             rx.model = *model;
         }},
        {"--geoid-separation", [&](const std::string& v, const std::string& n) { rx.geoidSeparationM = parseNumber(v, n); }},
        {"--num-sv", [&](const std::string& v, const std::string& n) {
             rx.numSV = static_cast<uint8_t>(parseInteger(v, n, 0, 255));
         }},
        {"--survey-start-sigma", [&](const std::string& v, const std::string& n) {
             rx.surveyStartSigmaM = parseNumber(v, n);
             if (rx.surveyStartSigmaM < 0) bad(n + ": negative: " + v);
             surveySigmaGiven = true;
         }},
        {"--survey-convergence", [&](const std::string& v, const std::string& n) {
             rx.surveyConvergence = parseNumber(v, n);
             if (rx.surveyConvergence < 0) bad(n + ": negative: " + v);
             surveyRateGiven = true;
         }},
        {"--baud", [&](const std::string& v, const std::string& n) { rx.uartSpeed = speedOfBaud(parseBaud(v, n)); }},
        {"--tx-queue", [&](const std::string& v, const std::string& n) {
             rx.txQueueBytes = static_cast<size_t>(parseInteger(v, n, 64, 1024 * 1024));
             txQueueGiven = true;
         }},
        {"--line-delay", [&](const std::string& v, const std::string& n) {
             rx.lineDelay = std::chrono::microseconds(
                 std::llround(parseNumber(v, n) * 1000.0));
             if (rx.lineDelay.count() < 0 || rx.lineDelay > std::chrono::minutes(10)) bad(n + ": out of range: " + v);
         }},
        {"--timtp-jitter", [&](const std::string& v, const std::string& n) {
             rx.timTpJitter = std::chrono::microseconds(std::llround(parseNumber(v, n) * 1000.0));
             if (rx.timTpJitter.count() < 0) bad(n + ": negative: " + v);
         }},
        {"--spoof-det-state", [&](const std::string& v, const std::string& n) {
             rx.integrity.spoofDetState = static_cast<uint8_t>(parseInteger(v, n, 0, 3));
         }},
        {"--jamming-state", [&](const std::string& v, const std::string& n) {
             rx.integrity.jammingState = static_cast<uint8_t>(parseInteger(v, n, 0, 3));
         }},
        {"--jam-ind", [&](const std::string& v, const std::string& n) {
             rx.integrity.jamInd = static_cast<uint8_t>(parseInteger(v, n, 0, 255));
         }},
        {"--antenna-status", [&](const std::string& v, const std::string& n) {
             rx.integrity.aStatus = static_cast<uint8_t>(parseInteger(v, n, 0, 4));
         }},
        {"--antenna-power", [&](const std::string& v, const std::string& n) {
             rx.integrity.aPower = static_cast<uint8_t>(parseInteger(v, n, 0, 2));
         }},
        {"--time-accuracy", [&](const std::string& v, const std::string& n) {
             rx.integrity.tAccNs = static_cast<uint32_t>(parseInteger(v, n, 0, UINT32_MAX));
         }},
        {"--fix-time-scale", [&](const std::string& v, const std::string& n) {
             fixTimeScale = parseNumber(v, n);
             if (!(fixTimeScale > 0) || fixTimeScale > 1000) bad(n + ": must lie above 0 and at most 1000: " + v);
             realisticReceiver = true;
         }},
        {"--ttff-cold", [&](const std::string& v, const std::string& n) {
             fixTimes.cold = seconds(v, n);
             realisticReceiver = true;
         }},
        {"--ttff-warm", [&](const std::string& v, const std::string& n) {
             fixTimes.warm = seconds(v, n);
             realisticReceiver = true;
         }},
        {"--ttff-hot", [&](const std::string& v, const std::string& n) {
             fixTimes.hot = seconds(v, n);
             realisticReceiver = true;
         }},
        {"--utc-params-after", [&](const std::string& v, const std::string& n) {
             fixTimes.utcParameters = seconds(v, n);
             realisticReceiver = true;
         }},
        {"--firmware-leap-seconds", [&](const std::string& v, const std::string& n) {
             fixTimes.firmwareLeapSeconds = static_cast<int8_t>(parseInteger(v, n, 0, 100));
         }},
        {"--survey-law", [&](const std::string& v, const std::string& n) {
             const auto law = surveyLawOfName(v);
             if (!law) bad(n + ": harmonic or sqrt, not " + v);
             rx.surveyLaw = *law;
             surveyLawGiven = true;
         }},
        {"--truth", [&](const std::string& v, const std::string&) { o.truthFile = v; }},
        {"--fault", [&](const std::string& v, const std::string&) { o.faults.push_back(parseFault(v)); }},
    };
    for (size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i], value;
        bool inlineValue = false;
        if (const size_t eq = name.find('='); name.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = name.substr(eq + 1);
            name = name.substr(0, eq);
            inlineValue = true;
        }
        if (name == "--help" || name == "-h") {
            o.help = true;
            continue;
        }
        if (name == "--version") {
            o.version = true;
            continue;
        }
        if (name == "--strict-line") {
            rx.strictLine = true;
            continue;
        }
        if (name == "--allow-other") {
            o.board.board.allowOther = true;
            continue;
        }
        if (name == "--no-mon-ver") {
            rx.answersMonVer = false;
            continue;
        }
        if (name == "--qerr-invalid") {
            rx.qErrInvalid = true;
            continue;
        }
        if (name == "--paced-line") {
            rx.pacedLine = true;
            continue;
        }
        if (name == "--factory-nmea") {
            rx.factoryNmea = true;
            continue;
        }
        if (name == "--realistic-line") {
            realistic = true;
            continue;
        }
        if (name == "--realistic-receiver") {
            realisticReceiver = true;
            continue;
        }
        const auto it = valued.find(name);
        if (it == valued.end()) bad("unknown option " + name);
        if (!inlineValue) {
            if (i + 1 >= args.size()) bad(name + ": needs a value");
            value = args[++i];
        }
        it->second(value, name);
    }
    if (realistic) {
        // Whatever the order of the options: the preset at the given speed,
        // a queue size given beside it kept.
        const size_t queue = rx.txQueueBytes;
        rx.realisticLine(rx.uartSpeed);
        if (txQueueGiven) rx.txQueueBytes = queue;
    }
    if (realisticReceiver) {
        // The survey's preset, unless its options were given beside it.
        ReceiverConfig preset;
        preset.realisticReceiver();
        if (!surveyLawGiven) rx.surveyLaw = preset.surveyLaw;
        if (!surveySigmaGiven) rx.surveyStartSigmaM = preset.surveyStartSigmaM;
        if (!surveyRateGiven) rx.surveyConvergence = preset.surveyConvergence;
        rx.fixTimes = fixTimes.scaled(fixTimeScale);
    }
    const auto inRange = [](std::chrono::milliseconds d, int max) { return d.count() >= 1 && d.count() <= max; };
    if (!inRange(rx.timTpOffset, 1000)) bad("--timtp-delay: must lie within 1..1000 ms");
    if (rx.timTpOffset + rx.timTpJitter > std::chrono::milliseconds(1000))
        bad("--timtp-jitter: the TIM-TP delay and its jitter must end within 1000 ms");
    if (!inRange(rx.navOffset, 999)) bad("--nav-delay: must lie within 1..999 ms");
    if (!o.help && !o.version && o.board.mountDir.empty()) bad("--mount DIR is required");
    return o;
}

std::string simUsage() {
    return R"(Usage: gpsboard-sim --mount DIR [OPTION]...
       gpsboard-sim --help | --version

Simulated GPS timing board: mounts a FUSE device file DIR/gpsboard0 answering
the board driver's requests, starts a simulated UBX receiver on a pty, prints
the device path on the first line and the serial path on the second, and runs
until SIGINT or SIGTERM, then unmounts.

Board and timeline:
  --mount DIR               mount point (an existing directory); required
  --device-name NAME        device file name (default gpsboard0)
  --allow-other             let other users open the device
  --board-offset NS         board clock minus true TAI, ns (default 0)
  --freq-error PPB          board clock rate error, ppb (default 0)
  --seed N                  qErr sequence seed (default 1)
  --max-qerr PS             bound of the pseudo-random qErr values (default 20000)
Receiver:
  --receiver m8t|f9t|f10t   which receiver it plays (default m8t): m8t a u-blox 8 timing
                            receiver (NEO-M8T, protocol 20.30, legacy CFG messages, no
                            CFG-VALSET); f9t generation 9 timing (ZED-F9T, protocol 29.20,
                            configured by CFG-VALSET/VALGET/VALDEL, no CFG-TMODE2, NAV-PVT
                            instead of NAV-SOL); f10t generation 10 timing (NEO-F10T,
                            protocol 40.00, L1/L5, no legacy CFG messages but CFG-RST)
  --no-mon-ver              leave MON-VER polls unanswered
  --serial-link DIR/NAME    also make a symlink to the pty here
  --timtp-delay MS          TIM-TP sent this long after the edge, 1..1000 (default 300;
                            1000: at the very pulse it announces)
  --qerr-invalid            TIM-TP says its qErr is not valid (flags bit 4)
  --timtp-refinfo N         TIM-TP refInfo byte: bits 0-3 1 GLONASS, 2 BeiDou, 3 Galileo
  --nav-delay MS            NAV block sent this long after the edge, 1..999 (default 100)
  --reboot-time MS          silence after CFG-RST (default 300)
  --time-base gps|utc       TIM-TP time base (default gps)
  --leap-seconds N          GPS - UTC (default 18)
  --position LAT,LON,H      true antenna position, degrees and metres above the ellipsoid
  --geoid-separation M      ellipsoid height minus height above sea level (default 48)
  --num-sv N                satellites used (default 9)
  --survey-start-sigma M    survey-in starting error, metres (default 10)
  --survey-convergence R    survey-in error shrinks at rate R a second (default 1; 1/60
                            with --realistic-receiver)
  --survey-law harmonic|sqrt
                            sigma/(1 + R*seconds), or sigma/sqrt(1 + R*seconds) as the
                            mean of correlated fixes (default harmonic; sqrt with
                            --realistic-receiver, from 5 m)
  --strict-line             check the client's line as a UART would: 8 data bits
                            at the port's speed (--baud)
Integrity (NAV-STATUS, MON-HW, NAV-TIMELS, and on f9t/f10t SEC-SIG and MON-RF, sent
once switched on by CFG-MSG or CFG-VALSET):
  --spoof-det-state N       NAV-STATUS spoofDetState: 0 unknown, 1 none (default),
                            2 spoofing indicated, 3 multiple indications
  --jamming-state N         MON-HW jammingState: 0 unknown, 1 ok (default), 2 warning,
                            3 critical
  --jam-ind N               MON-HW jamInd, CW jamming indicator 0..255 (default 12)
  --antenna-status N        MON-HW aStatus: 0 init, 1 unknown, 2 ok (default), 3 short, 4 open
  --antenna-power N         MON-HW aPower: 0 off, 1 on (default), 2 unknown
  --time-accuracy NS        NAV-TIMEGPS tAcc with the antenna connected (default 20)
  --lacks MSG[,MSG...]      a firmware without these messages (NAV-STATUS, MON-HW, SEC-SIG,
                            MON-RF, NAV-TIMELS, ...): switching one on is refused (ACK-NAK
                            to its CFG-MSG, or to the CFG-VALSET holding its CFG-MSGOUT
                            key) and it is never sent
Fix and time (off unless asked for: a fix, the time and the leap seconds at once):
  --realistic-receiver      a u-blox 8 timing receiver's times to first fix after each
                            start, by what CFG-RST's navBbrMask clears (0xFFFF cold,
                            0x0001 warm, 0x0000 hot), and the UTC parameters 12.5 min
                            after a cold start; no time, pulse or position before the fix
  --ttff-cold S             time to first fix after a cold start (default 29)
  --ttff-warm S             after a warm start: the ephemeris cleared (default 25)
  --ttff-hot S              after a hot start, and after the antenna is back (default 1)
  --utc-params-after S      from a start that cleared the UTC parameters until the leap
                            seconds are known (default 750)
  --fix-time-scale F        every one of these times multiplied by F (default 1)
  --firmware-leap-seconds N GPS - UTC the receiver counts with until it knows better
                            (default 17)
  Each of --ttff-*, --utc-params-after and --fix-time-scale implies --realistic-receiver.
Line (off unless asked for: bytes reach the pty at once):
  --paced-line              bytes leave at the pty's speed, 8N1, ten bits a byte, both ways;
                            the pty starts at --baud
  --baud N                  the receiver's port speed (default its factory speed: 9600
                            on m8t, 38400 on f9t and f10t)
  --factory-nmea            GGA, GLL, GSA, 3 GSV, RMC and VTG each second until a CFG-MSG
                            (class F0) or CFG-PRT turns them off; on again after CFG-RST
  --tx-queue BYTES          transmit queue; a message that does not fit is dropped whole
                            (default 65536; 4096 with --realistic-line)
  --line-delay MS           every byte this much later on its way to the client (default 0)
  --timtp-jitter MS         TIM-TP sent up to this much after --timtp-delay (default 0)
  --realistic-line          a receiver out of the box: --paced-line, --factory-nmea and a
                            4 kB queue, at --baud
Output:
  --truth FILE              ground truth of every PPS edge, one JSON object a line;
                            messages the transmit queue drops are reported on stderr
  --help                    this text, then exit
  --version                 the version, then exit

Faults (--fault NAME[=VALUE][@AT[:EXTENT]], repeatable):
  AT is the time after start (20s, 1500ms, 2.5; bare numbers are seconds);
  EXTENT a duration for lasting faults, a count for repeated ones.
  antenna-off@AT:DUR        antenna disconnected for DUR
  silent@AT:DUR             receiver line dead both ways for DUR
  no-latch@AT:DUR           board latches no PPS edge for DUR
  drop-edges@AT[:N]         board misses the next N edges (default 1)
  bad-checksum@AT[:N]       next N frames with a wrong checksum (default 1)
  huge-length@AT            one frame header declaring a 0xFFF0-byte payload
  hangup[=reopen]@AT        close the pty (=reopen: a fresh pty behind the link)
  nak=CLS:ID[@AT[:DUR]]     answer that CFG message (hex) with ACK-NAK
  garbage[=BYTES][@AT[:DUR]]
                            noise bytes before every frame (default 16)
  eio=pps|antenna|enable|disable[@AT[:DUR]]  that board request fails with EIO
  leap=insert|delete@AT     a leap second at the first whole second after AT
  board-step=NS@AT          the board's clock steps by NS
  unplug@AT:DUR             serial port vanishes, returns after DUR behind the link
  noise@AT:DUR              only noise on the line both ways, no frame
  ignore-commands[@AT[:DUR]]
                            CFG commands neither applied nor answered
  bad-length@AT             one frame with its length field 0xFFFF
  detach-board@AT           open board handles fail with ENODEV; new opens work
  timtp-ahead[=N]@AT:DUR    TIM-TP announces the pulse N after the next (default 1)
  time-ahead=S@AT:DUR       the receiver's time S seconds ahead (negative: behind),
                            flagged valid
  timtp-repeat=MS[-MS][@AT[:DUR]]
                            every TIM-TP sent again MS (MIN-MAX: pseudo-random) later
  timegps-late=MS[-MS][@AT[:DUR]]
                            NAV-TIMEGPS sent MS (MIN-MAX) after its navigation block
  line-speed=BAUD@AT        both ends of the line change to BAUD
  nmea=on|off@AT            the six factory NMEA messages on (rate 1) or off
  spoofing[=2|3]@AT:DUR     NAV-STATUS indicates spoofing (3: multiple indications) for DUR
  jamming=warning|critical[,JAMIND]@AT:DUR
                            MON-HW jammingState 2 or 3 (jamInd 120 or 220 unless given)
  tacc=NS@AT[:DUR]          NAV-TIMEGPS tAcc NS
  position-jump=M@AT[:DUR]  the reported position M metres higher, in any time mode
  leap-announce=insert|delete@AT:IN
                            at AT, NAV-TIMELS announces a leap second IN later
  self-reset[=hot|warm|cold]@AT
                            the receiver resets itself (a watchdog, a brownout): silent
                            for --reboot-time, back in its factory state, then its time
                            to fix by the start type (default hot)
  survey-restart@AT         the receiver starts a survey-in of its own, whatever its time
                            mode (a fixed receiver's TIM-SVIN turns active)
  A missing AT means at start; a missing duration means until exit.

Exit status:
  0   stopped by SIGINT or SIGTERM, the device unmounted; --help and --version
  1   the board could not be mounted (no FUSE, no permission to mount, DIR
      missing or in use) or the receiver not started, or the --truth file
      cannot be written
  2   a usage error: an unknown option, a missing or bad value

Files:
  DIR/gpsboard0
      the simulated board's device file (--device-name changes the name); the
      mount needs fuse3 and the permission to use it
  /dev/pts/N
      the simulated receiver's serial port, a pseudo-terminal; --serial-link
      adds a stable link to it

Examples:
  A board whose clock runs 150 ppb fast, its antenna off 20 s after start for
  5 s, and two missed pulses at 15 s:
    gpsboard-sim --mount ./board --freq-error 150 \
      --fault antenna-off@20s:5s --fault drop-edges@15s:2
  With the ground truth of every pulse, for checking a plug-in's pairs:
    gpsboard-sim --mount ./board --board-offset 1234567 --truth truth.jsonl
)";
}

}  // namespace gpsboard
