// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
// The metadata task and its one-shot refresh: copy the five records under
// dataMutex, let the metadata rules build the snapshot, publish the JSON.

#include <syslog.h>

#include <chrono>
#include <exception>
#include <functional>
#include <mutex>

#include "driver_protocol.h"
#include "host_time_service.h"
#include "kyerr/exception.h"
#include "metadata.h"

namespace kb7731 {

MetadataSnapshot DriverProtocol::takeMetadataSnapshot() {
    DriverInterface& driver = *driverInterface;
    return takeMetadataSnapshot([&driver] { return driver.isAntennaConnected(); });
}

MetadataSnapshot DriverProtocol::takeMetadataSnapshot(const std::function<bool()>& isAntennaConnected) {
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
        const IntegrityMessages& integrityMessages = receiverState.integrityMessages();
        inputs.integrity = makeIntegrityMetadata(integrityMessages.navStatus(), integrityMessages.monHw(),
                                                 integrityMessages.navTimeLs(), inputs.navTimegps,
                                                 integrity.verdict(), integrityMessages.secSig(),
                                                 integrityMessages.monRf());
    }
    inputs.timTpReceived = timTpReceived.load();
    inputs.lastGpsTimestamp = lastGpsTimestamp.load();
    inputs.lastBoardTimestamp = lastBoardTimestamp.load();
    inputs.syncCounter = syncCounter.load();
    inputs.deviceInterface = deviceInterface;
    inputs.timTpDeliveryDelayMs = deliveryDelayMs.load();
    inputs.delivering = state.load() == RUN;
    if (const auto version = receiverIdentity.version()) {
        inputs.receiverProtocolVersion = version->protocolVersion;
        inputs.receiverModule = version->module;
        inputs.receiverFirmware = version->firmware;
    }

    SurveyContext survey;
    survey.mobileMode = mobileMode;
    survey.recalculatePosition = recalculatePosition;
    survey.selfSurveyTime = selfSurveyTime;
    survey.positionSaved = &positionSaved;
    survey.saveFailureLogged = &positionSaveFailureLogged;
    survey.board = deviceInterface;

    void* const handle = hostHandle;
    HostClockWatch& watch = hostClock;
    return makeMetadataSnapshot(
        inputs, survey, isAntennaConnected,
        [handle, &watch](uint64_t& nowNs) {
            // The same query tells whether the host's time jumped.
            const auto before = std::chrono::steady_clock::now();
            const bool ok = getHostTime(handle, nowNs);
            if (ok) watch.sample(nowNs, before, std::chrono::steady_clock::now());
            return ok;
        });
}

void DriverProtocol::refreshMetadata() {
    publishMetadata(hostHandle, buildMetadataJson(takeMetadataSnapshot()).c_str());
}

void DriverProtocol::publishStatusBetweenTasks() {
    statusDueAt_ = std::chrono::steady_clock::now() + kStatusPeriodWithoutTasks;
    // A failing board must not end the pause or the configuration: its
    // antenna counts as not connected, and after one failure (which the
    // query logs) it is not asked again until the next CLEAN.
    DriverInterface& driver = *driverInterface;
    bool& failed = antennaQueryFailed_;
    const auto antenna = [&driver, &failed] {
        if (failed) return false;
        try {
            return driver.isAntennaConnected();
        } catch (const kyerr::ExceptionBase&) {
            failed = true;
            return false;
        }
    };
    try {
        publishMetadata(hostHandle, buildMetadataJson(takeMetadataSnapshot(antenna)).c_str());
    } catch (const kyerr::ExceptionBase& e) {
        syslog(LOG_ERR, "satclk: Status document not published: error %d", e.status().code);
    } catch (const std::exception& e) {
        syslog(LOG_ERR, "satclk: Status document not published: %s", e.what());
    } catch (...) {
        syslog(LOG_ERR, "satclk: Status document not published: %s", "unknown exception");
    }
}

void DriverProtocol::updateMetadata() {
    runTaskBody("satclk: updateMetadata thread throws error", metadataError, [this] {
        // Refreshes are due every 50 ms on a fixed schedule rather than 50 ms
        // after each one ends: one wakeup per period, and the host gets its
        // document every 50 ms whatever a refresh costs. The pause is a wait
        // on the stop signal, so the stop ends it at once.
        constexpr std::chrono::microseconds kPeriod{50000};
        auto due = std::chrono::steady_clock::now();
        // Between two pulses most refreshes find the same inputs: the text
        // of the last one is published again instead of being rebuilt. The
        // inputs (and their board and host queries) are still taken every
        // time.
        MetadataSnapshot last;
        std::string text;
        bool built = false;
        while (!tasksStop.load()) {
            const MetadataSnapshot snapshot = takeMetadataSnapshot();
            if (!built || !sameMetadata(snapshot, last)) {
                text = buildMetadataJson(snapshot);
                last = snapshot;
                built = true;
            }
            publishMetadata(hostHandle, text.c_str());
            due += kPeriod;
            const auto now = std::chrono::steady_clock::now();
            // After a stall (a slow host call) the schedule starts again from
            // now instead of catching up with a burst of refreshes.
            if (due < now) due = now + kPeriod;
            tasksStopSignal.waitUntil(due);
        }
    });
}

}  // namespace kb7731
