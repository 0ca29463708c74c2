// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#pragma once
// How fast a simulated survey-in's mean position approaches the truth.
//
// Harmonic: sigma(dur) = start / (1 + rate * dur), quick, for tests that are
// about something else. SquareRoot: sigma(dur) = start / sqrt(1 + rate *
// dur), the standard error of a mean of 1 + rate * dur independent
// observations; position errors of one receiver are correlated over about a
// minute, so a realistic rate is 1/60 per second from a start of 5 m (a
// u-blox 8's 2.5 m CEP horizontal, about twice that vertical).

#include <cstdint>
#include <optional>
#include <string>

namespace gpsboard {

enum class SurveyLaw : uint8_t { Harmonic, SquareRoot };

std::optional<SurveyLaw> surveyLawOfName(const std::string& name);  // "harmonic", "sqrt"
double surveySigmaM(SurveyLaw law, double startSigmaM, double rate, uint32_t durSeconds);

}  // namespace gpsboard
