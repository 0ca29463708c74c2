// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#pragma once
// A modelled line for the time path's tests: a receiver's transmit queue and
// UART byte by byte (queue moments, the wire at the port's speed, the port's
// delivery), a second of a timing receiver's output, and the reception's
// loop reading it into a LineMonitor. The moment each frame was queued is
// the truth the line's word is checked against.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <deque>
#include <random>
#include <vector>

#include "line_monitor.h"

namespace kb7731::linemodel {

using Clock = LineMonitor::Clock;

const Clock::time_point kStart = Clock::time_point{} + std::chrono::seconds(5000);
inline Clock::time_point atUs(int64_t us) { return kStart + std::chrono::microseconds(us); }
inline int64_t usOf(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::microseconds>(t - kStart).count();
}

// How the port hands bytes to the host.
enum class Port {
    Uart,      // each byte as its last bit arrives, give or take a few hundred microseconds
    Instant,   // a pseudo-terminal or USB device: whole messages at once, whatever speed it reports
    Adapter,   // a USB serial adapter: 62-byte packets, or what it holds when its 16 ms timer fires
};

enum class FrameKind : uint8_t { Other, NavTimegps, TimTp };

struct Frame {
    int64_t queuedUs;  // when the receiver queued it
    uint64_t start;    // stream offset of its first byte
    uint32_t length;
    FrameKind kind = FrameKind::Other;
};

struct Delivery {
    int64_t atUs;
    uint64_t offset;
};

// The receiver's side: frames queued at their moments, sent back to back.
class Receiver {
public:
    Receiver(uint32_t baud, Port port, uint32_t seed) : baud_(baud), port_(port), random_(seed) {}

    void queue(int64_t atUs, uint32_t length, FrameKind kind = FrameKind::Other) {
        frames_.push_back(Frame{atUs, 0, length, kind});
    }

    // Every byte's delivery to the host, in order. The queue sends frames in
    // the order they were queued.
    std::vector<Delivery> deliveries() {
        std::stable_sort(frames_.begin(), frames_.end(),
                         [](const Frame& a, const Frame& b) { return a.queuedUs < b.queuedUs; });
        uint64_t next = 0;
        for (Frame& f : frames_) {
            f.start = next;
            next += f.length;
        }
        std::vector<Delivery> out;
        const double characterUs = 1e7 / baud_;
        double wireFree = 0;
        std::uniform_int_distribution<int> jitter(0, 300);
        std::vector<int64_t> completed;
        for (const Frame& f : frames_) {
            double t = std::max(wireFree, double(f.queuedUs));
            for (uint32_t j = 0; j < f.length; ++j) {
                t += port_ == Port::Instant ? 0.0 : characterUs;
                completed.push_back(int64_t(t));
            }
            wireFree = t;
        }
        uint64_t offset = 0;
        int64_t held = 0;  // adapter: bytes held since
        size_t pending = 0;
        for (size_t i = 0; i < completed.size(); ++i) {
            const int64_t c = completed[i];
            switch (port_) {
                case Port::Uart: {
                    // Bytes come in order however late each one is.
                    const int64_t at = std::max(c + jitter(random_), out.empty() ? 0 : out.back().atUs);
                    out.push_back(Delivery{at, offset++});
                    break;
                }
                case Port::Instant: out.push_back(Delivery{c, offset++}); break;
                case Port::Adapter: {
                    if (pending == 0) held = c;
                    ++pending;
                    const bool full = pending == 62;
                    const bool last = i + 1 == completed.size() || completed[i + 1] >= (held / 16000 + 1) * 16000;
                    if (full || last) {
                        const int64_t at = full ? c : (held / 16000 + 1) * 16000;
                        for (; pending > 0; --pending) out.push_back(Delivery{at, offset++});
                    }
                    break;
                }
            }
        }
        return out;
    }

    const std::deque<Frame>& frames() const { return frames_; }

private:
    uint32_t baud_;
    Port port_;
    std::mt19937 random_;
    std::deque<Frame> frames_;
};

// The reception's loop over a delivery schedule: read, pause 10 ms, check
// the input, watch a silence for as long as it must last to count as quiet
// (and just after each pulse, as the correlation asks), read again.
// onFrame(frame, timing, nowUs) is called for every frame as its last byte
// is read.
template <typename OnFrame>
void readLine(LineMonitor& monitor, const std::vector<Delivery>& deliveries, const std::deque<Frame>& frames,
              int64_t untilUs, OnFrame onFrame) {
    size_t delivered = 0;       // deliveries[0..delivered) have been read
    size_t nextFrame = 0;
    int64_t now = 0;
    int64_t lastData = -1000000;
    const auto arrivedBy = [&](int64_t t) {
        size_t n = delivered;
        while (n < deliveries.size() && deliveries[n].atUs <= t) ++n;
        return n;
    };
    const int64_t quietUs = std::chrono::duration_cast<std::chrono::microseconds>(
                                LineMonitor::kDeliveryDelay + std::chrono::milliseconds(2) +
                                monitor.characterTime() * (LineMonitor::kQuietCharacters + 1))
                                .count();
    // Waits for input until `until`; true, the input known empty then,
    // when none came.
    const auto stillEmptyUntil = [&](int64_t until) {
        if (until <= now) return true;
        if (arrivedBy(until) == delivered) {
            monitor.inputEmpty(atUs(until));
            now = until;
            return true;
        }
        now = deliveries[delivered].atUs;
        return false;
    };
    while (now < untilUs && delivered < deliveries.size()) {
        if (arrivedBy(now) == delivered) {
            monitor.inputEmpty(atUs(now));
            // The check the correlation asks for, just after each pulse.
            const int64_t asked = (now / 1000000 + 1) * 1000000 + 40000;
            if (stillEmptyUntil(lastData + quietUs + 1000)) stillEmptyUntil(asked);
        }
        if (arrivedBy(now) == delivered) now = deliveries[delivered].atUs;  // the blocking wait
        now += 20;                                                           // wakeup
        const size_t upTo = std::min(arrivedBy(now), delivered + 256);
        const size_t count = upTo - delivered;
        now += 10;  // the read itself
        monitor.bytesRead(deliveries[delivered].offset, count, atUs(now));
        delivered = upTo;
        lastData = now;
        // Frames whose last byte came in this read.
        while (nextFrame < frames.size() && frames[nextFrame].start + frames[nextFrame].length <= delivered) {
            const Frame& f = frames[nextFrame++];
            onFrame(f, monitor.frameTiming(f.start + f.length, f.length), now);
        }
        now += 10000 + 50;  // the pause between reads
    }
}

// A second of output as a timing receiver sends it: the navigation block
// (five frames), optionally the factory NMEA sentences, the TIM-TP.
inline void queueSecond(Receiver& r, int64_t secondUs, int64_t timTpUs, bool nmea, std::mt19937& random) {
    std::uniform_int_distribution<int> jitter(0, 3000);
    const int64_t nav = secondUs + 90000 + jitter(random);
    for (uint32_t len : {36u, 60u, 44u}) r.queue(nav, len);
    r.queue(nav, 24, FrameKind::NavTimegps);
    r.queue(nav, 36);
    if (nmea) {
        const int64_t at = nav + 20000;
        for (uint32_t len : {72u, 51u, 66u, 70u, 70u, 70u, 68u, 38u}) r.queue(at, len);
    }
    r.queue(secondUs + timTpUs + jitter(random), 24, FrameKind::TimTp);
}

}  // namespace kb7731::linemodel
