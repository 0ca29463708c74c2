// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#include "sky_indication_merge.h"

#include <algorithm>

namespace kb7731 {

uint8_t SkyIndicationMerge::secSigSpoofing(Clock::time_point now) const {
    return secSig_.within(now, runGap_) ? secSpoofing_ : 0;
}

uint8_t SkyIndicationMerge::secSigJamming(Clock::time_point now) const {
    return secSig_.within(now, runGap_) ? secJamming_ : 0;
}

bool SkyIndicationMerge::drivesAlone(Clock::time_point now, const Seen& driver) const {
    return !driver.within(now, runGap_) && now - secSigSince_ >= runGap_;
}

uint8_t SkyIndicationMerge::navStatus(Clock::time_point now, uint8_t spoofDetState) {
    navStatus_ = {true, now};
    return std::max(spoofDetState, secSigSpoofing(now));
}

SkyIndicationMerge::Jamming SkyIndicationMerge::rf(Clock::time_point now, uint8_t jammingState, uint8_t jamInd) {
    rf_ = {true, now};
    lastJamInd_ = jamInd;
    return {std::max(jammingState, secSigJamming(now)), jamInd};
}

SkyIndicationMerge::Indications SkyIndicationMerge::secSig(Clock::time_point now, uint8_t spoofingState,
                                                           uint8_t jammingState) {
    if (!secSig_.within(now, runGap_)) secSigSince_ = now;
    secSig_ = {true, now};
    secSpoofing_ = spoofingState;
    secJamming_ = jammingState;
    Indications alone;
    if (drivesAlone(now, navStatus_)) alone.spoofing = spoofingState;
    // Without MON-RF there is no jamming indicator: the last one stands.
    if (drivesAlone(now, rf_)) alone.jamming = Jamming{jammingState, lastJamInd_};
    return alone;
}

}  // namespace kb7731
