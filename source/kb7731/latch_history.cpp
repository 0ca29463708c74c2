// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#include "latch_history.h"

namespace kb7731 {

namespace {

using std::chrono::nanoseconds;

int64_t ns(PairingClock::duration d) { return std::chrono::duration_cast<nanoseconds>(d).count(); }

int64_t signedDifference(uint64_t a, uint64_t b) { return a >= b ? int64_t(a - b) : -int64_t(b - a); }

// How far apart the pulses and the steady clock may drift over `spanNs`,
// with a millisecond for the reads themselves.
int64_t driftAllowanceNs(int64_t spanNs) {
    const int64_t span = spanNs < 0 ? -spanNs : spanNs;
    return 1000000 + span / 1000000 * LatchHistory::kDriftPpm;
}

int64_t floorDiv(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }
int64_t ceilDiv(int64_t a, int64_t b) { return -floorDiv(-a, b); }

// A reference this old is given up for a closely seen edge when the pulses
// between can no longer be counted: the drift allowed over the gap has grown
// too wide.
constexpr std::chrono::seconds kReferenceRenewedAfter{60};

}  // namespace

const LatchedEdge& LatchHistory::edge(size_t newestFirst) const {
    return edges_[(head_ + edges_.size() - newestFirst) % edges_.size()];
}

LatchedEdge& LatchHistory::slot(size_t newestFirst) {
    return edges_[(head_ + edges_.size() - newestFirst) % edges_.size()];
}

std::optional<size_t> LatchHistory::find(uint64_t stamp) const {
    for (size_t i = 0; i < count_; ++i) {
        if (edge(i).stamp == stamp) return i;
    }
    return std::nullopt;
}

std::optional<BoardStep> LatchHistory::observe(uint64_t stamp, PairingClock::time_point before,
                                               PairingClock::time_point after) {
    if (count_ > 0 && stamp == latest().stamp) {
        if (before > slot(0).stillAt) slot(0).stillAt = before;
        lastReadBegan_ = before;
        return std::nullopt;
    }
    LatchedEdge e;
    e.stamp = stamp;
    e.notAfter = after;
    e.stillAt = before;
    e.clock = clock_;
    if (count_ > 0) {
        e.notBefore = lastReadBegan_;
        e.bounded = true;
    }
    // Nothing before it to have stepped against.
    e.counted = !e.bounded || !reference_;
    lastReadBegan_ = before;
    head_ = (head_ + 1) % edges_.size();
    edges_[head_] = e;
    if (count_ < edges_.size()) ++count_;
    if (!e.bounded) return std::nullopt;

    const bool precise = e.window() <= kPreciseWindow;
    if (precise) lastPrecise_ = e;
    if (!reference_) {
        reference_ = e;
        return std::nullopt;
    }
    const bool referencePrecise = reference_->window() <= kPreciseWindow;
    const std::optional<int64_t> pulses = pulsesBetween(*reference_, e);
    if (!pulses) {
        if (precise && (!referencePrecise || e.notAfter - reference_->notAfter >= kReferenceRenewedAfter)) {
            reference_ = e;
            stepsSinceReference_ = 0;
            if (gap_ == Gap::Pending) gap_ = Gap::Lost;
        }
        return std::nullopt;
    }
    const int64_t residual =
        signedDifference(e.stamp, reference_->stamp) - *pulses * kPulsePeriodNs - stepsSinceReference_;
    const int64_t allowed = kStepThresholdNs + *pulses * (kPulsePeriodNs / 1000000) * kDriftPpm;
    const bool stepped = residual > allowed || residual < -allowed;
    slot(0).counted = true;
    e.counted = true;
    // No step from the reference to here: the edges between that could not
    // be counted lie on the same clock, and their stamps tell their pulses.
    if (!stepped && stepsSinceReference_ == 0) {
        for (size_t i = 1; i < count_ && edge(i).notAfter > reference_->notAfter; ++i) slot(i).counted = true;
    }
    // Steps are measured from an edge seen closely: an edge read late (a
    // stalled host) is known too loosely to count the pulses after it, so
    // it becomes the reference only until a close one comes, and a step it
    // showed is remembered against the closely seen reference instead.
    if (precise || !referencePrecise) {
        reference_ = e;
        stepsSinceReference_ = 0;
        // Counted from the edge seen closely before the gap to one seen
        // closely after it: every step across the gap is in the residual.
        if (precise && referencePrecise && gap_ == Gap::Pending) gap_ = Gap::Bridged;
    } else if (stepped) {
        stepsSinceReference_ += residual;
    }
    if (!stepped) return std::nullopt;
    slot(0).clock = ++clock_;
    return BoardStep{residual, e.stamp};
}

void LatchHistory::resumeAfterGap() {
    gap_ = reference_ && reference_->window() <= kPreciseWindow ? Gap::Pending : Gap::Lost;
}

LatchHistory::Gap LatchHistory::takeGapOutcome() {
    if (gap_ == Gap::Pending || gap_ == Gap::None) return Gap::None;
    const Gap outcome = gap_;
    gap_ = Gap::None;
    return outcome;
}

std::optional<int64_t> LatchHistory::pulsesBetween(const LatchedEdge& earlier, const LatchedEdge& later) {
    if (!earlier.bounded || !later.bounded) return std::nullopt;
    const int64_t low = ns(later.notBefore - earlier.notAfter);
    const int64_t high = ns(later.notAfter - earlier.notBefore);
    const int64_t allowance = driftAllowanceNs(high);
    int64_t fewest = ceilDiv(low - allowance, kPulsePeriodNs);
    const int64_t most = floorDiv(high + allowance, kPulsePeriodNs);
    if (fewest < 1) fewest = 1;  // a later edge is a later pulse
    if (fewest != most) return std::nullopt;
    return fewest;
}

std::optional<size_t> LatchHistory::edgeBefore(PairingClock::time_point from, PairingClock::time_point to) const {
    for (size_t i = 0; i < count_; ++i) {
        const LatchedEdge& e = edge(i);
        if (e.notAfter > from) continue;
        // No pulse comes sooner than a period after the one before.
        if (e.bounded &&
            ns(to - e.notBefore) < kPulsePeriodNs - driftAllowanceNs(kPulsePeriodNs)) {
            return i;
        }
        // Or the next pulse was seen, and only after `to`.
        if (i > 0) {
            const LatchedEdge& next = edge(i - 1);
            if (next.notBefore >= to && pulsesBetween(e, next) == int64_t(1)) return i;
        }
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<size_t> LatchHistory::nextPulseAfter(size_t index) const {
    if (index == 0 || index >= count_) return std::nullopt;
    if (pulsesBetween(edge(index), edge(index - 1)) != int64_t(1)) return std::nullopt;
    return index - 1;
}

std::optional<LatchHistory::Due> LatchHistory::nextEdgeDue(PairingClock::time_point now) const {
    if (!lastPrecise_) return std::nullopt;
    const PairingClock::time_point seen = lastPrecise_->middle();
    const int64_t since = ns(now - seen);
    // The first pulse after the one seen that is not long past.
    int64_t periods = since <= 0 ? 1 : since / kPulsePeriodNs;
    if (periods < 1) periods = 1;
    const int64_t late = 150000000;
    while (since - periods * kPulsePeriodNs > late) ++periods;
    const int64_t spanNs = periods * kPulsePeriodNs;
    Due due;
    due.at = seen + nanoseconds(spanNs);
    due.within = lastPrecise_->window() / 2 + nanoseconds(driftAllowanceNs(spanNs));
    return due;
}

}  // namespace kb7731
