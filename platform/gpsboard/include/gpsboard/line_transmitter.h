// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#pragma once
// One direction of a serial line as a receiver's UART and whatever sits on
// the way produce it: a bounded transmit queue that takes whole messages or
// drops them, characters leaving back to back at the line's speed (8N1, ten
// bit times each), and a constant delay on the way (a relay, a terminal
// server, a buffering adapter) that keeps every gap.
//
// A byte is due when its last bit would arrive at the far end, plus the
// delay. deliver() hands the due bytes to a writer (the pty), never a byte
// before it is due; the owner calls it again at nextDeliveryNs(), which is
// never sooner than the write granularity after the previous write, so a fast
// line goes out in chunks of at most that much time. Times are absolute
// nanoseconds of one clock (the simulator uses TAI).
//
// Unpaced (the default), a message is due as soon as it is queued, plus the
// delay; the queue then holds what the writer did not take yet.
//
// Not thread-safe: the owner serialises every call.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <optional>
#include <vector>

namespace gpsboard {

struct LineTransmitterConfig {
    bool paced = false;
    size_t queueBytes = 64 * 1024;  // transmit queue: bytes not yet on the wire
    uint64_t delayNs = 0;           // constant delay of every byte on the way
    uint64_t grainNs = 1000000;     // shortest interval between two writes
};

class LineTransmitter {
public:
    // Takes bytes from the front of data; returns how many it took (fewer
    // than size when the far end is full).
    using Writer = std::function<size_t(const uint8_t* data, size_t size)>;
    static constexpr uint64_t kNever = std::numeric_limits<uint64_t>::max();
    // What may wait beyond the transmit queue (on the wire, on the way, or
    // refused by a far end that does not read) before messages are dropped.
    static constexpr size_t kMaxPendingBytes = 1024 * 1024;

    // baud > 0 (std::invalid_argument otherwise).
    explicit LineTransmitter(LineTransmitterConfig config = {}, uint32_t baud = 9600);

    // Queues a whole message at `now`, or drops it whole (counted) when it
    // does not fit. Returns when its last byte is due at the far end.
    std::optional<uint64_t> send(const uint8_t* data, size_t size, uint64_t now);
    std::optional<uint64_t> send(const std::vector<uint8_t>& message, uint64_t now) {
        return send(message.data(), message.size(), now);
    }
    void deliver(uint64_t now, const Writer& write);
    // When deliver should run next: kNever when nothing waits, or while the
    // far end refuses bytes (the owner waits until it is writable again).
    uint64_t nextDeliveryNs() const;
    bool blocked() const { return blocked_; }

    // A new line speed from now on: the character on the wire ends at the
    // old speed, the ones after it leave at the new one. baud > 0.
    void setBaud(uint32_t baud, uint64_t now);
    uint32_t baud() const { return baud_; }
    void setDelayNs(uint64_t delayNs) { config_.delayNs = delayNs; }
    uint64_t delayNs() const { return config_.delayNs; }
    bool paced() const { return config_.paced; }

    // The receiver resets: what has not begun to leave is lost (unpaced:
    // everything not yet delivered). Bytes already on the wire go on.
    void dropUnsent(uint64_t now);
    // Everything, on the wire and on the way too (the line is cut).
    void clear();

    // Bytes in the transmit queue at `now`, not yet on the wire.
    size_t queuedBytes(uint64_t now) const;
    size_t pendingBytes() const { return bytes_.size(); }
    uint64_t droppedMessages() const { return droppedMessages_; }
    uint64_t droppedBytes() const { return droppedBytes_; }
    uint64_t deliveredBytes() const { return deliveredBytes_; }

private:
    struct Byte {
        uint64_t endNs;  // last bit on the wire (unpaced: queued)
        uint8_t value;
    };
    // Index of the first byte that has not begun to leave at `now`.
    size_t firstUnstarted(uint64_t now) const;
    void stampFrom(size_t index, uint64_t now);

    LineTransmitterConfig config_;
    uint32_t baud_;
    std::deque<Byte> bytes_;  // in order: queued, on the wire, on the way
    // The current run of back-to-back characters, timed from its start.
    uint64_t runStartNs_ = 0;
    uint64_t runCount_ = 0;
    uint64_t lastEndNs_ = 0;
    uint64_t lastWriteNs_ = 0;
    bool wroteOnce_ = false;
    bool blocked_ = false;
    std::vector<uint8_t> chunk_;
    uint64_t droppedMessages_ = 0;
    uint64_t droppedBytes_ = 0;
    uint64_t deliveredBytes_ = 0;
};

}  // namespace gpsboard
