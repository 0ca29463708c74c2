// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#pragma once
// The TIM-TP and NAV-TIMEGPS messages on their way from the reception to
// the correlation, each with what the line says of when it was queued, in
// the order they came; and what the reception last saw of the line.

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "line_monitor.h"
#include "receiver_records.h"

namespace kb7731 {

struct TimeMessage {
    enum class Kind : uint8_t { TimTp, NavTimegps };
    Kind kind = Kind::TimTp;
    TimTpRecord timTp{};          // Kind::TimTp
    NavTimegpsRecord timegps{};   // Kind::NavTimegps
    FrameTiming timing;
    // Kind::NavTimegps: read after a navigation message of a later epoch.
    // A receiver sends an epoch's messages in order, so this one was held
    // back, and its moment says nothing of which pulse its epoch is.
    bool heldBack = false;
};

class TimeMessageQueue {
public:
    using Clock = std::chrono::steady_clock;

    // The oldest message is let go when the correlation has fallen this far
    // behind: its pulse is long past.
    static constexpr size_t kCapacity = 16;

    void push(const TimeMessage& message);
    // The oldest message not yet taken; false when there is none.
    bool pop(TimeMessage& out);
    // Sleeps until a message is waiting, `deadline` passes or interrupt() is
    // called.
    void waitForMessage(Clock::time_point deadline) const;
    // Ends every wait now and until clear().
    void interrupt();

    void publishLine(const LineFigures& figures);
    LineFigures line() const;

    // When the reception should confirm that the serial input is still
    // empty (just after the next pulse is due), so that a message arriving
    // after that moment is known to have been queued after the pulse.
    void setQuietCheck(Clock::time_point at);
    Clock::time_point quietCheck() const;

    void clear();

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable pushed_;
    std::array<TimeMessage, kCapacity> messages_{};
    size_t first_ = 0;
    size_t count_ = 0;
    bool interrupted_ = false;
    LineFigures line_;
    Clock::time_point quietCheck_{};
};

}  // namespace kb7731
