// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
// DriverInterface against a real pseudo-terminal for the serial port and the
// FUSE board stand-in for the device file.

#include "driver_interface.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <syslog.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "kyerr/exception.h"
#include "testsupport/syslog_capture.h"
#include "testsupport/wait_until.h"

#ifdef SATCLK_HAVE_GPSBOARD
#include "gpsboard/sim_board.h"
#if SATCLK_HAVE_LINE_RECORDER
#include "gpsboard/sim_receiver.h"
#endif
#endif

namespace kb7731 {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

// Checks how DriverInterface opens, sets up, uses and releases a board device and a serial port. A
// pseudo-terminal plays the port: the object gets the slave's path, and the test acts as the
// receiver on the master end. Expected failures go through expectRaise, which compares the
// exception and the log line, while snapshots of the open descriptors before and after show
// whether any were left behind. Tests on the board fixture start a simulated board first and can
// count its requests or make single ones fail. Some tests fill the terminal or interrupt a blocked
// write with a signal to reach the retry path of sendGpsData.
std::set<std::string> openFds() {
    std::set<std::string> fds;
    // The iterator's own descriptor is listed too. It takes the lowest free number, so with 0 to 5
    // open both snapshots read 0 to 6 and stay comparable; three more open files give exactly
    // three more entries.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        fds.insert(entry.path().filename().string());
    return fds;
}

// Runs `body`, which must raise; checks code, log line and debug members
// ("errno" absent when errnoMember is empty).
void expectRaise(const std::function<void()>& body, int32_t code, const std::string& logLine,
                 const std::string& func, const std::string& errnoMember) {
    // Lines from earlier steps must not satisfy the search at the end.
    testsupport::clearLogs();
    try {
        body();
        ADD_FAILURE() << "no exception; expected " << logLine;
        return;
    } catch (const kyerr::Exception& e) {
        EXPECT_EQ(e.code(), code);
        const std::string what = e.what();
        EXPECT_NE(what.find("\"component\":\"satclk\""), std::string::npos) << what;
        // The expected text ends with the closing brace on purpose: with an empty errnoMember the
        // brace right after func proves that there is no errno member, and with 25 the text ends
        // in 25 and a brace, which 250 would not match.
        std::string debug = "\"kysync_debug\":{\"func\":\"" + func + "\"";
        // "*": an errno member of any value.
        if (errnoMember == "*") debug += ",\"errno\":";
        else debug += errnoMember.empty() ? "}" : ",\"errno\":" + errnoMember + "}";
        EXPECT_NE(what.find(debug), std::string::npos) << what << "\nwanted " << debug;
    }
    // Only presence is checked here; a test that cares about further error lines or their order
    // compares the whole list itself.
    const auto err = testsupport::logTexts(LOG_ERR);
    EXPECT_NE(std::find(err.begin(), err.end(), logLine), err.end())
        << "missing log line: " << logLine << "\nfirst: " << (err.empty() ? "" : err.front());
}

// Owns both ends of a pseudo-terminal. An end is -1 once closed; code that closes one itself has
// to set that too, or the destructor would close a number that may belong to another file by then.
struct Pty {
    int master = -1;
    int slave = -1;
    std::string path;
    Pty() {
        char name[256];
        if (openpty(&master, &slave, name, nullptr, nullptr) != 0) ADD_FAILURE() << "openpty";
        // A helper process forked meanwhile (the FUSE mount) must not keep
        // the master open, or closing it would not hang the line up.
        fcntl(master, F_SETFD, FD_CLOEXEC);
        fcntl(slave, F_SETFD, FD_CLOEXEC);
        path = name;
    }
    ~Pty() {
        if (master >= 0) close(master);
        if (slave >= 0) close(slave);
    }
    void closeMaster() {
        close(master);
        master = -1;
    }
    // Everything the slave side wrote so far.
    Bytes drain() {
        Bytes out;
        uint8_t buf[4096];
        pollfd p{master, POLLIN, 0};
        // Stops after 100 ms without data, so an empty terminal costs one such wait. A hang-up
        // alone also wakes poll, and the POLLIN test ends the loop then.
        while (poll(&p, 1, 100) > 0 && (p.revents & POLLIN)) {
            const ssize_t n = read(master, buf, sizeof buf);
            if (n <= 0) break;
            out.insert(out.end(), buf, buf + n);
        }
        return out;
    }
};

// The parent directory is missing as well. Opening the path gives ENOENT, which the log lines show
// as error 2.
std::string missingPath() {
    return (std::filesystem::temp_directory_path() / ("satclk-missing-" + std::to_string(getpid())) / "nothing")
        .string();
}

TEST(DriverInterfaceOpen, MissingDeviceRaisesResourceNotFoundAndLeavesNoDescriptor) {
    Pty pty;
    const std::string device = missingPath();
    const auto before = openFds();
    // The empty last argument says the exception carries no errno member for a failed open; the
    // number appears in the log line only.
    expectRaise([&] { DriverInterface d(device, pty.path); }, kyerr::kyhpxerr_resourceNotFound,
                "satclk: Error 2 while opening file descriptor for GPS device " + device, "DriverInterface", "");
    // Nothing else attempted; the second line says it in words.
    EXPECT_EQ(testsupport::logTexts(LOG_ERR),
              (std::vector<std::string>{"satclk: Error 2 while opening file descriptor for GPS device " + device,
                                        "satclk: Cannot open GPS device " + device +
                                            ": No such file or directory (check the path, and that the board's "
                                            "driver is loaded)"}));
    EXPECT_EQ(openFds(), before);
}

TEST(DriverInterfaceOpen, DeviceThatIsNoBoardFailsTheEnableRequest) {
    // A plain file opens but answers no request: enable fails with ENOTTY,
    // the clean-up's disable fails too and is swallowed.
    Pty pty;
    const std::string plain = (std::filesystem::temp_directory_path() / ("satclk-plain-" + std::to_string(getpid()))).string();
    std::ofstream(plain) << "x";
    const auto before = openFds();
    expectRaise([&] { DriverInterface d(plain, pty.path); }, kyerr::kyhpxerr_communicationsFault,
                "satclk: Error 25 while enabling the GPS receiver", "enableGpsReceiver", "25");
    EXPECT_EQ(testsupport::logTexts(LOG_ERR),
              (std::vector<std::string>{"satclk: Error 25 while enabling the GPS receiver",
                                        "satclk: Cannot set up GPS device " + plain +
                                            ": Inappropriate ioctl for device (is a regular file, not a device)",
                                        "satclk: Error 25 while disabling the GPS receiver"}));
    EXPECT_EQ(openFds(), before);
    std::filesystem::remove(plain);
}

#ifdef SATCLK_HAVE_GPSBOARD

using gpsboard::BoardRequest;

class DriverInterfaceBoard : public ::testing::Test {
protected:
    void SetUp() override {
        // Without a mounted board these tests have nothing to talk to. They are skipped then, but
        // with CI set to true they fail, so a build server cannot pass by skipping them all.
        try {
            board.start();
        } catch (const gpsboard::MountError& e) {
            const char* ci = std::getenv("CI");
            if (ci && std::string(ci) == "true") FAIL() << e.what();
            GTEST_SKIP() << e.what();
        }
        device = board.devicePath();
    }
    void TearDown() override { board.stop(); }

    // Requests made to fail are counted as well; the tests of failing clean-up rely on it.
    uint64_t count(BoardRequest r) const { return board.requestCount(r); }

    gpsboard::SimTimeline timeline;
    // Built from timeline, so it has to be declared after it: members are constructed in this
    // order and destroyed in reverse.
    gpsboard::SimBoard board{timeline};
    std::string device;
    Pty pty;
};

// What a UART needs besides a raw line: 8-bit characters and a speed. The
// speed the port was found at is kept; a hung-up line (speed 0) gets 9600.
struct LineSpeedCase {
    const char* name;
    speed_t found;
    speed_t kept;
    uint32_t keptBaud;  // as serialLineSpeed reports it
};

class DriverInterfaceLine : public DriverInterfaceBoard, public ::testing::WithParamInterface<LineSpeedCase> {};

TEST_P(DriverInterfaceLine, ConstructionEnablesAndSetsARawEightBitLineAtTheFoundSpeed) {
    termios found;
    ASSERT_EQ(tcgetattr(pty.slave, &found), 0);
    // CSIZE is a field, not a flag: without clearing it, CS8 (octal 60 on Linux) or-ed with CS7
    // (octal 40) would stay CS8. The settings that follow are the opposite of what the constructor
    // must produce, so a setting it left alone would show.
    found.c_cflag &= ~tcflag_t(CSIZE);
    found.c_cflag |= CS7 | PARENB | CSTOPB | CRTSCTS;
    found.c_iflag |= IXON | ICRNL;
    found.c_lflag |= ICANON | ECHO;
    cfsetospeed(&found, GetParam().found);
    cfsetispeed(&found, GetParam().found);
    ASSERT_EQ(tcsetattr(pty.slave, TCSANOW, &found), 0);
    {
        // The block ends the object's life, so the checks after it see what the destructor did.
        DriverInterface d(device, pty.path);
        EXPECT_TRUE(board.receiverEnabled());
        EXPECT_EQ(count(BoardRequest::EnableReceiver), 1u);
        termios t;
        // Settings belong to the terminal, not to a descriptor, so the test's own slave end shows
        // what the object applied through its own.
        ASSERT_EQ(tcgetattr(pty.slave, &t), 0);
        EXPECT_EQ(t.c_iflag, 0u);
        EXPECT_EQ(t.c_oflag, 0u);
        EXPECT_EQ(t.c_lflag, 0u);
        // Receiver on, modem lines ignored, 8 bits, no parity, one stop bit,
        // no hardware flow control; beside that only the speed bits.
        EXPECT_EQ(t.c_cflag & ~tcflag_t(CBAUD | CIBAUD), tcflag_t(CREAD | CLOCAL | CS8));
        EXPECT_EQ(cfgetospeed(&t), GetParam().kept);
        EXPECT_EQ(cfgetispeed(&t), GetParam().kept);
        EXPECT_EQ(d.serialLineSpeed(), GetParam().keptBaud);
        // With both zero a read that finds no data returns 0 at once. Waiting for input is
        // therefore left to the timeouts that readGpsData applies.
        EXPECT_EQ(t.c_cc[VMIN], 0);
        EXPECT_EQ(t.c_cc[VTIME], 0);
#if SATCLK_HAVE_LINE_RECORDER
        // A pty forces 8-bit characters whatever it is told; what was asked
        // for is what a UART would apply.
        struct stat st;
        ASSERT_EQ(fstat(pty.slave, &st), 0);
        const auto requested = gpsboard::requestedLineFlags(st.st_rdev);
        ASSERT_TRUE(requested.has_value());
        EXPECT_EQ(*requested & ~tcflag_t(CBAUD | CIBAUD), tcflag_t(CREAD | CLOCAL | CS8));
#endif
    }
    EXPECT_FALSE(board.receiverEnabled());
    EXPECT_EQ(count(BoardRequest::DisableReceiver), 1u);
}

INSTANTIATE_TEST_SUITE_P(Speeds, DriverInterfaceLine,
                         ::testing::Values(LineSpeedCase{"Kept115200", B115200, B115200, 115200},
                                           LineSpeedCase{"Kept4800", B4800, B4800, 4800},
                                           LineSpeedCase{"HungUpGets9600", B0, B9600, 9600}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DriverInterfaceBoard, DestructorClosesEveryDescriptor) {
    const auto before = openFds();
    {
        DriverInterface d(device, pty.path);
        // Board device, serial port and the stop signal of the serial waits.
        EXPECT_EQ(openFds().size(), before.size() + 3);
    }
    EXPECT_EQ(openFds(), before);
}

TEST_F(DriverInterfaceBoard, DestructorClosesBothEvenWhenDisableFails) {
    const auto before = openFds();
    {
        DriverInterface d(device, pty.path);
        // Armed only now so that construction succeeds, and the log is cleared so that the
        // destructor's line is the only one left.
        board.setRequestFails(BoardRequest::DisableReceiver, true);
        testsupport::clearLogs();
    }
    // The error ends in the log: an exception leaving a destructor, which is noexcept by default,
    // would terminate the program.
    EXPECT_EQ(testsupport::logTexts(LOG_ERR),
              (std::vector<std::string>{"satclk: Error 5 while disabling the GPS receiver"}));
    EXPECT_EQ(openFds(), before);
    EXPECT_EQ(count(BoardRequest::DisableReceiver), 1u);
}

TEST_F(DriverInterfaceBoard, MissingPortDisablesTheReceiverAndClosesTheDevice) {
    const std::string port = missingPath();
    const auto before = openFds();
    expectRaise([&] { DriverInterface d(device, port); }, kyerr::kyhpxerr_resourceNotFound,
                "satclk: Error 2 while opening file descriptor for GPS serial port " + port, "DriverInterface", "");
    // No enable but one disable: the port is opened before the receiver is switched on, and the
    // clean-up sends the disable all the same.
    EXPECT_EQ(count(BoardRequest::EnableReceiver), 0u);
    EXPECT_EQ(count(BoardRequest::DisableReceiver), 1u);
    EXPECT_EQ(openFds(), before);
}

TEST_F(DriverInterfaceBoard, FailingEnableReleasesEverything) {
    board.setRequestFails(BoardRequest::EnableReceiver, true);
    const auto before = openFds();
    expectRaise([&] { DriverInterface d(device, pty.path); }, kyerr::kyhpxerr_communicationsFault,
                "satclk: Error 5 while enabling the GPS receiver", "enableGpsReceiver", "5");
    // The clean-up sends the disable even though the enable was refused.
    EXPECT_EQ(count(BoardRequest::DisableReceiver), 1u);
    EXPECT_EQ(openFds(), before);
}

TEST_F(DriverInterfaceBoard, FailingEnableAndDisableKeepsTheFirstError) {
    board.setRequestFails(BoardRequest::EnableReceiver, true);
    board.setRequestFails(BoardRequest::DisableReceiver, true);
    const auto before = openFds();
    expectRaise([&] { DriverInterface d(device, pty.path); }, kyerr::kyhpxerr_communicationsFault,
                "satclk: Error 5 while enabling the GPS receiver", "enableGpsReceiver", "5");
    EXPECT_EQ(testsupport::logTexts(LOG_ERR),
              (std::vector<std::string>{"satclk: Error 5 while enabling the GPS receiver",
                                        "satclk: Cannot set up GPS device " + device + ": Input/output error",
                                        "satclk: Error 5 while disabling the GPS receiver"}));
    EXPECT_EQ(openFds(), before);
}

TEST_F(DriverInterfaceBoard, PortThatIsNoTerminalFailsTheLineSettings) {
    const std::string plain = (std::filesystem::temp_directory_path() / ("satclk-port-" + std::to_string(getpid()))).string();
    std::ofstream(plain) << "x";
    const auto before = openFds();
    // ENOTTY, 25, comes from the terminal settings this time, so the code is
    // resourceNotInitialized and not the communicationsFault of a failed board request.
    expectRaise([&] { DriverInterface d(device, plain); }, kyerr::kyhpxerr_resourceNotInitialized,
                "satclk: Error 25 while setting parameters of the GPS serial port", "configureGpsSerialPort", "25");
    // Line settings come after the enable, so here the clean-up has a running receiver to switch
    // off.
    EXPECT_EQ(count(BoardRequest::EnableReceiver), 1u);
    EXPECT_EQ(count(BoardRequest::DisableReceiver), 1u);
    EXPECT_FALSE(board.receiverEnabled());
    EXPECT_EQ(openFds(), before);
    std::filesystem::remove(plain);
}

struct RequestFailure {
    const char* name;
    BoardRequest request;
    std::function<void(DriverInterface&)> call;
    const char* logLine;
    const char* func;
};

// Without this operator gtest would print a failing parameter as raw bytes.
std::ostream& operator<<(std::ostream& os, const RequestFailure& f) { return os << f.name; }

class DriverInterfaceRequestFailure : public DriverInterfaceBoard,
                                      public ::testing::WithParamInterface<RequestFailure> {};

TEST_P(DriverInterfaceRequestFailure, LoggedRaisedAndObjectStaysUsable) {
    DriverInterface d(device, pty.path);
    const RequestFailure& f = GetParam();
    board.setRequestFails(f.request, true);
    expectRaise([&] { f.call(d); }, kyerr::kyhpxerr_communicationsFault, f.logLine, f.func, "5");
    board.setRequestFails(f.request, false);
    EXPECT_NO_THROW(f.call(d));
}

INSTANTIATE_TEST_SUITE_P(
    Board, DriverInterfaceRequestFailure,
    ::testing::Values(
        RequestFailure{"Enable", BoardRequest::EnableReceiver, [](DriverInterface& d) { d.enableGpsReceiver(); },
                       "satclk: Error 5 while enabling the GPS receiver", "enableGpsReceiver"},
        RequestFailure{"Disable", BoardRequest::DisableReceiver, [](DriverInterface& d) { d.disableGpsReceiver(); },
                       "satclk: Error 5 while disabling the GPS receiver", "disableGpsReceiver"},
        RequestFailure{"Pps", BoardRequest::PpsTimestamp, [](DriverInterface& d) { (void)d.getPpsTimestamp(); },
                       "satclk: Error 5 while getting the ptp timestamp", "getPpsTimestamp"},
        RequestFailure{"Antenna", BoardRequest::AntennaStatus,
                       [](DriverInterface& d) { (void)d.isAntennaConnected(); },
                       "satclk: Error 5 while getting GPS antenna connection status", "isAntennaConnected"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DriverInterfaceBoard, AntennaStatusFollowsTheBoard) {
    DriverInterface d(device, pty.path);
    board.setAntennaConnected(true);
    EXPECT_TRUE(d.isAntennaConnected());
    board.setAntennaConnected(false);
    EXPECT_FALSE(d.isAntennaConnected());
    board.setAntennaConnected(true);
    EXPECT_TRUE(d.isAntennaConnected());
}

TEST_F(DriverInterfaceBoard, PpsTimestampIsTheBoardsLatchedEdge) {
    DriverInterface d(device, pty.path);
    uint64_t ts = 0;
    // 0 means no edge has been stamped yet. The lambda keeps the value it tested, so ts is the
    // very stamp that ended the wait, not one read later.
    ASSERT_TRUE(testsupport::waitUntil([&] { return (ts = d.getPpsTimestamp()) != 0; }, 5s));
    const auto truth = timeline.truthForBoardTimestamp(ts);
    ASSERT_TRUE(truth.has_value()) << ts;
    EXPECT_TRUE(truth->latched);
    // The value holds until the next edge is stamped.
    uint64_t next = 0;
    ASSERT_TRUE(testsupport::waitUntil([&] { return (next = d.getPpsTimestamp()) != ts; }, 5s));
    EXPECT_GT(next, ts);
    EXPECT_TRUE(timeline.truthForBoardTimestamp(next).has_value());
}

TEST_F(DriverInterfaceBoard, SentBytesArriveInOrder) {
    DriverInterface d(device, pty.path);
    Bytes data(3000);
    // 31 is odd, so the pattern runs through all 256 byte values before it repeats; after 248
    // comes 279, cut to 23. Lost or swapped bytes show, and so does a terminal that still
    // translates line feeds.
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 31);
    d.sendGpsData(data.data(), uint16_t(data.size()));
    EXPECT_EQ(pty.drain(), data);
}

TEST_F(DriverInterfaceBoard, ZeroLengthSendWritesNothing) {
    DriverInterface d(device, pty.path);
    const uint8_t byte = 0x55;
    d.sendGpsData(&byte, 0);
    EXPECT_TRUE(pty.drain().empty());
}

TEST_F(DriverInterfaceBoard, ReadReturnsWhatOneReadDelivers) {
    DriverInterface d(device, pty.path);
    Bytes data(300);
    // The first 256 values cover every byte, control characters included, which a line that is not
    // raw would swallow or act on. 300 bytes also exceed the 256-byte buffer, so at least two
    // reads are needed.
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(0xB5 ^ i);
    ASSERT_EQ(write(pty.master, data.data(), data.size()), ssize_t(data.size()));
    Bytes got;
    while (got.size() < data.size()) {
        uint8_t buf[256];
        const int32_t n = d.readGpsData(buf, sizeof buf);
        ASSERT_GT(n, 0);
        ASSERT_LE(n, 256);
        got.insert(got.end(), buf, buf + n);
    }
    EXPECT_EQ(got, data);
}

// The receiver's end of the line went away: end of file with a hang-up is a
// communication fault, so the protocol restarts instead of reading nothing
// for ever.
TEST_F(DriverInterfaceBoard, ReadAfterHangUpRaisesTheCommunicationFault) {
    DriverInterface d(device, pty.path);
    pty.closeMaster();
    // The test's own slave end goes too, which leaves the object as the holder of the port. The -1
    // stops the destructor of pty from closing that number again.
    close(pty.slave);
    pty.slave = -1;
    uint8_t buf[256];
    testsupport::clearLogs();
    expectRaise([&] { (void)d.readGpsData(buf, sizeof buf); }, kyerr::kyhpxerr_communicationsFault,
                "satclk: GPS serial port hung up", "readGpsData", "");
}

TEST_F(DriverInterfaceBoard, SilentPortRaisesAfterFiveSeconds) {
    DriverInterface d(device, pty.path);
    uint8_t buf[256];
    const auto start = std::chrono::steady_clock::now();
    expectRaise([&] { (void)d.readGpsData(buf, sizeof buf); }, kyerr::kyhpxerr_communicationsFault,
                "satclk: GPS serial port not ready to read data", "readGpsData", "");
    // It waited for input (a lower bound on behaviour, not a speed check).
    EXPECT_GE(std::chrono::steady_clock::now() - start, 4500ms);
    // The object stays usable.
    const uint8_t byte = 7;
    ASSERT_EQ(write(pty.master, &byte, 1), 1);
    EXPECT_EQ(d.readGpsData(buf, sizeof buf), 1);
    EXPECT_EQ(buf[0], 7);
}

// The command sender's own wait ends with the same failure, at once.
TEST_F(DriverInterfaceBoard, SilentPortRaisesAtTheTimeoutGiven) {
    DriverInterface d(device, pty.path);
    uint8_t buf[256];
    const auto start = std::chrono::steady_clock::now();
    // A timeout of 0 does not wait for input; the call with 1000 further down finds the byte
    // already written.
    expectRaise([&] { (void)d.readGpsData(buf, sizeof buf, nullptr, 0); }, kyerr::kyhpxerr_communicationsFault,
                "satclk: GPS serial port not ready to read data", "readGpsData", "");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1000ms);
    const uint8_t byte = 9;
    ASSERT_EQ(write(pty.master, &byte, 1), 1);
    EXPECT_EQ(d.readGpsData(buf, sizeof buf, nullptr, 1000), 1);
}

// Fills the pty until the slave side cannot take more.
size_t fillPty(const Pty& pty) {
    // O_NONBLOCK belongs to this open alone: the descriptor inside DriverInterface keeps its own
    // mode, while the writes here return EAGAIN when the terminal is full. O_NOCTTY keeps it from
    // becoming the controlling terminal.
    const int fd = open(pty.path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    EXPECT_GE(fd, 0);
    size_t total = 0;
    const Bytes junk(4096, 0xEE);
    // The pty moves data to the master side in the background, so room can
    // reappear after a first EAGAIN: fill until it stays full for a while.
    for (int idle = 0; idle < 3;) {
        const ssize_t n = write(fd, junk.data(), junk.size());
        if (n > 0) {
            total += size_t(n);
            idle = 0;
            continue;
        }
        // idle counts 200 ms waits in a row without room, and a successful write sets it back to
        // 0. Three of them mean the terminal stayed full for about 600 ms.
        pollfd p{fd, POLLOUT, 0};
        if (poll(&p, 1, 200) == 0) ++idle;
    }
    close(fd);
    return total;
}

TEST_F(DriverInterfaceBoard, PortNeverWritableFailsAfterTenAttempts) {
    DriverInterface d(device, pty.path);
    ASSERT_GT(fillPty(pty), 0u);
    const Bytes data(100, 0x42);
    const auto start = std::chrono::steady_clock::now();
    expectRaise([&] { d.sendGpsData(data.data(), uint16_t(data.size())); }, kyerr::kyhpxerr_communicationsFault,
                "satclk: Failed writing all data to the GPS serial port. Written 0 bytes", "sendGpsData",
                "*");  // errno holds whatever the last call left there
    EXPECT_GE(std::chrono::steady_clock::now() - start, 4500ms);  // ten polls of 500 ms
}

// Empty but necessary: the default action of SIGUSR1 would end the process, and an ignored signal
// would not interrupt the write.
void onSignal(int) {}

// The kernel's current system call of a thread (first field of
// /proc/self/task/TID/syscall), -1 when unknown.
long currentSyscall(pid_t tid) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
    long nr = -1;
    in >> nr;
    return nr;
}

// A blocking write into a full pty is interrupted by a signal and returns
// the part it wrote: the next attempts must continue from there.
class PartialWrite : public DriverInterfaceBoard {
protected:
    void SetUp() override {
        DriverInterfaceBoard::SetUp();
        // A skip raised in the base SetUp ends only that function, so it has to be asked for here.
        if (IsSkipped()) return;
        struct sigaction sa = {};
        sa.sa_handler = onSignal;  // no SA_RESTART: write returns early
        sigaction(SIGUSR1, &sa, &old);
        // A period of 251 does not line up with common buffer sizes: 4096 leaves 80 when divided
        // by it, so a block lost or sent twice shifts the pattern and shows.
        for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i % 251);
    }
    void TearDown() override {
        sigaction(SIGUSR1, &old, nullptr);
        DriverInterfaceBoard::TearDown();
    }
    // Starts sendGpsData on a thread and interrupts its first, blocked write.
    void sendAndInterrupt(DriverInterface& d) {
        sender = std::thread([&] {
            tid = pid_t(syscall(SYS_gettid));
            try {
                d.sendGpsData(data.data(), uint16_t(data.size()));
            } catch (const kyerr::Exception& e) {
                // what is a plain string, so the tests read it only after joining the thread.
                what = e.what();
                failed = true;
            }
            done = true;
        });
        // Signal only once the thread sits in write: 30000 bytes do not fit into a terminal nobody
        // reads, so it blocks there with part of the data taken.
        ASSERT_TRUE(testsupport::waitUntil([&] { return tid != 0 && currentSyscall(tid) == SYS_write; }, 10s));
        // The pty frees room in the background, so a write may block again
        // after the interrupted one: interrupt until the sender waits in poll.
        bool polling = false;
        for (int i = 0; i < 50 && !polling; ++i) {
            pthread_kill(sender.native_handle(), SIGUSR1);
            // Waiting in poll shows that the interrupted write has returned and the next attempt
            // has begun. done ends the loop as well, in case the send is already over.
            polling = testsupport::waitUntil([&] { return currentSyscall(tid) == SYS_poll || done; }, 300ms);
        }
        ASSERT_TRUE(polling);
    }

    // All zero stands for the default action, so TearDown has a valid state to put back even when
    // SetUp returned early.
    struct sigaction old = {};
    // Too much for the terminal to take unread, yet within the 16-bit length of sendGpsData. The
    // parentheses make it 30000 bytes and not a list of one value.
    Bytes data = Bytes(30000);
    std::thread sender;
    std::atomic<pid_t> tid{0};
    std::atomic<bool> done{false};
    std::atomic<bool> failed{false};
    std::string what;
};

TEST_F(PartialWrite, CompletesWhenTheRestFitsIntoTheRemainingAttempts) {
    DriverInterface d(device, pty.path);
    sendAndInterrupt(d);
    Bytes got;
    // Draining inside the wait makes the room the sender is polling for. What it writes between
    // the last drain and done is picked up after the join.
    ASSERT_TRUE(testsupport::waitUntil([&] {
        const Bytes part = pty.drain();
        got.insert(got.end(), part.begin(), part.end());
        return done.load();
    }, 20s));
    sender.join();
    const Bytes rest = pty.drain();
    got.insert(got.end(), rest.begin(), rest.end());
    EXPECT_FALSE(failed.load()) << what;
    EXPECT_EQ(got, data);
}

TEST_F(PartialWrite, FailureReportsTheSumOfPartialWrites) {
    DriverInterface d(device, pty.path);
    testsupport::clearLogs();
    sendAndInterrupt(d);
    sender.join();  // nobody reads: the remaining attempts time out
    ASSERT_TRUE(failed.load());
    const Bytes got = pty.drain();
    ASSERT_GT(got.size(), 0u);
    ASSERT_LT(got.size(), data.size());
    // The bytes that arrived are an exact prefix: no retry skipped or repeated any.
    EXPECT_EQ(got, Bytes(data.begin(), data.begin() + got.size()));
    const auto err = testsupport::logTexts(LOG_ERR);
    ASSERT_EQ(err.size(), 1u);
    // The sum must cover the interrupted write and those after it, which is why it is compared
    // with what came out of the master.
    EXPECT_EQ(err[0], "satclk: Failed writing all data to the GPS serial port. Written " +
                          std::to_string(got.size()) + " bytes");
    EXPECT_NE(what.find("\"func\":\"sendGpsData\",\"errno\":"), std::string::npos) << what;
}

TEST_F(DriverInterfaceBoard, WriteErrorIsReported) {
    DriverInterface d(device, pty.path);
    // A hung-up terminal: poll reports it writable, write fails with EIO.
    pty.closeMaster();
    const uint8_t byte = 1;
    expectRaise([&] { d.sendGpsData(&byte, 1); }, kyerr::kyhpxerr_communicationsFault,
                "satclk: Error 5 while writing to the GPS serial port", "sendGpsData", "5");
}

#endif  // SATCLK_HAVE_GPSBOARD

}  // namespace
}  // namespace kb7731
