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
#include "kyerr/error_constants.h"
#include "kyerr/exception.h"
#include "kyerr/status.h"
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
    kb7731::DriverProtocol* protocol = protocolIn(clientData);
    if (protocol == nullptr) {
        syslog(LOG_ERR, "satclk: NULL client data returned from kelm while stopping TR");
        return;
    }
    // The only failure left is a refused stop (from within a host callback
    // of this instance); it is logged like a failed start, so that the host
    // sees why its stop did nothing.
    try {
        protocol->stop();
    } catch (...) {
        kyerr::Status status;
        kyerr::statusFromCurrentException(status);
        logFailedStatus("stopping TR", status);
    }
}

SATCLK_EXPORT void kykelmtr_finalize(void** clientData) {
    kb7731::DriverProtocol* protocol = protocolIn(clientData);
    if (protocol == nullptr) return;
    // Destroying the object from one of its own threads would free it under
    // its running tasks; the slot is left as it is.
    if (protocol->calledFromOwnServiceCall()) {
        syslog(LOG_ERR,
               "satclk: Finalize refused: called from within a host service callback of this TR, "
               "it would wait for its own thread");
        return;
    }
    *clientData = nullptr;
    delete protocol;
}

SATCLK_EXPORT bool kytrtest_protocolIsRunning(void** clientData) {
    const kb7731::DriverProtocol* protocol = protocolIn(clientData);
    return protocol != nullptr && protocol->protocolIsRunning();
}
