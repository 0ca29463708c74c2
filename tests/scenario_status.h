// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#pragma once
// What the scenarios about the host's view of a run share: the quality
// messages that open and end a run, and a run brought to the point where the
// status document says a time reference is present.

#include "scenario_rig.h"

namespace scenario {

inline constexpr char kStarted[] = "Protocol started successfully";
inline constexpr char kFailed[] = "Protocol failed unexpectedly";

// Initialises the instance with the default settings, starts it and waits for
// the run, two pairs and a status document that says a time reference is
// present.
inline ::testing::AssertionResult runUntilTimeReferencePresent(Instance& gps) {
    if (::testing::AssertionResult initialized = gps.initialize({}); !initialized) return initialized;
    gps.start();
    if (::testing::AssertionResult run = gps.waitForRun(); !run) return run;
    if (!gps.waitForPairs(2)) return ::testing::AssertionFailure() << "fewer than two pairs in the run";
    if (!testsupport::waitUntil(
            [&] { return Json(gps.events().latestMetadata()).boolean("time reference present"); }, kEventTimeout)) {
        return ::testing::AssertionFailure() << "no status document said a time reference is present";
    }
    return ::testing::AssertionSuccess();
}

}  // namespace scenario
