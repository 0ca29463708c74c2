// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#include "integrity_metadata.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "kyjson/CppJson.h"

namespace kb7731 {

namespace {

constexpr int64_t kGpsEpochUnixSeconds = 315964800;
constexpr int64_t kWeekMs = 604800000;
constexpr uint8_t kTimeToEventValid = 0x02;
constexpr uint8_t kWeekValid = 0x02;

}  // namespace

bool IntegrityMetadata::operator==(const IntegrityMetadata& o) const {
    return spoofingState == o.spoofingState && jammingState == o.jammingState &&
           jammingIndicator == o.jammingIndicator && timeAccuracyNs == o.timeAccuracyNs && verdict == o.verdict &&
           leapSecondPending == o.leapSecondPending && leapSecondEventGpsNs == o.leapSecondEventGpsNs;
}

uint64_t leapSecondEventGpsNs(const NavTimeLsRecord& ls, const NavTimegpsRecord& timegps) {
    if (!ls.received || !(ls.valid & kTimeToEventValid) || ls.lsChange == 0) return 0;
    if (!timegps.received || !(timegps.valid & kWeekValid)) return 0;
    int64_t week = timegps.week;
    const int64_t apart = int64_t(ls.iTOW) - int64_t(timegps.iTOW);
    if (apart > kWeekMs / 2) --week;
    if (apart < -kWeekMs / 2) ++week;
    const int64_t eventMs = week * kWeekMs + int64_t(ls.iTOW) + int64_t(ls.timeToLsEvent) * 1000;
    if (eventMs < 0) return 0;
    return uint64_t(kGpsEpochUnixSeconds * 1000 + eventMs) * 1000000u;
}

IntegrityMetadata makeIntegrityMetadata(const NavStatusRecord& navStatus, const MonHwRecord& monHw,
                                        const NavTimeLsRecord& navTimeLs, const NavTimegpsRecord& navTimegps,
                                        const IntegrityVerdictText& verdict, const SecSigRecord& secSig,
                                        const MonRfRecord& monRf) {
    IntegrityMetadata m;
    const auto worst = [](int32_t& member, int32_t value) { member = std::max(member, value); };
    if (navStatus.received) worst(m.spoofingState, spoofDetStateOf(navStatus));
    if (secSig.received) {
        worst(m.spoofingState, secSigSpoofingStateOf(secSig));
        worst(m.jammingState, secSigJammingStateOf(secSig));
    }
    if (monHw.received) {
        worst(m.jammingState, jammingStateOf(monHw));
        m.jammingIndicator = monHw.jamInd;
    }
    if (monRf.received) {
        worst(m.jammingState, monRf.jammingState);
        worst(m.jammingIndicator, monRf.jamInd);
    }
    if (navTimegps.received)
        m.timeAccuracyNs = int32_t(std::min<uint32_t>(navTimegps.tAcc, std::numeric_limits<int32_t>::max()));
    m.verdict = verdict;
    m.leapSecondEventGpsNs = leapSecondEventGpsNs(navTimeLs, navTimegps);
    if (m.leapSecondEventGpsNs != 0) m.leapSecondPending = navTimeLs.lsChange > 0 ? 1 : -1;
    return m;
}

void addIntegrityMembers(cJSON* root, const IntegrityMetadata& m) {
    using kyjson::addJsonMember;
    using kyjson::createJsonValue;
    addJsonMember(root, "spoofing state", createJsonValue(m.spoofingState));
    addJsonMember(root, "jamming state", createJsonValue(m.jammingState));
    addJsonMember(root, "jamming indicator", createJsonValue(m.jammingIndicator));
    addJsonMember(root, "time accuracy", createJsonValue(m.timeAccuracyNs));
    addJsonMember(root, "integrity verdict", createJsonValue(m.verdict.verdict));
    addJsonMember(root, "integrity reason", createJsonValue(m.verdict.reason));
    addJsonMember(root, "integrity withheld seconds",
                  createJsonValue(int32_t(std::min(std::floor(m.verdict.withheldSeconds), 2147483647.0))));
    addJsonMember(root, "leap second pending", createJsonValue(m.leapSecondPending));
    addJsonMember(root, "leap second event", createJsonValue(std::to_string(m.leapSecondEventGpsNs)));
}

}  // namespace kb7731
