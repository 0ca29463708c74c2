// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#include <dirent.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "board_mount.h"
#include "gpsboard/sim_board.h"
#include "testsupport/wait_until.h"

namespace gpsboard {
namespace {

using testing::BoardClient;
using testing::isMounted;
using testing::makeMountDir;
using namespace std::chrono_literals;

class BoardTest : public ::testing::Test {
protected:
    explicit BoardTest(TimelineConfig config = {}) : timeline(config), board(timeline) {}
    SimTimeline timeline;
    SimBoard board;
};

TEST_F(BoardTest, DeviceFileIsListedAndOpensReadWrite) {
    GPSBOARD_START_OR_SKIP(board);
    EXPECT_TRUE(isMounted(board.mountDir()));
    EXPECT_EQ(board.devicePath(), board.mountDir() + "/gpsboard0");
    std::set<std::string> names;
    DIR* dir = opendir(board.mountDir().c_str());
    ASSERT_NE(dir, nullptr);
    while (dirent* e = readdir(dir)) names.insert(e->d_name);
    closedir(dir);
    EXPECT_EQ(names, (std::set<std::string>{".", "..", "gpsboard0"}));
    BoardClient client(board.devicePath());
    EXPECT_TRUE(client.isOpen()) << std::strerror(client.openErrno());
    BoardClient missing(board.mountDir() + "/gpsboard1");
    EXPECT_FALSE(missing.isOpen());
    EXPECT_EQ(missing.openErrno(), ENOENT);
}

TEST_F(BoardTest, EnableAndDisableSwitchTheReceiver) {
    GPSBOARD_START_OR_SKIP(board);
    BoardClient client(board.devicePath());
    ASSERT_TRUE(client.isOpen());
    EXPECT_FALSE(board.receiverEnabled());
    EXPECT_EQ(client.request(kRequestEnableReceiver), 0);
    EXPECT_TRUE(board.receiverEnabled());
    EXPECT_EQ(client.request(kRequestDisableReceiver), 0);
    EXPECT_FALSE(board.receiverEnabled());
    EXPECT_EQ(client.request(kRequestEnableReceiver), 0);
    EXPECT_EQ(board.requestCount(BoardRequest::EnableReceiver), 2u);
    EXPECT_EQ(board.requestCount(BoardRequest::DisableReceiver), 1u);
    EXPECT_EQ(board.requestCount(BoardRequest::PpsTimestamp), 0u);
}

TEST_F(BoardTest, PpsTimestampIsTheLatchedStampOfAnEdgeInGroundTruth) {
    GPSBOARD_START_OR_SKIP(board);
    BoardClient client(board.devicePath());
    ASSERT_TRUE(client.isOpen());
    uint64_t stamp = 0;
    ASSERT_TRUE(testsupport::waitUntil([&] { return client.ppsTimestamp(stamp) == 0 && stamp != 0; }, 5s));
    const auto truth = timeline.truthForBoardTimestamp(stamp);
    ASSERT_TRUE(truth.has_value());
    EXPECT_TRUE(truth->latched);
    // With no offset or rate error the stamp is the true edge to the nearest ns.
    const int64_t deviationNs = static_cast<int64_t>(stamp) - truth->taiSecond * kNsPerSecond;
    EXPECT_LE(std::abs(deviationNs * 1000 + truth->qErrPs), 500);
    const uint64_t nowNs = nowTaiNs();
    EXPECT_LE(stamp, nowNs);
    EXPECT_GT(stamp + 2 * kNsPerSecond, nowNs);
    EXPECT_GE(board.requestCount(BoardRequest::PpsTimestamp), 1u);
}

TEST_F(BoardTest, AntennaStatusFollowsTheSwitch) {
    GPSBOARD_START_OR_SKIP(board);
    BoardClient client(board.devicePath());
    ASSERT_TRUE(client.isOpen());
    unsigned char status[8];
    std::memset(status, 0xAA, sizeof(status));
    ASSERT_EQ(client.antenna(status), 0);
    EXPECT_EQ(status[0], 1);
    board.setAntennaConnected(false);
    ASSERT_EQ(client.antenna(status), 0);
    EXPECT_EQ(status[0], 0);
    timeline.setAntennaConnected(true);
    ASSERT_EQ(client.antenna(status), 0);
    EXPECT_EQ(status[0], 1);
    EXPECT_EQ(board.requestCount(BoardRequest::AntennaStatus), 3u);
}

class BoardUnknownRequest : public BoardTest, public ::testing::WithParamInterface<unsigned long> {};

TEST_P(BoardUnknownRequest, AnswersEnotty) {
    GPSBOARD_START_OR_SKIP(board);
    BoardClient client(board.devicePath());
    ASSERT_TRUE(client.isOpen());
    uint64_t buffer[2] = {0, 0};
    EXPECT_EQ(client.request(GetParam(), buffer), ENOTTY);
    EXPECT_EQ(board.unknownRequestCount(), 1u) << "the request must reach the board";
    for (int r = 0; r < kBoardRequestCount; ++r) EXPECT_EQ(board.requestCount(static_cast<BoardRequest>(r)), 0u);
}

INSTANTIATE_TEST_SUITE_P(Requests, BoardUnknownRequest,
                         ::testing::Values(0x0A43ul,        // neighbour numbers
                                           0x0A48ul,
                                           0x80080A48ul,
                                           0x40080A46ul,    // right number, write direction
                                           0xC0080A47ul,    // right number, both directions
                                           0x80040A46ul,    // right number, 4-byte argument
                                           0x0B44ul),       // other type byte
                         [](const auto& info) {
                             char name[24];
                             std::snprintf(name, sizeof(name), "0x%lX", info.param);
                             return std::string(name);
                         });

struct FaultCase {
    BoardRequest request;
    unsigned long number;
    const char* name;
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class BoardFault : public BoardTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(BoardFault, FailsWithEioWhileSetAndRecovers) {
    GPSBOARD_START_OR_SKIP(board);
    BoardClient client(board.devicePath());
    ASSERT_TRUE(client.isOpen());
    const bool enabledBefore = board.receiverEnabled();
    uint64_t buffer = 0;
    board.setRequestFails(GetParam().request, true);
    EXPECT_TRUE(board.requestFails(GetParam().request));
    EXPECT_EQ(client.request(GetParam().number, &buffer), EIO);
    EXPECT_EQ(client.request(GetParam().number, &buffer), EIO);
    EXPECT_EQ(board.receiverEnabled(), enabledBefore);
    // The other requests are unaffected.
    for (const unsigned long other : {kRequestPpsTimestamp, kRequestAntennaStatus}) {
        if (other != GetParam().number) {
            EXPECT_EQ(client.request(other, &buffer), 0);
        }
    }
    board.setRequestFails(GetParam().request, false);
    EXPECT_EQ(client.request(GetParam().number, &buffer), 0);
    EXPECT_EQ(board.requestCount(GetParam().request), 3u);
}

INSTANTIATE_TEST_SUITE_P(Requests, BoardFault,
                         ::testing::Values(FaultCase{BoardRequest::EnableReceiver, kRequestEnableReceiver, "Enable"},
                                           FaultCase{BoardRequest::DisableReceiver, kRequestDisableReceiver, "Disable"},
                                           FaultCase{BoardRequest::PpsTimestamp, kRequestPpsTimestamp, "Pps"},
                                           FaultCase{BoardRequest::AntennaStatus, kRequestAntennaStatus, "Antenna"}),
                         [](const auto& info) { return std::string(info.param.name); });

struct DriftCase {
    int64_t offsetNs;
    double ppb;
};

class BoardDrift : public ::testing::TestWithParam<DriftCase> {};

// Two successive latch changes seen through the device are one second apart
// on the board clock: 1e9 ns plus the rate error over that second, shifted by
// the two edges' own qErr. Each stamp is rounded, hence the 1 ns tolerance.
TEST_P(BoardDrift, StampAdvancesOncePerSecondBySecondPlusFrequencyError) {
    TimelineConfig config;
    config.boardOffsetNs = GetParam().offsetNs;
    config.frequencyErrorPpb = GetParam().ppb;
    config.seed = 5;
    SimTimeline timeline(config);
    SimBoard board(timeline);
    GPSBOARD_START_OR_SKIP(board);
    BoardClient client(board.devicePath());
    ASSERT_TRUE(client.isOpen());
    uint64_t first = 0, second = 0, third = 0;
    ASSERT_EQ(client.ppsTimestamp(first), 0);
    ASSERT_TRUE(testsupport::waitUntil([&] { return client.ppsTimestamp(second) == 0 && second != first; }, 5s));
    ASSERT_TRUE(testsupport::waitUntil([&] { return client.ppsTimestamp(third) == 0 && third != second; }, 5s));
    const auto a = timeline.truthForBoardTimestamp(second);
    const auto b = timeline.truthForBoardTimestamp(third);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(b->taiSecond, a->taiSecond + 1);
    const double expectedStep = 1e9 + config.frequencyErrorPpb + (a->qErrPs - b->qErrPs) / 1000.0;
    EXPECT_NEAR(static_cast<double>(static_cast<int64_t>(third - second)), expectedStep, 1.0);
    // The offset shows in the absolute stamp (the rate error adds at most a
    // few ppb-seconds since the timeline started).
    const double deviation = static_cast<double>(static_cast<int64_t>(third) - b->taiSecond * kNsPerSecond);
    EXPECT_NEAR(deviation, config.boardOffsetNs - b->qErrPs / 1000.0, 1.0 + std::abs(config.frequencyErrorPpb) * 3.0);
}

void PrintTo(const DriftCase& c, std::ostream* os) { *os << c.offsetNs << "ns " << c.ppb << "ppb"; }

INSTANTIATE_TEST_SUITE_P(Cases, BoardDrift,
                         ::testing::Values(DriftCase{0, 25000.0}, DriftCase{-3000000, -1234.5}));

TEST_F(BoardTest, StopUnmountsAndRemovesItsDirectory) {
    GPSBOARD_START_OR_SKIP(board);
    const std::string dir = board.mountDir();
    BoardClient client(board.devicePath());
    ASSERT_TRUE(client.isOpen());
    ASSERT_EQ(client.request(kRequestEnableReceiver), 0);
    board.stop();  // with the client's descriptor still open
    EXPECT_FALSE(board.running());
    EXPECT_FALSE(isMounted(dir));
    struct stat st;
    EXPECT_NE(stat(dir.c_str(), &st), 0);
    EXPECT_NE(client.request(kRequestEnableReceiver), 0);
    board.stop();
}

TEST(BoardMount, GivenDirectoryIsUnmountedButKept) {
    const std::string dir = makeMountDir("gpsboard-test");
    ASSERT_FALSE(dir.empty());
    {
        SimTimeline timeline;
        SimBoard board(timeline, BoardOptions{"board7", false});
        const std::string why = testing::tryStart(board, dir);
        if (!why.empty()) {
            rmdir(dir.c_str());
            if (testing::ciRequiresMount()) FAIL() << why;
            GTEST_SKIP() << why;
        }
        EXPECT_TRUE(isMounted(dir));
        BoardClient client(dir + "/board7");
        EXPECT_TRUE(client.isOpen());
    }  // destructor unmounts
    EXPECT_FALSE(isMounted(dir));
    EXPECT_EQ(rmdir(dir.c_str()), 0);
}

// A test process that dies with the board mounted and its device open (a
// failed assertion in a thread, exit() from a library) must neither hang in
// its last close nor leave a mount behind.
TEST(BoardMount, ProcessExitingWithDeviceOpenLeavesNoStaleMount) {
    if (access("/usr/bin/fusermount3", X_OK) != 0 && access("/bin/fusermount3", X_OK) != 0) {
        GTEST_SKIP() << "fusermount3 not installed: no unmount after a crash";
    }
    const std::string dir = makeMountDir("gpsboard-exit");
    ASSERT_FALSE(dir.empty());
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(ready[0]);
        auto* timeline = new SimTimeline;
        auto* board = new SimBoard(*timeline);
        char status = 'f';
        if (testing::tryStart(*board, dir).empty()) {
            const int fd = open(board->devicePath().c_str(), O_RDWR);
            uint64_t stamp = 0;
            if (fd >= 0 && ioctl(fd, kRequestPpsTimestamp, &stamp) == 0) status = 'k';
        }
        if (write(ready[1], &status, 1) != 1) _exit(3);
        _exit(0);  // no destructors: the board is still mounted, the device open
    }
    close(ready[1]);
    char status = 0;
    const bool reported = read(ready[0], &status, 1) == 1;
    close(ready[0]);
    int exitStatus = 0;
    const bool ended = testsupport::waitUntil([&] { return waitpid(child, &exitStatus, WNOHANG) == child; }, 10s);
    const bool unmounted = testsupport::waitUntil([&] { return !isMounted(dir); }, 10s);
    rmdir(dir.c_str());
    ASSERT_TRUE(reported);
    if (status != 'k') {
        if (testing::ciRequiresMount()) FAIL() << "child could not mount the board";
        GTEST_SKIP() << "child could not mount the board";
    }
    EXPECT_TRUE(ended) << "the exiting process hung in its last close";
    EXPECT_TRUE(unmounted);
}

TEST(BoardMount, MissingDirectoryIsReportedInOneLine) {
    SimTimeline timeline;
    SimBoard board(timeline);
    try {
        board.start("gpsboard-no-such-directory/sub");
        FAIL() << "mount on a missing directory succeeded";
    } catch (const MountError& e) {
        const std::string text = e.what();
        EXPECT_EQ(text.rfind("gpsboard: cannot mount FUSE board: ", 0), 0u) << text;
        EXPECT_EQ(text.find('\n'), std::string::npos);
    }
    EXPECT_FALSE(board.running());
}

TEST_F(BoardTest, ConcurrentClientsAndFaultSwitches) {
    GPSBOARD_START_OR_SKIP(board);
    constexpr int kThreads = 4, kRequestsEach = 200;
    std::atomic<int> failures{0};
    std::vector<std::thread> clients;
    for (int t = 0; t < kThreads; ++t) {
        clients.emplace_back([&, t] {
            BoardClient client(board.devicePath());
            uint64_t buffer = 0;
            for (int i = 0; i < kRequestsEach; ++i) {
                const unsigned long request = (i + t) % 2 ? kRequestPpsTimestamp : kRequestAntennaStatus;
                const int err = client.request(request, &buffer);
                if (err != 0 && err != EIO) ++failures;
            }
        });
    }
    for (int i = 0; i < 200; ++i) {
        board.setRequestFails(BoardRequest::PpsTimestamp, i % 2 == 0);
        timeline.setAntennaConnected(i % 3 == 0);
    }
    for (auto& c : clients) c.join();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(board.requestCount(BoardRequest::PpsTimestamp) + board.requestCount(BoardRequest::AntennaStatus),
              static_cast<uint64_t>(kThreads * kRequestsEach));
}

}  // namespace
}  // namespace gpsboard
