// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#pragma once
// One spoofing and one jamming indication each time the messages come
// (every navigation cycle, or every few on a slow line) for the integrity
// monitor, whichever messages carry them. A u-blox 8 says it in
// NAV-STATUS (spoofing) and MON-HW (jamming); a generation 9 or 10
// receiver in NAV-STATUS and MON-RF, and again in SEC-SIG (both states).
// The monitor counts indications in a row, so each cycle must reach it
// once: NAV-STATUS drives the spoofing indication and MON-HW or MON-RF the
// jamming one, each taking the worse of its own state and SEC-SIG's last
// (when that came within a run gap). Where the driving message has not come
// for a run gap while SEC-SIG has (a firmware without it), SEC-SIG drives.

#include <chrono>
#include <cstdint>
#include <optional>

namespace kb7731 {

class SkyIndicationMerge {
public:
    using Clock = std::chrono::steady_clock;
    struct Jamming {
        uint8_t state;
        uint8_t jamInd;
    };
    struct Indications {
        std::optional<uint8_t> spoofing;
        std::optional<Jamming> jamming;
    };

    explicit SkyIndicationMerge(Clock::duration runGap) : runGap_(runGap) {}
    // The run gap of the pace the messages come at now (the monitor's).
    void setRunGap(Clock::duration runGap) { runGap_ = runGap; }

    // The state to hand the monitor for this NAV-STATUS.
    uint8_t navStatus(Clock::time_point now, uint8_t spoofDetState);
    // For this MON-HW or MON-RF (its worst block).
    Jamming rf(Clock::time_point now, uint8_t jammingState, uint8_t jamInd);
    // What this SEC-SIG hands the monitor itself: nothing while the
    // messages that drive the indications come.
    Indications secSig(Clock::time_point now, uint8_t spoofingState, uint8_t jammingState);

private:
    struct Seen {
        bool any = false;
        Clock::time_point at{};
        bool within(Clock::time_point now, Clock::duration gap) const { return any && now - at <= gap; }
    };
    uint8_t secSigSpoofing(Clock::time_point now) const;
    uint8_t secSigJamming(Clock::time_point now) const;
    // SEC-SIG has come for a run gap without the driving message.
    bool drivesAlone(Clock::time_point now, const Seen& driver) const;

    Clock::duration runGap_;
    Seen navStatus_, rf_, secSig_;
    Clock::time_point secSigSince_{};  // first SEC-SIG of the current run
    uint8_t secSpoofing_ = 0, secJamming_ = 0, lastJamInd_ = 0;
};

}  // namespace kb7731
