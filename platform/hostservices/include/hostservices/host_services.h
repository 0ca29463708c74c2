// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#pragma once
// Host side of the time-reference plug-in interface, for the trhost stand-in
// and for tests: the four kykelm_ services (exported from the executable that
// links this library, which needs ENABLE_EXPORTS), a per-instance record of
// what a plug-in reported, fault injection, a host-owned status record and a
// loader for the plug-in's eight entry points.
//
// Instances are told apart by their handle, the client-data slot address the
// plug-in passes as the first argument of every service call.

#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "satclk/trplugin.h"

namespace hostservices {

struct AdjustCall {
    uint64_t referenceTaiNs;
    uint64_t ppsTimestampTaiNs;
    uint64_t hostTaiNs;  // host time when the call arrived
};

struct QualityReport {
    std::string message;
    TrQuality quality;
    uint64_t hostTaiNs;
};

struct MetadataUpdate {
    std::string json;
    uint64_t hostTaiNs;
};

struct TimeQuery {
    uint64_t answeredTaiNs;  // the value handed to the plug-in
};

// One accepted service call, as seen by the event listener.
using Event = std::variant<AdjustCall, QualityReport, MetadataUpdate, TimeQuery>;

// What one instance has reported. Accepted calls only: a call failed by
// fault injection is counted in rejectedCalls() and recorded nowhere else.
// Every member is thread-safe.
class InstanceEvents {
public:
    std::vector<AdjustCall> adjustCalls() const;
    std::vector<QualityReport> qualityReports() const;
    std::string latestMetadata() const;  // empty before the first update
    size_t metadataCount() const;
    size_t timeQueries() const;
    size_t rejectedCalls() const;

    // Each returns true once the condition holds, false after the timeout.
    bool waitForAdjustCalls(size_t count, std::chrono::milliseconds timeout) const;
    // At least `count` quality reports whose message equals `message` exactly.
    bool waitForQualityMessage(const std::string& message, size_t count,
                               std::chrono::milliseconds timeout) const;
    bool waitForMetadataCount(size_t count, std::chrono::milliseconds timeout) const;

    void clear();

    // Called by the services.
    void record(const Event& event);
    void recordRejected();

private:
    template <typename Predicate>
    bool waitFor(std::chrono::milliseconds timeout, Predicate condition) const;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<AdjustCall> adjustCalls_;
    std::vector<QualityReport> qualityReports_;
    std::string latestMetadata_;
    size_t metadataCount_ = 0;
    size_t timeQueries_ = 0;
    size_t rejectedCalls_ = 0;
};

// The record of one handle, created on first use. The reference stays valid
// until forgetInstance(handle).
InstanceEvents& eventsFor(void* handle);
// Drops the record of a handle. Calls in flight keep their record alive.
void forgetInstance(void* handle);

// Fault injection.
enum class Service { GetTime, AdjustTime, SetQuality, UpdateMetadata };

// The next `count` calls of the service (every call by default) fail: the
// service puts `code` and a small JSON object naming the service into the
// caller's status record, growing the record's buffer only through the
// record's own reallocate function. A failed getTime leaves the caller's
// time value untouched.
void failService(Service service, int32_t code, unsigned count = UINT_MAX);
void clearFailures();
// "kykelm_getTime", "kykelm_adjustTime", "kykelm_setTRQuality", "kykelm_updateMetaData".
const char* serviceName(Service service);

// Time source of every service: by default the system clock on the TAI
// scale (CLOCK_TAI when the kernel's TAI offset is set, else CLOCK_REALTIME
// + 37 s). An empty function restores the default.
void setTimeSource(std::function<uint64_t()> source);
uint64_t hostTimeNs();
// "CLOCK_TAI", "CLOCK_REALTIME + 37 s (kernel TAI offset not set)" or
// "custom time source".
const char* timeScaleDescription();

// A busy host: every accepted adjust-time call returns only after this long
// (0, the default: at once). Process-wide.
void setAdjustTimeDelay(std::chrono::milliseconds delay);

// Called after every accepted service call, on the plug-in's thread and
// outside every lock of this library. An empty function removes it.
void setEventListener(std::function<void(void* handle, const Event& event)> listener);

// A status record owned by the host, with the host's own reallocate
// function (realloc-based, exact sizes; same buffer rules as the plug-in's:
// text, NUL, zero bytes, sentinel 'J' last; size 0 frees).
class HostStatus {
public:
    HostStatus();
    ~HostStatus();
    HostStatus(const HostStatus&) = delete;
    HostStatus& operator=(const HostStatus&) = delete;

    KyStatusRecord* record() { return &record_; }
    const KyStatusRecord* record() const { return &record_; }
    bool hasDescription() const { return record_.description != nullptr; }
    int32_t code() const { return record_.code; }
    // Description text, empty when there is none.
    std::string text() const;
    // Frees the description and sets the code back to 0.
    void reset();

    static bool reallocate(KyStatusRecord* status, int32_t newSize);

private:
    KyStatusRecord record_;
};

// Allocator for kykelmtr_getParameterValidationData: realloc, and free for
// size 0.
void* hostReallocateBlock(void* block, uint64_t size);

// A loaded plug-in: dlopen(RTLD_NOW | RTLD_LOCAL) and the eight entry points.
// The constructor throws std::runtime_error naming the library and the
// dlerror text, or the missing symbol. dlclose in the destructor.
class PluginLibrary {
public:
    explicit PluginLibrary(const std::string& path);
    ~PluginLibrary();
    PluginLibrary(const PluginLibrary&) = delete;
    PluginLibrary& operator=(const PluginLibrary&) = delete;

    const std::string& path() const { return path_; }

    kykelmtr_getAPIVersion_fn getAPIVersion = nullptr;
    kykelmtr_getName_fn getName = nullptr;
    kykelmtr_getParameterValidationData_fn getParameterValidationData = nullptr;
    kykelmtr_initialize_fn initialize = nullptr;
    kykelmtr_start_fn start = nullptr;
    kykelmtr_stop_fn stop = nullptr;
    kykelmtr_finalize_fn finalize = nullptr;
    kytrtest_protocolIsRunning_fn protocolIsRunning = nullptr;

private:
    std::string path_;
    void* handle_ = nullptr;
};

}  // namespace hostservices
