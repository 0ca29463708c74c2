// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#include "command_resend.h"

#include <algorithm>

namespace kb7731 {

CommandResend::Clock::duration CommandResend::onTheWire(uint32_t bytes, uint32_t baud) {
    if (baud == 0) baud = kDefaultBaud;
    // The division rounds up: 10 bytes at 9600 baud give 10416667 ns.
    const uint64_t ns = (uint64_t(bytes) * 10 * 1000000000ull + baud - 1) / baud;
    return std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(ns));
}

CommandResend::Clock::duration CommandResend::quietInterval(uint32_t baud, Clock::duration answerTime) {
    // At 9600 baud the 26 bytes take about 27 ms, so with 100 ms to answer the line must rest
    // about 127 ms.
    return answerTime + onTheWire(kAnswerBytes + kMarginBytes, baud);
}

CommandResend::Clock::time_point CommandResend::resendAt(Clock::time_point writtenAt, uint32_t writtenBytes,
                                                         Clock::time_point lastInputAt, uint32_t baud,
                                                         Clock::duration answerTime) {
    // The write is on the wire until its last byte has left.
    const Clock::time_point left = writtenAt + onTheWire(writtenBytes, baud);
    const Clock::time_point quiet = std::max(left, lastInputAt) + quietInterval(baud, answerTime);
    // Rests on the write alone, so input that keeps moving quiet later cannot put off the resend
    // without end.
    const Clock::time_point drained = left + onTheWire(kLongestQueueBytes, baud) + answerTime;
    return std::min(quiet, drained);
}

bool AnswerTimeAllowance::observe(Clock::duration quietBeforeAnswer) {
    if (restarting_) {
        restarting_ = false;
        return false;
    }
    // Compared before longest_ grows, since the raised allowance could already cover this answer.
    const bool longer = quietBeforeAnswer > allowance();
    longest_ = std::max(longest_, quietBeforeAnswer);
    return longer;
}

AnswerTimeAllowance::Clock::duration AnswerTimeAllowance::allowance() const {
    // A longest quiet of 300 ms allows 450 ms; 40 ms stays at the 100 ms floor, and 1500 ms is
    // capped at 2000 ms.
    const Clock::duration learnt = longest_ + longest_ / 2;
    return std::min<Clock::duration>(std::max<Clock::duration>(CommandResend::kAnswerTime, learnt), kLongest);
}

}  // namespace kb7731
