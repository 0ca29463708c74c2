// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#pragma once
// Calls into the host's four time services. The wrappers never throw and
// never report failure to their callers: a failure is logged and ignored.

#include <cstdint>

namespace kb7731 {

constexpr double kQualityInvalidAccuracy = -2.0;
constexpr double kQualityValidAccuracy = 1e-7;

// The receiver's time of a pulse and the board's timestamp of it, TAI ns.
// (0, 0) withdraws the reference.
void adjustHostTime(void* hostHandle, uint64_t referenceTaiNs, uint64_t ppsTimestampTaiNs) noexcept;
// The host's current time in TAI ns. When the host call fails, `taiNs` is
// set to UINT64_MAX (later than any pulse) and the result is false.
bool getHostTime(void* hostHandle, uint64_t& taiNs) noexcept;
void reportQuality(void* hostHandle, const char* message, double instanceAccuracy) noexcept;
void reportQualityInvalid(void* hostHandle, const char* message) noexcept;
void reportQualityValid(void* hostHandle, const char* message) noexcept;
void publishMetadata(void* hostHandle, const char* metadataJson) noexcept;

// True while the calling thread is inside one of the calls above made with
// this handle, that is in a host callback of that instance.
bool insideHostServiceCall(const void* hostHandle) noexcept;

}  // namespace kb7731
