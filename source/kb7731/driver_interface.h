#pragma once
// The timing board's device file and the GPS receiver's serial port. Each
// operation is one or a few system calls on descriptors fixed at
// construction, so the object needs no lock. Every failure is logged at
// LOG_ERR and raised as kyerr::Exception.

#include <chrono>
#include <cstdint>
#include <string>

namespace kb7731 {

// Board driver requests (Linux ioctl encoding, type byte 0x0A).
constexpr unsigned long kIoctlEnableGps = 0x0A44;
constexpr unsigned long kIoctlDisableGps = 0x0A45;
constexpr unsigned long kIoctlGetPpsTimestamp = 0x80080A46;  // reads a uint64_t
constexpr unsigned long kIoctlGetAntennaStatus = 0x80080A47;  // reads 8 bytes, first = status

class DriverInterface {
public:
    // Opens the device (O_RDWR) and the port (O_RDWR | O_NOCTTY), enables the
    // receiver and sets the serial line. On failure everything acquired is
    // released (receiver disabled, descriptors closed) and the first error
    // propagates: kyhpxerr_resourceNotFound for an open, otherwise the
    // failing step's own error.
    DriverInterface(const std::string& devicePath, const std::string& serialPortPath);
    // Disables the receiver (a failure is logged and swallowed), closes both.
    ~DriverInterface();
    DriverInterface(const DriverInterface&) = delete;
    DriverInterface& operator=(const DriverInterface&) = delete;

    void enableGpsReceiver();
    void disableGpsReceiver();
    // Raw line: termios all zero except c_cflag = CREAD | CLOCAL.
    void configureGpsSerialPort();
    // Board time of the latest PPS edge, TAI nanoseconds.
    uint64_t getPpsTimestamp();
    // True when the first status byte from the board is non-zero.
    bool isAntennaConnected();
    // Writes all bytes within 10 polls of 500 ms each, or raises
    // kyhpxerr_communicationsFault.
    void sendGpsData(const uint8_t* data, uint16_t length);
    // Waits up to 5 s for input and does one read; 0 at end of file. Raises
    // kyhpxerr_communicationsFault when nothing arrives in time. readStartedAt
    // receives the moment just before the read itself: input that it does
    // not return arrived after that moment.
    // True as soon as input is ready, false when none came within timeoutMs.
    bool waitForGpsData(int32_t timeoutMs);
    int32_t readGpsData(uint8_t* buffer, uint16_t size,
                        std::chrono::steady_clock::time_point* readStartedAt = nullptr);

private:
    int32_t deviceFd;
    int32_t serialPortFd;
};

}  // namespace kb7731
