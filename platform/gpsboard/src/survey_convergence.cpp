// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#include "gpsboard/survey_convergence.h"

#include <cmath>

namespace gpsboard {

std::optional<SurveyLaw> surveyLawOfName(const std::string& name) {
    if (name == "harmonic") return SurveyLaw::Harmonic;
    if (name == "sqrt") return SurveyLaw::SquareRoot;
    return std::nullopt;
}

double surveySigmaM(SurveyLaw law, double startSigmaM, double rate, uint32_t durSeconds) {
    const double n = 1.0 + rate * static_cast<double>(durSeconds);
    return law == SurveyLaw::SquareRoot ? startSigmaM / std::sqrt(n) : startSigmaM / n;
}

}  // namespace gpsboard
