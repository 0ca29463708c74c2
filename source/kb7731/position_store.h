// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#pragma once
// The surveyed antenna position kept between runs in position.json under the
// product's shared state directory: ECEF "meanX", "meanY", "meanZ" in cm,
// exactly as TIM-SVIN reports them.

#include <cstdint>
#include <string>

namespace kb7731 {

// One position per board. A board is named by its device path as
// configured (gpsDeviceInterface), and every file written names the board
// it belongs to in a fourth member, "gpsDeviceInterface", after the three
// coordinates (readers that know only the three ignore it). position.json
// belongs to the first board that stores a position while it is free; any
// other board keeps its own beside it, in position-<board>.json (see
// boardFileName). A position.json that names no board (written before boards
// were told apart) is the single board's of that install: the first board
// that loads it takes it, and says so. No instance loads, overwrites or
// deletes a file that names another board. The operations of all instances
// on the directory take turns (an exclusive lock on the directory).

// True with the three values when the board's file holds a stored position.
// A missing file answers false silently; an unreadable or empty one, one
// lacking a coordinate (absent or null) and one whose position lies more than
// 10 km from the Earth's surface answer false with a warning naming the file,
// so the receiver is never fixed at a made-up position. Content that is not
// JSON, a coordinate that is not a number, or one outside the int32_t range
// throws the JSON helpers' errors after a line naming the file. The outputs
// change only on true.
bool loadPosition(const std::string& board, int32_t& meanX, int32_t& meanY, int32_t& meanZ);

// Replaces the board's file atomically (temporary file, fsync, rename),
// creating its own directory when that is missing, and removes temporaries
// left by saves that were cut short. False after a failure, which is logged
// at LOG_ERR when logFailure is set; the old file is then untouched and the
// caller may try again later. Path and JSON-building errors throw.
bool savePosition(const std::string& board, int32_t meanX, int32_t meanY, int32_t meanZ, bool logFailure = true);

// Deletes the board's files when recalculatePosition is set, with one line
// for each file there was; an absent file is not reported.
void removePositionFile(const std::string& board, bool recalculatePosition);

// The same operations on an explicit path.
namespace position_store_detail {

bool loadPositionFrom(const std::string& path, int32_t& meanX, int32_t& meanY, int32_t& meanZ);
// board: written as "gpsDeviceInterface" after the coordinates; empty: not.
bool savePositionTo(const std::string& path, int32_t meanX, int32_t meanY, int32_t meanZ, bool logFailure,
                    const std::string& board = {});
void removePositionFileAt(const std::string& path, bool recalculatePosition);

// The file name of a board's own position beside position.json:
// "position-" + the device path without "/dev/", '/' written as '+', letters,
// digits, '.' and '-' as they are and every other byte as "_XX" (hex), so
// that no two absolute paths share a name; then ".json".
std::string boardFileName(const std::string& board);

// The same operations for `board`, with position.json at `sharedFile`.
bool loadBoardPosition(const std::string& sharedFile, const std::string& board, int32_t& meanX, int32_t& meanY,
                       int32_t& meanZ);
bool saveBoardPosition(const std::string& sharedFile, const std::string& board, int32_t meanX, int32_t meanY,
                       int32_t meanZ, bool logFailure);
void removeBoardPositions(const std::string& sharedFile, const std::string& board, bool recalculatePosition);

// Called by a save after the first part of the temporary file is written;
// tests use it to die in the middle of a save. Null: none.
using SaveInterruptHook = void (*)();
void setSaveInterruptHook(SaveInterruptHook hook);

}  // namespace position_store_detail
}  // namespace kb7731
