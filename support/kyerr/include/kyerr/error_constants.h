// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#pragma once
// Error constants of the plug-in and its support libraries. The code is what
// setError stores; the name (stringised by KYERR_LOCATION) is what a
// description records under "error_constant".

#include <cstdint>

namespace kyerr {

constexpr int32_t kyhpxerr_memoryFull = -52000;
constexpr int32_t kyhpxerr_softwareFaultHPXInternalUseOnly = -52003;
constexpr int32_t jsonErrorsTypeMismatch = -52004;
constexpr int32_t errCode = -52004;
constexpr int32_t kyhpxerr_invalidParameter = -52005;
constexpr int32_t jsonErrorsInvalidJSON = -52005;
constexpr int32_t kyhpxerr_resourceNotFound = -52006;
constexpr int32_t kyhpxerr_osFault = -52008;
constexpr int32_t kyhpxerr_resourceNotInitialized = -52010;
constexpr int32_t kyhpxerr_communicationsFault = -52024;
constexpr int32_t kysyncerr_invParameter = static_cast<int32_t>(0xBFFF0078u);  // -1073807240

}  // namespace kyerr

// Location of the current line for the named constant (unqualified name).
#define KYERR_LOCATION(constantName) \
    (::kyerr::ErrorLocation{__FILE__, __LINE__, "satclk", #constantName})
