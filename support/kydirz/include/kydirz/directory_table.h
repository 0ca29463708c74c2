// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#pragma once
// Direct access to the process-wide directory table behind the getters.

#include "kyerr/status.h"
#include "kyhpx/status_string.h"

namespace kydirz {

// Copies the directory of `key` into `value`. Merges the table's construction
// status into `status` first; a key the table does not hold sets -52008.
// Nothing happens when the status already holds an error.
void lookupDirectory(const kyhpx::StatusString& key, kyhpx::StatusString& value, kyerr::Status& status);

}  // namespace kydirz
