// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#include "integrity_watch.h"

#include <cmath>

namespace kb7731 {

namespace {

// WGS84.
constexpr double kSemiMajorM = 6378137.0;
constexpr double kFlattening = 1.0 / 298.257223563;
constexpr double kPi = 3.14159265358979323846;

}  // namespace

double distanceFromEcefMetres(const NavPosLlhRecord& p, const FixedPositionCm& ecef) {
    const double e2 = kFlattening * (2.0 - kFlattening);
    const double lat = p.lat * 1e-7 * kPi / 180.0;
    const double lon = p.lon * 1e-7 * kPi / 180.0;
    const double h = p.height / 1000.0;
    const double n = kSemiMajorM / std::sqrt(1.0 - e2 * std::sin(lat) * std::sin(lat));
    const double x = (n + h) * std::cos(lat) * std::cos(lon);
    const double y = (n + h) * std::cos(lat) * std::sin(lon);
    const double z = (n * (1.0 - e2) + h) * std::sin(lat);
    return std::sqrt(std::pow(x - ecef.x / 100.0, 2) + std::pow(y - ecef.y / 100.0, 2) +
                     std::pow(z - ecef.z / 100.0, 2));
}

void IntegrityWatch::observeSky(Clock::time_point now) {
    const IntegrityMessages& messages = receiver_.integrityMessages();
    const NavStatusRecord status = messages.navStatus();
    if (status.received != navStatusSeen_) {
        navStatusSeen_ = status.received;
        monitor_.navStatus(now, sky_.navStatus(now, spoofDetStateOf(status)));
    }
    const auto jamming = [&](uint8_t state, uint8_t jamInd) {
        const SkyIndicationMerge::Jamming j = sky_.rf(now, state, jamInd);
        monitor_.monHw(now, j.state, j.jamInd);
    };
    const MonHwRecord hw = messages.monHw();
    if (hw.received != monHwSeen_) {
        monHwSeen_ = hw.received;
        jamming(jammingStateOf(hw), hw.jamInd);
    }
    const MonRfRecord rf = messages.monRf();
    if (rf.received != monRfSeen_) {
        monRfSeen_ = rf.received;
        jamming(rf.jammingState, rf.jamInd);
    }
    const SecSigRecord sec = messages.secSig();
    if (sec.received != secSigSeen_) {
        secSigSeen_ = sec.received;
        const auto alone = sky_.secSig(now, secSigSpoofingStateOf(sec), secSigJammingStateOf(sec));
        if (alone.spoofing) monitor_.navStatus(now, *alone.spoofing);
        if (alone.jamming) monitor_.monHw(now, alone.jamming->state, alone.jamming->jamInd);
    }
}

void IntegrityWatch::observe(Clock::time_point now) {
    // A slow line gets the messages every few cycles: a run is judged at
    // the pace asked for.
    monitor_.setMessageCycles(shared_.messageCycles());
    sky_.setRunGap(monitor_.runGap());
    observeSky(now);
    NavTimegpsRecord timegps{};
    receiver_.getNavTimegps(timegps);
    if (timegps.received) monitor_.timeAccuracy(now, timegps.tAcc);

    const std::optional<FixedPositionCm> fixed = shared_.fixedPosition();
    if (!fixed) return;
    NavPosLlhRecord position{};
    receiver_.getNavPosLlh(position);
    if (position.received && position.iTOW != positionITowSeen_) {
        positionITowSeen_ = position.iTOW;
        monitor_.fixedPositionOffset(now, distanceFromEcefMetres(position, *fixed));
    }
    observeSurvey(now);
}

// In fixed-position mode the receiver does not survey; a survey that starts
// or starts again (its duration falling back) was not asked for by us.
void IntegrityWatch::observeSurvey(Clock::time_point now) {
    TimSvinRecord survey{};
    receiver_.getTimSvin(survey);
    if (!survey.received) return;
    if (surveySeen_) {
        const bool started = survey.active && !lastSurvey_.active;
        const bool restarted = survey.dur < lastSurvey_.dur;
        if (started || restarted) monitor_.surveyRestarted(now);
    }
    surveySeen_ = true;
    lastSurvey_ = survey;
}

void IntegrityWatch::review(Clock::time_point now, bool reportable, bool running) {
    monitor_.review(now, reportable, running);
    IntegrityVerdictText text;
    text.verdict = integrityVerdictName(monitor_.verdict());
    text.reason = monitor_.reason();
    // Whole seconds: the document changes once a second, not at every refresh.
    text.withheldSeconds = std::floor(monitor_.withheldSeconds(now));
    shared_.publish(text, monitor_.validAccuracy());
}

}  // namespace kb7731
