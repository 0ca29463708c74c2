// The metadata task and its one-shot refresh: a snapshot of what the
// receiver and the correlation last reported, published as JSON to the host.

#include <chrono>
#include <iomanip>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "driver_protocol.h"
#include "host_time_service.h"
#include "kyjson/CppJson.h"
#include "position_store.h"

namespace kb7731 {
namespace {

struct Snapshot {
    uint8_t status = 0;
    uint8_t satellitesAvailable = 0;
    uint8_t surveyPercentComplete = 0;
    uint8_t gpsState = 0;
    int8_t utcOffset = 0;
    uint64_t lastTimestampRead = 0;
    uint64_t lastBoardTimestampRead = 0;
    double longitude = 0, latitude = 0, altitude = 0;
    double eastVelocity = 0, northVelocity = 0, upVelocity = 0;
    bool selfSurveyActive = false;
    bool antennaConnected = false;
    bool utcOffsetValid = false;
    bool timeReferencePresent = false;
    bool mobileMode = false;
    bool recalculatePosition = false;
    std::string deviceName;
    int32_t lastSyncId = 0;
};

std::string fixed15(double value) {
    std::ostringstream out;
    out << std::fixed << std::setprecision(15) << value;
    return out.str();
}

std::string decimal(uint64_t value) {
    std::ostringstream out;
    out << value;
    return out.str();
}

std::string buildJson(const Snapshot& s) {
    kyjson::JsonDocument doc(kyjson::createJsonObject());
    cJSON* o = doc.get();
    kyjson::addJsonMember(o, "longitude", kyjson::createJsonValue(fixed15(s.longitude)));
    kyjson::addJsonMember(o, "latitude", kyjson::createJsonValue(fixed15(s.latitude)));
    kyjson::addJsonMember(o, "altitude", kyjson::createJsonValue(fixed15(s.altitude)));
    kyjson::addJsonMember(o, "eastVelocity", kyjson::createJsonValue(fixed15(s.eastVelocity)));
    kyjson::addJsonMember(o, "northVelocity", kyjson::createJsonValue(fixed15(s.northVelocity)));
    kyjson::addJsonMember(o, "upVelocity", kyjson::createJsonValue(fixed15(s.upVelocity)));
    kyjson::addJsonMember(o, "last timestamp read", kyjson::createJsonValue(decimal(s.lastTimestampRead)));
    kyjson::addJsonMember(o, "last board timestamp read", kyjson::createJsonValue(decimal(s.lastBoardTimestampRead)));
    kyjson::addJsonMember(o, "self-survey active", kyjson::createJsonValue(s.selfSurveyActive));
    kyjson::addJsonMember(o, "self-survey percent complete", kyjson::createJsonValue(s.surveyPercentComplete));
    kyjson::addJsonMember(o, "status", kyjson::createJsonValue(s.status));
    kyjson::addJsonMember(o, "satellites available", kyjson::createJsonValue(s.satellitesAvailable));
    kyjson::addJsonMember(o, "antenna connected", kyjson::createJsonValue(s.antennaConnected));
    kyjson::addJsonMember(o, "utc offset", kyjson::createJsonValue(s.utcOffset));
    kyjson::addJsonMember(o, "utc offset valid", kyjson::createJsonValue(s.utcOffsetValid));
    kyjson::addJsonMember(o, "time reference present", kyjson::createJsonValue(s.timeReferencePresent));
    kyjson::addJsonMember(o, "gps state", kyjson::createJsonValue(s.gpsState));
    kyjson::addJsonMember(o, "mobileMode", kyjson::createJsonValue(s.mobileMode));
    kyjson::addJsonMember(o, "recalculatePosition", kyjson::createJsonValue(s.recalculatePosition));
    kyjson::addJsonMember(o, "device name", kyjson::createJsonValue(s.deviceName));
    kyjson::addJsonMember(o, "lastSyncId", kyjson::createJsonValue(s.lastSyncId));
    return kyjson::printJson(o);
}

uint8_t gpsStateOf(uint8_t status, uint8_t percent) {
    if (status <= 1) return 4;
    if (percent == 100) return 3;
    if (percent <= 1) return 1;
    return 2;
}

}  // namespace

void DriverProtocol::refreshMetadata() {
    NavPosLlhRecord posLlh{};
    NavVelNedRecord velNed{};
    TimSvinRecord svin{};
    NavSolRecord sol{};
    NavTimegpsRecord timegps{};
    {
        std::lock_guard<boost::mutex> lock(dataMutex);
        receiverState.getNavPosLlh(posLlh);
        receiverState.getNavVelNed(velNed);
        receiverState.getTimSvin(svin);
        receiverState.getNavSol(sol);
        receiverState.getNavTimegps(timegps);
    }

    Snapshot s;
    s.longitude = double(posLlh.lon) / 10000000.0;
    s.latitude = double(posLlh.lat) / 10000000.0;
    s.altitude = double(posLlh.height) / 1000.0;
    if (mobileMode) {
        s.eastVelocity = double(velNed.velE) / 100.0;
        s.northVelocity = double(velNed.velN) / 100.0;
        s.upVelocity = -(double(velNed.velD) / 100.0);
    }

    // Survey progress.
    s.selfSurveyActive = false;
    if (mobileMode) {
        s.surveyPercentComplete = 0;
    } else if (!recalculatePosition && positionSaved.load()) {
        s.surveyPercentComplete = 100;
    } else {
        s.surveyPercentComplete =
            svin.obs < selfSurveyTime ? uint8_t(svin.obs * 100u / selfSurveyTime) : uint8_t(99);
        if (svin.active) {
            s.selfSurveyActive = true;
        } else if (svin.valid) {
            s.surveyPercentComplete = 100;
            if (!positionSaved.load() && !recalculatePosition) {
                positionSaved = savePosition(svin.meanX, svin.meanY, svin.meanZ);
            }
        }
    }

    // Status rules, first match wins.
    if (!sol.received || !timegps.received || !svin.received || !timTpReceived.load() || !velNed.received) {
        s.status = 0;
    } else if (!driverInterface->isAntennaConnected()) {
        s.status = 1;
    } else if (sol.numSV <= 3) {
        s.status = uint8_t(2 + sol.numSV);
    } else if ((timegps.valid & 0x03) != 0x03) {
        s.status = 6;
    } else {
        const bool fixOk = sol.flags & 0x01;
        if (sol.pDOP > 1200 && sol.gpsFix != 5) {
            s.status = 7;
        } else if (sol.pDOP > 1200 && !fixOk) {
            s.status = 9;
        } else if (sol.pDOP <= 1200 && !fixOk) {
            s.status = 9;
        } else if (sol.pDOP <= 1200 && sol.gpsFix <= 2) {
            s.status = 9;
        } else if (sol.pDOP <= 1200 && sol.gpsFix > 5) {
            s.status = 0;
        } else {
            s.status = svin.active ? 11 : 10;
        }
    }

    s.satellitesAvailable = sol.numSV;
    s.antennaConnected = driverInterface->isAntennaConnected();
    if (timegps.received) {
        s.utcOffset = int8_t(timegps.leapS + 19);
        s.utcOffsetValid = (timegps.valid & 0x04) != 0;
    }
    // A failed host time query counts as no reference.
    uint64_t hostNow = 0;
    const bool hostTimeKnown = getHostTime(hostHandle, hostNow);
    s.timeReferencePresent = hostTimeKnown && lastBoardTimestamp.load() + 2000000000ull >= hostNow;
    s.mobileMode = mobileMode;
    s.recalculatePosition = recalculatePosition;
    s.lastTimestampRead = lastGpsTimestamp.load();
    s.lastBoardTimestampRead = lastBoardTimestamp.load();
    s.gpsState = gpsStateOf(s.status, s.surveyPercentComplete);
    s.deviceName = deviceInterface;
    s.lastSyncId = syncCounter.load();

    publishMetadata(hostHandle, buildJson(s).c_str());
}

void DriverProtocol::updateMetadata() {
    runTaskBody("satclk: updateMetadata thread throws error", metadataError, [this] {
        while (!tasksStop.load()) {
            refreshMetadata();
            std::this_thread::sleep_for(std::chrono::microseconds(50000));
        }
    });
}

}  // namespace kb7731
