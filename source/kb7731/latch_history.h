// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#pragma once
// What the board's latch says: each stamp it showed, between which moments
// the edge behind it came, and until when no other edge followed. From two
// edges whose moments are known well enough follows how many pulses lie
// between them, and so whether the board's clock stepped in between: the
// stamps of n pulses differ by n seconds, give or take drift.
//
// Pure bookkeeping of reads and moments (no clock, no device), so that every
// case can be walked in a table.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace kb7731 {

using PairingClock = std::chrono::steady_clock;

constexpr int64_t kPulsePeriodNs = 1000000000;

struct LatchedEdge {
    uint64_t stamp = 0;
    // The edge came after notBefore (a read that began then still showed the
    // stamp before) and no later than notAfter (a read that ended then showed
    // this one). Without bounded, nothing is known of when it came: it was
    // latched before the first read.
    PairingClock::time_point notBefore{};
    PairingClock::time_point notAfter{};
    bool bounded = false;
    // No further edge was latched until this moment (the start of the latest
    // read that still showed the stamp).
    PairingClock::time_point stillAt{};
    // Whether the board clock stepped before this edge is known: the pulses
    // from the reference to it were counted (or no edge came before it).
    // An edge read after two pulse moments have passed since the reference
    // cannot be counted, and a step back by a second would look the same as
    // none: its stamp then says nothing for certain.
    bool counted = false;
    // The board clock that stamped it: how many steps the latch had shown
    // up to and with this edge. Edges of an earlier clock do not carry the
    // offset the steps since have moved.
    uint32_t clock = 0;

    PairingClock::duration window() const { return notAfter - notBefore; }
    PairingClock::time_point middle() const { return notBefore + (notAfter - notBefore) / 2; }
};

// The board clock moved by `ns` beyond the pulses between two edges; edges
// from the one stamped `fromStamp` on carry the stepped clock.
struct BoardStep {
    int64_t ns = 0;
    uint64_t fromStamp = 0;
};

class LatchHistory {
public:
    // Edges whose moments are known this closely schedule the polling around
    // the next one and serve as the reference that steps are measured from.
    static constexpr PairingClock::duration kPreciseWindow = std::chrono::milliseconds(12);
    // How far the board clock, the pulses and the steady clock may drift
    // apart per second (a host that disciplines the board clock slews it by
    // far less), and the least movement taken for a step.
    static constexpr int64_t kDriftPpm = 1000;
    static constexpr int64_t kStepThresholdNs = 10000000;

    // One read of the latch, begun at `before` and ended at `after`. Returns
    // the step it reveals, if any.
    std::optional<BoardStep> observe(uint64_t stamp, PairingClock::time_point before,
                                     PairingClock::time_point after);

    bool empty() const { return count_ == 0; }
    size_t size() const { return count_; }
    // 0 is the latest edge, 1 the one before, ...
    const LatchedEdge& edge(size_t newestFirst) const;
    const LatchedEdge& latest() const { return edge(0); }
    // The edge with this stamp among those kept.
    std::optional<size_t> find(uint64_t stamp) const;

    // How many pulses lie between two edges, from their moments alone; none
    // when the moments are too loosely known to tell.
    static std::optional<int64_t> pulsesBetween(const LatchedEdge& earlier, const LatchedEdge& later);

    // The edge after which something that happened between `from` and `to`
    // happened for certain, before the next pulse: the latest edge seen
    // before `from`, when no pulse can have come between it and `to`.
    std::optional<size_t> edgeBefore(PairingClock::time_point from, PairingClock::time_point to) const;
    // The edge that came exactly one pulse after edge `index`, once seen.
    std::optional<size_t> nextPulseAfter(size_t index) const;

    // When the next edge is due, from the last edge seen closely, and how
    // closely that is known; none before such an edge was seen.
    struct Due {
        PairingClock::time_point at;
        PairingClock::duration within;
    };
    std::optional<Due> nextEdgeDue(PairingClock::time_point now) const;
    // The edge steps are measured from: the last one seen closely (before
    // any was, the first one bounded).
    const std::optional<LatchedEdge>& reference() const { return reference_; }
    // The latest edge seen closely, from which the next is scheduled.
    const std::optional<LatchedEdge>& lastPrecise() const { return lastPrecise_; }

    void clear() { *this = LatchHistory{}; }

    // Reads resume after a gap in which nobody looked (a restart of the
    // protocol that kept the board open): the pulses across it can be
    // counted from the steady clock alone, so the first edge seen closely
    // after it, counted from the reference, shows whether the board clock
    // stepped meanwhile. Until then what is known of the board clock is in
    // doubt. A reference that is not an edge seen closely cannot bridge a
    // gap.
    void resumeAfterGap();
    enum class Gap : uint8_t {
        None,     // no gap to bridge, or its outcome was taken
        Pending,  // no edge after the gap counted from the reference yet
        Bridged,  // counted: a step across it was returned by observe
        Lost,     // the reference was given up uncounted: nothing carries over
    };
    // The outcome once it is known (Bridged or Lost), then None again.
    Gap takeGapOutcome();
    bool gapPending() const { return gap_ == Gap::Pending; }

private:
    LatchedEdge& slot(size_t newestFirst);

    std::array<LatchedEdge, 8> edges_{};
    size_t head_ = 0;  // index of the latest edge
    size_t count_ = 0;
    PairingClock::time_point lastReadBegan_{};
    std::optional<LatchedEdge> reference_;
    // Steps seen since the reference (on edges read too late to replace it).
    int64_t stepsSinceReference_ = 0;
    std::optional<LatchedEdge> lastPrecise_;
    Gap gap_ = Gap::None;
    uint32_t clock_ = 0;
};

}  // namespace kb7731
