// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "board_mount.h"
#include "gpsboard/simulated_gps_board.h"
#include "testsupport/wait_until.h"

extern char** environ;

namespace gpsboard {
namespace {

using testing::BoardClient;
using testing::isMounted;
using testing::makeMountDir;
using namespace std::chrono_literals;

struct TimTp {
    int64_t taiSecond;
    int32_t qErrPs;
};

uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

// Reads the serial line until a TIM-TP frame with a valid checksum arrives.
std::optional<TimTp> readTimTp(int fd, std::chrono::milliseconds timeout) {
    std::vector<uint8_t> buf;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0 || !(p.revents & POLLIN)) continue;
        uint8_t chunk[256];
        const ssize_t n = read(fd, chunk, sizeof(chunk));
        if (n <= 0) continue;
        buf.insert(buf.end(), chunk, chunk + n);
        for (size_t i = 0; i + 24 <= buf.size(); ++i) {
            const uint8_t* f = &buf[i];
            if (f[0] != 0xB5 || f[1] != 0x62 || f[2] != 0x0D || f[3] != 0x01 || f[4] != 16 || f[5] != 0) continue;
            uint8_t a = 0, b = 0;
            for (int k = 2; k < 22; ++k) {
                a = static_cast<uint8_t>(a + f[k]);
                b = static_cast<uint8_t>(b + a);
            }
            if (a != f[22] || b != f[23]) continue;
            const uint8_t* pl = f + 6;
            const uint32_t towMs = le32(pl);
            const int32_t qErr = static_cast<int32_t>(le32(pl + 8));
            const uint16_t week = static_cast<uint16_t>(pl[12] | pl[13] << 8);
            return TimTp{kGpsEpochTaiSeconds + int64_t{week} * 604800 + towMs / 1000, qErr};
        }
    }
    return std::nullopt;
}

// CFG-MSG: TIM-TP at rate 1 (the receiver starts with it off).
bool enableTimTp(int fd) {
    uint8_t frame[] = {0xB5, 0x62, 0x06, 0x01, 0x03, 0x00, 0x0D, 0x01, 0x01, 0, 0};
    uint8_t a = 0, b = 0;
    for (int k = 2; k < 9; ++k) {
        a = static_cast<uint8_t>(a + frame[k]);
        b = static_cast<uint8_t>(b + a);
    }
    frame[9] = a;
    frame[10] = b;
    return write(fd, frame, sizeof(frame)) == static_cast<ssize_t>(sizeof(frame));
}

int openSerialRaw(const std::string& path) {
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return fd;
    termios t{};
    tcgetattr(fd, &t);
    cfmakeraw(&t);
    tcsetattr(fd, TCSANOW, &t);
    return fd;
}

// The road of one second through both stand-ins: the TIM-TP announces the
// edge whose board stamp changes next, and ground truth ties the two.
TEST(SimulatedGpsBoard, TimTpAnnouncesTheEdgeTheBoardStampsNext) {
    SimulatedGpsBoardConfig config;
    config.timeline.frequencyErrorPpb = 800.0;
    SimulatedGpsBoard sim(config);
    GPSBOARD_START_OR_SKIP(sim.board());
    sim.receiver().start();
    BoardClient board(sim.devicePath());
    ASSERT_TRUE(board.isOpen());
    ASSERT_EQ(board.request(kRequestEnableReceiver), 0);
    EXPECT_TRUE(sim.board().receiverEnabled());
    const int serial = openSerialRaw(sim.serialPath());
    ASSERT_GE(serial, 0) << std::strerror(errno);
    ASSERT_TRUE(enableTimTp(serial));

    // The message comes well before its edge, so the latch read right after
    // it still holds the previous edge.
    const auto tp = readTimTp(serial, 3s);
    ASSERT_TRUE(tp.has_value());
    uint64_t base = 0;
    ASSERT_EQ(board.ppsTimestamp(base), 0);
    if (base != 0) {  // 0: the timeline began after the previous edge
        const auto previous = sim.truthForBoardTimestamp(base);
        ASSERT_TRUE(previous.has_value());
        EXPECT_EQ(previous->taiSecond + 1, tp->taiSecond);
    }
    uint64_t stamp = base;
    ASSERT_TRUE(testsupport::waitUntil([&] { return board.ppsTimestamp(stamp) == 0 && stamp != base; }, 3s));
    const auto truth = sim.truthForBoardTimestamp(stamp);
    ASSERT_TRUE(truth.has_value());
    EXPECT_EQ(truth->taiSecond, tp->taiSecond);
    EXPECT_EQ(truth->qErrPs, tp->qErrPs);
    close(serial);
    sim.stop();
    EXPECT_FALSE(sim.running());
}

TEST(SimulatedGpsBoard, StartReportsMountFailureAndLeavesNothingRunning) {
    SimulatedGpsBoardConfig config;
    config.mountDir = "gpsboard-no-such-directory/sub";
    SimulatedGpsBoard sim(config);
    EXPECT_THROW(sim.start(), MountError);
    EXPECT_FALSE(sim.running());
}

class SimProcess {
public:
    ~SimProcess() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) close(out_);
    }
    bool spawn(const std::vector<std::string>& args) {
        int pipeFds[2];
        if (pipe2(pipeFds, O_CLOEXEC) != 0) return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
        std::vector<std::string> all = {GPSBOARD_SIM_EXE};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        const int rc = posix_spawn(&pid_, GPSBOARD_SIM_EXE, &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(pipeFds[1]);
        out_ = pipeFds[0];
        return rc == 0;
    }
    // Next line of the merged output, or nullopt after the timeout or at EOF.
    std::optional<std::string> readLine(std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            if (const size_t nl = pending_.find('\n'); nl != std::string::npos) {
                std::string line = pending_.substr(0, nl);
                pending_.erase(0, nl + 1);
                return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
            pollfd p{out_, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            char chunk[512];
            const ssize_t n = read(out_, chunk, sizeof(chunk));
            if (n <= 0) return std::nullopt;
            pending_.append(chunk, static_cast<size_t>(n));
        }
    }
    // Exit status once the process has ended within the timeout.
    std::optional<int> waitExit(std::chrono::milliseconds timeout) {
        int status = 0;
        const bool ended = testsupport::waitUntil([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, timeout);
        if (!ended) return std::nullopt;
        pid_ = -1;
        return status;
    }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string pending_;
};

constexpr char kCannotMount[] = "gpsboard: cannot mount FUSE board: ";

// gpsboard-sim's first line says when it could not mount: then the test
// removes its directory and skips, or fails where CI asks for the mount.
#define GPSBOARD_SIM_MOUNTED_OR_SKIP(firstLine, dir)                     \
    do {                                                                  \
        if ((firstLine) && (firstLine)->rfind(kCannotMount, 0) == 0) {    \
            rmdir((dir).c_str());                                         \
            if (testing::ciRequiresMount()) FAIL() << *(firstLine);       \
            GTEST_SKIP() << *(firstLine);                                 \
        }                                                                 \
    } while (0)

TEST(GpsboardSimCommand, PrintsPathsServesAndUnmountsOnSigterm) {
    const std::string dir = makeMountDir("gpsboard-cli");
    ASSERT_FALSE(dir.empty());
    const std::string truthFile = dir + ".truth";
    SimProcess sim;
    ASSERT_TRUE(sim.spawn({"--mount", dir, "--freq-error", "100", "--truth", truthFile}));
    const auto device = sim.readLine(10s);
    const auto serial = sim.readLine(10s);
    GPSBOARD_SIM_MOUNTED_OR_SKIP(device, dir);
    ASSERT_TRUE(device && serial);
    EXPECT_EQ(*device, dir + "/gpsboard0");
    EXPECT_TRUE(isMounted(dir));
    struct stat st;
    EXPECT_EQ(stat(serial->c_str(), &st), 0) << *serial;
    {
        BoardClient client(*device);
        ASSERT_TRUE(client.isOpen());
        EXPECT_EQ(client.request(kRequestEnableReceiver), 0);
        unsigned char antenna[8];
        ASSERT_EQ(client.antenna(antenna), 0);
        EXPECT_EQ(antenna[0], 1);
        uint64_t stamp = 0;
        EXPECT_TRUE(testsupport::waitUntil([&] { return client.ppsTimestamp(stamp) == 0 && stamp != 0; }, 5s));
    }
    ASSERT_EQ(kill(sim.pid(), SIGTERM), 0);
    const auto status = sim.waitExit(10s);
    ASSERT_TRUE(status.has_value()) << "gpsboard-sim did not end on SIGTERM";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
    EXPECT_FALSE(isMounted(dir));
    EXPECT_EQ(rmdir(dir.c_str()), 0) << "mount directory must be left in place and empty";

    std::ifstream truth(truthFile);
    std::string line;
    int lines = 0;
    while (std::getline(truth, line)) {
        ++lines;
        EXPECT_EQ(line.rfind("{\"taiSecond\":", 0), 0u) << line;
        EXPECT_NE(line.find("\"latched\":true}"), std::string::npos) << line;
    }
    EXPECT_GE(lines, 1);
    unlink(truthFile.c_str());
}

// A line that carries less than the receiver sends: gpsboard-sim says on
// stderr that its transmit queue drops messages, and how many in all.
TEST(GpsboardSimCommand, ReportsWhatAFullTransmitQueueDropped) {
    const std::string dir = makeMountDir("gpsboard-cli");
    ASSERT_FALSE(dir.empty());
    SimProcess sim;
    ASSERT_TRUE(sim.spawn({"--mount", dir, "--realistic-line", "--baud", "4800", "--tx-queue", "600"}));
    const auto device = sim.readLine(10s);
    const auto serial = sim.readLine(10s);
    GPSBOARD_SIM_MOUNTED_OR_SKIP(device, dir);
    ASSERT_TRUE(device && serial);
    const int fd = open(serial->c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    termios tio{};
    ASSERT_EQ(tcgetattr(fd, &tio), 0);
    EXPECT_EQ(cfgetospeed(&tio), speed_t(B4800)) << "the port starts at the receiver's speed";
    std::optional<std::string> full;
    std::vector<uint8_t> bytes;
    const auto until = std::chrono::steady_clock::now() + 15s;
    while (!full && std::chrono::steady_clock::now() < until) {
        uint8_t chunk[256];
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 20) > 0 && (p.revents & POLLIN)) {
            const ssize_t n = read(fd, chunk, sizeof chunk);
            if (n > 0) bytes.insert(bytes.end(), chunk, chunk + n);
        }
        for (auto line = sim.readLine(5ms); line; line = sim.readLine(5ms))
            if (line->find("transmit queue full at 4800 baud") != std::string::npos) full = line;
    }
    ASSERT_TRUE(full.has_value()) << "no drop reported after " << bytes.size() << " bytes";
    EXPECT_NE(full->find(" messages dropped so far"), std::string::npos) << *full;
    close(fd);
    ASSERT_EQ(kill(sim.pid(), SIGTERM), 0);
    std::optional<std::string> total;
    for (auto line = sim.readLine(10s); line; line = sim.readLine(10s))
        if (line->rfind("gpsboard-sim: transmit queue dropped ", 0) == 0) total = line;
    ASSERT_TRUE(total.has_value());
    EXPECT_NE(total->find(" bytes) in all"), std::string::npos) << *total;
    ASSERT_TRUE(sim.waitExit(10s).has_value());
    rmdir(dir.c_str());
}

TEST(GpsboardSimCommand, KilledProcessLeavesNoStaleMount) {
    if (access("/usr/bin/fusermount3", X_OK) != 0 && access("/bin/fusermount3", X_OK) != 0) {
        GTEST_SKIP() << "fusermount3 not installed: no unmount after a crash";
    }
    const std::string dir = makeMountDir("gpsboard-cli");
    ASSERT_FALSE(dir.empty());
    SimProcess sim;
    ASSERT_TRUE(sim.spawn({"--mount", dir}));
    const auto device = sim.readLine(10s);
    GPSBOARD_SIM_MOUNTED_OR_SKIP(device, dir);
    ASSERT_TRUE(device.has_value());
    ASSERT_TRUE(isMounted(dir));
    ASSERT_EQ(kill(sim.pid(), SIGKILL), 0);
    ASSERT_TRUE(sim.waitExit(10s).has_value());
    EXPECT_TRUE(testsupport::waitUntil([&] { return !isMounted(dir); }, 10s));
    EXPECT_EQ(rmdir(dir.c_str()), 0);
}

TEST(GpsboardSimCommand, MissingMountDirectoryFailsInOneLine) {
    SimProcess sim;
    ASSERT_TRUE(sim.spawn({"--mount", "gpsboard-no-such-directory"}));
    const auto line = sim.readLine(10s);
    ASSERT_TRUE(line.has_value());
    EXPECT_EQ(line->rfind(kCannotMount, 0), 0u) << *line;
    const auto status = sim.waitExit(10s);
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) != 0);
}

TEST(GpsboardSimCommand, BadOptionExitsWithUsageError) {
    SimProcess sim;
    ASSERT_TRUE(sim.spawn({"--mount", "x", "--fault", "flood@1s"}));
    const auto line = sim.readLine(10s);
    ASSERT_TRUE(line.has_value());
    EXPECT_EQ(line->rfind("gpsboard-sim: --fault flood@1s: unknown fault", 0), 0u) << *line;
    const auto status = sim.waitExit(10s);
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 2);
}

}  // namespace
}  // namespace gpsboard
