// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#pragma once
// The platform allocation layer's own fixed-size status record and its
// non-throwing array allocation.

#include <cstddef>
#include <cstdint>

#include "kyerr/status.h"

namespace kyhpx {

struct HpxStatus {
    uint64_t structSize;  // 216 for the full record; location fields only then
    int64_t code;
    char component[10];
    char file[101];
    uint64_t line;
    int64_t extra;
    // The named fields take 144 bytes; the record's full size is 216.
    unsigned char reserved[72];
};
static_assert(sizeof(HpxStatus) == 216, "HpxStatus keeps its full size");
constexpr uint64_t kHpxStatusFullSize = 216;

HpxStatus makeHpxStatus();  // structSize 216, code 0, empty texts

// Precedence rule of kyerr::Status::setCode on the 64-bit code; the location
// only when structSize >= 216 (a path over 100 characters keeps its first 49,
// "..", and its last 49).
bool setHpxError(HpxStatus& status, int64_t code, const char* component, const char* file,
                 uint64_t line);

// New char[size] (non-throwing) or null; -52000 into status on failure. Null
// without allocating when the status already holds an error.
char* allocateArray(size_t size, HpxStatus& status);
void freeArray(char* array);

// Allocation under a kyerr::Status: the status's code and location are carried
// into an HpxStatus, the array allocated, and a failure brought back.
char* allocateArray(size_t size, kyerr::Status& status);

}  // namespace kyhpx
