// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
// A library under the relocation library's name that lacks its function.
extern "C" __attribute__((visibility("default"))) int kydirz_test_unrelated(void) { return 0; }
