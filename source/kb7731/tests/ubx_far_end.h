// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#pragma once
// The receiver's end of a real pty, played by the test: it keeps every byte
// the plug-in writes, cuts them into UBX frames by their own length and
// checksum, and answers as the receiver it is told to be: MON-VER with a
// given payload (or not at all), ACK-ACK to every CFG command but the reset,
// ACK-NAK to the classes and ids it refuses and to a CFG-VALSET holding a
// key it refuses. A hook sees each frame as it arrives (to stop the plug-in
// in the middle of its configuration).

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "test_frames.h"

namespace kb7731 {

struct FarEndFrame {
    uint8_t cls;
    uint8_t id;
    Bytes payload;
};

// The keys of a CFG-VALSET payload (version 0: four bytes, then key and value).
inline std::vector<uint32_t> valsetKeys(const Bytes& payload) {
    static const uint8_t kSizes[8] = {0, 1, 1, 2, 4, 8, 0, 0};
    std::vector<uint32_t> keys;
    for (size_t at = 4; at + 4 <= payload.size();) {
        const uint32_t key = uint32_t(payload[at]) | uint32_t(payload[at + 1]) << 8 | uint32_t(payload[at + 2]) << 16 |
                             uint32_t(payload[at + 3]) << 24;
        keys.push_back(key);
        const uint8_t size = kSizes[(key >> 28) & 7];
        if (size == 0) break;
        at += 4 + size;
    }
    return keys;
}

class UbxFarEnd {
public:
    struct Behaviour {
        Bytes monVerAnswer;                 // empty: MON-VER goes unanswered
        std::set<uint16_t> refusedCommands;  // class << 8 | id
        std::set<uint32_t> refusedKeys;      // CFG-VALSET keys
        std::function<void(const FarEndFrame&, size_t index)> onFrame;
    };

    UbxFarEnd() {
        if (::openpty(&master_, &slave_, name_, nullptr, nullptr) != 0) return;
        termios raw{};
        ::tcgetattr(master_, &raw);
        ::cfmakeraw(&raw);
        ::tcsetattr(master_, TCSANOW, &raw);
    }
    ~UbxFarEnd() {
        stop();
        if (master_ >= 0) ::close(master_);
        if (slave_ >= 0) ::close(slave_);
    }
    bool ok() const { return master_ >= 0; }
    std::string path() const { return name_; }

    void serve(Behaviour behaviour) {
        behaviour_ = std::move(behaviour);
        worker_ = std::thread([this] { run(); });
    }
    void stop() {
        stopping_ = true;
        if (worker_.joinable()) worker_.join();
    }
    Bytes written() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return written_;
    }
    // Every byte written to the line before this call, once they all came:
    // a marker goes down the line behind them (a pty keeps the order).
    // Empty when the marker did not arrive within the wait.
    Bytes writtenSoFar(std::chrono::milliseconds wait) {
        static const Bytes kMarker = {0xFE, 0xED, 0xFA, 0xCE, 0x00, 0x51};
        [[maybe_unused]] ssize_t w = ::write(slave_, kMarker.data(), kMarker.size());
        const auto deadline = std::chrono::steady_clock::now() + wait;
        while (std::chrono::steady_clock::now() < deadline) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                const auto at = std::search(written_.begin(), written_.end(), kMarker.begin(), kMarker.end());
                if (at != written_.end()) {
                    Bytes before(written_.begin(), at);
                    written_.erase(at, at + long(kMarker.size()));
                    return before;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return {};
    }
    std::vector<FarEndFrame> frames() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return frames_;
    }

private:
    void run() {
        Bytes pending;
        while (!stopping_.load()) {
            pollfd p{master_, POLLIN, 0};
            if (::poll(&p, 1, 5) <= 0) continue;
            uint8_t buf[512];
            const ssize_t n = ::read(master_, buf, sizeof buf);
            if (n <= 0) continue;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                written_.insert(written_.end(), buf, buf + n);
            }
            pending.insert(pending.end(), buf, buf + n);
            takeFrames(pending);
        }
    }

    void takeFrames(Bytes& pending) {
        for (;;) {
            size_t sync = 0;
            while (sync + 1 < pending.size() && !(pending[sync] == 0xB5 && pending[sync + 1] == 0x62)) ++sync;
            pending.erase(pending.begin(), pending.begin() + long(sync));
            if (pending.size() < 8) return;
            const size_t length = size_t(pending[4]) | size_t(pending[5]) << 8;
            if (pending.size() < 8 + length) return;
            const Bytes whole(pending.begin(), pending.begin() + long(8 + length));
            pending.erase(pending.begin(), pending.begin() + long(8 + length));
            const FarEndFrame f{whole[2], whole[3], Bytes(whole.begin() + 6, whole.end() - 2)};
            if (frame(f.cls, f.id, f.payload) != whole) continue;  // a bad checksum is no frame
            size_t index;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                frames_.push_back(f);
                index = frames_.size() - 1;
            }
            if (behaviour_.onFrame) behaviour_.onFrame(f, index);
            answer(f);
        }
    }

    void answer(const FarEndFrame& f) {
        Bytes reply;
        if (f.cls == 0x0A && f.id == 0x04 && f.payload.empty()) {
            if (!behaviour_.monVerAnswer.empty()) reply = frame(0x0A, 0x04, behaviour_.monVerAnswer);
        } else if (f.cls == 0x06 && f.id != 0x04) {
            bool refused = behaviour_.refusedCommands.count(uint16_t(f.cls << 8 | f.id)) != 0;
            if (f.id == 0x8A)
                for (uint32_t key : valsetKeys(f.payload)) refused = refused || behaviour_.refusedKeys.count(key) != 0;
            reply = frame(0x05, refused ? 0x00 : 0x01, {f.cls, f.id});
        }
        if (!reply.empty()) {
            [[maybe_unused]] ssize_t w = ::write(master_, reply.data(), reply.size());
        }
    }

    int master_ = -1;
    int slave_ = -1;
    char name_[128] = {};
    Behaviour behaviour_;
    std::thread worker_;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    Bytes written_;
    std::vector<FarEndFrame> frames_;
};

}  // namespace kb7731
