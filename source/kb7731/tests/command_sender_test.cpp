// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
// The acknowledgement loop against a real pty whose far end the test plays,
// so that each answer can be placed exactly relative to each write.

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <syslog.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "driver_interface.h"
#include "driver_protocol.h"
#include "gpsboard/sim_board.h"
#include "gpsboard/sim_timeline.h"
#include "kyerr/exception.h"
#include "receiver_configuration.h"
#include "testsupport/syslog_capture.h"

namespace kb7731 {
namespace {

std::vector<uint8_t> frame(uint8_t cls, uint8_t id, std::vector<uint8_t> payload) {
    UbxPacket p;
    p.setClsId(cls);
    p.setMsgId(id);
    p.setPayloadLength(static_cast<uint16_t>(payload.size()));
    for (size_t i = 0; i < payload.size(); ++i) p.insertPayloadU8(static_cast<uint16_t>(i), payload[i]);
    std::vector<uint8_t> bytes(p.getTotalLength());
    p.serialize(bytes.data(), static_cast<uint16_t>(bytes.size()));
    return bytes;
}

std::vector<uint8_t> ackAck(uint8_t cls, uint8_t id) { return frame(0x05, 0x01, {cls, id}); }
std::vector<uint8_t> ackNak(uint8_t cls, uint8_t id) { return frame(0x05, 0x00, {cls, id}); }

std::vector<uint8_t> concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The far end of the serial line: counts the command frames written and
// answers the n-th (1-based) with what `answer` returns.
class ScriptedReceiver {
public:
    using Answer = std::function<std::vector<uint8_t>(int writeNumber)>;

    ScriptedReceiver() {
        if (::openpty(&master_, &slave_, name_, nullptr, nullptr) != 0) return;
        termios raw{};
        ::tcgetattr(master_, &raw);
        ::cfmakeraw(&raw);
        ::tcsetattr(master_, TCSANOW, &raw);
    }
    ~ScriptedReceiver() {
        stopServing();
        if (master_ >= 0) ::close(master_);
        if (slave_ >= 0) ::close(slave_);
    }
    bool ok() const { return master_ >= 0; }
    std::string path() const { return name_; }

    void serve(size_t frameLength, Answer answer) {
        worker_ = std::thread([this, frameLength, answer] {
            std::vector<uint8_t> pending;
            while (!stop_.load()) {
                pollfd p{master_, POLLIN, 0};
                if (::poll(&p, 1, 20) <= 0) continue;
                uint8_t buf[512];
                const ssize_t n = ::read(master_, buf, sizeof buf);
                if (n <= 0) continue;
                pending.insert(pending.end(), buf, buf + n);
                while (pending.size() >= frameLength) {
                    pending.erase(pending.begin(), pending.begin() + long(frameLength));
                    const int number = ++writes_;
                    const auto reply = answer(number);
                    if (!reply.empty()) {
                        [[maybe_unused]] ssize_t w = ::write(master_, reply.data(), reply.size());
                    }
                }
            }
        });
    }
    void stopServing() {
        stop_ = true;
        if (worker_.joinable()) worker_.join();
    }
    int writes() const { return writes_.load(); }
    // Bytes that reach the far end within the wait (the pty hands them over
    // asynchronously).
    size_t receivedBytes(int waitMs) {
        size_t total = 0;
        pollfd p{master_, POLLIN, 0};
        while (::poll(&p, 1, waitMs) > 0) {
            uint8_t buf[512];
            const ssize_t n = ::read(master_, buf, sizeof buf);
            if (n <= 0) break;
            total += size_t(n);
            waitMs = 50;
        }
        return total;
    }

private:
    int master_ = -1;
    int slave_ = -1;
    char name_[128] = {};
    std::thread worker_;
    std::atomic<bool> stop_{false};
    std::atomic<int> writes_{0};
};

class CommandSenderTest : public ::testing::Test {
protected:
    void SetUp() override {
        try {
            board_.start();
        } catch (const gpsboard::MountError& e) {
            GTEST_SKIP() << e.what();
        }
        ASSERT_TRUE(line_.ok());
        protocol_ = std::make_unique<DriverProtocol>(std::make_unique<DriverInterface>(board_.devicePath(), line_.path()),
                                                     600, board_.devicePath(), true, false);
        buildCfgSbasOff(packet_);
        testsupport::clearLogs();
    }
    void TearDown() override {
        line_.stopServing();
        protocol_.reset();
        board_.stop();
    }

    size_t frameLength() { return packet_.getTotalLength(); }

    int32_t codeOfFailedSend(uint32_t timeoutMs) {
        try {
            protocol_->sendPacketUntilAcknowledged(packet_, timeoutMs);
        } catch (const kyerr::Exception& e) {
            return e.code();
        }
        return 0;
    }

    gpsboard::SimTimeline timeline_;
    gpsboard::SimBoard board_{timeline_};
    ScriptedReceiver line_;
    std::unique_ptr<DriverProtocol> protocol_;
    UbxPacket packet_;
};

// Something to read that is not an answer to this command.
const std::vector<uint8_t> kNoise = frame(0x01, 0x03, {0, 0, 0, 0});

TEST_F(CommandSenderTest, WritesOncePerAttemptUntilTheAckArrives) {
    line_.serve(frameLength(), [](int n) { return n < 3 ? kNoise : ackAck(0x06, 0x16); });
    protocol_->sendPacketUntilAcknowledged(packet_, 60000);
    EXPECT_EQ(line_.writes(), 3);
}

TEST_F(CommandSenderTest, StaleAckForTheSameMessageIsConsumedFirst) {
    const auto stale = ackAck(0x06, 0x16);
    protocol_->receiverState.parse(stale.data(), static_cast<uint16_t>(stale.size()));
    line_.serve(frameLength(), [](int n) { return n < 2 ? kNoise : ackAck(0x06, 0x16); });
    protocol_->sendPacketUntilAcknowledged(packet_, 60000);
    EXPECT_EQ(line_.writes(), 2);
}

TEST_F(CommandSenderTest, NakWinsOverAckInTheSameAttempt) {
    line_.serve(frameLength(), [](int) { return concat(ackAck(0x06, 0x16), ackNak(0x06, 0x16)); });
    EXPECT_EQ(codeOfFailedSend(60000), kyerr::kyhpxerr_communicationsFault);
    EXPECT_EQ(line_.writes(), 1);
    EXPECT_EQ(testsupport::logTexts(LOG_ERR), std::vector<std::string>{"satclk: cfgMsg Nak received. Error."});
}

TEST_F(CommandSenderTest, BudgetOfWallTimeRunsOutAndKeepsOtherAcksPending) {
    line_.serve(frameLength(), [](int) { return ackAck(0x06, 0x24); });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(codeOfFailedSend(300), kyerr::kyhpxerr_communicationsFault);
    // A lower bound on behaviour: the whole budget was waited for.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
    EXPECT_GE(line_.writes(), 2);
    EXPECT_EQ(testsupport::logTexts(LOG_ERR),
              std::vector<std::string>{"satclk: No cfgMsg acknowledgement from the receiver. Timeout."});
    EXPECT_TRUE(protocol_->receiverState.checkAck(0x06, 0x24));
}

// Every read waits for the receiver's next output, here 400 ms after each
// write: counted in attempts, a budget of 1 s would last 100 of them (40 s).
TEST_F(CommandSenderTest, SlowAnswersDoNotStretchTheBudget) {
    line_.serve(frameLength(), [](int) {
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        return kNoise;
    });
    EXPECT_EQ(codeOfFailedSend(1000), kyerr::kyhpxerr_communicationsFault);
    EXPECT_GE(line_.writes(), 2);
    EXPECT_LE(line_.writes(), 4);
}

TEST_F(CommandSenderTest, AckInTheAttemptThatReachesTheDeadlineIsTaken) {
    // No budget at all: the first attempt already ends past the deadline.
    line_.serve(frameLength(), [](int) { return ackAck(0x06, 0x16); });
    protocol_->sendPacketUntilAcknowledged(packet_, 0);
    EXPECT_EQ(line_.writes(), 1);
}

TEST_F(CommandSenderTest, ZeroBudgetWithoutAnAckTimesOutAfterOneAttempt) {
    line_.serve(frameLength(), [](int) { return kNoise; });
    EXPECT_EQ(codeOfFailedSend(0), kyerr::kyhpxerr_communicationsFault);
    EXPECT_EQ(line_.writes(), 1);
}

TEST_F(CommandSenderTest, StopFlagSetReturnsWithoutWriting) {
    protocol_->tasksStop = true;
    protocol_->sendPacketUntilAcknowledged(packet_, 60000);
    EXPECT_EQ(line_.receivedBytes(300), 0u);
}

TEST_F(CommandSenderTest, SendPacketWritesTheWireFormOnce) {
    protocol_->sendPacket(packet_);
    EXPECT_EQ(line_.receivedBytes(5000), frameLength());
}

}  // namespace
}  // namespace kb7731
