// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#include "gpsboard/line_transmitter.h"

#include <algorithm>
#include <stdexcept>

#include "gpsboard/uart_timing.h"

namespace gpsboard {

// Models when characters leave a serial line. send stamps each queued byte with the time its last
// bit ends, deliver hands bytes to a writer once that time plus the configured delay has passed,
// and nextDeliveryNs tells the caller when to call deliver again. Stamps on a paced line grow
// along the queue, which the binary searches rely on; on an unpaced line a byte is stamped with
// the time of the call. The caller supplies the clock, and a speed of 0 is refused with an
// exception.
LineTransmitter::LineTransmitter(LineTransmitterConfig config, uint32_t baud) : config_(config), baud_(baud) {
    if (baud == 0) throw std::invalid_argument("a line needs a speed above 0 baud");
}

size_t LineTransmitter::firstUnstarted(uint64_t now) const {
    if (!config_.paced) return 0;
    // A character has begun once its first bit is out, one character time
    // before its end. Ends grow along the queue.
    const uint64_t character = charactersNs(1, baud_);
    // With a character time of 1000 ns and now at 5000, an end of 5999 has begun, and one of 6000,
    // which starts right now, has not.
    const auto it = std::partition_point(bytes_.begin(), bytes_.end(),
                                         [&](const Byte& b) { return b.endNs < now + character; });
    return static_cast<size_t>(it - bytes_.begin());
}

void LineTransmitter::stampFrom(size_t index, uint64_t now) {
    // Characters from index on follow the last one kept, or start now if that one has already
    // ended. With index at the end of the queue only the run state changes.
    runStartNs_ = std::max(now, index > 0 ? bytes_[index - 1].endNs : now);
    runCount_ = 0;
    for (size_t i = index; i < bytes_.size(); ++i) bytes_[i].endNs = characterEndNs(runStartNs_, ++runCount_, baud_);
    lastEndNs_ = bytes_.empty() ? now : std::max(runStartNs_, bytes_.back().endNs);
}

std::optional<uint64_t> LineTransmitter::send(const uint8_t* data, size_t size, uint64_t now) {
    // A message is taken whole or dropped whole. The first limit counts only characters still to
    // leave the line, the second also those waiting for the delay or a blocked writer.
    if (size + queuedBytes(now) > config_.queueBytes || size + bytes_.size() > kMaxPendingBytes) {
        ++droppedMessages_;
        droppedBytes_ += size;
        return std::nullopt;
    }
    if (config_.paced && lastEndNs_ <= now) {
        // The line was idle: a new run begins with this message.
        runStartNs_ = now;
        runCount_ = 0;
    }
    for (size_t i = 0; i < size; ++i) {
        const uint64_t end = config_.paced ? characterEndNs(runStartNs_, ++runCount_, baud_) : now;
        bytes_.push_back({end, data[i]});
    }
    if (config_.paced && size > 0) lastEndNs_ = bytes_.back().endNs;
    return (size > 0 ? bytes_.back().endNs : now) + config_.delayNs;
}

void LineTransmitter::deliver(uint64_t now, const Writer& write) {
    blocked_ = false;
    while (!bytes_.empty() && bytes_.front().endNs + config_.delayNs <= now) {
        chunk_.clear();
        for (const Byte& b : bytes_) {
            if (b.endNs + config_.delayNs > now || chunk_.size() == 4096) break;
            chunk_.push_back(b.value);
        }
        const size_t taken = std::min(write(chunk_.data(), chunk_.size()), chunk_.size());
        bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(taken));
        deliveredBytes_ += taken;
        if (taken > 0) {
            lastWriteNs_ = now;
            wroteOnce_ = true;
        }
        // A short write leaves the rest at the front, in order; nextDeliveryNs then returns kNever
        // until deliver is called again.
        if (taken < chunk_.size()) {
            blocked_ = true;
            return;
        }
    }
}

uint64_t LineTransmitter::nextDeliveryNs() const {
    if (bytes_.empty() || blocked_) return kNever;
    const uint64_t due = bytes_.front().endNs + config_.delayNs;
    return wroteOnce_ ? std::max(due, lastWriteNs_ + config_.grainNs) : due;
}

void LineTransmitter::setBaud(uint32_t baud, uint64_t now) {
    if (baud == 0) throw std::invalid_argument("a line needs a speed above 0 baud");
    if (baud == baud_) return;
    const size_t index = firstUnstarted(now);
    baud_ = baud;
    if (config_.paced) stampFrom(index, now);
}

void LineTransmitter::dropUnsent(uint64_t now) {
    const size_t index = firstUnstarted(now);
    bytes_.erase(bytes_.begin() + static_cast<std::ptrdiff_t>(index), bytes_.end());
    // The next message follows the character still on the wire.
    if (config_.paced) stampFrom(bytes_.size(), now);
}

void LineTransmitter::clear() {
    bytes_.clear();
    // Zero makes the next send on a paced line start a new run.
    lastEndNs_ = 0;
    blocked_ = false;
}

size_t LineTransmitter::queuedBytes(uint64_t now) const {
    if (!config_.paced) return bytes_.size();
    const auto it = std::partition_point(bytes_.begin(), bytes_.end(), [&](const Byte& b) { return b.endNs <= now; });
    return static_cast<size_t>(bytes_.end() - it);
}

}  // namespace gpsboard
