// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#pragma once
// Pairing of TIM-TP messages with the board's PPS timestamps.

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>

#include "receiver_records.h"

namespace kb7731 {

// 1980-01-06 on the TAI scale: 315964800 s after 1970 plus TAI - GPS = 19 s.
constexpr uint64_t kGpsEpochTaiNs = 315964819000000000ull;
constexpr uint64_t kNsPerGpsWeek = 604800000000000ull;
constexpr uint64_t kTaiMinusGpsNs = 19000000000ull;
// TIM-TP time of the announced pulse in TAI ns since 1970-01-01 TAI, taking
// the message's time to be GPS time. qErr is rounded half away from zero to
// whole ns.
uint64_t timTpToTaiNs(const TimTpRecord& record);
// The epoch a NAV-TIMEGPS names, in TAI ns since 1970-01-01 TAI.
uint64_t navEpochToTaiNs(uint16_t week, uint32_t iTOW, int32_t fTOW);

// When each TIM-TP message can have arrived, keyed by the pulse it
// announces: the reception task notes each one, the correlation task waits
// for the next and looks up the one it takes.
class TimTpArrivals {
public:
    using Clock = std::chrono::steady_clock;
    // arrivedAfter: the message was completed no earlier than this; none
    // when the reception cannot bound it.
    void note(uint16_t week, uint32_t towMS, std::optional<Clock::time_point> arrivedAfter);
    // The newest noted message of that pulse; false when it is not among the
    // last few noted or its arrival is not bounded.
    bool lookup(uint16_t week, uint32_t towMS, Clock::time_point& arrivedAfter) const;
    // NAV-TIMEGPS: the GPS time of the epoch just passed, which the receiver
    // can only send after that epoch's pulse. Valid: its time of week and
    // week are valid.
    struct Timegps {
        uint64_t sequence = 0;  // 0: none noted
        uint16_t week = 0;
        uint32_t iTOW = 0;
        int32_t fTOW = 0;
        bool valid = false;
        std::optional<Clock::time_point> arrivedAfter;
    };
    void noteTimegps(uint16_t week, uint32_t iTOW, int32_t fTOW, bool valid,
                     std::optional<Clock::time_point> arrivedAfter);
    Timegps latestTimegps() const;
    // Number of messages (TIM-TP and NAV-TIMEGPS) noted so far.
    uint64_t count() const;
    // Sleeps until more than `seen` messages are noted, the deadline passes
    // or interrupt() is called; the count then.
    uint64_t waitForMoreThan(uint64_t seen, Clock::time_point deadline) const;
    // Ends every wait now and until clear().
    void interrupt();
    // When the reception should confirm that the serial input is still
    // empty (just after the next pulse is due), so that a message arriving
    // right after that pulse is known to have been sent after it.
    void setQuietCheck(Clock::time_point at);
    Clock::time_point quietCheck() const;
    void clear();

private:
    struct Entry {
        bool used = false;
        uint16_t week = 0;
        uint32_t towMS = 0;
        std::optional<Clock::time_point> arrivedAfter;
    };
    mutable std::mutex mutex_;
    mutable std::condition_variable noted_;
    std::array<Entry, 4> entries_{};
    size_t next_ = 0;
    uint64_t count_ = 0;
    Timegps timegps_;
    bool interrupted_ = false;
    Clock::time_point quietCheck_{};
};

}  // namespace kb7731
