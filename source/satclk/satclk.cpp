// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
// The plug-in's eight entry points. They check the caller's status, create or
// find the protocol object in the host's client-data slot and forward to it;
// no exception ever crosses back into the host.

#include <syslog.h>

#include <cstring>
#include <memory>

#include "driver_interface.h"
#include "driver_protocol.h"
#include "host_time_service.h"
#include "kyerr/error_constants.h"
#include "kyerr/exception.h"
#include "kyerr/status.h"
#include "lifecycle_calls.h"
#include "protocol_config.h"
#include "satclk/trplugin.h"

#define SATCLK_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr int32_t kApiVersion = 2;

// Handed to the host as the parameter schema (206 characters).
constexpr char kParameterValidationText[] =
    "{\n"
    "   \"mobileMode\" : {\n"
    "      \"dataType\": \"bool\",\n"
    "      \"default\": false,\n"
    "      \"hidden\": false\n"
    "   },\n"
    "   \"recalculatePosition\" : {\n"
    "      \"dataType\": \"bool\",\n"
    "      \"default\": true,\n"
    "      \"hidden\": false\n"
    "   }\n"
    "}";
static_assert(sizeof(kParameterValidationText) - 1 == 206, "parameter schema length");

kb7731::DriverProtocol* protocolIn(void** clientData) {
    return clientData != nullptr ? static_cast<kb7731::DriverProtocol*>(*clientData) : nullptr;
}

void logFailedStatus(const char* activity, const kyerr::Status& status) {
    syslog(LOG_ERR, "satclk: Error while %s: %s(%i,%s)", activity, kyerr::statusWord(status.code),
           status.code, status.text() != nullptr ? status.text() : "null");
}

// Why a start, stop or finalise of this instance cannot be served now, or
// null. A call from within a host callback of the instance runs on one of
// its own threads (or inside its start): starting would launch a second
// protocol thread, stopping would wait for itself. A call while another one
// runs on another host thread would race on the protocol thread or free the
// object under it. Both are refused rather than waited for. (The handle the
// services get is the slot's address, so no field of the object is read.)
const char* refusalOf(void** clientData, const satclk::LifecycleCall& call) {
    if (kb7731::insideHostServiceCall(clientData))
        return "called from within a host service callback of this TR, it would wait for its own thread";
    if (!call.entered()) return "a start, stop or finalize of this TR is in progress on another thread";
    return nullptr;
}

// The refusal's line, and the error the caller reports.
[[noreturn]] void refuse(const char* call, const char* reason, const char* func) {
    syslog(LOG_ERR, "satclk: %s refused: %s", call, reason);
    KYERR_RAISE_SYNC(kyhpxerr_invalidParameter, {{"func", func}});
}

}  // namespace

SATCLK_EXPORT int32_t kykelmtr_getAPIVersion(void) {
    return kApiVersion;
}

SATCLK_EXPORT void kykelmtr_getName(char* name) {
    std::strcpy(name, "GPS");
}

SATCLK_EXPORT void kykelmtr_getParameterValidationData(KyReallocateBlockFn reallocateBlock, void** data,
                                                       KyStatusRecord* statusRecord) {
    kyerr::Status& status = kyerr::Status::fromRecord(statusRecord);
    if (status.isError()) return;
    *data = reallocateBlock(*data, sizeof(kParameterValidationText));
    if (*data == nullptr) {
        status.setCode(kyerr::kyhpxerr_memoryFull);
        return;
    }
    std::memcpy(*data, kParameterValidationText, sizeof(kParameterValidationText));
}

SATCLK_EXPORT void kykelmtr_initialize(void** clientData, const char* configuration,
                                       KyStatusRecord* statusRecord) {
    kyerr::Status& status = kyerr::Status::fromRecord(statusRecord);
    if (status.isError()) return;
    try {
        // A missing text is reported like any text that is not JSON.
        const satclk::ProtocolConfig config =
            satclk::readProtocolConfig(configuration != nullptr ? configuration : "");
        // Beside the configuration lines: which build runs, and on what, so that
        // a log read later tells it without the host's configuration at hand.
        syslog(LOG_INFO, "satclk: satclk %s initialising: device %s, serial port %s", SATCLK_VERSION,
               config.deviceInterface.c_str(), config.serialPort.c_str());
        auto driver = std::make_unique<kb7731::DriverInterface>(config.deviceInterface, config.serialPort);
        auto protocol = std::make_unique<kb7731::DriverProtocol>(
            std::move(driver), config.selfSurveyTime, config.deviceInterface, config.mobileMode,
            config.recalculatePosition);
        *clientData = protocol.release();
    } catch (...) {
        kyerr::statusFromCurrentException(status);
        logFailedStatus("initializing TR", status);
    }
}

SATCLK_EXPORT void kykelmtr_start(void** clientData, KyStatusRecord* statusRecord) {
    kyerr::Status& status = kyerr::Status::fromRecord(statusRecord);
    if (status.isError()) return;
    const satclk::LifecycleCall call(clientData);
    try {
        if (const char* reason = refusalOf(clientData, call)) refuse("Start", reason, "kykelmtr_start");
    } catch (...) {
        kyerr::statusFromCurrentException(status);
        logFailedStatus("starting TR", status);
        return;
    }
    kb7731::DriverProtocol* protocol = protocolIn(clientData);
    if (protocol == nullptr) {
        syslog(LOG_ERR, "satclk: NULL client data returned from kelm while starting TR");
        status.setCode(kyerr::kyhpxerr_invalidParameter);
        return;
    }
    try {
        protocol->start(clientData);
    } catch (...) {
        kyerr::statusFromCurrentException(status);
        logFailedStatus("starting TR", status);
    }
}

SATCLK_EXPORT void kykelmtr_stop(void** clientData) {
    const satclk::LifecycleCall call(clientData);
    // The only failure left is a refused stop; it is logged like a failed
    // start, so that the host sees why its stop did nothing.
    try {
        if (const char* reason = refusalOf(clientData, call)) refuse("Stop", reason, "stop");
        kb7731::DriverProtocol* protocol = protocolIn(clientData);
        if (protocol == nullptr) {
            syslog(LOG_ERR, "satclk: NULL client data returned from kelm while stopping TR");
            return;
        }
        protocol->stop();
    } catch (...) {
        kyerr::Status status;
        kyerr::statusFromCurrentException(status);
        logFailedStatus("stopping TR", status);
    }
}

SATCLK_EXPORT void kykelmtr_finalize(void** clientData) {
    const satclk::LifecycleCall call(clientData);
    // Destroying the object from one of its own threads, or while another
    // host thread is in it, would free it under its user; the slot is left
    // as it is.
    if (const char* reason = refusalOf(clientData, call)) {
        // The slot is not read here: the other call may be emptying it.
        syslog(LOG_ERR, "satclk: Finalize refused: %s", reason);
        return;
    }
    kb7731::DriverProtocol* protocol = protocolIn(clientData);
    if (protocol == nullptr) return;
    *clientData = nullptr;
    delete protocol;
}

SATCLK_EXPORT bool kytrtest_protocolIsRunning(void** clientData) {
    // Not while a start, stop or finalise is in the instance (a finalise on
    // another thread would free the object under this read): none of them
    // leaves it running at that moment anyway.
    return satclk::LifecycleCall::readIfIdle(clientData, [clientData] {
        const kb7731::DriverProtocol* protocol = protocolIn(clientData);
        return protocol != nullptr && protocol->protocolIsRunning();
    });
}
