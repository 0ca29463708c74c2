// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#pragma once
// Rig for the end-to-end scenarios: the plug-in loaded with dlopen as the host
// loads it, the host services of the hostservices stand-in linked into the
// test executable, and one SimulatedGpsBoard (FUSE board device + UBX receiver
// on a pty) per instance. Everything goes through the eight exports.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <cjson/cJSON.h>

#include "gpsboard/simulated_gps_board.h"
#include "hostservices/host_services.h"
#include "testsupport/syslog_capture.h"
#include "testsupport/wait_until.h"

namespace scenario {

using namespace std::chrono_literals;

#ifdef SATCLK_SCENARIO_SANITIZED
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// Generous bounds for events; never a fixed sleep to assert on.
constexpr std::chrono::milliseconds kRunTimeout = kSanitized ? 90s : 45s;
constexpr std::chrono::milliseconds kEventTimeout = kSanitized ? 60s : 30s;

// The state directory of this process, fixed before main so that it is in the
// environment when the plug-in's directory table is built at its load.
const std::string& stateDir();
std::string positionFilePath();
bool positionFileExists();
void writePositionFile(const std::string& text);
void removePositionFile();
std::string readWholeFile(const std::string& path);

size_t threadCount();  // entries of /proc/self/task
// A joined thread can still be listed for a moment while the kernel reaps
// it: true once the count is back at `expected` (bounded wait).
bool threadCountSettlesAt(size_t expected);
size_t fdCount();      // entries of /proc/self/fd
long vmRssKb();        // VmRSS of /proc/self/status

// A figure for the report: on stdout as "[figure] name value unit" and as a
// property of the running test.
void recordFigure(const std::string& name, double value, const std::string& unit);

// Every accepted service call of every handle, in arrival order (the
// hostservices listener), for checks that need the interleaving.
class EventRecorder {
public:
    static void install();
    static std::vector<hostservices::Event> eventsOf(void* handle);
    static void clear();
};

// A parsed JSON text (owned).
class Json {
public:
    explicit Json(const std::string& text) : root_(cJSON_Parse(text.c_str())) {}
    ~Json() { cJSON_Delete(root_); }
    Json(const Json&) = delete;
    Json& operator=(const Json&) = delete;
    bool valid() const { return root_ != nullptr && cJSON_IsObject(root_); }
    std::vector<std::string> memberNames() const;
    const cJSON* member(const char* key) const;  // exact, case-sensitive
    std::string string(const char* key) const;
    double number(const char* key) const;
    bool boolean(const char* key) const;

private:
    cJSON* root_;
};

struct PluginSettings {
    bool mobileMode = true;
    bool recalculatePosition = true;
    int surveyTime = 3;
};

// A receiver that stays where it is: surveyed, and its stored position used
// unless `recalculatePosition`.
inline PluginSettings stationarySettings(bool recalculatePosition = false) {
    PluginSettings s;
    s.mobileMode = false;
    s.recalculatePosition = recalculatePosition;
    return s;
}

// The receiver every scenario's board plays: SATCLK_SCENARIO_RECEIVER
// (m8t, f9t or f10t; m8t when unset), so that each suite runs against each
// personality (ctest: the suites again with the suffix ".f9t" and so on when
// configured with SATCLK_SCENARIO_RECEIVERS).
gpsboard::ReceiverModel scenarioReceiver();
// It is configured through CFG-VALSET (generation 9 and later).
bool scenarioReceiverIsKeyValue();

// A board with scenarioReceiver() as its receiver.
gpsboard::SimulatedGpsBoardConfig defaultBoardConfig();

// One time-reference instance: its board, its client-data slot and the calls
// a host makes on it.
class Instance {
public:
    Instance(hostservices::PluginLibrary& plugin, gpsboard::SimulatedGpsBoardConfig config);
    ~Instance();

    // Mounts the board and starts the receiver; false (with the reason) when
    // FUSE is not available here.
    bool bringUp(std::string& why);
    std::string configuration(const PluginSettings& settings) const;
    // Initialise with the settings; the slot holds the object afterwards.
    ::testing::AssertionResult initialize(const PluginSettings& settings);
    void start();
    std::chrono::microseconds stop();  // time the host thread was blocked
    std::chrono::microseconds finalize();
    bool running() const;

    // Waits for the count-th "Protocol started successfully" and the running
    // state; records the time since the last start as a figure.
    ::testing::AssertionResult waitForRun(size_t count = 1, std::chrono::milliseconds timeout = kRunTimeout);
    std::chrono::milliseconds sinceStart() const;

    // Adjust calls with a real pair (the withdrawals 0, 0 left out).
    std::vector<hostservices::AdjustCall> pairs() const;
    size_t withdrawals() const;
    size_t qualityCount(const std::string& message) const;
    bool waitForPairs(size_t count, std::chrono::milliseconds timeout = kEventTimeout) const;

    // Every pair is the exact TAI time of the board's latched edge it names:
    // |reference * 1000 - true edge| <= 500 ps, and no pair off by a second.
    ::testing::AssertionResult pairsMatchTruth(const std::vector<hostservices::AdjustCall>& pairs);

    hostservices::InstanceEvents& events() const;
    gpsboard::SimulatedGpsBoard& board() { return *board_; }
    gpsboard::SimReceiver& receiver() { return board_->receiver(); }
    void** slot() { return &slot_; }

private:
    hostservices::PluginLibrary& plugin_;
    std::unique_ptr<gpsboard::SimulatedGpsBoard> board_;
    void* slot_ = nullptr;
    std::chrono::steady_clock::time_point startedAt_{};
};

class ScenarioTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // A started board and an instance on it; skips the test without FUSE.
    Instance* addInstance(gpsboard::SimulatedGpsBoardConfig config = defaultBoardConfig());
    hostservices::PluginLibrary& plugin() { return *plugin_; }

    std::unique_ptr<hostservices::PluginLibrary> plugin_;
    std::vector<std::unique_ptr<Instance>> instances_;
    std::string skipReason_;
};

#define ADD_INSTANCE(var, ...)                            \
    Instance* var = addInstance(__VA_ARGS__);             \
    if (var == nullptr) GTEST_SKIP() << skipReason_

size_t logCount(const std::string& fragment);
bool waitForLog(const std::string& fragment, size_t count = 1,
                std::chrono::milliseconds timeout = kEventTimeout);

}  // namespace scenario
