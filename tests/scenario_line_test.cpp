// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
// What real ports, lines and hosts do to a running reference: a port that
// goes away and comes back behind its link, a board device that is
// re-attached, a strict UART, noise instead of frames, a corrupted length,
// signals to every thread, a host that runs children, a stop while the
// receiver is silent, and paths that cannot be opened.

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "scenario_link_dir.h"
#include "scenario_rig.h"
#include "testsupport/command_output.h"

namespace scenario {
namespace {

gpsboard::SimulatedGpsBoardConfig behindLink(const LinkDir& dir) {
    gpsboard::SimulatedGpsBoardConfig config = defaultBoardConfig();
    config.receiver.linkDir = dir.path();
    return config;
}

using LineFaults = ScenarioTest;

// The port vanishes (a USB receiver re-enumerating) and comes back as a new
// device behind the same link: the next restart opens the link again.
struct ReturningPort {
    const char* name;
    bool failedReopenFirst;  // still missing at the first restart
};

class PortReturns : public ScenarioTest, public ::testing::WithParamInterface<ReturningPort> {};

TEST_P(PortReturns, BehindItsLinkAndTheRunGoesOn) {
    LinkDir links;
    ASSERT_FALSE(links.path().empty());
    ADD_INSTANCE(gps, behindLink(links));
    const std::string port = gps->board().serialPath();
    ASSERT_EQ(port, links.path() + "/ttyGPS0");
    ASSERT_TRUE(gps->initialize({}));
    gps->start();
    ASSERT_TRUE(gps->waitForRun());
    ASSERT_TRUE(gps->waitForPairs(1));
    const size_t fdsInRun = fdCount();

    if (GetParam().failedReopenFirst) {
        gps->receiver().hangUp(false);
        ASSERT_TRUE(waitForLog("satclk: Cannot open GPS serial port " + port + ": No such file or directory"));
        EXPECT_GE(logCount("satclk: Error 2 while opening file descriptor for GPS serial port " + port), 1u);
    }
    gps->receiver().hangUp(true);
    ASSERT_TRUE(gps->waitForRun(2));
    EXPECT_GE(logCount("satclk: GPS serial port " + port + " opened again"), 1u);
    EXPECT_EQ(logCount("satclk: Reached max retry attempts"), 0u);
    const size_t pairsBack = gps->pairs().size();
    ASSERT_TRUE(gps->waitForPairs(pairsBack + 2));
    EXPECT_TRUE(gps->pairsMatchTruth(gps->pairs()));
    // The old port's descriptor is gone, not kept beside the new one.
    EXPECT_EQ(fdCount(), fdsInRun);
    EXPECT_EQ(logCount("Fatal"), 0u);
}

INSTANTIATE_TEST_SUITE_P(Moments, PortReturns,
                         ::testing::Values(ReturningPort{"AtOnce", false}, ReturningPort{"AfterAFailedReopen", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A board driver that was reloaded: the old handle answers ENODEV for ever;
// a new open of the same path works.
TEST_F(LineFaults, DetachedBoardDeviceIsOpenedAgain) {
    ADD_INSTANCE(gps);
    ASSERT_TRUE(gps->initialize({}));
    gps->start();
    ASSERT_TRUE(gps->waitForRun());
    ASSERT_TRUE(gps->waitForPairs(1));
    const uint64_t opens = gps->board().board().openCount();
    gps->board().board().detachOpenHandles();
    ASSERT_TRUE(gps->waitForRun(2));
    EXPECT_GE(logCount("satclk: Error 19 while"), 1u);
    EXPECT_EQ(logCount("satclk: GPS device " + gps->board().devicePath() + " opened again"), 1u);
    EXPECT_EQ(gps->board().board().openCount(), opens + 1);
    EXPECT_TRUE(gps->board().board().receiverEnabled());
    const size_t pairsBack = gps->pairs().size();
    ASSERT_TRUE(gps->waitForPairs(pairsBack + 2));
    EXPECT_TRUE(gps->pairsMatchTruth(gps->pairs()));
}

// A UART frames nothing at speed 0 or with 5-bit characters.
TEST_F(LineFaults, StrictUartGetsEightBitsAtItsOwnSpeed) {
    gpsboard::SimulatedGpsBoardConfig config = defaultBoardConfig();
    config.receiver.strictLine = true;
    ADD_INSTANCE(gps, config);
    ASSERT_TRUE(gps->initialize({}));
    EXPECT_TRUE(gps->receiver().lineAccepted());
    gps->start();
    ASSERT_TRUE(gps->waitForRun());
    ASSERT_TRUE(gps->waitForPairs(2));
    EXPECT_TRUE(gps->receiver().lineAccepted());
    EXPECT_EQ(logCount("satclk: RESTART"), 0u);
}

TEST_F(LineFaults, NoiseWithoutFramesIsACommunicationFault) {
    ADD_INSTANCE(gps);
    ASSERT_TRUE(gps->initialize({}));
    gps->start();
    ASSERT_TRUE(gps->waitForRun());
    ASSERT_TRUE(gps->waitForPairs(1));
    gps->receiver().sendNoiseFor(7s);
    ASSERT_TRUE(waitForLog("satclk: No valid UBX frame in "));
    EXPECT_TRUE(waitForLog("satclk: RESTART"));
    EXPECT_EQ(logCount("satclk: GPS serial port not ready to read data"), 0u) << "bytes kept coming";
    ASSERT_TRUE(gps->waitForRun(2));
    EXPECT_GE(gps->qualityCount("Protocol failed unexpectedly"), 1u);
    EXPECT_EQ(logCount("Fatal"), 0u);
}

// One header whose length field reads 0xFFFF: the pairs go on within
// seconds, not after the 65535 bytes the header claims (minutes of output).
TEST_F(LineFaults, CorruptedLengthCostsOneFrame) {
    ADD_INSTANCE(gps);
    ASSERT_TRUE(gps->initialize({}));
    gps->start();
    ASSERT_TRUE(gps->waitForRun());
    ASSERT_TRUE(gps->waitForPairs(2));
    gps->receiver().corruptNextLength();
    const size_t pairsBefore = gps->pairs().size();
    ASSERT_TRUE(gps->waitForPairs(pairsBefore + 4));
    EXPECT_TRUE(gps->pairsMatchTruth(gps->pairs()));
    EXPECT_EQ(logCount("satclk: RESTART"), 0u);
    EXPECT_TRUE(gps->running());
}

// A host with signal handlers: SIGALRM without SA_RESTART, sent to every
// thread 50 times a second from before start until the reference has
// paired.
class SignalStorm {
public:
    SignalStorm() {
        struct sigaction sa = {};
        sa.sa_handler = [](int) {};
        sigaction(SIGALRM, &sa, &old_);
        self_ = pid_t(::syscall(SYS_gettid));
        thread_ = std::thread([this] {
            const pid_t sender = pid_t(::syscall(SYS_gettid));
            while (!stop_.load()) {
                if (DIR* dir = ::opendir("/proc/self/task")) {
                    while (dirent* e = ::readdir(dir)) {
                        const pid_t tid = pid_t(std::atoi(e->d_name));
                        if (tid <= 0 || tid == sender || tid == self_) continue;
                        if (::syscall(SYS_tgkill, ::getpid(), tid, SIGALRM) == 0) ++sent_;
                    }
                    ::closedir(dir);
                }
                std::this_thread::sleep_for(20ms);
            }
        });
    }
    ~SignalStorm() {
        stop_ = true;
        thread_.join();
        sigaction(SIGALRM, &old_, nullptr);
    }
    uint64_t sent() const { return sent_.load(); }

private:
    struct sigaction old_ = {};
    pid_t self_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<uint64_t> sent_{0};
    std::thread thread_;
};

TEST_F(LineFaults, SignalsInterruptingEveryCallAreNoFault) {
    ADD_INSTANCE(gps);
    ASSERT_TRUE(gps->initialize({}));
    {
        SignalStorm storm;
        gps->start();
        ASSERT_TRUE(gps->waitForRun());
        ASSERT_TRUE(gps->waitForPairs(3));
        recordFigure("signals_sent", double(storm.sent()), "signals");
        EXPECT_GT(storm.sent(), 100u);
    }
    EXPECT_EQ(logCount("satclk: RESTART"), 0u);
    EXPECT_EQ(logCount("satclk: Error 4 "), 0u);
    EXPECT_EQ(gps->receiver().resetCount(), 1u) << "one cold start, the one of the configuration";
    EXPECT_TRUE(gps->pairsMatchTruth(gps->pairs()));
}

// The descriptor of /proc/self/fd that names `path`, -1 when none does.
int descriptorOf(const std::string& path) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        if (std::filesystem::read_symlink(entry.path(), ec).string() == path)
            return std::atoi(entry.path().filename().c_str());
    }
    return -1;
}

TEST_F(LineFaults, ChildrenOfTheHostGetNeitherTheBoardNorThePort) {
    ADD_INSTANCE(gps);
    ASSERT_TRUE(gps->initialize({}));
    const std::string device = gps->board().devicePath();
    const std::string port = gps->receiver().ptySlavePath();
    const int portFd = descriptorOf(port);
    ASSERT_GE(portFd, 0);
    ASSERT_GE(descriptorOf(device), 0);
    // The child lists its own descriptors: what it inherited.
    const std::string listing = testsupport::runCommand("ls -l /proc/self/fd/ 2>&1").text;
    ASSERT_NE(listing.find("/proc/"), std::string::npos) << listing;
    EXPECT_EQ(listing.find(device), std::string::npos) << listing;
    EXPECT_EQ(listing.find(port), std::string::npos) << listing;
    // Opened without waiting for a carrier, then blocking again.
    EXPECT_EQ(::fcntl(portFd, F_GETFL) & O_NONBLOCK, 0);
}

TEST_F(LineFaults, StopWhileWaitingForASilentReceiverEndsAtOnce) {
    ADD_INSTANCE(gps);
    ASSERT_TRUE(gps->initialize({}));
    gps->receiver().silenceFor(std::chrono::minutes(5));
    gps->start();
    // The configuration task has sent its first acknowledged command and
    // waits for an answer that does not come.
    ASSERT_TRUE(waitForLog("satclk: Setting message rate for NavPosllh."));
    std::this_thread::sleep_for(100ms);
    const auto blocked = gps->stop();
    recordFigure("stop_in_initialize_silent_receiver", double(blocked.count()) / 1000.0, "ms");
    EXPECT_LT(blocked, kSanitized ? 2s : 1s) << "the serial wait (5 s) was not cut short";
    EXPECT_EQ(logCount("satclk: STOP"), 1u);
    EXPECT_EQ(logCount("satclk: GPS serial port not ready to read data"), 0u);
    EXPECT_EQ(logCount("thread throws error"), 0u);
}

// Paths that cannot be opened or set up: the codes and lines of before, and
// one line beside them that says what is wrong.
struct BadPath {
    const char* name;
    // Makes the configuration text's two paths from a working pair.
    std::function<std::pair<std::string, std::string>(Instance&, const std::string& scratch)> paths;
    int32_t code;
    const char* knownLine;  // prefix
    std::function<std::string(const std::pair<std::string, std::string>&)> clearLine;
};

class BadPaths : public ScenarioTest, public ::testing::WithParamInterface<BadPath> {};

TEST_P(BadPaths, KeepTheirCodeAndSayWhatIsWrong) {
    const BadPath& c = GetParam();
    ADD_INSTANCE(gps);
    LinkDir scratch;
    const auto paths = c.paths(*gps, scratch.path());
    const size_t fdsBefore = fdCount();
    const std::string text = "{\"gpsDeviceInterface\": \"" + paths.first + "\", \"gpsSerialPort\": \"" +
                             paths.second + "\", \"mobileMode\": true, \"recalculatePosition\": true}";
    hostservices::HostStatus status;
    plugin().initialize(gps->slot(), text.c_str(), status.record());
    EXPECT_EQ(*gps->slot(), nullptr);
    EXPECT_EQ(status.code(), c.code) << status.text();
    EXPECT_GE(logCount(c.knownLine), 1u);
    const std::string clear = c.clearLine(paths);
    EXPECT_EQ(logCount(clear), 1u) << "missing: " << clear;
    EXPECT_EQ(fdCount(), fdsBefore);
}

std::pair<std::string, std::string> working(Instance& g) {
    return {g.board().devicePath(), g.receiver().ptySlavePath()};
}

INSTANTIATE_TEST_SUITE_P(
    Paths, BadPaths,
    ::testing::Values(
        BadPath{"MissingDevice",
                [](Instance& g, const std::string& dir) {
                    return std::make_pair(dir + "/gpsboard9", working(g).second);
                },
                -52006, "satclk: Error 2 while opening file descriptor for GPS device ",
                [](const auto& p) {
                    return "satclk: Cannot open GPS device " + p.first +
                           ": No such file or directory (check the path, and that the board's driver is loaded)";
                }},
        BadPath{"DeviceWithoutPermission",
                [](Instance& g, const std::string&) {
                    g.board().board().setOpenRefused(EACCES);
                    return working(g);
                },
                -52006, "satclk: Error 13 while opening file descriptor for GPS device ",
                [](const auto& p) {
                    return "satclk: Cannot open GPS device " + p.first +
                           ": Permission denied (the host's user may not read and write it: check its owner, "
                           "group and mode)";
                }},
        BadPath{"PortIsARegularFile",
                [](Instance& g, const std::string& dir) {
                    std::ofstream(dir + "/ttyGPS0") << "not a port";
                    return std::make_pair(working(g).first, dir + "/ttyGPS0");
                },
                -52010, "satclk: Error 25 while setting parameters of the GPS serial port",
                [](const auto& p) {
                    return "satclk: Cannot set up GPS serial port " + p.second +
                           ": Inappropriate ioctl for device (is a regular file, not a device)";
                }},
        BadPath{"PortIsADanglingLink",
                [](Instance& g, const std::string& dir) {
                    EXPECT_EQ(::symlink((dir + "/gone").c_str(), (dir + "/ttyGPS0").c_str()), 0) << std::strerror(errno);
                    return std::make_pair(working(g).first, dir + "/ttyGPS0");
                },
                -52006, "satclk: Error 2 while opening file descriptor for GPS serial port ",
                [](const auto& p) {
                    return "satclk: Cannot open GPS serial port " + p.second +
                           ": No such file or directory (a link to a file that does not exist)";
                }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace scenario
