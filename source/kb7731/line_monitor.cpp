// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#include "line_monitor.h"

#include <algorithm>

namespace kb7731 {

namespace {

using std::chrono::milliseconds;

}  // namespace

void LineMonitor::setSpeed(uint32_t baud) {
    if (baud == baud_) return;
    baud_ = baud;
    // 8N1: a start bit, eight data bits, a stop bit.
    character_ = baud == 0 ? Clock::duration{}
                           : std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(10)) / baud;
    // What showed the line running at its speed was at the old one.
    longestBurst_ = {};
    quietMomentsSeen_ = 0;
}

LineMonitor::Clock::duration LineMonitor::deliveryDelay() const {
    if (figuresPaced()) return std::max<Clock::duration>(longestBurst_ + milliseconds(1), milliseconds(1));
    return kDeliveryDelay;
}

void LineMonitor::inputEmpty(Clock::time_point at) {
    if (!watching_) {
        watching_ = true;
        watchBegan_ = at;
        quietSince_ = at;
    }
    if (!emptySince_ || at > *emptySince_) emptySince_ = at;
}

void LineMonitor::bytesRead(uint64_t offset, size_t count, Clock::time_point end) {
    if (count == 0) return;
    if (!watching_) {
        watching_ = true;
        watchBegan_ = end;
        quietSince_ = end;
    }
    if (emptySince_) {
        // The bytes of this read all came after the input was seen empty; on
        // a line at its speed the first of them was held at least as long
        // as the rest took on the wire, less the wait for them.
        Clock::duration held = character_ * int64_t(count - 1) - (end - *emptySince_);
        if (held < Clock::duration{}) held = Clock::duration{};
        const Clock::duration delay = deliveryDelay() + held;
        const Clock::duration margin = character_ * kQuietCharacters;
        if (lastDataEnd_ && *emptySince_ - *lastDataEnd_ > delay + margin) {
            // The first byte after the silence started on the wire no
            // earlier than this, and the receiver's queue was empty until
            // it did.
            Quiet& q = quiets_[quietHead_ = (quietHead_ + 1) % quiets_.size()];
            q.offset = offset;
            q.queuedAfter = *emptySince_ - delay - margin - transportDelay_;
            if (quietCount_ < quiets_.size()) ++quietCount_;
            quietSince_ = *emptySince_;
            ++quietMomentsSeen_;
        }
        longestBurst_ = std::max(longestBurst_, held);
    }
    Read& r = reads_[readHead_ = (readHead_ + 1) % reads_.size()];
    r.offset = offset;
    r.count = uint32_t(count);
    r.end = end;
    if (readCount_ < reads_.size()) ++readCount_;
    lastDataEnd_ = end;
    emptySince_.reset();
}

const LineMonitor::Read* LineMonitor::readHolding(uint64_t offset) const {
    for (size_t i = 0; i < readCount_; ++i) {
        const Read& r = reads_[(readHead_ + reads_.size() - i) % reads_.size()];
        if (offset >= r.offset && offset < r.offset + r.count) return &r;
        if (r.offset + r.count <= offset) return nullptr;  // older reads end before it
    }
    return nullptr;
}

FrameTiming LineMonitor::frameTiming(uint64_t frameEnd, size_t length) const {
    FrameTiming t;
    const uint64_t frameStart = frameEnd >= length ? frameEnd - length : 0;
    const Read* last = readHolding(frameEnd == 0 ? 0 : frameEnd - 1);
    if (last == nullptr) {
        // Not among the reads kept: only that it is here now.
        const Read& newest = reads_[readHead_];
        t.arrived = t.queuedBy = newest.end;
        return t;
    }
    t.arrived = last->end;
    const Read* first = readHolding(frameStart);
    t.queuedBy = first != nullptr ? first->end : last->end;
    if (figuresPaced()) {
        // Its bytes and those after it in the read took their time on the
        // wire before the read ended.
        const uint64_t onTheWire = last->offset + last->count - frameStart;
        t.queuedBy = std::min(t.queuedBy, last->end - character_ * int64_t(onTheWire));
    }
    for (size_t i = 0; i < quietCount_; ++i) {
        const Quiet& q = quiets_[(quietHead_ + quiets_.size() - i) % quiets_.size()];
        if (q.offset <= frameStart) {
            t.queuedAfter = q.queuedAfter;
            break;
        }
    }
    return t;
}

bool LineMonitor::figuresPaced() const {
    return baud_ > 0 && quietMomentsSeen_ >= kPacedEvidence && longestBurst_ <= kPacedBurst;
}

LineFigures LineMonitor::figures(Clock::time_point now) const {
    LineFigures f;
    f.watched = watching_;
    f.baud = baud_;
    f.paced = figuresPaced();
    f.quietSince = quietSince_;
    f.lastDataAt = lastDataEnd_;
    uint64_t bytes = 0;
    for (size_t i = 0; i < readCount_; ++i) {
        const Read& r = reads_[(readHead_ + reads_.size() - i) % reads_.size()];
        if (now - r.end > std::chrono::seconds(1)) break;
        bytes += r.count;
    }
    f.bytesPerSecond = uint32_t(bytes);
    return f;
}

}  // namespace kb7731
