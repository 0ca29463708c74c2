// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#include "driver_protocol.h"

#include <syslog.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

#include <boost/exception/diagnostic_information.hpp>
#include <boost/exception/exception.hpp>

#include "host_time_service.h"
#include "kyerr/exception.h"
#include "position_store.h"

namespace kb7731 {

namespace {
// How often a restart that waits for an away receiver, or after a board
// failure, asks whether it is back.
constexpr std::chrono::milliseconds kReceiverReturnPoll{100};
}  // namespace

DriverProtocol::DriverProtocol(std::unique_ptr<DriverInterface> driver, uint32_t surveyTime,
                               const std::string& device, bool mobile, bool recalculate)
    : driverInterface(std::move(driver)),
      selfSurveyTime(surveyTime),
      deviceInterface(device),
      mobileMode(mobile),
      recalculatePosition(recalculate) {
    resetProtocolState();
}

DriverProtocol::~DriverProtocol() {
    try {
        stop();
    } catch (...) {
        // A failed join leaves nothing more to do here.
    }
}

void DriverProtocol::resetProtocolState() {
    // missedTimestamps is not cleared here: its lines count "since the TR
    // started", so it counts from the host's start through every restart.
    lastBoardTimestamp = 0;
    lastGpsTimestamp = 0;
    tasksStop = false;
    tasksStopSignal.clear();
    driverInterface->clearStop();
    timTpReceived = false;
    pulsePaired = false;
    initTaskPosted = false;
    receiverInitialized = false;
    positionSaved = false;
    positionSaveFailureLogged = false;
    parserError.clear();
    metadataError.clear();
    correlationError.clear();
    initializationError.clear();
    timeMessages.clear();
    deliveryDelayMs = -1;
    integrity.resetRun();
    hostClock.clear();
    commandAnswers.reset();
    commandAnswerTime.reset();
    removePositionFile(deviceInterface, recalculatePosition);
    receiverState.clearRecords();
}

void DriverProtocol::start(void* handle) {
    if (protocolThread.joinable()) {
        // One thread slot only: a run that ended by itself is reaped, a live
        // one is left alone.
        if (state.load() != END) {
            KYERR_RAISE_SYNC(kyhpxerr_invalidParameter, {{"func", "start"}});
        }
        protocolThread.join();
    }
    hostHandle = handle;
    stopRequested = false;
    retryCount = 0;
    restartResetsSent = 0;
    restartWithoutPause = false;
    syncCounter = 0;
    boardClock.forget();
    missedPulses.start(std::chrono::steady_clock::now());
    adjustHostTime(hostHandle, 0, 0);
    reportQualityInvalid(hostHandle, "Starting TR");
    refreshMetadata();
    // The run is live from here, not from the new thread's first step: a
    // start that came before that step would otherwise take END, the last
    // run's, for this run's and join a thread that never ends.
    state = CLEAN;
    protocolThread = std::thread([this] { main(); });
}

void DriverProtocol::stop() {
    // A host callback runs on the protocol thread or a pool worker (or on
    // the host's thread inside start): joining from there would wait for the
    // calling thread itself, a deadlock or a failed join. It is refused, and
    // the run goes on until the host stops it from a thread of its own.
    if (calledFromOwnServiceCall()) {
        syslog(LOG_ERR,
               "satclk: Stop refused: called from within a host service callback of this TR, "
               "it would wait for its own thread");
        KYERR_RAISE_SYNC(kyhpxerr_invalidParameter, {{"func", "stop"}});
    }
    stopRequested = true;
    supervisorWakeup.post();
    if (protocolThread.joinable()) protocolThread.join();
}

bool DriverProtocol::calledFromOwnServiceCall() const {
    return hostHandle != nullptr && insideHostServiceCall(hostHandle);
}

bool DriverProtocol::protocolIsRunning() const {
    return state.load() == RUN;
}

void DriverProtocol::main() {
    std::unique_ptr<ThreadPool> pool;
    state = CLEAN;
    while (state.load() != END) {
        if (stopRequested.load()) state = STOP;
        const ProtocolState acted = state.load();
        try {
            runStateAction(pool);
        } catch (const kyerr::ExceptionBase& e) {
            const int32_t code = e.status().code;
            if (code == kyerr::kyhpxerr_communicationsFault) {
                state = RESTART;
            } else {
                const char* text = e.status().text();
                syslog(LOG_ERR, "satclk: Fatal protocol error %d in main protocol loop: %s", code,
                       text != nullptr ? text : "");
                state = FATALERROR;
            }
        } catch (const std::exception& e) {
            syslog(LOG_ERR, "satclk: Fatal error in main protocol loop: %s", e.what());
            state = FATALERROR;
        } catch (const boost::exception& e) {
            syslog(LOG_ERR, "satclk: Fatal error in main protocol loop: %s",
                   boost::diagnostic_information(e).c_str());
            state = FATALERROR;
        } catch (...) {
            // Escaping the thread function would terminate the host.
            syslog(LOG_ERR, "satclk: Fatal error in main protocol loop: %s", "unknown exception");
            state = FATALERROR;
        }
        // Outside the metadata task's life every state change is published
        // at once: the host sees RESTART, the pause and the end as they come,
        // with no time reference.
        if (state.load() != acted && !metadataTaskRuns_) publishStatusBetweenTasks();
        awaitNextAction(acted);
    }
    pool.reset();
    metadataTaskRuns_ = false;
}

void DriverProtocol::awaitNextAction(ProtocolState acted) {
    const ProtocolState next = state.load();
    if (next == END) return;
    if (next == CLEAN) {
        // The pause before a restart: a stop request ends it early, and so
        // does an away receiver that is back or a failing board that
        // answers again (asked every kReceiverReturnPoll): waiting on would
        // only cost time. The restart still counts as one of the row.
        const bool watchReceiver = driverInterface->receiverAway();
        const bool watchBoard = driverInterface->boardFailing();
        while (!stopRequested.load() && std::chrono::steady_clock::now() < restartAt) {
            if (watchReceiver && driverInterface->receiverReturned()) {
                syslog(LOG_INFO, "satclk: GPS receiver is back: restarting at once");
                break;
            }
            if (watchBoard && driverInterface->boardAnswers()) {
                syslog(LOG_INFO, "satclk: GPS device answers again: restarting at once");
                break;
            }
            const auto now = std::chrono::steady_clock::now();
            const bool watching = watchReceiver || watchBoard;
            waitPublishing(watching ? std::min(restartAt, now + kReceiverReturnPoll) : restartAt);
        }
        return;
    }
    // A new state acts at once. INITIALIZE, WAIT and RUN have nothing more
    // to do until a task sets its flag or stores its error, or a stop is
    // requested, and each of these posts the wakeup.
    if (next != acted) return;
    while (!waitPublishing(std::chrono::steady_clock::time_point::max())) {
    }
}

bool DriverProtocol::waitPublishing(std::chrono::steady_clock::time_point deadline) {
    if (metadataTaskRuns_) {
        if (deadline == std::chrono::steady_clock::time_point::max()) {
            supervisorWakeup.wait();
            return true;
        }
        return supervisorWakeup.waitUntil(deadline);
    }
    if (std::chrono::steady_clock::now() >= statusDueAt_) publishStatusBetweenTasks();
    if (supervisorWakeup.waitUntil(std::min(deadline, statusDueAt_))) return true;
    if (std::chrono::steady_clock::now() >= statusDueAt_) publishStatusBetweenTasks();
    return false;
}

void DriverProtocol::countPulsesPassed(const char* until, bool always) {
    const uint32_t passed = missedPulses.passedUntil(std::chrono::steady_clock::now());
    if (passed == 0 && !always) return;
    // The end of a run always gives the final count, so that the last
    // word on missed pulses covers every second of the run.
    syslog(passed > 0 ? LOG_WARNING : LOG_INFO,
           "satclk: Pulses passed without a pair %s: %u. Total missed timestamps since the TR started %d.", until,
           unsigned(passed), int(missedTimestamps));
}

void DriverProtocol::runStateAction(std::unique_ptr<ThreadPool>& pool) {
    switch (state.load()) {
        case CLEAN:
            restartAt = {};
            antennaQueryFailed_ = false;
            syslog(LOG_INFO, "satclk: CLEAN");
            driverInterface->reopenIfRequested();
            resetProtocolState();
            refreshMetadata();
            pool = std::make_unique<ThreadPool>(3, [this] {
                tasksStop = true;
                tasksStopSignal.raise();
                timeMessages.interrupt();
                driverInterface->raiseStop();
            });
            state = INITIALIZE;
            syslog(LOG_INFO, "satclk: TRANSITIONING TO INITIALIZE");
            break;
        case INITIALIZE:
            setUpGpsReceiverInitialState(*pool);
            if (receiverInitialized.load()) {
                receiverState.clearRecords();
                state = START;
            }
            break;
        case START:
            syslog(LOG_INFO, "satclk: START");
            startProtocolThreads(*pool);
            metadataTaskRuns_ = true;
            state = WAIT;
            syslog(LOG_INFO, "satclk: TRANSITIONING TO WAIT");
            break;
        case WAIT:
            rethrowTaskError();
            // Started means time handed over: the first pair, not the first
            // TIM-TP taken.
            if (pulsePaired.load()) {
                // 100 ns, or the receiver's own estimate when that is worse.
                reportQuality(hostHandle, "Protocol started successfully", integrity.validAccuracy());
                retryCount = 0;
                restartResetsSent = 0;
                state = RUN;
                syslog(LOG_INFO, "satclk: TRANSITIONING TO RUN");
            }
            break;
        case RUN:
            rethrowTaskError();
            break;
        case RESTART:
            syslog(LOG_INFO, "satclk: RESTART");
            syslog(LOG_INFO, "satclk: Retry %d of %d", retryCount + 1, int(kMaxRetries));
            reportQualityInvalid(hostHandle, "Protocol failed unexpectedly");
            pool.reset();
            metadataTaskRuns_ = false;
            countPulsesPassed("up to the restart", false);
            // What the receiver said belongs to the run that failed: the
            // documents of the pause do not repeat its fix.
            receiverState.clearRecords();
            driverInterface->requestReopen();
            state = CLEAN;
            ++retryCount;
            if (retryCount > kMaxRetries - 1) {
                syslog(LOG_INFO, "satclk: Reached max retry attempts. Stopping protocol.");
                state = STOP;
            } else {
                const auto pause = restartWithoutPause.exchange(false) ? std::chrono::milliseconds(0)
                                                                       : restartPauses.before(retryCount);
                restartAt = std::chrono::steady_clock::now() + pause;
                syslog(LOG_INFO, "satclk: Restarting in %.1f s", double(pause.count()) / 1000.0);
            }
            break;
        case FATALERROR:
            syslog(LOG_INFO, "satclk: FATALERROR");
            reportQualityInvalid(hostHandle, "Protocol failed unexpectedly");
            state = STOP;
            break;
        case STOP:
            syslog(LOG_INFO, "satclk: STOP");
            pool.reset();
            metadataTaskRuns_ = false;
            countPulsesPassed("until the run ended", true);
            state = END;
            break;
        case END:
            break;
    }
}

}  // namespace kb7731
