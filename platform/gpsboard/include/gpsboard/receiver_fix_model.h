// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#pragma once
// When a simulated receiver has a fix, knows the time and knows the leap
// seconds after each of its starts.
//
// A u-blox 8 timing receiver that starts (power-on, CFG-RST, a watchdog)
// searches the sky before its first fix; how long depends on what its
// battery-backed RAM still holds, which CFG-RST's navBbrMask clears:
//   0x0000 hot start: ephemeris, almanac, position, clock kept (about 1 s);
//   0x0001 warm start: the ephemeris cleared (about 25 s);
//   0xFFFF cold start: everything cleared (about 29 s, GPS alone).
// Any other mask is the weakest start it allows: the almanac (0x0002),
// position (0x0010), clock drift (0x0020), oscillator (0x0040) or RTC
// (0x0100) cleared make it cold, the ephemeris (0x0001) alone warm.
// Bit 0x0080 (UTC parameters and leap seconds) is judged on its own. What a
// start cleared is learnt again only with the next fix: a start before it is
// at best the start that cleared it.
//
// Until the first fix of a start the receiver has no valid time: time of
// week and week are not valid, there is no time pulse (the factory pulse
// length while unlocked is 0) and no position. After a cold start its clock
// runs from the firmware's default date; after a hot or warm start the RTC
// keeps it within a second of the truth, but it is still not flagged valid.
// Once fixed, time stays valid until the next start (free-running on the
// oscillator while the antenna is away); the position fix goes with the
// antenna and comes back a hot start's time after it returns.
//
// The leap seconds come from the UTC parameters that the satellites
// broadcast once every 12.5 minutes: after a start that cleared them they
// are known that long after the start (and never before the first fix);
// hot and warm starts keep them. Until then the receiver uses the count its
// firmware was built with and says the UTC parameters are not available.
//
// Disabled (the default for tests that are about something else), the
// receiver has its fix, time and leap seconds at once after every start.
//
// Not thread-safe: the receiver calls it under its own lock.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace gpsboard {

enum class StartType : uint8_t { Hot, Warm, Cold };

std::string startTypeName(StartType type);
std::optional<StartType> startTypeOfName(const std::string& name);  // "hot", "warm", "cold"
StartType startTypeOfBbrMask(uint16_t navBbrMask);
constexpr uint16_t kBbrUtcParameters = 0x0080;
constexpr uint16_t kBbrColdStart = 0xFFFF;
constexpr uint16_t kBbrWarmStart = 0x0001;
constexpr uint16_t kBbrHotStart = 0x0000;

struct FixTimes {
    bool enabled = false;
    // Time to first fix from the moment the receiver navigates again.
    std::chrono::milliseconds cold{29000};
    std::chrono::milliseconds warm{25000};
    std::chrono::milliseconds hot{1000};
    // From a start that cleared the UTC parameters until they are decoded.
    std::chrono::milliseconds utcParameters{750000};
    // GPS - UTC as the firmware was built (used until the UTC parameters).
    int8_t firmwareLeapSeconds = 17;

    // A u-blox 8 timing receiver's datasheet figures, enabled.
    static FixTimes datasheet();
    // Every time multiplied by factor (> 0), for tests that cannot wait.
    FixTimes scaled(double factor) const;
    std::chrono::milliseconds timeToFix(StartType type) const;
};

// The GPS week a cleared clock starts from (2015-10-18), as u-blox 8
// receivers report after a cold start until their first fix.
constexpr int64_t kColdClockGpsWeek = 1866;

class FixModel {
public:
    explicit FixModel(FixTimes times = {});

    // The receiver navigates again from bootEndNs after a start of `type`;
    // utcCleared: the UTC parameters are lost too. gpsSecondNow is the true
    // GPS second now (for the cleared clock of a cold start).
    void restart(StartType type, bool utcCleared, uint64_t bootEndNs, int64_t gpsSecondNow);
    // One navigation epoch at nowNs with the antenna as it is.
    void epoch(uint64_t nowNs, bool antennaConnected);

    bool enabled() const { return times_.enabled; }
    bool positionFix() const { return positionFix_; }
    bool timeValid() const { return timeValid_; }
    bool leapSecondsKnown(uint64_t nowNs) const;
    // The receiver's time minus true time while it is not valid (seconds).
    int64_t clockErrorSeconds() const { return timeValid_ ? 0 : clockErrorSeconds_; }
    int8_t firmwareLeapSeconds() const { return times_.firmwareLeapSeconds; }
    StartType lastStart() const { return lastStart_; }  // as it was done, not as asked
    // The first fix of the current start, once there was one.
    std::optional<uint64_t> firstFixNs() const { return firstFixNs_; }
    std::optional<uint64_t> restartNs() const { return restartNs_; }
    const FixTimes& times() const { return times_; }

private:
    FixTimes times_;
    bool positionFix_ = true;
    bool timeValid_ = true;
    bool antennaAway_ = false;
    uint64_t fixAtNs_ = 0;
    uint64_t leapKnownAtNs_ = 0;  // 0: known
    int64_t clockErrorSeconds_ = 0;
    StartType lastStart_ = StartType::Hot;
    std::optional<uint64_t> firstFixNs_;
    std::optional<uint64_t> restartNs_;
};

}  // namespace gpsboard
