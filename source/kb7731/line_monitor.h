// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#pragma once
// What the serial line says about when the receiver queued what it sent.
//
// A UART sends the bytes of its queue back to back, ten bits each (8N1) at
// the port's speed. A quiet moment, a stretch with no byte longer than a few
// characters take and longer than the port's own delivery delay, therefore
// means the receiver's queue was empty then: every byte that follows was
// queued after it. An empty input alone means nothing: at 960 bytes a second
// a fast reader empties it between every two bytes. And a frame cannot have
// been queued later than its first byte was read, nor, on a line that runs
// at its speed, later than its arrival less its own transmission time.
//
// The reception feeds every check of the input and every read, in order;
// the figures are asked for as frames complete. Pure bookkeeping of moments
// and byte counts (no clock, no device), so that every case can be walked in
// a table.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace kb7731 {

// When the receiver queued a frame, as far as the line tells.
struct FrameTiming {
    // Queued no earlier than this; none when no quiet moment came before it
    // (or the line has not been watched long enough to tell).
    std::optional<std::chrono::steady_clock::time_point> queuedAfter;
    // Queued no later than this.
    std::chrono::steady_clock::time_point queuedBy{};
    // The end of the read that completed it.
    std::chrono::steady_clock::time_point arrived{};
};

// What the line looked like over the last second.
struct LineFigures {
    bool watched = false;         // the reception has begun watching the line
    uint32_t baud = 0;            // 0: the port reports no speed
    uint32_t bytesPerSecond = 0;  // delivered over the last second
    bool paced = false;           // bytes came no faster than the speed allows
    // Since when no quiet moment was seen (none yet: since the watch began).
    std::chrono::steady_clock::time_point quietSince{};
    // The end of the last read that brought bytes. The figures go out as
    // bytes come, so a line that falls silent keeps its last ones: their
    // quietSince ages, though a silent line is all quiet.
    std::optional<std::chrono::steady_clock::time_point> lastDataAt;
};

class LineMonitor {
public:
    using Clock = std::chrono::steady_clock;

    // Characters of silence, beyond the delivery delay, that make a quiet
    // moment: a UART may leave a little room between characters.
    static constexpr int kQuietCharacters = 3;
    // The longest a port may hold a byte before delivering it when no burst
    // shows more: a UART's receive FIFO at a few characters, a USB serial
    // adapter's latency timer (16 ms by default), a pseudo-terminal's
    // scheduling. A line shown to run at its speed with no more than a few
    // milliseconds of burst is taken at that (see kPacedBurst).
    static constexpr std::chrono::milliseconds kDeliveryDelay{20};
    // Bursts no longer than this beyond what the speed explains show a line
    // that runs at its speed.
    static constexpr std::chrono::milliseconds kPacedBurst{3};
    // Quiet moments seen before a line counts as paced.
    static constexpr int kPacedEvidence = 20;

    explicit LineMonitor(uint32_t baud = 0) { setSpeed(baud); }
    // The port's speed in bits a second; 0 when it has none (a
    // pseudo-terminal or a USB device may report anything).
    void setSpeed(uint32_t baud);
    // An upper bound of a constant delay on the way (a relay, a terminal
    // server): quiet moments are moved back by it.
    void setTransportDelayBound(Clock::duration bound) { transportDelay_ = bound; }

    // The input was found empty by a check made no earlier than `at`.
    void inputEmpty(Clock::time_point at);
    // A read returned `count` bytes, the first of them at stream offset
    // `offset`, and ended at `end`. Offsets run on without gaps.
    void bytesRead(uint64_t offset, size_t count, Clock::time_point end);

    // The frame of `length` bytes whose last byte is just before stream
    // offset `frameEnd`; both in reads already fed.
    FrameTiming frameTiming(uint64_t frameEnd, size_t length) const;
    LineFigures figures(Clock::time_point now) const;

    // Time one character takes at the port's speed (0 without a speed).
    Clock::duration characterTime() const { return character_; }

private:
    struct Read {
        uint64_t offset = 0;
        uint32_t count = 0;
        Clock::time_point end{};
    };
    struct Quiet {
        uint64_t offset = 0;  // the first byte after it
        Clock::time_point queuedAfter{};
    };
    const Read* readHolding(uint64_t offset) const;
    Clock::duration deliveryDelay() const;
    bool figuresPaced() const;

    uint32_t baud_ = 0;
    Clock::duration character_{};
    Clock::duration transportDelay_{};
    std::array<Read, 256> reads_{};
    size_t readHead_ = 0;
    size_t readCount_ = 0;
    std::array<Quiet, 16> quiets_{};
    size_t quietHead_ = 0;
    size_t quietCount_ = 0;
    std::optional<Clock::time_point> lastDataEnd_;
    std::optional<Clock::time_point> emptySince_;  // empty at this moment, nothing read since
    Clock::time_point watchBegan_{};
    bool watching_ = false;
    Clock::time_point quietSince_{};
    // The longest a burst after a quiet moment showed the port holding
    // bytes beyond what the speed explains.
    Clock::duration longestBurst_{};
    int quietMomentsSeen_ = 0;
};

}  // namespace kb7731
