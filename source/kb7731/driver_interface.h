// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#pragma once
// The timing board's device file and the GPS receiver's serial port. Every
// failure is logged at LOG_ERR and raised as kyerr::Exception.
//
// The descriptors can be replaced after a communication fault (a USB
// receiver that re-enumerated, a by-id link re-pointed to a new device, a
// board driver that was reloaded), while the reception, correlation and
// metadata tasks use them: each operation holds a shared lock on the
// descriptor it uses for the length of its system calls, and a replacement
// takes it exclusively. A stop descriptor watched beside the serial port ends
// every serial wait at once when the tasks are told to stop.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <shared_mutex>
#include <string>

namespace kb7731 {

// Board driver requests (Linux ioctl encoding, type byte 0x0A).
constexpr unsigned long kIoctlEnableGps = 0x0A44;
constexpr unsigned long kIoctlDisableGps = 0x0A45;
constexpr unsigned long kIoctlGetPpsTimestamp = 0x80080A46;  // reads a uint64_t
constexpr unsigned long kIoctlGetAntennaStatus = 0x80080A47;  // reads 8 bytes, first = status

class DriverInterface {
public:
    // Opens the device (O_RDWR) and the port (O_RDWR | O_NOCTTY, without
    // waiting for a carrier), both close-on-exec, enables the receiver and
    // sets the serial line. On failure everything acquired is released
    // (receiver disabled, descriptors closed) and the first error propagates:
    // kyhpxerr_resourceNotFound for an open, otherwise the failing step's own
    // error.
    DriverInterface(const std::string& devicePath, const std::string& serialPortPath);
    // Disables the receiver (a failure is logged and swallowed), closes all.
    ~DriverInterface();
    DriverInterface(const DriverInterface&) = delete;
    DriverInterface& operator=(const DriverInterface&) = delete;

    void enableGpsReceiver();
    void disableGpsReceiver();
    // Raw line, 8-bit characters, the port's current speed kept.
    void configureGpsSerialPort();
    // The serial line's speed in bits a second, as the port reports it; 0
    // when it reports none or cannot be asked.
    uint32_t serialLineSpeed();
    // Board time of the latest PPS edge, TAI nanoseconds.
    uint64_t getPpsTimestamp();
    // True when the first status byte from the board is non-zero.
    bool isAntennaConnected();
    // Writes all bytes within 10 polls of 500 ms each, or raises
    // kyhpxerr_communicationsFault. Returns early, unwritten, on a stop.
    void sendGpsData(const uint8_t* data, uint16_t length);
    // True as soon as input is ready (or the tasks are stopping), false when
    // none came within timeoutMs.
    bool waitForGpsData(int32_t timeoutMs);
    // Waits up to 5 s (timeoutMs) for input and does one read; 0 at end of
    // file and on a stop. Raises kyhpxerr_communicationsFault when nothing
    // arrives in time. readStartedAt receives the moment just before the
    // read itself: input that it does not return arrived after that moment.
    static constexpr int32_t kReadTimeoutMs = 5000;
    int32_t readGpsData(uint8_t* buffer, uint16_t size,
                        std::chrono::steady_clock::time_point* readStartedAt = nullptr,
                        int32_t timeoutMs = kReadTimeoutMs);

    // A communication fault ended a run: the next reopenIfRequested opens
    // the serial port again.
    void requestReopen();
    // Opens the serial port again by its configured path, and the board
    // device too when one of its requests failed since it was opened; the
    // new descriptors are set up before they replace the old ones, which are
    // then closed. Does nothing unless requested. A port or device that
    // cannot be opened or set up raises kyhpxerr_communicationsFault (so
    // that it counts as one failed restart) and the request stays pending.
    void reopenIfRequested();

    // The receiver was away at the last fault: its port could not be opened
    // again, hung up, or gave nothing for a whole read. Input clears it.
    bool receiverAway() const { return receiverGone.load(); }
    // While a restart waits for an away receiver: true once it is back,
    // that is input arrives on the port, or the port's path opens again
    // (after the port was let go, or hung up and made anew behind its path).
    // The path is followed through symbolic links, so a udev link that
    // reappears for a new device counts; its directory may have vanished
    // meanwhile, which is why the path is asked rather than watched.
    bool receiverReturned();

    // How often the device was opened again since the interface was made:
    // what was learnt of the board's clock holds only while it stays.
    uint32_t deviceReopens() const { return deviceReopenCount.load(); }

    // A board request failed since the device was last opened: the next
    // reopenIfRequested opens it again.
    bool boardFailing() const { return deviceFailed.load(); }
    // While a restart waits after a board failure: true once the board
    // answers again on the descriptor held, that is the request that failed
    // last succeeds (the antenna query in place of a failed disable, which
    // must not be sent as a probe). A handle that is gone for good (a
    // reloaded driver) never answers: its restart waits out its pause and
    // opens the device again then.
    bool boardAnswers();

    // Ends the serial waits, now and until clearStop.
    void raiseStop();
    void clearStop();

private:
    // ioctl under the device lock, EINTR retried; a failure marks the
    // descriptor for reopening and leaves errno set.
    int boardRequest(unsigned long request, void* argument);
    void reopenSerialPort();
    void reopenDevice();
    void closeSerialPortAfterFailedReopen();
    // Disables the receiver (a failure is logged, not thrown) and closes
    // every descriptor held.
    void disableAndClose();

    const std::string devicePath;
    const std::string serialPortPath;
    mutable std::shared_mutex deviceMutex;
    mutable std::shared_mutex serialMutex;
    int32_t deviceFd;
    int32_t serialPortFd;
    int32_t stopFd;
    std::atomic<bool> deviceFailed{false};
    std::atomic<unsigned long> lastFailedRequest{kIoctlGetAntennaStatus};
    std::atomic<uint32_t> deviceReopenCount{0};
    std::atomic<bool> reopenRequested{false};
    std::atomic<bool> receiverGone{false};
};

}  // namespace kb7731
