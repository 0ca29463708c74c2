// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#pragma once
// Lines that tell an operator what to fix in a configuration, logged beside
// the reader's own lines and failures: where a JSON text is broken, which
// members match no attribute, and the allowed range of a value out of range.

#include <string>

namespace satclk {

// Logs the position of the syntax error when the text is not JSON, else one
// warning for each top-level member whose name matches no attribute (letter
// case ignored), with the likely attribute when the name is close to one.
void reportConfigurationMistakes(const std::string& configurationText);

// Logs that gpsSelfSurveyTime holds a number outside 0 .. 4294967295.
void reportSurveyTimeOutOfRange(const std::string& configurationText);

}  // namespace satclk
