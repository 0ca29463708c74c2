// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#pragma once
// The correlation task's view of the integrity messages: it takes each new
// NAV-STATUS, MON-HW (or, from generation 9 on, MON-RF and SEC-SIG, merged
// into one indication a cycle) and NAV-TIMEGPS tAcc from the receiver
// state, and with
// a fixed position each NAV-POSLLH and TIM-SVIN for the consistency checks,
// into the monitor, and publishes the verdict for the metadata and the
// accuracy for the valid quality reports.

#include <cstdint>

#include "integrity_monitor.h"
#include "integrity_state.h"
#include "receiver_state.h"
#include "sky_indication_merge.h"

namespace kb7731 {

// Distance, metres, of a NAV-POSLLH position from an ECEF position in cm.
double distanceFromEcefMetres(const NavPosLlhRecord& position, const FixedPositionCm& ecef);

class IntegrityWatch {
public:
    using Clock = IntegrityMonitor::Clock;
    IntegrityWatch(const ReceiverState& receiver, IntegrityState& shared, IntegrityReporter& host, Clock::time_point now)
        : receiver_(receiver), shared_(shared), monitor_(host, now), sky_(IntegrityMonitor::kRunGap) {}

    void observe(Clock::time_point now);
    void review(Clock::time_point now, bool reportable, bool running);
    bool withholding() const { return monitor_.withholding(); }
    std::string reason() const { return monitor_.reason(); }

private:
    void observeSky(Clock::time_point now);
    void observeSurvey(Clock::time_point now);

    const ReceiverState& receiver_;
    IntegrityState& shared_;
    IntegrityMonitor monitor_;
    SkyIndicationMerge sky_;
    uint32_t navStatusSeen_ = 0;
    uint32_t monHwSeen_ = 0;
    uint32_t monRfSeen_ = 0;
    uint32_t secSigSeen_ = 0;
    uint32_t positionITowSeen_ = 0;
    bool surveySeen_ = false;
    TimSvinRecord lastSurvey_{};
};

}  // namespace kb7731
