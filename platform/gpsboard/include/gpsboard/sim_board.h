// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#pragma once
// Simulated timing board: a FUSE file system inside this process whose one
// device file answers the board driver's four ioctl requests. The PPS latch
// and the antenna state come from a SimTimeline; faults can be switched on and
// requests counted from any thread while clients use the device.

#include <atomic>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "gpsboard/sim_timeline.h"

namespace gpsboard {

// Request numbers (Linux ioctl encoding, type byte 0x0A).
constexpr unsigned long kRequestEnableReceiver = 0x0A44;
constexpr unsigned long kRequestDisableReceiver = 0x0A45;
constexpr unsigned long kRequestPpsTimestamp = 0x80080A46;
constexpr unsigned long kRequestAntennaStatus = 0x80080A47;

enum class BoardRequest { EnableReceiver = 0, DisableReceiver, PpsTimestamp, AntennaStatus };
constexpr int kBoardRequestCount = 4;

// Thrown by start() when the file system cannot be mounted; what() is one
// line: "gpsboard: cannot mount FUSE board: <reason>".
class MountError : public std::runtime_error {
public:
    explicit MountError(const std::string& reason);
};

struct BoardOptions {
    std::string deviceName = "gpsboard0";
    // Let other users open the device (needs root or user_allow_other).
    bool allowOther = false;
    // When fusermount3 is available, let it unmount should this process end
    // without stop() (a crash). It stays a child process until then.
    bool autoUnmount = true;
};

class SimBoard {
public:
    explicit SimBoard(SimTimeline& timeline, BoardOptions options = {});
    ~SimBoard();  // stops (unmounts) when running
    SimBoard(const SimBoard&) = delete;
    SimBoard& operator=(const SimBoard&) = delete;

    // Mounts on mountDir (which must exist), or on a fresh temporary
    // directory when empty, which stop() removes again. Throws MountError.
    void start(const std::string& mountDir = "");
    // Unmounts and joins the serving thread. Safe to call twice.
    void stop();
    bool running() const;
    std::string mountDir() const;
    std::string devicePath() const;  // empty until started

    // Faults: the request fails with EIO while set.
    void setRequestFails(BoardRequest request, bool fail);
    bool requestFails(BoardRequest request) const;
    void setAntennaConnected(bool connected) { timeline_.setAntennaConnected(connected); }
    // Opens of the device fail with this errno while it is non-zero (EACCES:
    // a device node the client's user may not open).
    void setOpenRefused(int err);
    // The device goes away and comes back, as when its driver is reloaded:
    // every handle opened before fails each request with ENODEV; handles
    // opened afterwards work.
    void detachOpenHandles();

    // Observation. The receiver starts disabled; enable/disable requests that
    // fail with EIO leave it as it was. Counts include failed requests.
    bool receiverEnabled() const { return receiverEnabled_; }
    uint64_t requestCount(BoardRequest request) const;
    uint64_t unknownRequestCount() const { return unknownRequests_; }
    uint64_t openCount() const { return opens_; }

    // For the FUSE callbacks only.
    int openRefusal() const { return openRefusal_; }
    uint64_t attachment() const { return attachment_; }
    uint64_t noteOpen();  // counts the open, returns the current attachment

    SimTimeline& timeline() { return timeline_; }

    // Called on the serving thread; public for the FUSE callbacks only.
    int handleIoctl(unsigned int request, void* data);

private:
    struct Session;

    SimTimeline& timeline_;
    BoardOptions options_;
    std::unique_ptr<Session> session_;
    std::atomic<bool> receiverEnabled_{false};
    std::atomic<bool> fails_[kBoardRequestCount] = {};
    std::atomic<uint64_t> counts_[kBoardRequestCount] = {};
    std::atomic<uint64_t> unknownRequests_{0};
    std::atomic<int> openRefusal_{0};
    std::atomic<uint64_t> attachment_{0};
    std::atomic<uint64_t> opens_{0};
};

}  // namespace gpsboard
