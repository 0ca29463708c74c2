// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#pragma once
// Rules and document of the status metadata that the host receives every
// 50 ms. Pure functions of record copies and protocol values, so the
// protocol's refresh is: copy under dataMutex, makeMetadataSnapshot,
// buildMetadataJson, publish.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "integrity_metadata.h"
#include "receiver_records.h"

namespace kb7731 {

struct MetadataSnapshot {
    uint8_t status = 0;
    uint8_t satellitesAvailable = 0;
    uint8_t surveyPercentComplete = 0;
    uint8_t gpsState = 0;
    int8_t utcOffset = 0;  // TAI - UTC, s
    uint64_t lastTimestampRead = 0;
    uint64_t lastBoardTimestampRead = 0;
    double longitude = 0.0;  // degrees
    double latitude = 0.0;   // degrees
    double altitude = 0.0;   // m above the ellipsoid
    double eastVelocity = 0.0;   // m/s
    double northVelocity = 0.0;  // m/s
    double upVelocity = 0.0;     // m/s
    bool selfSurveyActive = false;
    bool antennaConnected = false;
    bool utcOffsetValid = false;
    bool timeReferencePresent = false;
    bool mobileMode = false;
    bool recalculatePosition = false;
    std::string deviceName;
    int32_t lastSyncId = 0;
    // After the host's 21: how long after the pulse before the one it
    // announced the last paired TIM-TP arrived, ms; -1 before the first pair.
    int32_t timTpDeliveryDelayMs = -1;
    // What MON-VER said; empty until the receiver answered.
    std::string receiverProtocolVersion;
    std::string receiverModule;
    std::string receiverFirmware;
    // Then the receiver's word on spoofing, jamming, accuracy and leap seconds.
    IntegrityMetadata integrity;
};

// The printed JSON document: the host's 21 members in its order, then
// "tim-tp delivery delay", "receiver protocol version", "receiver module",
// "receiver firmware" and the integrity members (integrity_metadata.h).
std::string buildMetadataJson(const MetadataSnapshot& snapshot);

// True when both would print the same document: every field equal, the
// doubles bit for bit (so that -0.0 and 0.0, which print differently, differ).
// A field added to MetadataSnapshot must be added here too.
bool sameMetadata(const MetadataSnapshot& a, const MetadataSnapshot& b);

// Numeric status 0..11 (8 never). The antenna is queried only when every
// record has arrived and a TIM-TP message has been used.
uint8_t computeGpsStatus(const NavSolRecord& navSol, const NavTimegpsRecord& navTimegps,
                         const TimSvinRecord& timSvin, const NavVelNedRecord& navVelNed, bool timTpReceived,
                         const std::function<bool()>& isAntennaConnected);

// Coarse state 1..4 from status and survey progress.
uint8_t computeGpsState(uint8_t status, uint8_t surveyPercentComplete);

// Stores a finished survey: (meanX, meanY, meanZ, logFailure) -> saved.
using PositionSaver = std::function<bool(int32_t, int32_t, int32_t, bool)>;

// What the survey progress needs from the protocol run. positionSaved and
// saveFailureLogged belong to the protocol object and are cleared at every
// reset, so a failing save is logged once per run and retried by later
// refreshes.
struct SurveyContext {
    bool mobileMode = false;
    bool recalculatePosition = true;
    uint32_t selfSurveyTime = 600;  // s
    std::atomic<bool>* positionSaved = nullptr;
    std::atomic<bool>* saveFailureLogged = nullptr;
    PositionSaver save;  // empty: the position store's savePosition
    std::string board;   // whose position it is: the board device's path
};

// Fills surveyPercentComplete and selfSurveyActive, and saves the position
// once when the receiver reports the survey finished.
void updateSurveyProgress(const TimSvinRecord& timSvin, const SurveyContext& context, MetadataSnapshot& snapshot);

// The last paired pulse is at most 2 s old. A failed host time query counts
// as no reference.
bool isTimeReferencePresent(uint64_t lastBoardTimestamp, bool hostTimeOk, uint64_t hostTimeNs);

// Record copies and protocol values of one refresh.
struct MetadataInputs {
    NavPosLlhRecord navPosLlh{};
    NavVelNedRecord navVelNed{};
    TimSvinRecord timSvin{};
    NavSolRecord navSol{};
    NavTimegpsRecord navTimegps{};
    bool timTpReceived = false;
    uint64_t lastGpsTimestamp = 0;
    uint64_t lastBoardTimestamp = 0;
    int32_t syncCounter = 0;
    std::string deviceInterface;
    int32_t timTpDeliveryDelayMs = -1;
    // The protocol is in RUN. Outside it the host is handed no time, so the
    // document says no time reference whatever the last pair's age.
    bool delivering = true;
    std::string receiverProtocolVersion;
    std::string receiverModule;
    std::string receiverFirmware;
    IntegrityMetadata integrity;
};

// One refresh's snapshot, in the order of the rules: position, velocity,
// survey progress, status (first antenna query), satellites, antenna (second
// query), UTC offset, time reference (one host time query: true with the
// time, or false; false outside RUN), configuration and counters, GPS state, device name.
MetadataSnapshot makeMetadataSnapshot(const MetadataInputs& inputs, const SurveyContext& survey,
                                      const std::function<bool()>& isAntennaConnected,
                                      const std::function<bool(uint64_t& nowNs)>& getHostTime);

}  // namespace kb7731
