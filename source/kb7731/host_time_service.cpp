// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#include "host_time_service.h"

#include <syslog.h>

#include <cstdint>

#include "kyerr/status.h"
#include "satclk/trplugin.h"

namespace kb7731 {
namespace {

// The host may have put a description into the record; it is freed through
// the record's own reallocate, whoever installed it.
void releaseDescription(KyStatusRecord& status) noexcept {
    if (status.description != nullptr && status.reallocate != nullptr) {
        status.reallocate(&status, 0);
    }
}

void logFailure(const char* activity, const KyStatusRecord& status) noexcept {
    syslog(LOG_ERR, "satclk: Error while %s: %s(%i,%s)", activity, kyerr::statusWord(status.code),
           status.code, status.description != nullptr ? status.description : "null");
}

// A plain record rather than kyerr::Status: the host may replace reallocate,
// and the release must go through whatever function the record holds then.
KyStatusRecord emptyStatus() noexcept {
    KyStatusRecord status{};
    status.code = 0;
    status.capacity = 0;
    status.reallocate = &kyerr::defaultReallocate;
    status.description = nullptr;
    return status;
}

// The handle of the host service call the calling thread is in, if any. A
// host that calls the plug-in back from a service (a stop, a finalise) is
// recognised by it.
thread_local const void* currentServiceHandle = nullptr;

class ServiceCallScope {
public:
    explicit ServiceCallScope(const void* handle) noexcept : outer_(currentServiceHandle) {
        currentServiceHandle = handle;
    }
    ~ServiceCallScope() { currentServiceHandle = outer_; }
    ServiceCallScope(const ServiceCallScope&) = delete;
    ServiceCallScope& operator=(const ServiceCallScope&) = delete;

private:
    const void* outer_;
};

}  // namespace

bool insideHostServiceCall(const void* hostHandle) noexcept {
    return currentServiceHandle != nullptr && currentServiceHandle == hostHandle;
}

void adjustHostTime(void* hostHandle, uint64_t referenceTaiNs, uint64_t ppsTimestampTaiNs) noexcept {
    KyStatusRecord status = emptyStatus();
    {
        ServiceCallScope scope(hostHandle);
        kykelm_adjustTime(hostHandle, referenceTaiNs, ppsTimestampTaiNs, &status);
    }
    if (status.code < 0) logFailure("adjusting time", status);
    releaseDescription(status);
}

bool getHostTime(void* hostHandle, uint64_t& taiNs) noexcept {
    KyStatusRecord status = emptyStatus();
    uint64_t value = 0;
    {
        ServiceCallScope scope(hostHandle);
        kykelm_getTime(hostHandle, &value, &status);
    }
    const bool ok = status.code >= 0;
    if (!ok) logFailure("getting time", status);
    releaseDescription(status);
    taiNs = ok ? value : UINT64_MAX;
    return ok;
}

void reportQuality(void* hostHandle, const char* message, double instanceAccuracy) noexcept {
    KyStatusRecord status = emptyStatus();
    syslog(LOG_INFO, "satclk: Setting TR quality with instance accuracy %.10f", instanceAccuracy);
    TrQuality quality{instanceAccuracy, 2.5e-8, 1e-7};
    {
        ServiceCallScope scope(hostHandle);
        kykelm_setTRQuality(hostHandle, &quality, message, &status);
    }
    if (status.code < 0) logFailure("setting quality", status);
    releaseDescription(status);
}

void reportQualityInvalid(void* hostHandle, const char* message) noexcept {
    reportQuality(hostHandle, message, kQualityInvalidAccuracy);
}

void reportQualityValid(void* hostHandle, const char* message) noexcept {
    reportQuality(hostHandle, message, kQualityValidAccuracy);
}

void publishMetadata(void* hostHandle, const char* metadataJson) noexcept {
    KyStatusRecord status = emptyStatus();
    {
        ServiceCallScope scope(hostHandle);
        kykelm_updateMetaData(hostHandle, metadataJson, &status);
    }
    if (status.code < 0) syslog(LOG_ERR, "satclk: Failed to Update GPS TR Metadata");
    releaseDescription(status);
}

}  // namespace kb7731
