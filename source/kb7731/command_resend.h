// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#pragma once
// When a command that got no answer may be written again. Its answer could
// still be on its way while the receiver sends anything at all: a receiver
// sends what it queued back to back, and an answer waits in its queue behind
// a second's NMEA output. So the command goes again only once the line has
// been quiet, after the write has left, for longer than the receiver takes
// to answer and the answer takes on the wire at the port's speed (a receiver
// that was reset is silent while it restarts). On a line that never rests
// (more output than it carries), the answer has come or was dropped once
// the longest transmit queue of a receiver has drained. A receiver that
// takes longer to answer than allowed gets a longer allowance from then on:
// half as much again as the longest quiet stretch that ended in an answer.

#include <chrono>
#include <cstdint>

namespace kb7731 {

struct CommandResend {
    using Clock = std::chrono::steady_clock;

    // ACK-ACK and ACK-NAK: 10 bytes on the wire.
    static constexpr uint32_t kAnswerBytes = 10;
    // A few characters more, for the receiver's own gaps between messages.
    static constexpr uint32_t kMarginBytes = 16;
    // What a receiver takes to act on a command before it answers.
    static constexpr std::chrono::milliseconds kAnswerTime{100};
    // A receiver's transmit queue holds a few kB; twice that, to be sure.
    static constexpr uint32_t kLongestQueueBytes = 8192;
    // Speed assumed when the port's cannot be read (a receiver's default).
    static constexpr uint32_t kDefaultBaud = 9600;

    // Time `bytes` characters take at 8N1 (ten bits each).
    static Clock::duration onTheWire(uint32_t bytes, uint32_t baud);
    // How long the line must be quiet before a command goes again, for a
    // receiver allowed answerTime to act.
    static Clock::duration quietInterval(uint32_t baud, Clock::duration answerTime = kAnswerTime);
    // The moment it may go again: writtenAt is when the write returned,
    // lastInputAt when the latest input arrived (or writtenAt, none since).
    static Clock::time_point resendAt(Clock::time_point writtenAt, uint32_t writtenBytes,
                                      Clock::time_point lastInputAt, uint32_t baud,
                                      Clock::duration answerTime = kAnswerTime);
};

// What this receiver has shown it takes to answer.
class AnswerTimeAllowance {
public:
    using Clock = CommandResend::Clock;
    // Never longer: a receiver that takes more is not answering.
    static constexpr std::chrono::milliseconds kLongest{2000};
    // The receiver was told to restart: the silence before its next answer
    // is the restart, not the time it takes to answer.
    void receiverRestarting() { restarting_ = true; }
    // The line was quiet this long after a command's first write before its
    // answer came. True when that was longer than allowed: the command may
    // have been written again too soon, and the answers to the other writes
    // may still come.
    bool observe(Clock::duration quietBeforeAnswer);
    Clock::duration allowance() const;
    void reset() {
        longest_ = {};
        restarting_ = false;
    }

private:
    Clock::duration longest_{};
    bool restarting_ = false;
};

}  // namespace kb7731
