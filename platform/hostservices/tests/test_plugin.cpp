// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
// A small time-reference plug-in for host tests. It exports the eight entry
// points and, once started, reports through the four host services from its
// own thread. The configuration selects its behaviour:
//   "testMode": "failInitialize" | "failStart" (anything else: normal)
//   "periodMs": interval between reports (default 20)
//   "offsetNs": board timestamp minus reference of every pair (default 250)
// Statuses it hands to the host use its own counting reallocate, so tests can
// see that the host grows and the plug-in frees them only through it.

#include <cjson/cJSON.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "satclk/trplugin.h"

// C linkage keeps the names unmangled so that dlsym can find them, and default visibility exports
// them even from a build that hides symbols.
#define TP_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// These counters belong to the loaded library, not to an instance. They are atomic because worker
// threads change them while a test may read them.
std::atomic<int> reallocateCalls{0};
std::atomic<int> liveBuffers{0};
std::atomic<int32_t> lastFailureCode{0};
// Guards the text alone; a std::string, unlike the code above, cannot be atomic.
std::mutex lastFailureMutex;
std::string lastFailureText;

// Frees on 0, refuses negative sizes, and leaves a sufficient buffer alone. Otherwise it copies
// the text into a larger zeroed buffer and returns false, with the old one intact, if that cannot
// be done.
bool countingReallocate(KyStatusRecord* status, int32_t newSize) {
    ++reallocateCalls;
    if (newSize == 0) {
        if (status->description != nullptr) --liveBuffers;
        std::free(status->description);
        status->description = nullptr;
        status->capacity = 0;
        return true;
    }
    if (newSize < 0) return false;
    const uint32_t size = static_cast<uint32_t>(newSize);
    if (size <= status->capacity) return true;
    const char* old = status->description != nullptr ? status->description : "{}";
    const size_t length = std::strlen(old);
    // Room is needed for the text, its NUL and the sentinel, so "{}" takes at least 4 bytes and a
    // request for 3 is refused.
    if (length + 2 > size) return false;
    char* buffer = static_cast<char*>(std::calloc(size, 1));
    if (buffer == nullptr) return false;
    std::memcpy(buffer, old, length + 1);
    buffer[size - 1] = 'J';
    // Growing swaps one buffer for another, so the count rises only when there was none before.
    if (status->description == nullptr) ++liveBuffers;
    std::free(status->description);
    status->description = buffer;
    status->capacity = size;
    return true;
}

// Status for one host call. Deriving from the record lets its address be passed directly, and the
// destructor keeps the last failure for the hooks and then releases the buffer.
struct LocalStatus : KyStatusRecord {
    LocalStatus() : KyStatusRecord{0, 0, &countingReallocate, nullptr} {}
    ~LocalStatus() {
        // The failure is saved before the release below, because the text lives in the buffer
        // about to be freed.
        if (code != 0) {
            lastFailureCode = code;
            std::lock_guard<std::mutex> lock(lastFailureMutex);
            lastFailureText = description != nullptr ? description : "null";
        }
        if (description != nullptr) reallocate(this, 0);
    }
};

// Writes code and text into a host-made status through its reallocate.
void putError(KyStatusRecord* status, int32_t code, const char* text) {
    // Set first, so the caller learns of the failure even if no room for the text can be had.
    status->code = code;
    // One byte for the NUL and one for the sentinel: a text of 10 characters needs 12.
    const uint32_t needed = static_cast<uint32_t>(std::strlen(text) + 2);
    if (status->capacity < needed &&
        (status->reallocate == nullptr || !status->reallocate(status, static_cast<int32_t>(needed))))
        return;
    // Clears all but the last byte, so the sentinel stays. The copy then takes needed - 1 bytes,
    // which is the text and its NUL.
    std::memset(status->description, 0, status->capacity - 1);
    std::memcpy(status->description, text, needed - 1);
}

// The settings are written before the worker exists and only read afterwards, so they need no
// lock. The two flags cross threads while it runs and are atomic.
struct Instance {
    std::string mode;
    int periodMs = 20;
    long long offsetNs = 250;
    std::thread worker;
    std::atomic<bool> stopRequested{false};
    std::atomic<bool> running{false};
};

void publishMetadata(void* handle, int syncId) {
    const std::string text = "{\n\t\"status\":\t10,\n\t\"gps state\":\t3,\n\t\"lastSyncId\":\t" +
                             std::to_string(syncId) + "\n}";
    LocalStatus status;
    kykelm_updateMetaData(handle, text.c_str(), &status);
}

void run(Instance* instance, void* handle) {
    int syncId = 0;
    while (!instance->stopRequested) {
        uint64_t now = 0;
        {
            // Each call gets a fresh status, since an error left over from an earlier one would
            // make the host ignore the next.
            LocalStatus status;
            kykelm_getTime(handle, &now, &status);
        }
        // Rounds down to the full second: 5700000000 becomes 5000000000, and an offset of 250 then
        // gives a board timestamp of 5000000250.
        const uint64_t reference = (now / 1000000000ULL) * 1000000000ULL;
        {
            LocalStatus status;
            kykelm_adjustTime(handle, reference,
                              static_cast<uint64_t>(static_cast<long long>(reference) + instance->offsetNs),
                              &status);
        }
        ++syncId;
        // exchange returns the old value, so success is reported once per run. The flag is raised
        // before the report, so whoever sees the message also finds the protocol running.
        if (!instance->running.exchange(true)) {
            const TrQuality quality{1e-7, 2.5e-8, 1e-7};
            LocalStatus status;
            kykelm_setTRQuality(handle, &quality, "Protocol started successfully", &status);
        }
        publishMetadata(handle, syncId);
        std::this_thread::sleep_for(std::chrono::milliseconds(instance->periodMs));
    }
    instance->running = false;
}

// The joinable check lets this be called for an instance that never started or was already
// stopped, as happens when finalize follows stop.
void stopInstance(Instance* instance) {
    instance->stopRequested = true;
    if (instance->worker.joinable()) instance->worker.join();
}

}  // namespace

TP_EXPORT int32_t kykelmtr_getAPIVersion(void) { return 2; }

TP_EXPORT void kykelmtr_getName(char* name) { std::strcpy(name, "TST"); }

TP_EXPORT void kykelmtr_getParameterValidationData(KyReallocateBlockFn reallocateBlock, void** data,
                                                   KyStatusRecord* status) {
    if (status->code < 0) return;
    // sizeof counts the NUL too, so the host receives a terminated string.
    static const char text[] = "{\"periodMs\":{\"dataType\":\"int\"}}";
    *data = reallocateBlock(*data, sizeof text);
    if (*data == nullptr) {
        status->code = -52000;
        return;
    }
    std::memcpy(*data, text, sizeof text);
}

TP_EXPORT void kykelmtr_initialize(void** clientData, const char* configuration,
                                   KyStatusRecord* status) {
    if (status->code < 0) return;
    cJSON* root = cJSON_Parse(configuration != nullptr ? configuration : "");
    if (root == nullptr) {
        putError(status, -52005, "{\"reason\":\"configuration is not JSON\"}");
        return;
    }
    auto* instance = new Instance;
    // A key that is absent or of another type leaves the member's default in place.
    if (cJSON* m = cJSON_GetObjectItem(root, "testMode"); cJSON_IsString(m)) instance->mode = m->valuestring;
    if (cJSON* p = cJSON_GetObjectItem(root, "periodMs"); cJSON_IsNumber(p)) instance->periodMs = p->valueint;
    if (cJSON* o = cJSON_GetObjectItem(root, "offsetNs"); cJSON_IsNumber(o))
        instance->offsetNs = static_cast<long long>(o->valuedouble);
    // The mode was copied into a std::string above; valuestring belongs to the tree and dies with
    // it.
    cJSON_Delete(root);
    // The instance is deleted before it is stored, so the caller's slot keeps its old value on
    // refusal.
    if (instance->mode == "failInitialize") {
        delete instance;
        putError(status, -52005, "{\"reason\":\"test plug-in refused the configuration\"}");
        return;
    }
    *clientData = instance;
}

TP_EXPORT void kykelmtr_start(void** clientData, KyStatusRecord* status) {
    if (status->code < 0) return;
    auto* instance = static_cast<Instance*>(*clientData);
    if (instance == nullptr) {
        status->code = -52005;
        return;
    }
    if (instance->mode == "failStart") {
        putError(status, -52024, "{\"reason\":\"test plug-in cannot start\"}");
        return;
    }
    // A restart must join the old worker first: assigning to a std::thread that is still joinable
    // ends the process. The flag is lowered only after the join, so the old worker cannot miss it.
    stopInstance(instance);
    instance->stopRequested = false;
    {
        // This call and the two after it run on the caller's thread before the worker exists,
        // which fixes them as the first entries in the host's record.
        LocalStatus s;
        kykelm_adjustTime(clientData, 0, 0, &s);
    }
    {
        const TrQuality quality{-2.0, 2.5e-8, 1e-7};
        LocalStatus s;
        kykelm_setTRQuality(clientData, &quality, "Starting TR", &s);
    }
    publishMetadata(clientData, 0);
    // The worker reports under the address of the host's slot, so that slot has to stay in place
    // until the thread is joined.
    instance->worker = std::thread(run, instance, static_cast<void*>(clientData));
}

TP_EXPORT void kykelmtr_stop(void** clientData) {
    if (auto* instance = static_cast<Instance*>(*clientData)) stopInstance(instance);
}

TP_EXPORT void kykelmtr_finalize(void** clientData) {
    auto* instance = static_cast<Instance*>(*clientData);
    if (instance == nullptr) return;
    *clientData = nullptr;
    // The worker uses the instance until it ends, so it is joined before the delete.
    stopInstance(instance);
    delete instance;
}

#ifndef TESTPLUGIN_OMIT_RUNNING_TEST
// Left out when TESTPLUGIN_OMIT_RUNNING_TEST is defined, which gives a library that lacks this one
// entry point.
TP_EXPORT bool kytrtest_protocolIsRunning(void** clientData) {
    auto* instance = static_cast<Instance*>(*clientData);
    return instance != nullptr && instance->running;
}
#endif

// Test hooks.
TP_EXPORT int testplugin_reallocateCalls(void) { return reallocateCalls; }
TP_EXPORT int testplugin_liveBuffers(void) { return liveBuffers; }
TP_EXPORT int32_t testplugin_lastFailureCode(void) { return lastFailureCode; }
// Copies under the lock, since a worker may be storing a new failure. A text that does not fit is
// cut and still terminated.
TP_EXPORT void testplugin_lastFailureText(char* buffer, size_t size) {
    std::lock_guard<std::mutex> lock(lastFailureMutex);
    std::snprintf(buffer, size, "%s", lastFailureText.c_str());
}
