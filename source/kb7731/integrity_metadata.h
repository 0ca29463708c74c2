// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#pragma once
// The integrity members of the metadata document, after the host's 21 and
// "tim-tp delivery delay": the receiver's spoofing and jamming states, its
// time accuracy estimate, the monitor's verdict with its reason and the
// seconds time was withheld, and a leap second the receiver announced.
// -1 where the receiver has not said (the message never came).

#include <cstdint>
#include <string>

#include <cjson/cJSON.h>

#include "integrity_records.h"
#include "integrity_state.h"
#include "receiver_records.h"

namespace kb7731 {

struct IntegrityMetadata {
    // The worst any message says: spoofing NAV-STATUS spoofDetState or
    // SEC-SIG spoofingState; jamming MON-HW, MON-RF (its worst block) or
    // SEC-SIG jammingState; the indicator MON-HW's or MON-RF's jamInd.
    int32_t spoofingState = -1;
    int32_t jammingState = -1;
    int32_t jammingIndicator = -1;
    int32_t timeAccuracyNs = -1;    // NAV-TIMEGPS tAcc
    IntegrityVerdictText verdict;
    int32_t leapSecondPending = 0;   // -1, 0, +1
    uint64_t leapSecondEventGpsNs = 0;  // GPS time of the event, ns since 1970; 0: none
    bool operator==(const IntegrityMetadata& o) const;
};

IntegrityMetadata makeIntegrityMetadata(const NavStatusRecord& navStatus, const MonHwRecord& monHw,
                                        const NavTimeLsRecord& navTimeLs, const NavTimegpsRecord& navTimegps,
                                        const IntegrityVerdictText& verdict, const SecSigRecord& secSig = {},
                                        const MonRfRecord& monRf = {});

// GPS time of an announced leap second's event, ns since 1970 on the GPS
// scale (as "last timestamp read"); 0 when none is announced or the week is
// not known. The week is NAV-TIMEGPS's, moved by one where the time of week
// of NAV-TIMELS has wrapped against it.
uint64_t leapSecondEventGpsNs(const NavTimeLsRecord& navTimeLs, const NavTimegpsRecord& navTimegps);

void addIntegrityMembers(cJSON* root, const IntegrityMetadata& integrity);

}  // namespace kb7731
