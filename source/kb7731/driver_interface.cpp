// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#include "driver_interface.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>

#include "device_diagnosis.h"
#include "kyerr/exception.h"

namespace kb7731 {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kWriteAttempts = 10;
constexpr int kWritePollTimeoutMs = 500;
// What a UBX receiver's port runs at when it comes up, for a line found at
// speed 0 (which would hang it up).
constexpr speed_t kSpeedForAHungUpLine = B9600;

// A host's signal handlers interrupt system calls of every thread; an
// interrupted call is no fault of the line or the board.
template <typename Call>
auto retryInterrupted(Call call) {
    auto result = call();
    while (result < 0 && errno == EINTR) result = call();
    return result;
}

// poll that resumes after a signal with the time that is left.
int pollRetryingInterrupts(pollfd* fds, nfds_t count, int timeoutMs) {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const int result = ::poll(fds, count, timeoutMs);
        if (result >= 0 || errno != EINTR) return result;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        timeoutMs = int(std::max<int64_t>(0, left.count()));
    }
}

// Both open failure lines: the one operators and tools already know, and
// one that says in words what is wrong with the path.
void logOpenFailure(const char* what, const std::string& path, int err, bool wantsTerminal) {
    syslog(LOG_ERR, "satclk: Error %d while opening file descriptor for %s %s", err, what, path.c_str());
    syslog(LOG_ERR, "satclk: Cannot open %s %s: %s", what, path.c_str(),
           describeDeviceFailure(path, err, wantsTerminal).c_str());
}

int openDeviceFile(const std::string& path, int& err) {
    const int fd = retryInterrupted([&] { return ::open(path.c_str(), O_RDWR | O_CLOEXEC); });
    err = fd < 0 ? errno : 0;
    if (fd < 0) logOpenFailure("GPS device", path, err, false);
    return fd;
}

// Without O_NONBLOCK a modem port with CLOCAL clear would block the open
// until a carrier appears; once open, the waits are done by poll and the
// descriptor goes back to blocking so that read and write behave as usual.
int openSerialPortFile(const std::string& path, int& err) {
    int fd = retryInterrupted([&] { return ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC); });
    if (fd >= 0) {
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0) {
            const int saved = errno;
            ::close(fd);
            fd = -1;
            errno = saved;
        }
    }
    err = fd < 0 ? errno : 0;
    if (fd < 0) logOpenFailure("GPS serial port", path, err, true);
    return fd;
}

// Raw input and output, receiver on, modem lines ignored, no flow control,
// reads return at once with what is there. Unlike the all-zero record a
// pseudo-terminal tolerates, a real UART needs a character size and a speed:
// 8-bit characters, and the speed the port already runs at (zero would hang
// the line up). Returns 0 or the errno of the failing call.
int applyLineSettings(int fd) {
    termios current;
    if (retryInterrupted([&] { return ::tcgetattr(fd, &current); }) < 0) return errno;
    termios settings;
    std::memset(&settings, 0, sizeof settings);
    settings.c_cflag = CREAD | CLOCAL | CS8;
    speed_t speed = ::cfgetospeed(&current);
    if (speed == B0) speed = kSpeedForAHungUpLine;
    ::cfsetospeed(&settings, speed);
    ::cfsetispeed(&settings, speed);
    if (retryInterrupted([&] { return ::tcsetattr(fd, TCSANOW, &settings); }) < 0) return errno;
    return 0;
}

void logLineSettingsFailure(const std::string& path, int err) {
    syslog(LOG_ERR, "satclk: Error %d while setting parameters of the GPS serial port", err);
    syslog(LOG_ERR, "satclk: Cannot set up GPS serial port %s: %s", path.c_str(),
           describeDeviceFailure(path, err, true).c_str());
}

void logEnableFailure(const std::string& path, int err) {
    syslog(LOG_ERR, "satclk: Error %d while enabling the GPS receiver", err);
    syslog(LOG_ERR, "satclk: Cannot set up GPS device %s: %s", path.c_str(),
           describeDeviceFailure(path, err, false).c_str());
}

[[noreturn]] void raiseSerialPortClosed(const std::string& path, const char* func) {
    syslog(LOG_ERR, "satclk: GPS serial port %s is not open", path.c_str());
    KYERR_RAISE_SYNC(kyhpxerr_communicationsFault, {{"func", func}});
}

}  // namespace

DriverInterface::DriverInterface(const std::string& device, const std::string& serialPort)
    : devicePath(device), serialPortPath(serialPort), deviceFd(-1), serialPortFd(-1), stopFd(-1) {
    stopFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (stopFd < 0) {
        const int32_t err = errno;
        syslog(LOG_ERR, "satclk: Error %d while creating the stop signal of the GPS serial port", err);
        KYERR_RAISE_SYNC(kyhpxerr_resourceNotInitialized, {{"func", "DriverInterface"}, {"errno", err}});
    }
    int err = 0;
    deviceFd = openDeviceFile(devicePath, err);
    if (deviceFd < 0) {
        ::close(stopFd);
        KYERR_RAISE_SYNC(kyhpxerr_resourceNotFound, {{"func", "DriverInterface"}});
    }
    try {
        serialPortFd = openSerialPortFile(serialPortPath, err);
        if (serialPortFd < 0) KYERR_RAISE_SYNC(kyhpxerr_resourceNotFound, {{"func", "DriverInterface"}});
        enableGpsReceiver();
        configureGpsSerialPort();
    } catch (...) {
        // The destructor does not run for a half-built object: undo here,
        // keeping the first error.
        disableAndClose();
        throw;
    }
}

DriverInterface::~DriverInterface() { disableAndClose(); }

void DriverInterface::disableAndClose() {
    try {
        disableGpsReceiver();
    } catch (const kyerr::ExceptionBase&) {
        // Already logged; closing must still happen.
    }
    ::close(deviceFd);
    if (serialPortFd >= 0) ::close(serialPortFd);
    ::close(stopFd);
}

int DriverInterface::boardRequest(unsigned long request, void* argument) {
    std::shared_lock<std::shared_mutex> lock(deviceMutex);
    const int fd = deviceFd;
    const int result = retryInterrupted([&] {
        return argument != nullptr ? ::ioctl(fd, request, argument) : ::ioctl(fd, request);
    });
    if (result < 0) {
        const int err = errno;
        lastFailedRequest = request;
        deviceFailed = true;
        errno = err;
    }
    return result;
}

void DriverInterface::enableGpsReceiver() {
    if (boardRequest(kIoctlEnableGps, nullptr) < 0) {
        const int32_t err = errno;
        logEnableFailure(devicePath, err);
        KYERR_RAISE_SYNC(kyhpxerr_communicationsFault, {{"func", "enableGpsReceiver"}, {"errno", err}});
    }
}

void DriverInterface::disableGpsReceiver() {
    if (boardRequest(kIoctlDisableGps, nullptr) < 0) {
        const int32_t err = errno;
        syslog(LOG_ERR, "satclk: Error %d while disabling the GPS receiver", err);
        KYERR_RAISE_SYNC(kyhpxerr_communicationsFault, {{"func", "disableGpsReceiver"}, {"errno", err}});
    }
}

void DriverInterface::configureGpsSerialPort() {
    std::shared_lock<std::shared_mutex> lock(serialMutex);
    if (serialPortFd < 0) raiseSerialPortClosed(serialPortPath, "configureGpsSerialPort");
    if (const int32_t err = applyLineSettings(serialPortFd)) {
        logLineSettingsFailure(serialPortPath, err);
        KYERR_RAISE_SYNC(kyhpxerr_resourceNotInitialized, {{"func", "configureGpsSerialPort"}, {"errno", err}});
    }
}

namespace {

uint32_t bitsPerSecond(speed_t speed) {
    switch (speed) {
        case B50: return 50;
        case B75: return 75;
        case B110: return 110;
        case B134: return 134;
        case B150: return 150;
        case B200: return 200;
        case B300: return 300;
        case B600: return 600;
        case B1200: return 1200;
        case B1800: return 1800;
        case B2400: return 2400;
        case B4800: return 4800;
        case B9600: return 9600;
        case B19200: return 19200;
        case B38400: return 38400;
        case B57600: return 57600;
        case B115200: return 115200;
        case B230400: return 230400;
        case B460800: return 460800;
        case B500000: return 500000;
        case B576000: return 576000;
        case B921600: return 921600;
        case B1000000: return 1000000;
        default: return 0;
    }
}

}  // namespace

uint32_t DriverInterface::serialLineSpeed() {
    std::shared_lock<std::shared_mutex> lock(serialMutex);
    if (serialPortFd < 0) return 0;
    termios current;
    if (retryInterrupted([&] { return ::tcgetattr(serialPortFd, &current); }) < 0) return 0;
    return bitsPerSecond(::cfgetispeed(&current));
}

uint64_t DriverInterface::getPpsTimestamp() {
    uint64_t timestamp = 0;
    if (boardRequest(kIoctlGetPpsTimestamp, &timestamp) < 0) {
        const int32_t err = errno;
        syslog(LOG_ERR, "satclk: Error %d while getting the ptp timestamp", err);
        KYERR_RAISE_SYNC(kyhpxerr_communicationsFault, {{"func", "getPpsTimestamp"}, {"errno", err}});
    }
    return timestamp;
}

bool DriverInterface::isAntennaConnected() {
    uint8_t status[8] = {};
    if (boardRequest(kIoctlGetAntennaStatus, status) < 0) {
        const int32_t err = errno;
        syslog(LOG_ERR, "satclk: Error %d while getting GPS antenna connection status", err);
        KYERR_RAISE_SYNC(kyhpxerr_communicationsFault, {{"func", "isAntennaConnected"}, {"errno", err}});
    }
    return status[0] != 0;
}

void DriverInterface::sendGpsData(const uint8_t* data, uint16_t length) {
    std::shared_lock<std::shared_mutex> lock(serialMutex);
    const int fd = serialPortFd;
    if (fd < 0) raiseSerialPortClosed(serialPortPath, "sendGpsData");
    uint32_t written = 0;
    for (int attemptsLeft = kWriteAttempts; attemptsLeft > 0; --attemptsLeft) {
        pollfd fds[2] = {{fd, POLLOUT, 0}, {stopFd, POLLIN, 0}};
        // Only the returned events matter: a timeout or error leaves them clear.
        (void)pollRetryingInterrupts(fds, 2, kWritePollTimeoutMs);
        // The tasks are stopping: nothing more is said to the receiver.
        if (fds[1].revents & POLLIN) return;
        if (fds[0].revents & POLLOUT) {
            const ssize_t n =
                retryInterrupted([&] { return ::write(fd, data + written, length - written); });
            if (n < 0) {
                const int32_t err = errno;
                syslog(LOG_ERR, "satclk: Error %d while writing to the GPS serial port", err);
                KYERR_RAISE_SYNC(kyhpxerr_communicationsFault, {{"func", "sendGpsData"}, {"errno", err}});
            }
            written += static_cast<uint32_t>(n);
        }
        if (written >= length) return;
    }
    const int32_t err = errno;
    syslog(LOG_ERR, "satclk: Failed writing all data to the GPS serial port. Written %d bytes", int(written));
    KYERR_RAISE_SYNC(kyhpxerr_communicationsFault, {{"func", "sendGpsData"}, {"errno", err}});
}

bool DriverInterface::waitForGpsData(int32_t timeoutMs) {
    std::shared_lock<std::shared_mutex> lock(serialMutex);
    pollfd fds[2] = {{serialPortFd, POLLIN, 0}, {stopFd, POLLIN, 0}};
    // An error, a hang-up, a closed port or a stop is left to the read that
    // follows.
    return serialPortFd < 0 || pollRetryingInterrupts(fds, 2, timeoutMs) != 0;
}

int32_t DriverInterface::readGpsData(uint8_t* buffer, uint16_t size, Clock::time_point* readStartedAt,
                                     int32_t timeoutMs) {
    std::shared_lock<std::shared_mutex> lock(serialMutex);
    const int fd = serialPortFd;
    if (fd < 0) raiseSerialPortClosed(serialPortPath, "readGpsData");
    pollfd fds[2] = {{fd, POLLIN, 0}, {stopFd, POLLIN, 0}};
    const int ready = pollRetryingInterrupts(fds, 2, std::max<int32_t>(0, timeoutMs));
    if (ready < 0) {
        const int32_t err = errno;
        syslog(LOG_ERR, "satclk: Error %d while waiting to read GPS data", err);
        KYERR_RAISE_SYNC(kyhpxerr_communicationsFault, {{"func", "readGpsData"}, {"errno", err}});
    }
    // The tasks are stopping: whatever is there is of no use any more.
    if (fds[1].revents & POLLIN) return 0;
    if (fds[0].revents & POLLIN) {
        if (readStartedAt != nullptr) *readStartedAt = Clock::now();
        const ssize_t n = retryInterrupted([&] { return ::read(fd, buffer, size); });
        if (n < 0) {
            const int32_t err = errno;
            syslog(LOG_ERR, "satclk: Error %d while reading from the GPS serial port", err);
            KYERR_RAISE_SYNC(kyhpxerr_communicationsFault, {{"func", "readGpsData"}, {"errno", err}});
        }
        // A line that was hung up reads as end of file forever; without this
        // the reception would spin on empty reads while the host still
        // believes the reference is running.
        if (n > 0) receiverGone = false;
        if (n == 0 && (fds[0].revents & POLLHUP)) {
            receiverGone = true;
            syslog(LOG_ERR, "satclk: GPS serial port hung up");
            KYERR_RAISE_SYNC(kyhpxerr_communicationsFault, {{"func", "readGpsData"}});
        }
        return static_cast<int32_t>(n);
    }
    receiverGone = true;
    syslog(LOG_ERR, "satclk: GPS serial port not ready to read data");
    KYERR_RAISE_SYNC(kyhpxerr_communicationsFault, {{"func", "readGpsData"}});
}

bool DriverInterface::receiverReturned() {
    std::shared_lock<std::shared_mutex> lock(serialMutex);
    const int fd = serialPortFd;
    if (fd >= 0) {
        pollfd input{fd, POLLIN, 0};
        if (pollRetryingInterrupts(&input, 1, 0) <= 0) return false;  // still silent
        if ((input.revents & POLLIN) && !(input.revents & (POLLHUP | POLLERR))) return true;
        // Hung up: back once the path names another device than the one held.
        struct stat now {}, held {};
        return ::stat(serialPortPath.c_str(), &now) == 0 && ::fstat(fd, &held) == 0 &&
               (now.st_rdev != held.st_rdev || now.st_ino != held.st_ino);
    }
    struct stat now {};
    return ::stat(serialPortPath.c_str(), &now) == 0 && ::access(serialPortPath.c_str(), R_OK | W_OK) == 0;
}

bool DriverInterface::boardAnswers() {
    const unsigned long failed = lastFailedRequest.load();
    const unsigned long probe = failed == kIoctlDisableGps ? kIoctlGetAntennaStatus : failed;
    // Large enough for the answer of every request probed.
    uint8_t answer[8] = {};
    std::shared_lock<std::shared_mutex> lock(deviceMutex);
    const int fd = deviceFd;
    return retryInterrupted([&] {
               return probe == kIoctlEnableGps ? ::ioctl(fd, probe) : ::ioctl(fd, probe, answer);
           }) >= 0;
}

void DriverInterface::requestReopen() { reopenRequested = true; }

void DriverInterface::reopenIfRequested() {
    if (!reopenRequested.load()) return;
    if (deviceFailed.load()) reopenDevice();
    reopenSerialPort();
    reopenRequested = false;
}

void DriverInterface::reopenDevice() {
    int err = 0;
    const int fd = openDeviceFile(devicePath, err);
    if (fd < 0) KYERR_RAISE_SYNC(kyhpxerr_communicationsFault, {{"func", "reopenIfRequested"}, {"errno", err}});
    // A reloaded driver may have come up with the receiver off.
    if (retryInterrupted([&] { return ::ioctl(fd, kIoctlEnableGps); }) < 0) {
        err = errno;
        ::close(fd);
        logEnableFailure(devicePath, err);
        KYERR_RAISE_SYNC(kyhpxerr_communicationsFault, {{"func", "reopenIfRequested"}, {"errno", err}});
    }
    int old;
    {
        std::unique_lock<std::shared_mutex> lock(deviceMutex);
        old = deviceFd;
        deviceFd = fd;
        deviceFailed = false;
        ++deviceReopenCount;
    }
    ::close(old);
    syslog(LOG_INFO, "satclk: GPS device %s opened again", devicePath.c_str());
}

void DriverInterface::reopenSerialPort() {
    int err = 0;
    const int fd = openSerialPortFile(serialPortPath, err);
    if (fd < 0) {
        receiverGone = true;
        closeSerialPortAfterFailedReopen();
        KYERR_RAISE_SYNC(kyhpxerr_communicationsFault, {{"func", "reopenIfRequested"}, {"errno", err}});
    }
    if ((err = applyLineSettings(fd)) != 0) {
        ::close(fd);
        logLineSettingsFailure(serialPortPath, err);
        closeSerialPortAfterFailedReopen();
        KYERR_RAISE_SYNC(kyhpxerr_communicationsFault, {{"func", "reopenIfRequested"}, {"errno", err}});
    }
    // The new port is open before the old one is closed, so that the line is
    // never left without an opener (which would hang up a port that stayed).
    int old;
    {
        std::unique_lock<std::shared_mutex> lock(serialMutex);
        old = serialPortFd;
        serialPortFd = fd;
    }
    if (old >= 0) ::close(old);
    syslog(LOG_INFO, "satclk: GPS serial port %s opened again", serialPortPath.c_str());
}

// A port that went away is let go: a USB serial device keeps its name taken
// while anyone holds it open, and would come back under another one.
void DriverInterface::closeSerialPortAfterFailedReopen() {
    int old;
    {
        std::unique_lock<std::shared_mutex> lock(serialMutex);
        old = serialPortFd;
        serialPortFd = -1;
    }
    if (old >= 0) ::close(old);
}

void DriverInterface::raiseStop() {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(stopFd, &one, sizeof one);
}

void DriverInterface::clearStop() {
    uint64_t count = 0;
    [[maybe_unused]] const ssize_t n = ::read(stopFd, &count, sizeof count);
}

}  // namespace kb7731
