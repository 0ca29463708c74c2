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

void IntegrityWatch::observe(Clock::time_point now) {
    const IntegrityMessages& messages = receiver_.integrityMessages();
    const NavStatusRecord status = messages.navStatus();
    if (status.received != navStatusSeen_) {
        navStatusSeen_ = status.received;
        monitor_.navStatus(now, spoofDetStateOf(status));
    }
    const MonHwRecord hw = messages.monHw();
    if (hw.received != monHwSeen_) {
        monHwSeen_ = hw.received;
        monitor_.monHw(now, jammingStateOf(hw), hw.jamInd);
    }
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
