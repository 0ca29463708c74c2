// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
// Failure reporting shared by the status-reporting containers.

#include "kyerr/error_constants.h"
#include "kyhpx/status_vector.h"

namespace kyhpx {

void reportContainerAllocationFailure(kyerr::Status& status) {
    if (status.setError(kyerr::kyhpxerr_memoryFull, KYERR_LOCATION(kyhpxerr_memoryFull)))
        status.endInsertionPoint(2);
}

}  // namespace kyhpx
