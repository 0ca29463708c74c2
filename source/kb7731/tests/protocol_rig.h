// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#pragma once
// Test rig for the protocol engine: a real FUSE timing board and a simulated
// UBX receiver on a pty sharing one timeline, the host services of the
// hostservices stand-in linked into the test executable, and a state
// directory of its own so the stored position never touches /var/lib.

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "driver_interface.h"
#include "driver_protocol.h"
#include "gpsboard/sim_board.h"
#include "gpsboard/sim_receiver.h"
#include "gpsboard/sim_timeline.h"
#include "hostservices/host_services.h"
#include "testsupport/state_dir.h"
#include "testsupport/syslog_capture.h"
#include "testsupport/wait_until.h"

namespace enginetest {

using namespace std::chrono_literals;

// The relocation stand-in answers from the environment, and the directory
// table reads it once, while the process starts. This constructor runs
// before every C++ static initialiser (priority 101), so the stored position
// of these tests never goes to the system's shared state directory.
__attribute__((constructor(101))) static void prepareStateDirectory() {
    if (::getenv("KYRELOC_sharedstatedir") != nullptr) return;
    testsupport::makeOwnStateDir("satclk-engine");
}

inline std::string stateDir() {
    const char* dir = ::getenv("KYRELOC_sharedstatedir");
    return dir != nullptr ? dir : "";
}
inline const bool kStateDirReady = !stateDir().empty();

inline std::string positionFilePath() {
    return stateDir() + "/ky-vantic/position.json";
}

inline void writePositionFile(const std::string& text) {
    std::ofstream out(positionFilePath(), std::ios::trunc);
    out << text;
}

inline bool positionFileExists() {
    struct stat st;
    return ::stat(positionFilePath().c_str(), &st) == 0;
}

inline size_t threadCount() {
    size_t n = 0;
    if (DIR* dir = ::opendir("/proc/self/task")) {
        while (dirent* e = ::readdir(dir)) {
            if (e->d_name[0] != '.') ++n;
        }
        ::closedir(dir);
    }
    return n;
}

struct RigOptions {
    gpsboard::ReceiverConfig receiver = [] {
        gpsboard::ReceiverConfig c;
        c.rebootTime = 100ms;
        return c;
    }();
    bool mobileMode = true;
    bool recalculatePosition = true;
    uint32_t selfSurveyTime = 600;
};

class ProtocolRig {
public:
    explicit ProtocolRig(const RigOptions& options = {})
        : options_(options), board_(timeline_), receiver_(timeline_, options.receiver) {}

    ~ProtocolRig() {
        protocol.reset();
        receiver_.stop();
        board_.stop();
        hostservices::forgetInstance(handle());
    }

    // False (with the reason in `why`) when the board cannot be mounted.
    bool bringUp(std::string& why) {
        try {
            board_.start();
        } catch (const gpsboard::MountError& e) {
            why = e.what();
            return false;
        }
        receiver_.start();
        protocol = std::make_unique<kb7731::DriverProtocol>(
            std::make_unique<kb7731::DriverInterface>(board_.devicePath(), receiver_.serialPath()),
            options_.selfSurveyTime, board_.devicePath(), options_.mobileMode, options_.recalculatePosition);
        return true;
    }

    void* handle() { return &slot_; }
    hostservices::InstanceEvents& events() { return hostservices::eventsFor(handle()); }
    void start() { protocol->start(handle()); }

    bool waitForState(kb7731::ProtocolState state, std::chrono::milliseconds timeout = 30s) {
        return testsupport::waitUntil([&] { return protocol->currentState() == state; }, timeout, 1ms);
    }

    gpsboard::SimTimeline& timeline() { return timeline_; }
    gpsboard::SimBoard& board() { return board_; }
    gpsboard::SimReceiver& receiver() { return receiver_; }

    std::unique_ptr<kb7731::DriverProtocol> protocol;

private:
    RigOptions options_;
    void* slot_ = nullptr;
    gpsboard::SimTimeline timeline_;
    gpsboard::SimBoard board_;
    gpsboard::SimReceiver receiver_;
};

#define ENGINE_BRING_UP(rig)                                  \
    do {                                                      \
        std::string why_;                                     \
        if (!(rig).bringUp(why_)) GTEST_SKIP() << why_;       \
    } while (0)

}  // namespace enginetest
