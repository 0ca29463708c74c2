// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#pragma once
// The test executable replaces the non-throwing operator new and new[] so
// that allocations can be made to fail on demand. The replacements forward to
// the throwing forms, so the matching deletes stay correct under sanitizers.

namespace kyhpx_test {

class NothrowNewFailure {
public:
    // The first `successes` non-throwing allocations still succeed.
    explicit NothrowNewFailure(int successes = 0);
    ~NothrowNewFailure();
    NothrowNewFailure(const NothrowNewFailure&) = delete;
    NothrowNewFailure& operator=(const NothrowNewFailure&) = delete;
};

// Non-throwing allocations attempted since the start of the process.
int nothrowAttempts();

}  // namespace kyhpx_test
