// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#include "hostservices/host_services.h"

#include <cjson/cJSON.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <time.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>

#include "testsupport/wait_until.h"

namespace hostservices {
// GoogleTest finds PrintTo through argument-dependent lookup, so it has to live in the namespace
// of Service itself.
void PrintTo(Service service, std::ostream* os) { *os << serviceName(service); }
}  // namespace hostservices

using namespace std::chrono_literals;
using hostservices::eventsFor;
using hostservices::HostStatus;
using hostservices::PluginLibrary;
using hostservices::Service;

namespace {

// Upper bound for waits on a plug-in thread. The tests that use it set a 5 ms reporting period, so
// it runs out only when reports really fail to come.
constexpr auto kWait = 20s;

// Injected failures, the listener and the time source are set through free functions and outlive a
// single test. Resetting them here covers tests that leave early through an ASSERT as well.
class HostServicesTest : public ::testing::Test {
protected:
    void TearDown() override {
        hostservices::clearFailures();
        hostservices::setEventListener(nullptr);
        hostservices::setTimeSource(nullptr);
    }
};

// Reads one of the test plug-in's hooks out of the already loaded library.
template <typename Fn>
Fn pluginHook(const char* name) {
    // RTLD_NOLOAD yields a handle only if the library is already resident, so the hooks read the
    // same globals as the copy under test. A PluginLibrary for this path must therefore be alive.
    void* library = dlopen(TEST_PLUGIN_PATH, RTLD_NOW | RTLD_NOLOAD);
    if (library == nullptr) throw std::runtime_error("test plug-in not loaded");
    void* symbol = dlsym(library, name);
    // This gives back only the reference taken by the dlopen above. The symbol stays usable for as
    // long as someone else keeps the library loaded.
    dlclose(library);
    if (symbol == nullptr) throw std::runtime_error(name);
    return reinterpret_cast<Fn>(symbol);
}

// A started instance of the test plug-in, stopped and finalised on scope exit.
struct RunningInstance {
    // Checks use EXPECT because a fatal assertion returns from the function, which a constructor
    // does not allow. Each step gets a status of its own, so a failed initialize is not mixed up
    // with start.
    RunningInstance(PluginLibrary& plugin, const std::string& configuration) : plugin(plugin) {
        HostStatus init;
        plugin.initialize(&slot, configuration.c_str(), init.record());
        EXPECT_EQ(init.code(), 0) << init.text();
        HostStatus start;
        plugin.start(&slot, start.record());
        EXPECT_EQ(start.code(), 0) << start.text();
    }
    // The order matters: stop joins the worker, finalize deletes the instance, and only then is
    // the record dropped. A worker still running would go on reporting under a forgotten handle.
    ~RunningInstance() {
        plugin.stop(&slot);
        plugin.finalize(&slot);
        hostservices::forgetInstance(&slot);
    }
    // Held by reference, so the PluginLibrary has to be declared before the instance and outlive
    // it.
    PluginLibrary& plugin;
    // The address of this member, not its value, is the handle under which the host records calls.
    // The object must therefore stay where it was built while the plug-in runs.
    void* slot = nullptr;
};

TEST_F(HostServicesTest, LoadsAllEightEntryPoints) {
    PluginLibrary plugin(TEST_PLUGIN_PATH);
    EXPECT_EQ(plugin.getAPIVersion(), 2);
    char name[16] = {};
    plugin.getName(name);
    EXPECT_STREQ(name, "TST");
    EXPECT_NE(plugin.protocolIsRunning, nullptr);
    void* slot = nullptr;
    // With a null slot there is no instance to ask, and the plug-in answers false instead of
    // dereferencing it.
    EXPECT_FALSE(plugin.protocolIsRunning(&slot));
}

// One failing load. The name becomes the test's suffix, and both the path and the fragment must
// occur in the exception text.
struct LoadFailureCase {
    const char* name;
    const char* path;
    const char* expectedFragment;
};

void PrintTo(const LoadFailureCase& c, std::ostream* os) { *os << c.name; }

class PluginLoadFailure : public ::testing::TestWithParam<LoadFailureCase> {};

TEST_P(PluginLoadFailure, NamesTheCause) {
    // A plain try block is used because the message has to be searched, not just the exception
    // type matched.
    try {
        PluginLibrary plugin(GetParam().path);
        FAIL() << "loaded " << GetParam().path;
    } catch (const std::runtime_error& e) {
        const std::string message = e.what();
        EXPECT_NE(message.find(GetParam().path), std::string::npos) << message;
        EXPECT_NE(message.find(GetParam().expectedFragment), std::string::npos) << message;
    }
}

// The first case loads a library that exists but lacks one entry point; the second never gets past
// dlopen. In the second the path appears twice, once in the wrapper's prefix and once in the
// dynamic linker's own message.
INSTANTIATE_TEST_SUITE_P(
    Cases, PluginLoadFailure,
    ::testing::Values(LoadFailureCase{"MissingEntryPoint", INCOMPLETE_PLUGIN_PATH,
                                      "does not export kytrtest_protocolIsRunning: "},
                      LoadFailureCase{"MissingFile", "no-such-dir/libnothing.so",
                                      "cannot load plug-in no-such-dir/libnothing.so: "
                                      "no-such-dir/libnothing.so: cannot open shared object file"}),
    [](const auto& info) { return std::string(info.param.name); });

// Two instances of one library run side by side with different offsets, so a report filed under
// the wrong handle would show up as a wrong difference.
TEST_F(HostServicesTest, PluginCallsBindToTheExecutableAndAreRecordedPerHandle) {
    PluginLibrary plugin(TEST_PLUGIN_PATH);
    RunningInstance a(plugin, R"({"periodMs": 5, "offsetNs": 250})");
    RunningInstance b(plugin, R"({"periodMs": 5, "offsetNs": -4000})");

    for (auto* instance : {&a, &b}) {
        auto& events = eventsFor(&instance->slot);
        // Four calls are the one made by start plus three worker cycles, so indexes 0 and 1 below
        // are sure to exist.
        ASSERT_TRUE(events.waitForAdjustCalls(4, kWait));
        ASSERT_TRUE(events.waitForQualityMessage("Protocol started successfully", 1, kWait));
        // start publishes one document with sync id 0 and each worker cycle adds one more, so
        // three documents mean that two cycles have finished.
        ASSERT_TRUE(events.waitForMetadataCount(3, kWait));
        EXPECT_TRUE(testsupport::waitUntil([&] { return plugin.protocolIsRunning(&instance->slot); }));
        EXPECT_GT(events.timeQueries(), 0u);
    }

    // Both workers are still reporting, so the checks work on copies that no longer grow.
    const auto adjustsA = eventsFor(&a.slot).adjustCalls();
    const auto adjustsB = eventsFor(&b.slot).adjustCalls();
    EXPECT_EQ(adjustsA[0].referenceTaiNs, 0u);  // start withdraws the reference
    EXPECT_EQ(adjustsA[0].ppsTimestampTaiNs, 0u);
    EXPECT_EQ(static_cast<int64_t>(adjustsA[1].ppsTimestampTaiNs - adjustsA[1].referenceTaiNs), 250);
    // The unsigned subtraction wraps for a negative offset: a timestamp 4000 below its reference
    // gives 2^64 - 4000, which the cast turns back into -4000.
    EXPECT_EQ(static_cast<int64_t>(adjustsB[1].ppsTimestampTaiNs - adjustsB[1].referenceTaiNs), -4000);

    const auto qualities = eventsFor(&a.slot).qualityReports();
    ASSERT_GE(qualities.size(), 2u);
    // start sends this report before it creates the worker thread, so it comes first whatever the
    // scheduling.
    EXPECT_EQ(qualities[0].message, "Starting TR");
    // Exact comparison of doubles works here because the plug-in's literals are passed on without
    // any arithmetic.
    EXPECT_EQ(qualities[0].quality.instanceAccuracy, -2.0);
    EXPECT_EQ(qualities[1].message, "Protocol started successfully");
    EXPECT_EQ(qualities[1].quality.instanceAccuracy, 1e-7);
    EXPECT_EQ(qualities[1].quality.fixedAccuracy1, 2.5e-8);

    cJSON* doc = cJSON_Parse(eventsFor(&a.slot).latestMetadata().c_str());
    ASSERT_NE(doc, nullptr);
    EXPECT_GE(cJSON_GetObjectItem(doc, "lastSyncId")->valueint, 1);
    cJSON_Delete(doc);

    // Handles that never called anything have empty records.
    int unused = 0;
    // Any address can serve as a handle; asking for an unknown one gives a record with no calls in
    // it.
    EXPECT_EQ(eventsFor(&unused).adjustCalls().size(), 0u);
    // Stack addresses get reused, so a record left behind could be picked up by a later test's
    // handle.
    hostservices::forgetInstance(&unused);
}

TEST_F(HostServicesTest, ClearAndTimeoutsWhenNothingArrives) {
    int handle = 0;
    auto& events = eventsFor(&handle);
    HostStatus status;
    kykelm_adjustTime(&handle, 1, 2, status.record());
    ASSERT_EQ(events.adjustCalls().size(), 1u);
    // One call is recorded first, so that the zero below comes from clear and not from a record
    // that was empty all along.
    events.clear();
    EXPECT_EQ(events.adjustCalls().size(), 0u);
    // These waits are meant to run out, hence the short 30 ms. No plug-in thread runs here that
    // could report in the meantime.
    EXPECT_FALSE(events.waitForAdjustCalls(1, 30ms));
    EXPECT_FALSE(events.waitForQualityMessage("Starting TR", 1, 30ms));
    EXPECT_FALSE(events.waitForMetadataCount(1, 30ms));
    hostservices::forgetInstance(&handle);
}

// A caller-side reallocate that records every buffer it made.
std::atomic<int> countingCalls{0};
// Points at the fixture's set while a FaultInjection test runs and is null otherwise.
// countingReallocate dereferences it unchecked, so it may be used only inside that fixture.
std::set<void*>* countingBuffers = nullptr;

// Follows the reallocate contract: 0 frees the buffer, a negative size is refused, a size within
// the capacity changes nothing, and a larger one moves the text to a new buffer.
bool countingReallocate(KyStatusRecord* status, int32_t newSize) {
    ++countingCalls;
    if (newSize == 0) {
        countingBuffers->erase(status->description);
        std::free(status->description);
        status->description = nullptr;
        status->capacity = 0;
        return true;
    }
    if (newSize < 0) return false;
    // The cast is sound only after the negative case is gone: -1 would become 4294967295 and count
    // as a huge request.
    if (static_cast<uint32_t>(newSize) <= status->capacity) return true;
    // Deliberately larger than asked: the writer must use the capacity.
    const uint32_t size = static_cast<uint32_t>(newSize) + 13;
    char* buffer = static_cast<char*>(std::calloc(size, 1));
    // A new buffer starts as the empty JSON object; an existing text is carried over before its
    // old buffer is freed.
    std::strcpy(buffer, status->description != nullptr ? status->description : "{}");
    // Sentinel in the very last byte. The writer may fill everything before it, and a test can
    // tell from it whether the writer went too far.
    buffer[size - 1] = 'J';
    countingBuffers->erase(status->description);
    std::free(status->description);
    countingBuffers->insert(buffer);
    status->description = buffer;
    status->capacity = size;
    return true;
}

// Passes valid arguments to the chosen service, so that an error in the status can only stem from
// the injected failure. The time pointer matters to GetTime alone.
void callService(Service service, void* handle, KyStatusRecord* status, uint64_t* time) {
    const TrQuality quality{1e-7, 2.5e-8, 1e-7};
    switch (service) {
        case Service::GetTime: kykelm_getTime(handle, time, status); break;
        case Service::AdjustTime: kykelm_adjustTime(handle, 5, 6, status); break;
        case Service::SetQuality: kykelm_setTRQuality(handle, &quality, "q", status); break;
        case Service::UpdateMetadata: kykelm_updateMetaData(handle, "{}", status); break;
    }
}

// Picks the record that grows when this service accepts a call, which lets one test body check all
// four services.
size_t acceptedCalls(Service service, const hostservices::InstanceEvents& events) {
    switch (service) {
        case Service::GetTime: return events.timeQueries();
        case Service::AdjustTime: return events.adjustCalls().size();
        case Service::SetQuality: return events.qualityReports().size();
        case Service::UpdateMetadata: return events.metadataCount();
    }
    return 0;
}

class FaultInjection : public ::testing::TestWithParam<Service> {
protected:
    void SetUp() override {
        countingBuffers = &buffers;
        countingCalls = 0;
    }
    // A failure armed without a count stays in force after its test, so it is cleared here before
    // the next parameter runs.
    void TearDown() override {
        hostservices::clearFailures();
        countingBuffers = nullptr;
    }
    std::set<void*> buffers;
};

TEST_P(FaultInjection, WritesCodeAndDescriptionThroughTheCallersReallocate) {
    const Service service = GetParam();
    int handle = 0;
    // The last argument limits the injection to one call; the second call further down relies on
    // that.
    hostservices::failService(service, -52024, 1);

    KyStatusRecord status{0, 0, &countingReallocate, nullptr};
    // An arbitrary marker, which must still be there after the rejected time query.
    uint64_t time = 777;
    callService(service, &handle, &status, &time);
    EXPECT_EQ(status.code, -52024);
    EXPECT_GE(countingCalls.load(), 1);
    ASSERT_NE(status.description, nullptr);
    EXPECT_EQ(buffers.count(status.description), 1u) << "buffer not made by the caller's reallocate";
    const size_t length = std::strlen(status.description);
    // The text needs two more bytes, one for its NUL and one for the sentinel.
    ASSERT_LE(length + 2, status.capacity);
    // Everything from the NUL up to the sentinel must be zero. A writer that took the requested
    // size for the capacity and put its own sentinel there would be caught 13 bytes early.
    for (size_t i = length; i + 1 < status.capacity; ++i) ASSERT_EQ(status.description[i], '\0') << i;
    EXPECT_EQ(status.description[status.capacity - 1], 'J');
    cJSON* doc = cJSON_Parse(status.description);
    ASSERT_NE(doc, nullptr) << status.description;
    EXPECT_STREQ(cJSON_GetObjectItem(doc, "host_service")->valuestring, hostservices::serviceName(service));
    cJSON_Delete(doc);
    EXPECT_EQ(time, 777u);  // a failed time query delivers nothing

    auto& events = eventsFor(&handle);
    EXPECT_EQ(events.rejectedCalls(), 1u);
    // A rejected call is counted but leaves no entry among the accepted ones.
    EXPECT_EQ(acceptedCalls(service, events), 0u);
    // Frees the text through the function that allocated it. An empty set afterwards shows that no
    // buffer made on the way was left behind.
    countingReallocate(&status, 0);
    EXPECT_TRUE(buffers.empty());

    // The count is used up: the next call goes through.
    KyStatusRecord second{0, 0, &countingReallocate, nullptr};
    callService(service, &handle, &second, &time);
    EXPECT_EQ(second.code, 0);
    EXPECT_EQ(second.description, nullptr);
    EXPECT_EQ(acceptedCalls(service, events), 1u);
    hostservices::forgetInstance(&handle);
}

// A status that comes in with a negative code must pass through unchanged. The armed failure makes
// this visible: without the early exit, -7 would be replaced by -52024 and a buffer requested.
TEST_P(FaultInjection, KeepsAnEarlierErrorUntouched) {
    int handle = 0;
    hostservices::failService(GetParam(), -52024);
    KyStatusRecord status{-7, 0, &countingReallocate, nullptr};
    uint64_t time = 0;
    callService(GetParam(), &handle, &status, &time);
    EXPECT_EQ(status.code, -7);
    EXPECT_EQ(status.description, nullptr);
    EXPECT_EQ(countingCalls.load(), 0);
    hostservices::forgetInstance(&handle);
}

INSTANTIATE_TEST_SUITE_P(AllServices, FaultInjection,
                         ::testing::Values(Service::GetTime, Service::AdjustTime,
                                           Service::SetQuality, Service::UpdateMetadata),
                         [](const auto& info) {
                             std::string name = hostservices::serviceName(info.param);
                             // Cuts the prefix, as GoogleTest advises against underscores in test
                             // names: in "kykelm_adjustTime" the underscore is at index 6, so the
                             // name starts at 7 and reads "adjustTime".
                             return name.substr(name.find('_') + 1);
                         });

// Here the roles are split across the library boundary: the host writes the description into a
// status made by the plug-in, and the plug-in frees it. The hooks then show whether both used the
// plug-in's reallocate.
TEST_F(HostServicesTest, PluginReleasesInjectedDescriptionsThroughItsOwnReallocate) {
    PluginLibrary plugin(TEST_PLUGIN_PATH);
    // Armed without a count and before start, so the adjust call made by start is rejected too and
    // the list of accepted calls stays empty.
    hostservices::failService(Service::AdjustTime, -52024);
    {
        // The inner scope ends the worker before the hooks are read, so no status is in flight
        // when live buffers are counted. The plug-in itself stays loaded, which pluginHook needs.
        RunningInstance instance(plugin, R"({"periodMs": 5})");
        auto& events = eventsFor(&instance.slot);
        ASSERT_TRUE(testsupport::waitUntil([&] { return events.rejectedCalls() >= 3; }));
        EXPECT_TRUE(events.adjustCalls().empty());
        ASSERT_TRUE(events.waitForMetadataCount(2, kWait));  // other services still work
    }
    EXPECT_EQ(pluginHook<int32_t (*)()>("testplugin_lastFailureCode")(), -52024);
    char text[256];
    pluginHook<void (*)(char*, size_t)>("testplugin_lastFailureText")(text, sizeof text);
    EXPECT_STREQ(text, R"({"host_service":"kykelm_adjustTime","reason":"injected failure"})");
    EXPECT_GT(pluginHook<int (*)()>("testplugin_reallocateCalls")(), 0);
    // Zero means that each description the host had the plug-in allocate was also released by it.
    EXPECT_EQ(pluginHook<int (*)()>("testplugin_liveBuffers")(), 0);
}

TEST_F(HostServicesTest, HostStatusBufferRules) {
    HostStatus status;
    KyStatusRecord* r = status.record();
    EXPECT_EQ(r->reallocate, &HostStatus::reallocate);
    EXPECT_NE(r->reallocate(r, 10), false);
    // Unlike countingReallocate above, the host allocates exactly what was asked: "{}" at 0 and 1,
    // its NUL at 2, zeros up to 8 and the sentinel at 9.
    ASSERT_EQ(r->capacity, 10u);
    EXPECT_STREQ(r->description, "{}");
    for (int i = 3; i < 9; ++i) EXPECT_EQ(r->description[i], '\0') << i;
    EXPECT_EQ(r->description[9], 'J');

    std::strcpy(r->description, "{\"a\":1}");  // 7 characters, NUL at 7, sentinel at 9
    EXPECT_TRUE(r->reallocate(r, 8));           // not above the capacity: no change
    EXPECT_EQ(r->capacity, 10u);
    EXPECT_TRUE(r->reallocate(r, 300));
    ASSERT_EQ(r->capacity, 300u);
    EXPECT_STREQ(r->description, "{\"a\":1}");
    // Growth must move the sentinel, not copy it: an old 'J' left at index 9 would fail this loop.
    for (int i = 7; i < 299; ++i) ASSERT_EQ(r->description[i], '\0') << i;
    EXPECT_EQ(r->description[299], 'J');
    EXPECT_EQ(status.text(), "{\"a\":1}");

    // A negative size is refused and the existing buffer stays as it was.
    EXPECT_FALSE(r->reallocate(r, -1));
    EXPECT_EQ(r->capacity, 300u);
    EXPECT_TRUE(r->reallocate(r, 0));
    EXPECT_EQ(r->description, nullptr);
    EXPECT_EQ(r->capacity, 0u);
    EXPECT_FALSE(r->reallocate(r, 3));  // "{}", NUL and sentinel need 4
    EXPECT_EQ(r->description, nullptr);
    EXPECT_TRUE(r->reallocate(r, 4));
    // memcmp looks past the NUL, which a string comparison would not. Four bytes are the smallest
    // buffer that holds all parts.
    EXPECT_EQ(std::memcmp(r->description, "{}\0J", 4), 0);
}

// One refusal by the plug-in. failsAtInitialize tells which of the two calls is expected to report
// it, and so which status is inspected.
struct FailingCall {
    const char* name;
    const char* configuration;
    bool failsAtInitialize;
    int32_t code;
    const char* description;
};

void PrintTo(const FailingCall& c, std::ostream* os) { *os << c.name; }

class PluginFailureIntoHostStatus : public ::testing::TestWithParam<FailingCall> {};

TEST_P(PluginFailureIntoHostStatus, PluginWritesThroughTheHostsReallocate) {
    PluginLibrary plugin(TEST_PLUGIN_PATH);
    void* slot = nullptr;
    HostStatus init;
    plugin.initialize(&slot, GetParam().configuration, init.record());
    HostStatus start;
    // start needs the instance that a successful initialize stores, so it is skipped when
    // initialize is the call that fails.
    if (!GetParam().failsAtInitialize) plugin.start(&slot, start.record());
    HostStatus& failed = GetParam().failsAtInitialize ? init : start;
    EXPECT_EQ(failed.code(), GetParam().code);
    EXPECT_EQ(failed.text(), GetParam().description);
    // The plug-in clears and fills the buffer only up to the byte before the last, so the host's
    // sentinel must survive.
    EXPECT_EQ(failed.record()->description[failed.record()->capacity - 1], 'J');
    // A refused initialize leaves the slot null, while a refused start keeps the instance, which
    // finalize then has to free.
    EXPECT_EQ(slot == nullptr, GetParam().failsAtInitialize);
    // Valid in both cases, as the plug-in's finalize returns at once on a null slot.
    plugin.finalize(&slot);
    EXPECT_EQ(slot, nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PluginFailureIntoHostStatus,
    ::testing::Values(
        FailingCall{"InitializeRefused", R"({"testMode": "failInitialize"})", true, -52005,
                    R"({"reason":"test plug-in refused the configuration"})"},
        FailingCall{"InitializeNotJson", "not json", true, -52005, R"({"reason":"configuration is not JSON"})"},
        FailingCall{"StartRefused", R"({"testMode": "failStart"})", false, -52024,
                    R"({"reason":"test plug-in cannot start"})"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HostServicesTest, ParameterValidationDataUsesTheHostAllocator) {
    PluginLibrary plugin(TEST_PLUGIN_PATH);
    HostStatus status;
    // Three bytes are too few for the 31 characters and NUL the plug-in writes, so it has to
    // enlarge the block through the function it is given.
    void* data = hostservices::hostReallocateBlock(nullptr, 3);  // an existing block is reused
    plugin.getParameterValidationData(&hostservices::hostReallocateBlock, &data, status.record());
    EXPECT_EQ(status.code(), 0);
    ASSERT_NE(data, nullptr);
    EXPECT_STREQ(static_cast<char*>(data), R"({"periodMs":{"dataType":"int"}})");
    // Size 0 frees the block and returns null.
    EXPECT_EQ(hostservices::hostReallocateBlock(data, 0), nullptr);
}

TEST_F(HostServicesTest, TimeSourceDefaultsToSystemTaiAndCanBeReplaced) {
    int handle = 0;
    HostStatus status;
    uint64_t value = 0;

    const std::string scale = hostservices::timeScaleDescription();
    timespec ts{};
    clock_gettime(scale == "CLOCK_TAI" ? CLOCK_TAI : CLOCK_REALTIME, &ts);
    // This reading is taken before the service is called, which makes it a lower bound for the
    // value returned.
    uint64_t expected = static_cast<uint64_t>(ts.tv_sec) * 1000000000ULL + ts.tv_nsec;
    if (scale != "CLOCK_TAI") {
        EXPECT_EQ(scale, "CLOCK_REALTIME + 37 s (kernel TAI offset not set)");
        // Without a kernel TAI offset the library adds 37 s to the real-time clock, so the
        // expected value has to do the same.
        expected += 37000000000ULL;
    }
    kykelm_getTime(&handle, &value, status.record());
    EXPECT_GE(value, expected);
    // Five seconds leave room for a slow machine yet stay well below 37 s, so an offset applied on
    // one side only would still be noticed.
    EXPECT_LT(value - expected, 5000000000ULL);  // same clock, not a speed bound

    hostservices::setTimeSource([] { return uint64_t{42}; });
    EXPECT_STREQ(hostservices::timeScaleDescription(), "custom time source");
    kykelm_getTime(&handle, &value, status.record());
    EXPECT_EQ(value, 42u);
    kykelm_adjustTime(&handle, 1, 2, status.record());
    // The replaced source also stamps recorded calls, not only answers to getTime.
    EXPECT_EQ(eventsFor(&handle).adjustCalls().at(0).hostTaiNs, 42u);
    // Null brings back the default, and the description must return to the text read at the start.
    hostservices::setTimeSource(nullptr);
    EXPECT_EQ(hostservices::timeScaleDescription(), scale);
    hostservices::forgetInstance(&handle);
}

TEST_F(HostServicesTest, ListenerSeesEveryAcceptedCallOutsideTheLocks) {
    int handle = 0;
    std::vector<std::string> seen;
    // The lambda captures locals by reference, so the listener is removed before the test returns.
    hostservices::setEventListener([&](void* h, const hostservices::Event& event) {
        EXPECT_EQ(h, &handle);
        // Taking the library's locks here would deadlock if they were held.
        hostservices::timeScaleDescription();
        EXPECT_EQ(eventsFor(h).rejectedCalls(), 0u);
        // An Event holds one alternative at a time, so just one of these tests matches and each
        // event adds one entry.
        if (auto* a = std::get_if<hostservices::AdjustCall>(&event)) seen.push_back("adjust " + std::to_string(a->ppsTimestampTaiNs));
        if (auto* q = std::get_if<hostservices::QualityReport>(&event)) seen.push_back("quality " + q->message);
        if (auto* m = std::get_if<hostservices::MetadataUpdate>(&event)) seen.push_back("metadata " + m->json);
        if (std::get_if<hostservices::TimeQuery>(&event)) seen.push_back("time");
    });
    HostStatus status;
    uint64_t time = 0;
    const TrQuality quality{-2.0, 2.5e-8, 1e-7};
    kykelm_getTime(&handle, &time, status.record());
    kykelm_adjustTime(&handle, 10, 20, status.record());
    kykelm_setTRQuality(&handle, &quality, "Starting TR", status.record());
    kykelm_updateMetaData(&handle, "{\"x\":1}", status.record());
    // Makes the next adjust call fail once. Its timestamp is 30, so "adjust 30" in the list would
    // mean that a rejected call reached the listener.
    hostservices::failService(Service::AdjustTime, -1, 1);
    kykelm_adjustTime(&handle, 10, 30, status.record());
    EXPECT_EQ(seen, (std::vector<std::string>{"time", "adjust 20", "quality Starting TR",
                                              "metadata {\"x\":1}"}));
    hostservices::setEventListener(nullptr);
    hostservices::forgetInstance(&handle);
}

}  // namespace
