#pragma once
// Pairing of TIM-TP messages with the board's PPS timestamps.

#include <array>
#include <chrono>
#include <cstdint>
#include <mutex>

#include "receiver_records.h"

namespace kb7731 {

// 1980-01-06 on the TAI scale: 315964800 s after 1970 plus TAI - GPS = 19 s.
constexpr uint64_t kGpsEpochTaiNs = 315964819000000000ull;
constexpr uint64_t kNsPerGpsWeek = 604800000000000ull;
constexpr uint64_t kTaiMinusGpsNs = 19000000000ull;
// TIM-TP flags bit 0: towMS and week are on UTC, not GPS time.
constexpr uint8_t kTimTpUtcTimeBase = 0x01;
// NAV-TIMEGPS valid bit 2: leapS is valid.
constexpr uint8_t kNavTimegpsLeapSecondsValid = 0x04;
// A TIM-TP announces the next pulse, at most one period after it arrived;
// an edge seen later belongs to a later message. 20 ms is the polling slack
// of the parser and of the edge wait.
constexpr std::chrono::milliseconds kTimTpPairingWindow{1020};

// TIM-TP time of the announced pulse in TAI ns since 1970-01-01 TAI, taking
// the message's time to be GPS time. qErr is rounded half away from zero to
// whole ns.
uint64_t timTpToTaiNs(const TimTpRecord& record);

// When each TIM-TP message was decoded, keyed by the pulse it announces. The
// reception task notes them; the correlation task looks them up.
class TimTpArrivals {
public:
    using Clock = std::chrono::steady_clock;
    void note(uint16_t week, uint32_t towMS, Clock::time_point at);
    // False when the message is not among the last few noted.
    bool lookup(uint16_t week, uint32_t towMS, Clock::time_point& at) const;
    void clear();

private:
    struct Entry {
        bool used = false;
        uint16_t week = 0;
        uint32_t towMS = 0;
        Clock::time_point at{};
    };
    mutable std::mutex mutex_;
    std::array<Entry, 4> entries_{};
    size_t next_ = 0;
};

}  // namespace kb7731
