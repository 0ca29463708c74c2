// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#pragma once
// A shared state directory of the test program's own, so that the stored
// position never goes to the system's: the relocation stand-in answers it
// from the environment. Made once, before the plug-in first asks for it.

#include <stdlib.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>

namespace testsupport {

// Makes `prefix`-XXXXXX below the test's temporary directory with the
// product's directory in it, as an installation provides, and points
// KYRELOC_sharedstatedir at it. Its path, or empty when it cannot be made.
inline std::string makeOwnStateDir(const std::string& prefix) {
    std::string pattern = ::testing::TempDir() + prefix + "-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) return "";
    ::setenv("KYRELOC_sharedstatedir", pattern.c_str(), 1);
    ::mkdir((pattern + "/ky-vantic").c_str(), 0755);
    return pattern;
}

}  // namespace testsupport
