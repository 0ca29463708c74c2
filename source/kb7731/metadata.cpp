// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#include "metadata.h"

#include <charconv>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include "kyjson/CppJson.h"
#include "position_store.h"

namespace kb7731 {
namespace {

constexpr uint16_t kMaxPdop = 1200;  // 12.00
constexpr uint8_t kTimeOnlyFix = 5;
constexpr uint8_t kFixOk = 0x01;
constexpr uint8_t kTowAndWeekValid = 0x03;
constexpr uint8_t kLeapSecondsValid = 0x04;
constexpr int8_t kTaiMinusGps = 19;
constexpr uint64_t kReferenceMaxAgeNs = 2000000000ULL;

// Text of one value in a stack buffer. std::to_chars writes what "%.15f" and
// "%" PRIu64 write in the C locale whatever locale the host has installed
// (C or C++), so the document always has '.' and no digit grouping.
class ValueText {
public:
    // Fixed notation, 15 digits after the point, no exponent.
    static ValueText fixed15(double value) {
        ValueText t;
        t.finish(std::to_chars(t.text, t.text + kCapacity, value, std::chars_format::fixed, 15));
        return t;
    }
    static ValueText decimal(uint64_t value) {
        ValueText t;
        t.finish(std::to_chars(t.text, t.text + kCapacity, value));
        return t;
    }
    const char* c_str() const { return text; }

private:
    // The longest fixed text of a double: sign, 309 integer digits, the
    // point and 15 decimals.
    static constexpr size_t kCapacity = 1 + 309 + 1 + 15 + 1;

    void finish(std::to_chars_result r) {
        if (r.ec != std::errc()) throw std::length_error("metadata value does not fit its buffer");
        *r.ptr = '\0';
    }

    char text[kCapacity + 1];
};

}  // namespace

bool sameMetadata(const MetadataSnapshot& a, const MetadataSnapshot& b) {
    const auto same = [](double x, double y) { return std::memcmp(&x, &y, sizeof x) == 0; };
    return a.status == b.status && a.satellitesAvailable == b.satellitesAvailable &&
           a.surveyPercentComplete == b.surveyPercentComplete && a.gpsState == b.gpsState &&
           a.utcOffset == b.utcOffset && a.lastTimestampRead == b.lastTimestampRead &&
           a.lastBoardTimestampRead == b.lastBoardTimestampRead && same(a.longitude, b.longitude) &&
           same(a.latitude, b.latitude) && same(a.altitude, b.altitude) && same(a.eastVelocity, b.eastVelocity) &&
           same(a.northVelocity, b.northVelocity) && same(a.upVelocity, b.upVelocity) &&
           a.selfSurveyActive == b.selfSurveyActive && a.antennaConnected == b.antennaConnected &&
           a.utcOffsetValid == b.utcOffsetValid && a.timeReferencePresent == b.timeReferencePresent &&
           a.mobileMode == b.mobileMode && a.recalculatePosition == b.recalculatePosition &&
           a.deviceName == b.deviceName && a.lastSyncId == b.lastSyncId &&
           a.timTpDeliveryDelayMs == b.timTpDeliveryDelayMs &&
           a.receiverProtocolVersion == b.receiverProtocolVersion && a.receiverModule == b.receiverModule &&
           a.receiverFirmware == b.receiverFirmware && a.integrity == b.integrity;
}

std::string buildMetadataJson(const MetadataSnapshot& s) {
    kyjson::JsonDocument document(kyjson::createJsonObject());
    cJSON* root = document.get();
    const auto addText = [root](const char* name, const ValueText& value) {
        kyjson::addJsonMember(root, name, kyjson::createJsonValue(value.c_str()));
    };
    addText("longitude", ValueText::fixed15(s.longitude));
    addText("latitude", ValueText::fixed15(s.latitude));
    addText("altitude", ValueText::fixed15(s.altitude));
    addText("eastVelocity", ValueText::fixed15(s.eastVelocity));
    addText("northVelocity", ValueText::fixed15(s.northVelocity));
    addText("upVelocity", ValueText::fixed15(s.upVelocity));
    addText("last timestamp read", ValueText::decimal(s.lastTimestampRead));
    addText("last board timestamp read", ValueText::decimal(s.lastBoardTimestampRead));
    kyjson::addJsonMember(root, "self-survey active", kyjson::createJsonValue(s.selfSurveyActive));
    kyjson::addJsonMember(root, "self-survey percent complete", kyjson::createJsonValue(s.surveyPercentComplete));
    kyjson::addJsonMember(root, "status", kyjson::createJsonValue(s.status));
    kyjson::addJsonMember(root, "satellites available", kyjson::createJsonValue(s.satellitesAvailable));
    kyjson::addJsonMember(root, "antenna connected", kyjson::createJsonValue(s.antennaConnected));
    kyjson::addJsonMember(root, "utc offset", kyjson::createJsonValue(s.utcOffset));
    kyjson::addJsonMember(root, "utc offset valid", kyjson::createJsonValue(s.utcOffsetValid));
    kyjson::addJsonMember(root, "time reference present", kyjson::createJsonValue(s.timeReferencePresent));
    kyjson::addJsonMember(root, "gps state", kyjson::createJsonValue(s.gpsState));
    kyjson::addJsonMember(root, "mobileMode", kyjson::createJsonValue(s.mobileMode));
    kyjson::addJsonMember(root, "recalculatePosition", kyjson::createJsonValue(s.recalculatePosition));
    kyjson::addJsonMember(root, "device name", kyjson::createJsonValue(s.deviceName));
    kyjson::addJsonMember(root, "lastSyncId", kyjson::createJsonValue(s.lastSyncId));
    // Beyond the host's members: what an operator needs to see a delay on
    // the way that timing alone cannot tell (a second or more).
    kyjson::addJsonMember(root, "tim-tp delivery delay", kyjson::createJsonValue(s.timTpDeliveryDelayMs));
    // Which receiver the reference runs on, as it named itself.
    kyjson::addJsonMember(root, "receiver protocol version", kyjson::createJsonValue(s.receiverProtocolVersion));
    kyjson::addJsonMember(root, "receiver module", kyjson::createJsonValue(s.receiverModule));
    kyjson::addJsonMember(root, "receiver firmware", kyjson::createJsonValue(s.receiverFirmware));
    addIntegrityMembers(root, s.integrity);
    return kyjson::printJson(root);
}

uint8_t computeGpsStatus(const NavSolRecord& navSol, const NavTimegpsRecord& navTimegps,
                         const TimSvinRecord& timSvin, const NavVelNedRecord& navVelNed, bool timTpReceived,
                         const std::function<bool()>& isAntennaConnected) {
    if (!navSol.received || !navTimegps.received || !timSvin.received || !timTpReceived || !navVelNed.received)
        return 0;
    if (!isAntennaConnected()) return 1;
    if (navSol.numSV <= 3) return static_cast<uint8_t>(2 + navSol.numSV);
    if ((navTimegps.valid & kTowAndWeekValid) != kTowAndWeekValid) return 6;

    const bool fixOk = (navSol.flags & kFixOk) != 0;
    if (navSol.pDOP > kMaxPdop) {
        if (navSol.gpsFix != kTimeOnlyFix) return 7;
        if (!fixOk) return 9;
    } else {
        if (!fixOk || navSol.gpsFix <= 2) return 9;
        if (navSol.gpsFix > kTimeOnlyFix) return 0;
    }
    return timSvin.active ? 11 : 10;
}

uint8_t computeGpsState(uint8_t status, uint8_t surveyPercentComplete) {
    if (status <= 1) return 4;
    if (surveyPercentComplete == 100) return 3;
    if (surveyPercentComplete <= 1) return 1;
    return 2;
}

void updateSurveyProgress(const TimSvinRecord& timSvin, const SurveyContext& context, MetadataSnapshot& snapshot) {
    snapshot.selfSurveyActive = false;
    if (context.mobileMode) {
        snapshot.surveyPercentComplete = 0;
        return;
    }
    if (!context.recalculatePosition && context.positionSaved->load()) {
        snapshot.surveyPercentComplete = 100;
        return;
    }
    snapshot.surveyPercentComplete =
        timSvin.obs < context.selfSurveyTime ? static_cast<uint8_t>(timSvin.obs * 100u / context.selfSurveyTime) : 99;
    if (timSvin.active) {
        snapshot.selfSurveyActive = true;
        return;
    }
    if (!timSvin.valid) return;

    snapshot.surveyPercentComplete = 100;
    if (context.positionSaved->load() || context.recalculatePosition) return;
    const bool logFailure = !context.saveFailureLogged->load();
    const bool saved = context.save ? context.save(timSvin.meanX, timSvin.meanY, timSvin.meanZ, logFailure)
                                    : savePosition(context.board, timSvin.meanX, timSvin.meanY, timSvin.meanZ, logFailure);
    if (!saved) context.saveFailureLogged->store(true);
    context.positionSaved->store(saved);
}

bool isTimeReferencePresent(uint64_t lastBoardTimestamp, bool hostTimeOk, uint64_t hostTimeNs) {
    return hostTimeOk && lastBoardTimestamp + kReferenceMaxAgeNs >= hostTimeNs;
}

MetadataSnapshot makeMetadataSnapshot(const MetadataInputs& in, const SurveyContext& survey,
                                      const std::function<bool()>& isAntennaConnected,
                                      const std::function<bool(uint64_t& nowNs)>& getHostTime) {
    MetadataSnapshot s;
    s.longitude = static_cast<double>(in.navPosLlh.lon) / 10000000.0;
    s.latitude = static_cast<double>(in.navPosLlh.lat) / 10000000.0;
    s.altitude = static_cast<double>(in.navPosLlh.height) / 1000.0;
    if (survey.mobileMode) {
        s.eastVelocity = static_cast<double>(in.navVelNed.velE) / 100.0;
        s.northVelocity = static_cast<double>(in.navVelNed.velN) / 100.0;
        s.upVelocity = -(static_cast<double>(in.navVelNed.velD) / 100.0);  // the receiver reports down
    }
    updateSurveyProgress(in.timSvin, survey, s);
    s.status = computeGpsStatus(in.navSol, in.navTimegps, in.timSvin, in.navVelNed, in.timTpReceived,
                                isAntennaConnected);
    s.satellitesAvailable = in.navSol.numSV;
    s.antennaConnected = isAntennaConnected();
    if (in.navTimegps.received) {
        s.utcOffset = static_cast<int8_t>(in.navTimegps.leapS + kTaiMinusGps);
        s.utcOffsetValid = (in.navTimegps.valid & kLeapSecondsValid) != 0;
    }
    uint64_t now = 0;
    const bool hostTimeOk = getHostTime(now);
    // A pair at most 2 s old is not enough on its own: after a fault in RUN
    // the host has no time any more, and the document must not say it has.
    s.timeReferencePresent = in.delivering && isTimeReferencePresent(in.lastBoardTimestamp, hostTimeOk, now);
    s.mobileMode = survey.mobileMode;
    s.recalculatePosition = survey.recalculatePosition;
    s.lastTimestampRead = in.lastGpsTimestamp;
    s.lastBoardTimestampRead = in.lastBoardTimestamp;
    s.gpsState = computeGpsState(s.status, s.surveyPercentComplete);
    s.deviceName = in.deviceInterface;
    s.lastSyncId = in.syncCounter;
    s.timTpDeliveryDelayMs = in.timTpDeliveryDelayMs;
    s.receiverProtocolVersion = in.receiverProtocolVersion;
    s.receiverModule = in.receiverModule;
    s.receiverFirmware = in.receiverFirmware;
    s.integrity = in.integrity;
    return s;
}

}  // namespace kb7731
