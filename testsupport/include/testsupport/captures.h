// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#pragma once
// Tests that read the real receiver captures: see captures_dir.h for where
// they are found.

#include <gtest/gtest.h>

#include "testsupport/captures_dir.h"

// At the top of a test that reads the captures: skips it (fails it under
// CI=true) when they are absent.
#define SATCLK_REQUIRE_CAPTURES()                                                                 \
    do {                                                                                          \
        if (::testsupport::capturesDir().empty()) {                                               \
            if (::testsupport::ciRequiresCaptures()) FAIL() << ::testsupport::capturesMissingLine(); \
            GTEST_SKIP() << ::testsupport::capturesMissingLine();                                 \
        }                                                                                         \
    } while (0)
