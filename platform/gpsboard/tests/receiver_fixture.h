// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#pragma once
// A receiver behind a link in a directory of its own and the test's client
// on its line: the fixture of the tests that talk to one receiver.

#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gpsboard/sim_receiver.h"
#include "receiver_test_client.h"

namespace gpsboard::testing {

class ReceiverFixture : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = ::testing::TempDir() + "gpsrx-XXXXXX";
        ASSERT_NE(mkdtemp(dir_.data()), nullptr);
    }
    void TearDown() override {
        client_.reset();
        receiver_.reset();
        ::rmdir(dir_.c_str());
    }

    void startReceiver(ReceiverConfig config = {}, bool keepSpeed = false) {
        config.linkDir = dir_;
        receiver_ = std::make_unique<SimReceiver>(timeline_, config);
        receiver_->start();
        client_ = std::make_unique<SerialClient>(receiver_->serialPath(), keepSpeed);
    }

    // Sends a command and returns the ACK-ACK/ACK-NAK that answers it, if any.
    std::optional<UbxFrame> command(const std::vector<uint8_t>& frame, std::chrono::milliseconds wait) {
        client_->send(frame);
        const auto frames = client_->readUntil([](const TimedFrame& f) { return f.frame.cls == 0x05; }, wait);
        if (frames.empty() || frames.back().frame.cls != 0x05) return std::nullopt;
        return frames.back().frame;
    }

    std::vector<TimedFrame> waitFor(uint8_t cls, uint8_t id,
                                    std::chrono::milliseconds timeout = std::chrono::seconds(3)) {
        return client_->readUntil([&](const TimedFrame& f) { return isFrame(f, cls, id); }, timeout);
    }

    SimTimeline timeline_;
    std::string dir_;
    std::unique_ptr<SimReceiver> receiver_;
    std::unique_ptr<SerialClient> client_;
};

}  // namespace gpsboard::testing
