// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#pragma once
// A receiver of a given personality on its pty and a client that keeps every
// frame it reads, for tests of what each receiver answers and does.

#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "gpsboard/sim_receiver.h"
#include "key_value_frames.h"
#include "receiver_test_client.h"

namespace gpsboard::testing {

using namespace std::chrono_literals;

// Generous: the receiver speaks once a second, and a loaded machine is slow.
constexpr std::chrono::milliseconds kFrameTimeout = 10s;

class PersonalityRig {
public:
    explicit PersonalityRig(ReceiverModel model, ReceiverConfig config = {}) {
        config.model = model;
        receiver_ = std::make_unique<SimReceiver>(timeline_, config);
        receiver_->start();
        client_ = std::make_unique<SerialClient>(receiver_->serialPath());
    }
    ~PersonalityRig() {
        client_.reset();
        receiver_.reset();
    }

    SimReceiver& receiver() { return *receiver_; }
    void send(const std::vector<uint8_t>& bytes) { client_->send(bytes); }

    // The next frame that `match` accepts; the frames before it are skipped
    // and kept in `skipped` when asked for.
    std::optional<UbxFrame> next(const std::function<bool(const UbxFrame&)>& match,
                                 std::vector<UbxFrame>* skipped = nullptr,
                                 std::chrono::milliseconds timeout = kFrameTimeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (true) {
            while (!backlog_.empty()) {
                UbxFrame f = std::move(backlog_.front());
                backlog_.pop_front();
                if (match(f)) return f;
                if (skipped) skipped->push_back(std::move(f));
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
            pollfd p{client_->fd(), POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            uint8_t buf[2048];
            const ssize_t n = ::read(client_->fd(), buf, sizeof buf);
            if (n <= 0) return std::nullopt;
            raw.insert(raw.end(), buf, buf + n);
            for (UbxFrame& f : client_->decoder.feed(buf, static_cast<size_t>(n))) backlog_.push_back(std::move(f));
        }
    }
    std::optional<UbxFrame> next(uint8_t cls, uint8_t id, std::vector<UbxFrame>* skipped = nullptr) {
        return next([=](const UbxFrame& f) { return f.cls == cls && f.id == id; }, skipped);
    }

    // Sends a command and returns the ACK-ACK (05 01) or ACK-NAK (05 00) id
    // that answers it; the frames before the answer go to `before`.
    std::optional<uint8_t> command(const std::vector<uint8_t>& frame, std::vector<UbxFrame>* before = nullptr) {
        send(frame);
        const uint8_t cls = frame[2], id = frame[3];
        const auto ack = next(
            [=](const UbxFrame& f) {
                return f.cls == 0x05 && f.payload.size() == 2 && f.payload[0] == cls && f.payload[1] == id;
            },
            before);
        if (!ack) return std::nullopt;
        return ack->id;
    }

    // Every frame of the next `epochs` output cycles: a window a second
    // longer than they are, whatever the receiver sends or leaves out (a
    // key-value receiver sends no UBX message at all from the factory).
    std::vector<UbxFrame> epochs(int epochs) {
        std::vector<UbxFrame> frames;
        const auto window = std::chrono::milliseconds(1000 * (epochs + 1) + 300);
        next([](const UbxFrame&) { return false; }, &frames, window);
        return frames;
    }

    std::vector<uint8_t> raw;  // every byte read, as it came

private:
    SimTimeline timeline_;
    std::unique_ptr<SimReceiver> receiver_;
    std::unique_ptr<SerialClient> client_;
    std::deque<UbxFrame> backlog_;
};

inline size_t countOf(const std::vector<UbxFrame>& frames, uint8_t cls, uint8_t id) {
    size_t n = 0;
    for (const UbxFrame& f : frames) n += f.cls == cls && f.id == id;
    return n;
}

constexpr uint8_t kAck = 0x01;
constexpr uint8_t kNak = 0x00;

}  // namespace gpsboard::testing
