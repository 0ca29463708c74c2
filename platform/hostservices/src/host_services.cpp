// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#include "hostservices/host_services.h"

#include <dlfcn.h>
#include <sys/timex.h>
#include <time.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <thread>
#include <unordered_map>

namespace hostservices {
namespace {

// Plays the host towards a plug-in: it answers the plug-in's four service calls and keeps a record
// for each handle of what was reported. A call finds its record, may be turned into an injected
// failure, and otherwise is stored and passed to the listener. One process-wide mutex guards the
// map of records, the failures, the time source and the listener, while each record has its own
// mutex for its data. Callbacks and records are held by shared pointers, so they can be used after
// the global lock is released. Separate from this path are the host's status record and the
// plug-in loader.
constexpr uint64_t kNsPerSecond = 1000000000ULL;
// TAI - UTC since 2017-01-01, used when the kernel does not know it.
constexpr uint64_t kTaiMinusUtcNs = 37ULL * kNsPerSecond;

bool kernelTaiOffsetSet() {
    // Evaluated once, so every later reading uses the same clock even if the kernel's offset is
    // set while the process runs. A switch midway could make the time jump.
    static const bool set = [] {
        struct timex tx {};
        // A zeroed timex has no mode bits set, so the call only reads. An offset of 0 is what the
        // kernel reports when nobody has set one.
        return adjtimex(&tx) != -1 && tx.tai != 0;
    }();
    return set;
}

uint64_t readClock(clockid_t clock) {
    struct timespec ts {};
    clock_gettime(clock, &ts);
    // Seconds and nanoseconds become one count: 2 s and 5 ns give 2000000005.
    return static_cast<uint64_t>(ts.tv_sec) * kNsPerSecond + static_cast<uint64_t>(ts.tv_nsec);
}

uint64_t systemTaiNs() {
    // With no offset set, CLOCK_TAI would read the same as CLOCK_REALTIME, so the fixed difference
    // is added by hand instead.
    if (kernelTaiOffsetSet()) return readClock(CLOCK_TAI);
    return readClock(CLOCK_REALTIME) + kTaiMinusUtcNs;
}

using TimeSource = std::function<uint64_t()>;
using Listener = std::function<void(void*, const Event&)>;

// The mutex covers all the other members. A null timeSource means the system clock and a null
// listener means nobody is told.
struct Globals {
    std::mutex mutex;
    // Shared ownership lets a service call finish with its record after the map entry has been
    // erased.
    std::unordered_map<void*, std::shared_ptr<InstanceEvents>> instances;
    std::shared_ptr<const TimeSource> timeSource;
    std::shared_ptr<const Listener> listener;
    struct Failure {
        int32_t code = 0;
        unsigned remaining = 0;
    };
    // Indexed by the numeric value of Service, so the size must match the number of enumerators.
    std::array<Failure, 4> failures{};
};

Globals& globals() {
    static Globals* g = new Globals;  // never destroyed: plug-in threads may outlive main
    return *g;
}

std::shared_ptr<InstanceEvents> instanceFor(void* handle) {
    Globals& g = globals();
    std::lock_guard<std::mutex> lock(g.mutex);
    // The lookup inserts a null pointer for a new handle, which the next line fills. A null handle
    // is a key like any other. The caller gets its own share of the record.
    auto& slot = g.instances[handle];
    if (!slot) slot = std::make_shared<InstanceEvents>();
    return slot;
}

// The code to fail this call with, or 0.
int32_t takeFailure(Service service) {
    Globals& g = globals();
    std::lock_guard<std::mutex> lock(g.mutex);
    auto& f = g.failures[static_cast<size_t>(service)];
    // Test and decrement happen under one lock, so two threads cannot both use up the last
    // failure. With a count of 2, two calls fail and the third goes ahead; UINT_MAX is never
    // decremented and so has no end.
    if (f.remaining == 0) return 0;
    if (f.remaining != UINT_MAX) --f.remaining;
    return f.code;
}

// Puts the code and a description into a record the caller made. Codes only
// get worse; the description follows the code only when the code is taken,
// and the buffer is grown only through the record's own reallocate.
void writeFailure(KyStatusRecord* status, Service service, int32_t code) {
    if (status == nullptr) return;
    // Zero is replaced by any code, a positive code only by a negative one, and a negative code by
    // nothing. So 5 followed by -3 leaves -3, but 5 followed by 7 leaves 5.
    const bool taken = status->code == 0 || (status->code > 0 && code < 0);
    if (!taken) return;
    status->code = code;
    const std::string text = std::string("{\"host_service\":\"") + serviceName(service) +
                             "\",\"reason\":\"injected failure\"}";
    // Two extra bytes hold the NUL and the sentinel. If the buffer cannot be grown to this size,
    // the new code stays set and the description is left alone.
    const uint32_t needed = static_cast<uint32_t>(text.size() + 2);
    if (status->capacity < needed) {
        if (status->reallocate == nullptr ||
            !status->reallocate(status, static_cast<int32_t>(needed)))
            return;
    }
    // The record and its reallocate function belong to the caller, so the result is checked again
    // rather than taken from the return value.
    if (status->description == nullptr || status->capacity < needed) return;
    std::memcpy(status->description, text.c_str(), text.size() + 1);
    // Clears the gap between NUL and sentinel. With 60 characters in a buffer of 64, the NUL is at
    // 60, two zero bytes follow at 61 and 62, and the sentinel is at 63. The capacity check above
    // keeps the length from going below zero.
    std::memset(status->description + text.size() + 1, 0, status->capacity - text.size() - 2);
    status->description[status->capacity - 1] = 'J';
}

void notify(void* handle, const std::shared_ptr<InstanceEvents>& events, const Event& event) {
    // Recorded before the listener runs, so a listener that looks at the instance's record already
    // finds this event there.
    events->record(event);
    std::shared_ptr<const Listener> listener;
    {
        Globals& g = globals();
        std::lock_guard<std::mutex> lock(g.mutex);
        // Only the pointer is copied under the lock. The listener may thus call back into these
        // functions without a deadlock, and one that is replaced meanwhile lives until its current
        // call ends.
        listener = g.listener;
    }
    if (listener && *listener) (*listener)(handle, event);
}

// True when the call is to go ahead; otherwise the failure is written.
bool admit(Service service, const std::shared_ptr<InstanceEvents>& events,
           KyStatusRecord* status) {
    const int32_t code = takeFailure(service);
    // Zero is the go-ahead signal, which is why failService cannot store it as a failure.
    if (code == 0) return true;
    writeFailure(status, service, code);
    events->recordRejected();
    return false;
}

}  // namespace

template <typename Predicate>
bool InstanceEvents::waitFor(std::chrono::milliseconds timeout, Predicate condition) const {
    // The condition runs with mutex_ held, so it must read the members directly; calling a public
    // getter from it would lock the same mutex twice.
    std::unique_lock<std::mutex> lock(mutex_);
    // The condition is tested before the first wait and after each wake-up, and its value at the
    // deadline is the result. A condition that already holds returns at once, even with a zero
    // timeout.
    return changed_.wait_for(lock, timeout, condition);
}

std::vector<AdjustCall> InstanceEvents::adjustCalls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // The getters return copies made under the lock, so a caller can go through the list while the
    // plug-in keeps adding calls.
    return adjustCalls_;
}

std::vector<QualityReport> InstanceEvents::qualityReports() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return qualityReports_;
}

std::string InstanceEvents::latestMetadata() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return latestMetadata_;
}

size_t InstanceEvents::metadataCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return metadataCount_;
}

size_t InstanceEvents::timeQueries() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return timeQueries_;
}

size_t InstanceEvents::rejectedCalls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return rejectedCalls_;
}

bool InstanceEvents::waitForAdjustCalls(size_t count, std::chrono::milliseconds timeout) const {
    return waitFor(timeout, [&] { return adjustCalls_.size() >= count; });
}

bool InstanceEvents::waitForQualityMessage(const std::string& message, size_t count,
                                           std::chrono::milliseconds timeout) const {
    return waitFor(timeout, [&] {
        size_t n = 0;
        // Counted afresh at each wake-up over the whole list, so reports that arrived before the
        // wait count too.
        for (const auto& q : qualityReports_) n += q.message == message ? 1 : 0;
        return n >= count;
    });
}

bool InstanceEvents::waitForMetadataCount(size_t count, std::chrono::milliseconds timeout) const {
    return waitFor(timeout, [&] { return metadataCount_ >= count; });
}

// Waiters stay in place but start from nothing: one that wants 3 adjust calls and had 2 now needs
// 3 new ones.
void InstanceEvents::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    adjustCalls_.clear();
    qualityReports_.clear();
    latestMetadata_.clear();
    metadataCount_ = 0;
    timeQueries_ = 0;
    rejectedCalls_ = 0;
    changed_.notify_all();
}

void InstanceEvents::record(const Event& event) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (auto* a = std::get_if<AdjustCall>(&event)) {
            adjustCalls_.push_back(*a);
        } else if (auto* q = std::get_if<QualityReport>(&event)) {
            qualityReports_.push_back(*q);
        } else if (auto* m = std::get_if<MetadataUpdate>(&event)) {
            latestMetadata_ = m->json;
            ++metadataCount_;
        } else {
            // What remains of the four event types is TimeQuery, of which only the number is kept.
            // A new alternative in Event would be counted here unless it gets its own branch.
            ++timeQueries_;
        }
    }
    // Notified after the lock is released, so a woken waiter does not at once block on the mutex.
    changed_.notify_all();
}

void InstanceEvents::recordRejected() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++rejectedCalls_;
    }
    changed_.notify_all();
}

// The temporary pointer ends with this statement; the map's own share is what keeps the reference
// valid.
InstanceEvents& eventsFor(void* handle) { return *instanceFor(handle); }

void forgetInstance(void* handle) {
    // Locals are destroyed in reverse order, so being declared before the lock makes this pointer
    // go last.
    std::shared_ptr<InstanceEvents> dropped;  // released outside the lock
    Globals& g = globals();
    std::lock_guard<std::mutex> lock(g.mutex);
    auto it = g.instances.find(handle);
    if (it == g.instances.end()) return;
    dropped = std::move(it->second);
    g.instances.erase(it);
}

void failService(Service service, int32_t code, unsigned count) {
    Globals& g = globals();
    std::lock_guard<std::mutex> lock(g.mutex);
    // Replaces any earlier setting for the service instead of adding to it. A code of 0 or a count
    // of 0 turns the failure off.
    g.failures[static_cast<size_t>(service)] = {code, code == 0 ? 0u : count};
}

void clearFailures() {
    Globals& g = globals();
    std::lock_guard<std::mutex> lock(g.mutex);
    g.failures.fill({});
}

const char* serviceName(Service service) {
    switch (service) {
        case Service::GetTime: return "kykelm_getTime";
        case Service::AdjustTime: return "kykelm_adjustTime";
        case Service::SetQuality: return "kykelm_setTRQuality";
        case Service::UpdateMetadata: return "kykelm_updateMetaData";
    }
    return "unknown";
}

void setTimeSource(std::function<uint64_t()> source) {
    // The function is moved to the heap before the lock is taken. An empty one becomes a null
    // pointer, which hostTimeNs reads as the default clock.
    auto shared = source ? std::make_shared<const TimeSource>(std::move(source)) : nullptr;
    Globals& g = globals();
    std::lock_guard<std::mutex> lock(g.mutex);
    g.timeSource = std::move(shared);
}

uint64_t hostTimeNs() {
    std::shared_ptr<const TimeSource> source;
    {
        Globals& g = globals();
        std::lock_guard<std::mutex> lock(g.mutex);
        source = g.timeSource;
    }
    // Called without the lock, so a slow source does not hold up other threads and may itself use
    // these functions. A source replaced meanwhile stays alive until it returns.
    return source ? (*source)() : systemTaiNs();
}

const char* timeScaleDescription() {
    {
        Globals& g = globals();
        std::lock_guard<std::mutex> lock(g.mutex);
        // Tests in the same order as hostTimeNs and systemTaiNs, so the text names the clock in
        // use; a change there has to be made here too.
        if (g.timeSource) return "custom time source";
    }
    return kernelTaiOffsetSet() ? "CLOCK_TAI" : "CLOCK_REALTIME + 37 s (kernel TAI offset not set)";
}

namespace {
// Atomic so that the delay can be changed while calls are running, without the global mutex.
std::atomic<int64_t> adjustTimeDelayMs{0};
}  // namespace

void setAdjustTimeDelay(std::chrono::milliseconds delay) {
    adjustTimeDelayMs = delay.count();
}

void delayAdjustTime() {
    const int64_t ms = adjustTimeDelayMs.load();
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void setEventListener(std::function<void(void*, const Event&)> listener) {
    auto shared = listener ? std::make_shared<const Listener>(std::move(listener)) : nullptr;
    Globals& g = globals();
    std::lock_guard<std::mutex> lock(g.mutex);
    g.listener = std::move(shared);
}

// HostStatus

HostStatus::HostStatus() : record_{0, 0, &HostStatus::reallocate, nullptr} {}

HostStatus::~HostStatus() {
    // Freed through the record's own function pointer, with size 0 as the request to free.
    if (record_.description != nullptr && record_.reallocate != nullptr)
        record_.reallocate(&record_, 0);
}

std::string HostStatus::text() const {
    // The copy ends at the first NUL, so the zero bytes and the sentinel do not show up in the
    // text.
    return record_.description != nullptr ? std::string(record_.description) : std::string();
}

void HostStatus::reset() {
    if (record_.description != nullptr) reallocate(&record_, 0);
    // The buffer is gone by now. The function pointer is set again along with the code, so the
    // record is as good as newly constructed.
    record_ = {0, 0, &HostStatus::reallocate, nullptr};
}

bool HostStatus::reallocate(KyStatusRecord* status, int32_t newSize) {
    if (status == nullptr) return false;
    if (newSize == 0) {
        std::free(status->description);
        status->description = nullptr;
        status->capacity = 0;
        return true;
    }
    // Tested before the cast, which would turn -1 into 4294967295.
    if (newSize < 0) return false;
    const uint32_t size = static_cast<uint32_t>(newSize);
    // The buffer never shrinks; a smaller request succeeds and leaves the capacity as it is.
    if (size <= status->capacity) return true;
    const bool hadText = status->description != nullptr;
    const size_t length = hadText ? std::strlen(status->description) : 2;  // "{}"
    // For a record without text this makes 4 the smallest size accepted: two braces, the NUL and
    // the sentinel.
    if (length + 2 > size) return false;  // text, NUL and sentinel must fit
    // realloc keeps the text in place; only the tail is laid out again.
    char* buffer = static_cast<char*>(std::realloc(status->description, size));
    // When realloc fails the old block is still valid, and since the record's fields are set only
    // further down, it still describes that block.
    if (buffer == nullptr) return false;
    if (!hadText) std::memcpy(buffer, "{}", 3);
    // Growing "{}" from 4 to 8 bytes clears bytes 3 to 6, which wipes the old sentinel at 3; the
    // new one goes to 7. The NUL at byte 2 is already there.
    std::memset(buffer + length + 1, 0, size - length - 2);
    buffer[size - 1] = 'J';
    status->description = buffer;
    status->capacity = size;
    return true;
}

void* hostReallocateBlock(void* block, uint64_t size) {
    // Freed explicitly because what realloc does with size 0 depends on the implementation. For
    // other sizes a null block gives a new allocation, and a failure returns null with the old
    // block still allocated.
    if (size == 0) {
        std::free(block);
        return nullptr;
    }
    return std::realloc(block, static_cast<size_t>(size));
}

// PluginLibrary

namespace {
template <typename Fn>
void bindEntryPoint(void* library, const std::string& path, const char* name, Fn& target) {
    // Clears any earlier error, so the text read after a failed lookup belongs to this symbol.
    dlerror();
    void* symbol = dlsym(library, name);
    if (symbol == nullptr) {
        const char* error = dlerror();
        std::string message = "plug-in " + path + " does not export " + name;
        if (error != nullptr) message += std::string(": ") + error;
        throw std::runtime_error(message);
    }
    // dlsym gives an untyped address. The function type is deduced from the member passed as
    // target, so the name and the member in each call must belong together.
    target = reinterpret_cast<Fn>(symbol);
}
}  // namespace

PluginLibrary::PluginLibrary(const std::string& path) : path_(path) {
    dlerror();
    // RTLD_NOW resolves the plug-in's imports at once, so a service the executable does not export
    // fails here and not at its first use. RTLD_LOCAL keeps the plug-in's symbols from serving
    // libraries loaded later.
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
        const char* error = dlerror();
        throw std::runtime_error("cannot load plug-in " + path + ": " +
                                 (error != nullptr ? error : "unknown error"));
    }
    try {
        bindEntryPoint(handle_, path_, "kykelmtr_getAPIVersion", getAPIVersion);
        bindEntryPoint(handle_, path_, "kykelmtr_getName", getName);
        bindEntryPoint(handle_, path_, "kykelmtr_getParameterValidationData", getParameterValidationData);
        bindEntryPoint(handle_, path_, "kykelmtr_initialize", initialize);
        bindEntryPoint(handle_, path_, "kykelmtr_start", start);
        bindEntryPoint(handle_, path_, "kykelmtr_stop", stop);
        bindEntryPoint(handle_, path_, "kykelmtr_finalize", finalize);
        bindEntryPoint(handle_, path_, "kytrtest_protocolIsRunning", protocolIsRunning);
    } catch (...) {
        // The destructor does not run when a constructor throws, so the library has to be closed
        // here.
        dlclose(handle_);
        handle_ = nullptr;
        throw;
    }
}

PluginLibrary::~PluginLibrary() {
    // The entry points become invalid with this call, so no plug-in code may still be running or
    // be called afterwards.
    if (handle_ != nullptr) dlclose(handle_);
}

}  // namespace hostservices

// The services the plug-in imports by name.

using hostservices::Service;

// C linkage and default visibility let the plug-in find this function by its plain name. An
// accepted call does not touch the status record.
extern "C" __attribute__((visibility("default"))) void kykelm_getTime(void* handle,
                                                                      uint64_t* taiNs,
                                                                      KyStatusRecord* status) {
    // Holding the record for the whole call keeps it alive even if another thread forgets the
    // handle meanwhile.
    auto events = hostservices::instanceFor(handle);
    if (!hostservices::admit(Service::GetTime, events, status)) return;
    const uint64_t now = hostservices::hostTimeNs();
    if (taiNs != nullptr) *taiNs = now;
    // Stores the very value that was handed out, not a second clock reading. The query counts even
    // when the caller passed no place for the time.
    hostservices::notify(handle, events, hostservices::TimeQuery{now});
}

extern "C" __attribute__((visibility("default"))) void kykelm_adjustTime(
    void* handle, uint64_t referenceTaiNs, uint64_t ppsTimestampTaiNs, KyStatusRecord* status) {
    auto events = hostservices::instanceFor(handle);
    if (!hostservices::admit(Service::AdjustTime, events, status)) return;
    hostservices::notify(handle, events,
                         hostservices::AdjustCall{referenceTaiNs, ppsTimestampTaiNs,
                                                  hostservices::hostTimeNs()});
    // Sleeps last, so the event and its host time are already visible to waiting tests while the
    // plug-in is still held in the call.
    hostservices::delayAdjustTime();
}

extern "C" __attribute__((visibility("default"))) void kykelm_setTRQuality(
    void* handle, const TrQuality* quality, const char* message, KyStatusRecord* status) {
    auto events = hostservices::instanceFor(handle);
    if (!hostservices::admit(Service::SetQuality, events, status)) return;
    // The text and the quality are copied, so the record does not depend on the plug-in's memory.
    // A null message becomes an empty string, which also avoids building a string from null, and a
    // null quality becomes zeros.
    hostservices::QualityReport report{message != nullptr ? message : "",
                                       quality != nullptr ? *quality : TrQuality{0.0, 0.0, 0.0},
                                       hostservices::hostTimeNs()};
    hostservices::notify(handle, events, report);
}

extern "C" __attribute__((visibility("default"))) void kykelm_updateMetaData(
    void* handle, const char* metadataJson, KyStatusRecord* status) {
    auto events = hostservices::instanceFor(handle);
    if (!hostservices::admit(Service::UpdateMetadata, events, status)) return;
    // A null text is stored as an empty one and still counted, so metadataCount tells such an
    // update apart from none at all.
    hostservices::notify(handle, events,
                         hostservices::MetadataUpdate{metadataJson != nullptr ? metadataJson : "",
                                                      hostservices::hostTimeNs()});
}
