// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#pragma once
// printf into a std::string, for trhost's lines and screens.

#include <string>

namespace trhost {

std::string formatText(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace trhost
