// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
// The eight entry points of libsatclk.so, loaded with dlopen as the host
// loads it, against the FUSE board and the simulated receiver.

#include <syslog.h>
#include <unistd.h>

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "gpsboard/sim_board.h"
#include "gpsboard/sim_receiver.h"
#include "gpsboard/sim_timeline.h"
#include "hostservices/host_services.h"
#include "testsupport/state_dir.h"
#include "testsupport/syslog_capture.h"
#include "testsupport/wait_until.h"

namespace {

using namespace std::chrono_literals;

// The stored position goes to a directory of this test: the relocation
// stand-in answers from the environment. It is loaded here by its path, so
// the plug-in's lookup by soname finds it whatever the loader's search path.
const bool kStateDirReady = [] {
    if (testsupport::makeOwnStateDir("satclk-exports").empty()) return false;
    return ::dlopen(SATCLK_KYRELOCATIONS_PATH, RTLD_NOW | RTLD_GLOBAL) != nullptr;
}();

const char kSchema[] =
    "{\n   \"mobileMode\" : {\n      \"dataType\": \"bool\",\n      \"default\": false,\n      \"hidden\": false\n"
    "   },\n   \"recalculatePosition\" : {\n      \"dataType\": \"bool\",\n      \"default\": true,\n"
    "      \"hidden\": false\n   }\n}";

class ExportsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(kStateDirReady);
        plugin_ = std::make_unique<hostservices::PluginLibrary>(SATCLK_PLUGIN_PATH);
        testsupport::clearLogs();
    }
    void TearDown() override {
        if (slot_ != nullptr) plugin_->finalize(&slot_);
        receiver_.reset();
        board_.reset();
        hostservices::forgetInstance(&slot_);
        hostservices::clearFailures();
    }

    // Board and receiver for an initialise that succeeds.
    bool bringUpDevices() {
        board_ = std::make_unique<gpsboard::SimBoard>(timeline_);
        try {
            board_->start();
        } catch (const gpsboard::MountError& e) {
            skipReason_ = e.what();
            return false;
        }
        gpsboard::ReceiverConfig config;
        config.rebootTime = 100ms;
        receiver_ = std::make_unique<gpsboard::SimReceiver>(timeline_, config);
        receiver_->start();
        return true;
    }

    std::string configuration(const std::string& device, const std::string& port) {
        return "{\"gpsDeviceInterface\": \"" + device + "\", \"gpsSerialPort\": \"" + port +
               "\", \"mobileMode\": true, \"recalculatePosition\": true}";
    }
    std::string goodConfiguration() { return configuration(board_->devicePath(), receiver_->serialPath()); }

    std::unique_ptr<hostservices::PluginLibrary> plugin_;
    gpsboard::SimTimeline timeline_;
    std::unique_ptr<gpsboard::SimBoard> board_;
    std::unique_ptr<gpsboard::SimReceiver> receiver_;
    void* slot_ = nullptr;
    std::string skipReason_;
};

#define BRING_UP_DEVICES() \
    if (!bringUpDevices()) GTEST_SKIP() << skipReason_

TEST_F(ExportsTest, VersionAndName) {
    EXPECT_EQ(plugin_->getAPIVersion(), 2);
    char name[8];
    std::memset(name, 'x', sizeof name);
    plugin_->getName(name);
    EXPECT_EQ(std::memcmp(name, "GPS\0", 4), 0);
    EXPECT_EQ(name[4], 'x');
}

struct AllocatorLog {
    std::vector<std::pair<void*, uint64_t>> calls;
    bool refuse = false;
};
AllocatorLog* gAllocatorLog = nullptr;

void* recordingAllocator(void* block, uint64_t size) {
    gAllocatorLog->calls.emplace_back(block, size);
    if (gAllocatorLog->refuse) return nullptr;
    return hostservices::hostReallocateBlock(block, size);
}

TEST_F(ExportsTest, ParameterValidationDataIsOneReallocationOfTheSchema) {
    ASSERT_EQ(std::strlen(kSchema), 206u);
    AllocatorLog log;
    gAllocatorLog = &log;
    void* data = hostservices::hostReallocateBlock(nullptr, 16);
    void* previous = data;
    hostservices::HostStatus status;
    plugin_->getParameterValidationData(&recordingAllocator, &data, status.record());
    ASSERT_EQ(log.calls.size(), 1u);
    EXPECT_EQ(log.calls[0].first, previous);
    EXPECT_EQ(log.calls[0].second, 207u);
    ASSERT_NE(data, nullptr);
    EXPECT_STREQ(static_cast<const char*>(data), kSchema);
    EXPECT_EQ(status.code(), 0);
    hostservices::hostReallocateBlock(data, 0);
}

TEST_F(ExportsTest, RefusedAllocationGivesMemoryFull) {
    AllocatorLog log;
    log.refuse = true;
    gAllocatorLog = &log;
    void* data = nullptr;
    hostservices::HostStatus status;
    plugin_->getParameterValidationData(&recordingAllocator, &data, status.record());
    EXPECT_EQ(status.code(), -52000);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(log.calls.size(), 1u);
}

TEST_F(ExportsTest, NegativeStatusLeavesEverythingUntouched) {
    BRING_UP_DEVICES();
    AllocatorLog log;
    gAllocatorLog = &log;
    void* data = nullptr;
    hostservices::HostStatus status;
    status.record()->code = -1;
    plugin_->getParameterValidationData(&recordingAllocator, &data, status.record());
    EXPECT_TRUE(log.calls.empty());

    plugin_->initialize(&slot_, goodConfiguration().c_str(), status.record());
    EXPECT_EQ(slot_, nullptr);
    EXPECT_EQ(status.code(), -1);

    hostservices::HostStatus good;
    plugin_->initialize(&slot_, goodConfiguration().c_str(), good.record());
    ASSERT_NE(slot_, nullptr);
    plugin_->start(&slot_, status.record());
    EXPECT_EQ(status.code(), -1);
    EXPECT_EQ(hostservices::eventsFor(&slot_).qualityReports().size(), 0u);
    EXPECT_EQ(testsupport::countLogsContaining("satclk: CLEAN"), 0u);
    EXPECT_TRUE(testsupport::logTexts(LOG_ERR).empty());
}

TEST_F(ExportsTest, InitializeWithAMissingDeviceLogsAndLeavesTheSlot) {
    hostservices::HostStatus status;
    void* const sentinel = &status;
    slot_ = sentinel;
    plugin_->initialize(&slot_, configuration("/nonexistent/gpsboard", "/nonexistent/tty").c_str(), status.record());
    EXPECT_EQ(slot_, sentinel);
    slot_ = nullptr;
    EXPECT_EQ(status.code(), -52006);
    const auto errors = testsupport::logTexts(LOG_ERR);
    ASSERT_EQ(errors.size(), 3u);
    EXPECT_NE(errors[0].find("while opening file descriptor for GPS device /nonexistent/gpsboard"), std::string::npos);
    EXPECT_EQ(errors[1],
              "satclk: Cannot open GPS device /nonexistent/gpsboard: No such file or directory (check the path, and "
              "that the board's driver is loaded)");
    EXPECT_EQ(errors[2], "satclk: Error while initializing TR: FAIL(-52006," + status.text() + ")");
}

TEST_F(ExportsTest, InitializeWithAnIncompleteConfigurationLogsBothLines) {
    hostservices::HostStatus status;
    plugin_->initialize(&slot_, "{\"mobileMode\": true, \"recalculatePosition\": true}", status.record());
    EXPECT_EQ(slot_, nullptr);
    EXPECT_EQ(status.code(), int32_t(0xBFFF0078u));
    const auto errors = testsupport::logTexts(LOG_ERR);
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0],
              "satclk: At least one of the required protocol config attributes gpsDeviceInterface and "
              "gpsSerialPort were not found in kelm.json");
    EXPECT_EQ(errors[1], "satclk: Error while initializing TR: FAIL(-1073807240," + status.text() + ")");
}

TEST_F(ExportsTest, InitializeWithoutAConfigurationTextFailsAsInvalidJson) {
    hostservices::HostStatus status;
    plugin_->initialize(&slot_, nullptr, status.record());
    EXPECT_EQ(slot_, nullptr);
    EXPECT_EQ(status.code(), -52005);
    EXPECT_NE(status.text().find("\"error_constant\":\"jsonErrorsInvalidJSON\""), std::string::npos) << status.text();
    const auto errors = testsupport::logTexts(LOG_ERR);
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0], "satclk: The configuration is empty: a JSON object with the attributes is needed");
    EXPECT_EQ(errors[1], "satclk: Error while initializing TR: FAIL(-52005," + status.text() + ")");
}

TEST_F(ExportsTest, EmptySlot) {
    hostservices::HostStatus status;
    plugin_->start(&slot_, status.record());
    EXPECT_EQ(status.code(), -52005);
    plugin_->stop(&slot_);
    plugin_->finalize(&slot_);
    EXPECT_FALSE(plugin_->protocolIsRunning(&slot_));
    EXPECT_EQ(testsupport::logTexts(LOG_ERR),
              (std::vector<std::string>{"satclk: NULL client data returned from kelm while starting TR",
                                        "satclk: NULL client data returned from kelm while stopping TR"}));
}

TEST_F(ExportsTest, StartRunsUntilStopAndFinalizeClearsTheSlot) {
    BRING_UP_DEVICES();
    hostservices::HostStatus status;
    plugin_->initialize(&slot_, goodConfiguration().c_str(), status.record());
    ASSERT_NE(slot_, nullptr) << status.text();
    // Which build runs on which devices, once, after the configuration lines.
    const std::string version = "satclk: satclk " SATCLK_VERSION " initialising: device " + board_->devicePath() +
                                ", serial port " + receiver_->serialPath();
    const auto infos = testsupport::logTexts(LOG_INFO);
    ASSERT_FALSE(infos.empty());
    EXPECT_EQ(infos.back(), version);
    EXPECT_EQ(testsupport::countLogsContaining(" initialising: "), 1u);
    EXPECT_FALSE(plugin_->protocolIsRunning(&slot_));
    plugin_->start(&slot_, status.record());
    EXPECT_EQ(status.code(), 0);
    auto& events = hostservices::eventsFor(&slot_);
    ASSERT_TRUE(events.waitForQualityMessage("Protocol started successfully", 1, 30s));
    EXPECT_TRUE(testsupport::waitUntil([&] { return plugin_->protocolIsRunning(&slot_); }, 5s));
    plugin_->stop(&slot_);
    EXPECT_FALSE(plugin_->protocolIsRunning(&slot_));

    // A second start after the stop, then finalise while it runs.
    plugin_->start(&slot_, status.record());
    ASSERT_TRUE(events.waitForQualityMessage("Protocol started successfully", 2, 30s));
    plugin_->finalize(&slot_);
    EXPECT_EQ(slot_, nullptr);
    EXPECT_EQ(testsupport::countLogsContaining("satclk: STOP"), 2u);
}

TEST_F(ExportsTest, WarningThenRefusedStartEndsAsTheError) {
    BRING_UP_DEVICES();
    hostservices::HostStatus status;
    plugin_->initialize(&slot_, goodConfiguration().c_str(), status.record());
    ASSERT_NE(slot_, nullptr);
    plugin_->start(&slot_, status.record());
    ASSERT_EQ(status.code(), 0);
    ASSERT_TRUE(testsupport::waitForLog("satclk: CLEAN", 1, 10s));
    hostservices::HostStatus warned;
    warned.record()->code = 5;
    plugin_->start(&slot_, warned.record());  // the first run is still live
    EXPECT_EQ(warned.code(), -52005);
    EXPECT_EQ(testsupport::countLogsContaining("satclk: Error while starting TR: FAIL(-52005," + warned.text() + ")"),
              1u);
    EXPECT_NE(warned.text().find("\"func\":\"start\""), std::string::npos);
    EXPECT_EQ(testsupport::countLogsContaining("satclk: CLEAN"), 1u);
    plugin_->stop(&slot_);
}

}  // namespace
