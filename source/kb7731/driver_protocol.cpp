#include "driver_protocol.h"

#include <syslog.h>

#include <chrono>
#include <thread>
#include <utility>

#include <boost/exception/diagnostic_information.hpp>
#include <boost/exception/exception.hpp>

#include "host_time_service.h"
#include "kyerr/exception.h"
#include "position_store.h"

namespace kb7731 {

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
    missedTimestamps = 0;
    lastBoardTimestamp = 0;
    lastGpsTimestamp = 0;
    tasksStop = false;
    tasksStopSignal.clear();
    driverInterface->clearStop();
    timTpReceived = false;
    initTaskPosted = false;
    receiverInitialized = false;
    positionSaved = false;
    positionSaveFailureLogged = false;
    parserError.clear();
    metadataError.clear();
    correlationError.clear();
    initializationError.clear();
    timTpArrivals.clear();
    removePositionFile(recalculatePosition);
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
    syncCounter = 0;
    adjustHostTime(hostHandle, 0, 0);
    reportQualityInvalid(hostHandle, "Starting TR");
    refreshMetadata();
    protocolThread = std::thread([this] { main(); });
}

void DriverProtocol::stop() {
    stopRequested = true;
    if (protocolThread.joinable()) protocolThread.join();
}

bool DriverProtocol::protocolIsRunning() const {
    return state.load() == RUN;
}

void DriverProtocol::main() {
    std::unique_ptr<ThreadPool> pool;
    state = CLEAN;
    while (state.load() != END) {
        if (stopRequested.load()) state = STOP;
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
        std::this_thread::sleep_for(std::chrono::microseconds(10000));
    }
    pool.reset();
}

void DriverProtocol::runStateAction(std::unique_ptr<ThreadPool>& pool) {
    switch (state.load()) {
        case CLEAN:
            syslog(LOG_INFO, "satclk: CLEAN");
            driverInterface->reopenIfRequested();
            resetProtocolState();
            refreshMetadata();
            pool = std::make_unique<ThreadPool>(3, [this] {
                tasksStop = true;
                tasksStopSignal.raise();
                timTpArrivals.interrupt();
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
            state = WAIT;
            syslog(LOG_INFO, "satclk: TRANSITIONING TO WAIT");
            break;
        case WAIT:
            rethrowTaskError();
            if (timTpReceived.load()) {
                reportQualityValid(hostHandle, "Protocol started successfully");
                retryCount = 0;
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
            driverInterface->requestReopen();
            state = CLEAN;
            ++retryCount;
            if (retryCount > kMaxRetries - 1) {
                syslog(LOG_INFO, "satclk: Reached max retry attempts. Stopping protocol.");
                state = STOP;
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
            state = END;
            break;
        case END:
            break;
    }
}

}  // namespace kb7731
