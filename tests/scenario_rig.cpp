// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#include "scenario_rig.h"

#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "testsupport/state_dir.h"

namespace scenario {

namespace {

// Before main, hence before any dlopen of the plug-in.
const std::string gStateDir = testsupport::makeOwnStateDir("satclk-scenario");

// The plug-in finds the relocation library by its soname. Holding it open
// from here makes the plug-in's dlopen find this copy whatever the loader
// path, so the position file can never go to the system's directory.
void* relocationLibrary() {
    // The static is set on the first call and keeps its result, a null included, so a failed load
    // is not tried again in this process. There is no dlclose: the handle stays open across the
    // unloading and reloading of the plug-in between tests.
    static void* const library = ::dlopen("libkyrelocations.so.0", RTLD_NOW | RTLD_GLOBAL);
    return library;
}

// Skipping names with a leading dot drops "." and "..". A directory that cannot be opened counts
// as 0, the same as an empty one.
size_t countEntries(const char* path) {
    size_t n = 0;
    if (DIR* dir = ::opendir(path)) {
        while (dirent* e = ::readdir(dir)) {
            if (e->d_name[0] != '.') ++n;
        }
        ::closedir(dir);
    }
    return n;
}

// Guards gRecorded, which the listener fills while a test may be reading or clearing it.
std::mutex gRecorderMutex;
// Keyed by the handle the service calls carry, which for an Instance is the address of its slot.
std::map<void*, std::vector<hostservices::Event>> gRecorded;

}  // namespace

const std::string& stateDir() { return gStateDir; }
std::string positionFilePath() { return gStateDir + "/ky-vantic/position.json"; }

bool positionFileExists() {
    // Anything by that name counts, a directory too, and every failure of stat reads as "does not
    // exist".
    struct stat st;
    return ::stat(positionFilePath().c_str(), &st) == 0;
}

void writePositionFile(const std::string& text) {
    // The stream creates the file but not its directory, so ky-vantic must be there already. Its
    // destructor flushes and closes, so the text is handed over before the function returns.
    std::ofstream out(positionFilePath(), std::ios::trunc);
    out << text;
}

// The result is ignored because having no file to remove is a normal case, as in SetUp.
void removePositionFile() { ::unlink(positionFilePath().c_str()); }

// A file that cannot be opened gives an empty string, just like an empty file;
// positionFileExists() tells the two apart.
std::string readWholeFile(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

size_t threadCount() { return countEntries("/proc/self/task"); }

bool threadCountSettlesAt(size_t expected) {
    return testsupport::waitUntil([&] { return threadCount() == expected; }, 2s, 1ms);
}
// The count includes the descriptor opendir itself holds.
size_t fdCount() { return countEntries("/proc/self/fd"); }

long vmRssKb() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        // rfind from position 0 is a prefix test. strtol skips the blanks after the colon and
        // stops at the unit: "VmRSS:    5124 kB" gives 5124.
        if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    }
    return -1;
}

void recordFigure(const std::string& name, double value, const std::string& unit) {
    std::printf("[figure] %s %.3f %s\n", name.c_str(), value, unit.c_str());
    // Flushed at once so that the figure is not lost in the buffer if the process dies later in
    // the test.
    std::fflush(stdout);
    ::testing::Test::RecordProperty(name, std::to_string(value) + " " + unit);
}

void EventRecorder::install() {
    // The lambda captures nothing, so one listener serves all instances and sorts the events by
    // handle. The lock keeps the arrival order within each vector.
    hostservices::setEventListener([](void* handle, const hostservices::Event& event) {
        std::lock_guard<std::mutex> lock(gRecorderMutex);
        gRecorded[handle].push_back(event);
    });
}

std::vector<hostservices::Event> EventRecorder::eventsOf(void* handle) {
    std::lock_guard<std::mutex> lock(gRecorderMutex);
    // Returns a copy made under the lock, so the caller can walk it while events still arrive. An
    // unknown handle yields an empty vector, and operator[] leaves an entry for it.
    return gRecorded[handle];
}

void EventRecorder::clear() {
    // The listener goes before the records: in the other order an event arriving in between would
    // be left for the next test.
    hostservices::setEventListener({});
    std::lock_guard<std::mutex> lock(gRecorderMutex);
    gRecorded.clear();
}

std::vector<std::string> Json::memberNames() const {
    std::vector<std::string> names;
    if (!valid()) return names;
    // cJSON links members in document order, which lets a caller compare order as well as
    // presence. A name that occurs twice is listed twice.
    for (const cJSON* item = root_->child; item != nullptr; item = item->next) names.emplace_back(item->string);
    return names;
}

const cJSON* Json::member(const char* key) const {
    // Null stands for both an invalid document and an absent key. The cJSON_Is... checks accept
    // null and answer false, so the typed getters below need no test of their own.
    return valid() ? cJSON_GetObjectItemCaseSensitive(root_, key) : nullptr;
}

std::string Json::string(const char* key) const {
    const cJSON* item = member(key);
    return cJSON_IsString(item) ? item->valuestring : "<not a string>";
}

double Json::number(const char* key) const {
    const cJSON* item = member(key);
    // A value no real figure takes, so lower bounds and equality checks fail on a missing member.
    // An upper bound alone would let it pass.
    return cJSON_IsNumber(item) ? item->valuedouble : -1e300;
}

bool Json::boolean(const char* key) const {
    const cJSON* item = member(key);
    // Unlike string() and number(), false is no distinguishable fallback, so a member that is
    // absent or not a boolean is recorded as a test failure here.
    EXPECT_TRUE(cJSON_IsBool(item)) << key;
    return cJSON_IsTrue(item);
}

gpsboard::ReceiverModel scenarioReceiver() {
    const char* name = std::getenv("SATCLK_SCENARIO_RECEIVER");
    if (name == nullptr || *name == '\0') return gpsboard::ReceiverModel::M8T;
    const auto model = gpsboard::parseReceiverModel(name);
    if (!model) {
        // Non-fatal, as this function must return a model: the test is already marked failed and
        // carries on with the M8T.
        ADD_FAILURE() << "SATCLK_SCENARIO_RECEIVER is not " << gpsboard::receiverModelNames() << ": " << name;
        return gpsboard::ReceiverModel::M8T;
    }
    return *model;
}

bool scenarioReceiverIsKeyValue() { return gpsboard::personalityOf(scenarioReceiver()).keyValueInterface; }

gpsboard::SimulatedGpsBoardConfig defaultBoardConfig() {
    gpsboard::SimulatedGpsBoardConfig config;
    config.receiver.rebootTime = 150ms;
    config.receiver.model = scenarioReceiver();
    // A generation 9 or 10 receiver's navigation block (NAV-PVT in place of
    // NAV-SOL) is longer than a u-blox 8's: handed over at once on a line
    // that says 38400 baud it looks held back by the port, and a NAV-TIMEGPS
    // in it can name no pulse. Their UART paces it at its factory 38400 baud,
    // as the board's line does with a real one.
    if (gpsboard::personalityOf(config.receiver.model).keyValueInterface) {
        config.receiver.pacedLine = true;
        // B38400 is the termios speed constant, not the number 38400.
        config.receiver.uartSpeed = B38400;
    }
    return config;
}

// The plug-in library is held by reference and must outlive the instance. The board is only
// constructed here; bringUp() starts it.
Instance::Instance(hostservices::PluginLibrary& plugin, gpsboard::SimulatedGpsBoardConfig config)
    : plugin_(plugin), board_(std::make_unique<gpsboard::SimulatedGpsBoard>(std::move(config))) {}

Instance::~Instance() {
    // The plug-in was configured with the board's device and serial paths, so it is finalised
    // while the board still exists. The slot's events are forgotten last, after any the finalise
    // may add, since another instance could later have its slot at the same address.
    if (slot_ != nullptr) plugin_.finalize(&slot_);
    board_.reset();
    hostservices::forgetInstance(&slot_);
}

bool Instance::bringUp(std::string& why) {
    try {
        // Only a failed mount turns into a reason to skip; other exceptions pass through to the
        // test.
        board_->start();
    } catch (const gpsboard::MountError& e) {
        why = e.what();
        return false;
    }
    return true;
}

std::string Instance::configuration(const PluginSettings& s) const {
    std::ostringstream text;
    // The paths are inserted without JSON escaping, so they must hold no quotes or backslashes.
    // The default settings end in "gpsSelfSurveyTime": 3, "mobileMode": true,
    // "recalculatePosition": true.
    text << "{\"gpsDeviceInterface\": \"" << board_->devicePath() << "\", \"gpsSerialPort\": \""
         << board_->serialPath() << "\", \"gpsSelfSurveyTime\": " << s.surveyTime
         << ", \"mobileMode\": " << (s.mobileMode ? "true" : "false")
         << ", \"recalculatePosition\": " << (s.recalculatePosition ? "true" : "false") << "}";
    return text.str();
}

::testing::AssertionResult Instance::initialize(const PluginSettings& settings) {
    hostservices::HostStatus status;
    plugin_.initialize(&slot_, configuration(settings).c_str(), status.record());
    if (slot_ == nullptr || status.code() != 0) {
        return ::testing::AssertionFailure() << "initialise failed: " << status.code() << " " << status.text();
    }
    return ::testing::AssertionSuccess();
}

void Instance::start() {
    hostservices::HostStatus status;
    // Taken before the call, so sinceStart() includes the time spent inside the plug-in's start.
    startedAt_ = std::chrono::steady_clock::now();
    plugin_.start(&slot_, status.record());
    EXPECT_EQ(status.code(), 0) << status.text();
}

std::chrono::microseconds Instance::stop() {
    const auto before = std::chrono::steady_clock::now();
    plugin_.stop(&slot_);
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - before);
}

std::chrono::microseconds Instance::finalize() {
    const auto before = std::chrono::steady_clock::now();
    plugin_.finalize(&slot_);
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - before);
}

bool Instance::running() const { return plugin_.protocolIsRunning(const_cast<void**>(&slot_)); }

std::chrono::milliseconds Instance::sinceStart() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - startedAt_);
}

::testing::AssertionResult Instance::waitForRun(size_t count, std::chrono::milliseconds timeout) {
    if (!events().waitForQualityMessage("Protocol started successfully", count, timeout)) {
        return ::testing::AssertionFailure() << "no \"Protocol started successfully\" #" << count << " within "
                                             << timeout.count() << " ms";
    }
    // Read before polling for the running state, so the recorded figure ends at the quality
    // message. Nothing is recorded if either wait fails.
    const auto reached = sinceStart();
    if (!testsupport::waitUntil([&] { return running(); }, 5s)) {
        return ::testing::AssertionFailure() << "quality reported but kytrtest_protocolIsRunning stays false";
    }
    recordFigure("start_to_run", double(reached.count()), "ms");
    return ::testing::AssertionSuccess();
}

std::vector<hostservices::AdjustCall> Instance::pairs() const {
    std::vector<hostservices::AdjustCall> real;
    for (const auto& call : events().adjustCalls()) {
        // One non-zero field is enough to count as a pair. This is the exact opposite of the test
        // in withdrawals(), so each adjust call falls under one of the two.
        if (call.referenceTaiNs != 0 || call.ppsTimestampTaiNs != 0) real.push_back(call);
    }
    return real;
}

size_t Instance::withdrawals() const {
    size_t n = 0;
    for (const auto& call : events().adjustCalls()) {
        if (call.referenceTaiNs == 0 && call.ppsTimestampTaiNs == 0) ++n;
    }
    return n;
}

size_t Instance::qualityCount(const std::string& message) const {
    size_t n = 0;
    for (const auto& report : events().qualityReports()) {
        if (report.message == message) ++n;
    }
    return n;
}

bool Instance::waitForPairs(size_t count, std::chrono::milliseconds timeout) const {
    return testsupport::waitUntil([&] { return pairs().size() >= count; }, timeout, 20ms);
}

::testing::AssertionResult Instance::pairsMatchTruth(const std::vector<hostservices::AdjustCall>& pairs) {
    // Starting at 0 lets any first pair with a positive second through. Later ones must strictly
    // increase: a repeated second fails, a gap does not, so a test that needs consecutive seconds
    // checks that itself.
    int64_t previousSecond = 0;
    for (size_t i = 0; i < pairs.size(); ++i) {
        const auto& pair = pairs[i];
        const auto truth = board_->truthForBoardTimestamp(pair.ppsTimestampTaiNs, pair.referenceTaiNs);
        if (!truth || !truth->latched) {
            return ::testing::AssertionFailure() << "pair " << i << ": board stamp " << pair.ppsTimestampTaiNs
                                                 << " is no latched edge of this board";
        }
        // Converted first so that the product is formed in TaiPs, not in the field's own type. A
        // reference of 1000 ns against an edge at 999600 ps gives an error of 400 and passes; an
        // edge at 999400 ps gives 600 and fails.
        const gpsboard::TaiPs error = gpsboard::TaiPs(pair.referenceTaiNs) * 1000 - truth->trueEdgeTaiPs;
        if (error > 500 || error < -500) {
            return ::testing::AssertionFailure()
                   << "pair " << i << ": reference " << pair.referenceTaiNs << " ns is "
                   << static_cast<long long>(error) << " ps from the true edge of second " << truth->taiSecond
                   << " (qErr " << truth->qErrPs << " ps)";
        }
        if (truth->taiSecond <= previousSecond) {
            return ::testing::AssertionFailure() << "pair " << i << ": second " << truth->taiSecond
                                                 << " does not follow " << previousSecond;
        }
        previousSecond = truth->taiSecond;
    }
    return ::testing::AssertionSuccess();
}

hostservices::InstanceEvents& Instance::events() const {
    return hostservices::eventsFor(const_cast<void**>(&slot_));
}

void ScenarioTest::SetUp() {
    ASSERT_FALSE(stateDir().empty());
    // Must precede the loading of the plug-in below. A fatal failure here skips the test body but
    // TearDown still runs, with plugin_ null and no instances.
    ASSERT_NE(relocationLibrary(), nullptr) << "libkyrelocations.so.0 not found: " << ::dlerror();
    removePositionFile();
    plugin_ = std::make_unique<hostservices::PluginLibrary>(SATCLK_PLUGIN_PATH);
    testsupport::clearLogs();
    // For looking into a failing scenario: every log line on stderr too.
    testsupport::setEchoLogs(std::getenv("SATCLK_SCENARIO_ECHO") != nullptr);
    EventRecorder::install();
}

void ScenarioTest::TearDown() {
    // Instances go first because their destructors call into the plug-in, which is unloaded
    // further down.
    instances_.clear();
    EventRecorder::clear();
    hostservices::clearFailures();
    plugin_.reset();
    removePositionFile();
}

Instance* ScenarioTest::addInstance(gpsboard::SimulatedGpsBoardConfig config) {
    auto instance = std::make_unique<Instance>(*plugin_, std::move(config));
    // On failure the local instance is destroyed with its slot still null, so nothing is
    // finalised, and ADD_INSTANCE skips the test with the reason stored here.
    if (!instance->bringUp(skipReason_)) return nullptr;
    instances_.push_back(std::move(instance));
    // The pointer is valid until TearDown. Adding more instances moves the unique_ptrs, not the
    // objects, so slot addresses used as event handles stay the same.
    return instances_.back().get();
}

// Counts lines of the whole process since SetUp cleared the log, so with two instances the lines
// of both are included.
size_t logCount(const std::string& fragment) { return testsupport::countLogsContaining(fragment); }

bool waitForLog(const std::string& fragment, size_t count, std::chrono::milliseconds timeout) {
    return testsupport::waitForLog(fragment, count, timeout);
}

}  // namespace scenario
