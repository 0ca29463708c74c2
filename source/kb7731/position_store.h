// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#pragma once
// The surveyed antenna position kept between runs in position.json under the
// product's shared state directory: ECEF "meanX", "meanY", "meanZ" in cm,
// exactly as TIM-SVIN reports them.

#include <cstdint>
#include <string>

namespace kb7731 {

// True with the three values when the file holds a stored position. A
// missing file answers false silently; an unreadable or empty one, one
// lacking a coordinate (absent or null) and one whose position lies more than
// 10 km from the Earth's surface answer false with a warning naming the file,
// so the receiver is never fixed at a made-up position. Content that is not
// JSON, a coordinate that is not a number, or one outside the int32_t range
// throws the JSON helpers' errors after a line naming the file. The outputs
// change only on true.
bool loadPosition(int32_t& meanX, int32_t& meanY, int32_t& meanZ);

// Replaces the file atomically (temporary file, fsync, rename), creating its
// own directory when that is missing, and removes temporaries left by saves
// that were cut short. False after a failure, which is logged
// at LOG_ERR when logFailure is set; the old file is then untouched and the
// caller may try again later. Path and JSON-building errors throw.
bool savePosition(int32_t meanX, int32_t meanY, int32_t meanZ, bool logFailure = true);

// Deletes the file when recalculatePosition is set, with one line when there
// was a file; an absent file is not reported.
void removePositionFile(bool recalculatePosition);

// The same operations on an explicit path.
namespace position_store_detail {

bool loadPositionFrom(const std::string& path, int32_t& meanX, int32_t& meanY, int32_t& meanZ);
bool savePositionTo(const std::string& path, int32_t meanX, int32_t meanY, int32_t meanZ, bool logFailure);
void removePositionFileAt(const std::string& path, bool recalculatePosition);

// Called by a save after the first part of the temporary file is written;
// tests use it to die in the middle of a save. Null: none.
using SaveInterruptHook = void (*)();
void setSaveInterruptHook(SaveInterruptHook hook);

}  // namespace position_store_detail
}  // namespace kb7731
