// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#pragma once
// Small JSON texts for trhost's own output.

#include <cjson/cJSON.h>

#include <string>

namespace trhost {

std::string jsonString(const std::string& text);  // quoted and escaped
std::string jsonNumber(double value);             // round-trip precision
// A member's value as a person reads it: strings quoted, numbers in %g.
std::string valueText(const cJSON* item);

}  // namespace trhost
