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
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "driver_interface.h"
#include "driver_protocol.h"
#include "gpsboard/sim_board.h"
#include "gpsboard/sim_timeline.h"
#include "kyerr/exception.h"
#include "receiver_configuration.h"
#include "command_resend.h"
#include "testsupport/syslog_capture.h"
#include "testsupport/wait_until.h"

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
// answers the n-th (1-based) with what `answer` returns, at once or, with
// serveLater, after a delay without holding up its reading (a receiver that
// takes its time to act); chatter keeps the line busy meanwhile.
class ScriptedReceiver {
public:
    using Clock = std::chrono::steady_clock;
    using Answer = std::function<std::vector<uint8_t>(int writeNumber)>;
    struct Reply {
        std::chrono::milliseconds after{0};
        std::vector<uint8_t> bytes;
    };
    using FrameAnswer = std::function<Reply(int writeNumber, const std::vector<uint8_t>& frame)>;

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
        serveLater(frameLength, [answer](int n, const std::vector<uint8_t>&) { return Reply{{}, answer(n)}; });
    }
    void serveLater(size_t frameLength, FrameAnswer answer) {
        worker_ = std::thread([this, frameLength, answer] {
            std::vector<uint8_t> pending;
            std::vector<std::pair<Clock::time_point, std::vector<uint8_t>>> due;
            Clock::time_point nextChatter = Clock::now();
            while (!stop_.load()) {
                const Clock::time_point now = Clock::now();
                for (auto it = due.begin(); it != due.end();) {
                    if (it->first > now) {
                        ++it;
                        continue;
                    }
                    [[maybe_unused]] ssize_t w = ::write(master_, it->second.data(), it->second.size());
                    it = due.erase(it);
                }
                if (now < Clock::time_point(Clock::duration(chatterUntil_.load())) && now >= nextChatter) {
                    [[maybe_unused]] ssize_t w = ::write(master_, chatter_.data(), chatter_.size());
                    nextChatter = now + std::chrono::milliseconds(10);
                }
                pollfd p{master_, POLLIN, 0};
                if (::poll(&p, 1, 2) <= 0) continue;
                uint8_t buf[512];
                const ssize_t n = ::read(master_, buf, sizeof buf);
                if (n <= 0) continue;
                pending.insert(pending.end(), buf, buf + n);
                while (pending.size() >= frameLength) {
                    const std::vector<uint8_t> frame(pending.begin(), pending.begin() + long(frameLength));
                    pending.erase(pending.begin(), pending.begin() + long(frameLength));
                    {
                        std::lock_guard<std::mutex> lock(mutex_);
                        writeTimes_.push_back(Clock::now());
                    }
                    const int number = ++writes_;
                    Reply reply = answer(number, frame);
                    if (!reply.bytes.empty()) due.emplace_back(Clock::now() + reply.after, std::move(reply.bytes));
                }
            }
        });
    }
    // A frame that answers nothing every 10 ms for the period.
    void chatterFor(std::chrono::milliseconds period, std::vector<uint8_t> frame) {
        chatter_ = std::move(frame);
        chatterUntil_ = (Clock::now() + period).time_since_epoch().count();
    }
    void stopServing() {
        stop_ = true;
        if (worker_.joinable()) worker_.join();
    }
    int writes() const { return writes_.load(); }
    std::vector<Clock::time_point> writeTimes() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return writeTimes_;
    }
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
    std::vector<uint8_t> chatter_;  // set before the worker reads chatterUntil_
    std::atomic<Clock::rep> chatterUntil_{0};
    mutable std::mutex mutex_;
    std::vector<Clock::time_point> writeTimes_;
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

// A receiver that says nothing (one restarting after the reset) gets the
// command again only after a quiet interval in which its answer could have
// come, not on every read.
TEST_F(CommandSenderTest, SilentReceiverGetsTheCommandAgainOnlyAfterAQuietInterval) {
    line_.serve(frameLength(), [](int n) { return n < 4 ? std::vector<uint8_t>{} : ackAck(0x06, 0x16); });
    protocol_->sendPacketUntilAcknowledged(packet_, 60000);
    EXPECT_EQ(line_.writes(), 4);
    const auto times = line_.writeTimes();
    ASSERT_EQ(times.size(), 4u);
    for (size_t i = 1; i < times.size(); ++i) {
        EXPECT_GE(times[i] - times[i - 1], CommandResend::kAnswerTime) << "write " << i + 1;
        EXPECT_LT(times[i] - times[i - 1], std::chrono::seconds(1)) << "write " << i + 1;
    }
}

// While the receiver is sending, an answer queued behind its output may
// still come: the command is not written again, however long that takes.
TEST_F(CommandSenderTest, BusyLineHoldsTheCommandUntilItsAnswerComes) {
    line_.chatterFor(std::chrono::milliseconds(900), kNoise);
    line_.serveLater(frameLength(), [](int, const std::vector<uint8_t>&) {
        return ScriptedReceiver::Reply{std::chrono::milliseconds(800), ackAck(0x06, 0x16)};
    });
    const auto start = std::chrono::steady_clock::now();
    protocol_->sendPacketUntilAcknowledged(packet_, 60000);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(800));
    EXPECT_EQ(line_.writes(), 1);
}

// A receiver that answers each copy 250 ms after it came in, on a quiet
// line: the first command goes twice, and the answer to its second copy,
// which comes once the next command of the same class and id was sent,
// is not taken for that one; the next command's own answer is a refusal,
// and it is seen.
TEST_F(CommandSenderTest, LateAnswerOfARepeatIsNotTakenForTheNextCommandOfTheSameClassAndId) {
    UbxPacket first, second;
    buildCfgMsg(first, 0x01, 0x02, 1);
    buildCfgMsg(second, 0x01, 0x20, 1);
    ASSERT_EQ(first.getTotalLength(), second.getTotalLength());
    line_.serveLater(first.getTotalLength(), [](int, const std::vector<uint8_t>& frame) {
        const bool isFirst = frame[7] == 0x02;  // the message id in the CFG-MSG payload
        return ScriptedReceiver::Reply{std::chrono::milliseconds(250),
                                       isFirst ? ackAck(0x06, 0x01) : ackNak(0x06, 0x01)};
    });
    protocol_->sendPacketUntilAcknowledged(first, 60000);
    const int firstWrites = line_.writes();
    EXPECT_GE(firstWrites, 2) << "the answer took longer than the quiet interval";
    int32_t code = 0;
    try {
        protocol_->sendPacketUntilAcknowledged(second, 60000);
    } catch (const kyerr::Exception& e) {
        code = e.code();
    }
    EXPECT_EQ(code, kyerr::kyhpxerr_communicationsFault) << "the refusal of the second command was missed";
    EXPECT_EQ(testsupport::logTexts(LOG_ERR), std::vector<std::string>{"satclk: cfgMsg Nak received. Error."});
}

// A stop while the sender waits for an answer ends the wait at once, and
// nothing more is written.
TEST_F(CommandSenderTest, StopDuringTheWaitEndsItAtOnceAndWritesNothingMore) {
    line_.serve(frameLength(), [](int) { return std::vector<uint8_t>{}; });
    std::atomic<bool> returned{false};
    std::thread sender([&] {
        protocol_->sendPacketUntilAcknowledged(packet_, 60000);
        returned = true;
    });
    ASSERT_TRUE(testsupport::waitUntil([&] { return line_.writes() >= 2; }, std::chrono::seconds(5)));
    const auto stoppedAt = std::chrono::steady_clock::now();
    protocol_->tasksStop = true;
    protocol_->driverInterface->raiseStop();
    ASSERT_TRUE(testsupport::waitUntil([&] { return returned.load(); }, std::chrono::seconds(5)));
    EXPECT_LT(std::chrono::steady_clock::now() - stoppedAt, std::chrono::milliseconds(100));
    sender.join();
    const int writesAtStop = line_.writes();
    EXPECT_FALSE(testsupport::waitUntil([&] { return line_.writes() > writesAtStop; }, std::chrono::milliseconds(300)));
    EXPECT_TRUE(testsupport::logTexts(LOG_ERR).empty());
}

TEST_F(CommandSenderTest, SendPacketWritesTheWireFormOnce) {
    protocol_->sendPacket(packet_);
    EXPECT_EQ(line_.receivedBytes(5000), frameLength());
}

}  // namespace
}  // namespace kb7731
