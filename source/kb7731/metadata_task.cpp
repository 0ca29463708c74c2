// The metadata task and its one-shot refresh: copy the five records under
// dataMutex, let the metadata rules build the snapshot, publish the JSON.

#include <chrono>
#include <mutex>
#include <thread>

#include "driver_protocol.h"
#include "host_time_service.h"
#include "metadata.h"

namespace kb7731 {

void DriverProtocol::refreshMetadata() {
    MetadataInputs inputs;
    {
        // One chunk of serial input is decoded under the same lock, so the
        // copies never straddle a chunk.
        std::lock_guard<boost::mutex> lock(dataMutex);
        receiverState.getNavPosLlh(inputs.navPosLlh);
        receiverState.getNavVelNed(inputs.navVelNed);
        receiverState.getTimSvin(inputs.timSvin);
        receiverState.getNavSol(inputs.navSol);
        receiverState.getNavTimegps(inputs.navTimegps);
    }
    inputs.timTpReceived = timTpReceived.load();
    inputs.lastGpsTimestamp = lastGpsTimestamp.load();
    inputs.lastBoardTimestamp = lastBoardTimestamp.load();
    inputs.syncCounter = syncCounter.load();
    inputs.deviceInterface = deviceInterface;

    SurveyContext survey;
    survey.mobileMode = mobileMode;
    survey.recalculatePosition = recalculatePosition;
    survey.selfSurveyTime = selfSurveyTime;
    survey.positionSaved = &positionSaved;
    survey.saveFailureLogged = &positionSaveFailureLogged;

    DriverInterface& driver = *driverInterface;
    void* const handle = hostHandle;
    const MetadataSnapshot snapshot = makeMetadataSnapshot(
        inputs, survey, [&driver] { return driver.isAntennaConnected(); },
        [handle](uint64_t& nowNs) { return getHostTime(handle, nowNs); });
    publishMetadata(hostHandle, buildMetadataJson(snapshot).c_str());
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
