// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#pragma once
// Replaces a file in one step: a reader (a monitoring collector, a viewer)
// sees the old content or the new one, never a part.

#include <string>

namespace trhost {

// "" on success, else what failed with the reason in words.
std::string replaceFileAtomically(const std::string& path, const std::string& text);

}  // namespace trhost
