#include "driver_interface.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <syslog.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "kyerr/exception.h"

namespace kb7731 {

namespace {

constexpr int kWriteAttempts = 10;
constexpr int kWritePollTimeoutMs = 500;
constexpr int kReadPollTimeoutMs = 5000;

}  // namespace

DriverInterface::DriverInterface(const std::string& devicePath, const std::string& serialPortPath)
    : deviceFd(-1), serialPortFd(-1) {
    deviceFd = ::open(devicePath.c_str(), O_RDWR);
    if (deviceFd < 0) {
        syslog(LOG_ERR, "satclk: Error %d while opening file descriptor for GPS device %s", errno,
               devicePath.c_str());
        KYERR_RAISE_SYNC(kyhpxerr_resourceNotFound, {{"func", "DriverInterface"}});
    }
    try {
        serialPortFd = ::open(serialPortPath.c_str(), O_RDWR | O_NOCTTY);
        if (serialPortFd < 0) {
            syslog(LOG_ERR, "satclk: Error %d while opening file descriptor for GPS serial port %s", errno,
                   serialPortPath.c_str());
            KYERR_RAISE_SYNC(kyhpxerr_resourceNotFound, {{"func", "DriverInterface"}});
        }
        enableGpsReceiver();
        configureGpsSerialPort();
    } catch (...) {
        // The destructor does not run for a half-built object: undo here,
        // keeping the first error.
        try {
            disableGpsReceiver();
        } catch (const kyerr::ExceptionBase&) {
        }
        ::close(deviceFd);
        if (serialPortFd >= 0) ::close(serialPortFd);
        throw;
    }
}

DriverInterface::~DriverInterface() {
    try {
        disableGpsReceiver();
    } catch (const kyerr::ExceptionBase&) {
        // Already logged; closing must still happen.
    }
    ::close(deviceFd);
    ::close(serialPortFd);
}

void DriverInterface::enableGpsReceiver() {
    if (::ioctl(deviceFd, kIoctlEnableGps) < 0) {
        const int32_t err = errno;
        syslog(LOG_ERR, "satclk: Error %d while enabling the GPS receiver", err);
        KYERR_RAISE_SYNC(kyhpxerr_communicationsFault, {{"func", "enableGpsReceiver"}, {"errno", err}});
    }
}

void DriverInterface::disableGpsReceiver() {
    if (::ioctl(deviceFd, kIoctlDisableGps) < 0) {
        const int32_t err = errno;
        syslog(LOG_ERR, "satclk: Error %d while disabling the GPS receiver", err);
        KYERR_RAISE_SYNC(kyhpxerr_communicationsFault, {{"func", "disableGpsReceiver"}, {"errno", err}});
    }
}

void DriverInterface::configureGpsSerialPort() {
    // Raw line: no processing of any kind, reads return at once with what is
    // there. Speed and character size are left to the device.
    struct termios settings;
    std::memset(&settings, 0, sizeof settings);
    settings.c_cflag = CREAD | CLOCAL;
    if (::tcsetattr(serialPortFd, TCSANOW, &settings) < 0) {
        const int32_t err = errno;
        syslog(LOG_ERR, "satclk: Error %d while setting parameters of the GPS serial port", err);
        KYERR_RAISE_SYNC(kyhpxerr_resourceNotInitialized, {{"func", "configureGpsSerialPort"}, {"errno", err}});
    }
}

uint64_t DriverInterface::getPpsTimestamp() {
    uint64_t timestamp = 0;
    if (::ioctl(deviceFd, kIoctlGetPpsTimestamp, &timestamp) < 0) {
        const int32_t err = errno;
        syslog(LOG_ERR, "satclk: Error %d while getting the ptp timestamp", err);
        KYERR_RAISE_SYNC(kyhpxerr_communicationsFault, {{"func", "getPpsTimestamp"}, {"errno", err}});
    }
    return timestamp;
}

bool DriverInterface::isAntennaConnected() {
    uint8_t status[8] = {};
    if (::ioctl(deviceFd, kIoctlGetAntennaStatus, status) < 0) {
        const int32_t err = errno;
        syslog(LOG_ERR, "satclk: Error %d while getting GPS antenna connection status", err);
        KYERR_RAISE_SYNC(kyhpxerr_communicationsFault, {{"func", "isAntennaConnected"}, {"errno", err}});
    }
    return status[0] != 0;
}

void DriverInterface::sendGpsData(const uint8_t* data, uint16_t length) {
    uint32_t written = 0;
    for (int attemptsLeft = kWriteAttempts; attemptsLeft > 0; --attemptsLeft) {
        struct pollfd pfd = {serialPortFd, POLLOUT, 0};
        // Only the returned events matter: a timeout or error leaves them clear.
        (void)::poll(&pfd, 1, kWritePollTimeoutMs);
        if (pfd.revents & POLLOUT) {
            const ssize_t n = ::write(serialPortFd, data + written, length - written);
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
    struct pollfd pfd = {serialPortFd, POLLIN, 0};
    const int ready = ::poll(&pfd, 1, timeoutMs);
    // An error or hang-up is left to the read that follows.
    return ready != 0;
}

int32_t DriverInterface::readGpsData(uint8_t* buffer, uint16_t size,
                                     std::chrono::steady_clock::time_point* readStartedAt) {
    struct pollfd pfd = {serialPortFd, POLLIN, 0};
    const int ready = ::poll(&pfd, 1, kReadPollTimeoutMs);
    if (ready < 0) {
        const int32_t err = errno;
        syslog(LOG_ERR, "satclk: Error %d while waiting to read GPS data", err);
        KYERR_RAISE_SYNC(kyhpxerr_communicationsFault, {{"func", "readGpsData"}, {"errno", err}});
    }
    if (pfd.revents & POLLIN) {
        if (readStartedAt != nullptr) *readStartedAt = std::chrono::steady_clock::now();
        const ssize_t n = ::read(serialPortFd, buffer, size);
        if (n < 0) {
            const int32_t err = errno;
            syslog(LOG_ERR, "satclk: Error %d while reading from the GPS serial port", err);
            KYERR_RAISE_SYNC(kyhpxerr_communicationsFault, {{"func", "readGpsData"}, {"errno", err}});
        }
        // A line that was hung up reads as end of file forever; without this
        // the reception would spin on empty reads while the host still
        // believes the reference is running.
        if (n == 0 && (pfd.revents & POLLHUP)) {
            syslog(LOG_ERR, "satclk: GPS serial port hung up");
            KYERR_RAISE_SYNC(kyhpxerr_communicationsFault, {{"func", "readGpsData"}});
        }
        return static_cast<int32_t>(n);
    }
    syslog(LOG_ERR, "satclk: GPS serial port not ready to read data");
    KYERR_RAISE_SYNC(kyhpxerr_communicationsFault, {{"func", "readGpsData"}});
}

}  // namespace kb7731
