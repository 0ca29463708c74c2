// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#pragma once
// The status record that crosses the plug-in boundary and every fallible
// in-house operation. Layout is the host's KyStatusRecord; kyerr::Status only
// adds operations, never data.

#include <cstdint>

#include "satclk/trplugin.h"

namespace kyerr {

// Where an error was raised. One constant record per raise site.
struct ErrorLocation {
    const char* file;
    int32_t line;
    const char* component;      // "satclk" for every site of this plug-in
    const char* errorConstant;  // name of the error constant, e.g. "kyhpxerr_osFault"
};

class Status;

// Reallocation used by statuses made inside the plug-in: 0 frees; a size not
// above the capacity is a no-op; otherwise 512 or the next power of two.
bool defaultReallocate(KyStatusRecord* status, int32_t newSize);

// "FAIL" below 0, "WARN" above 0, "PASS" for 0.
const char* statusWord(int32_t code);

class Status : public KyStatusRecord {
public:
    Status();  // code 0, no description, defaultReallocate
    ~Status();
    Status(const Status&) = delete;
    Status& operator=(const Status&) = delete;

    // A host-made record seen as a Status (same layout, no extra members).
    static Status& fromRecord(KyStatusRecord* record) { return *static_cast<Status*>(record); }

    bool isError() const { return code < 0; }
    bool isWarning() const { return code > 0; }

    // Precedence: 0 takes any non-zero code, a warning only an error, an error
    // nothing. A change resets an existing description to "{}".
    bool setCode(int32_t newCode);
    // setCode, then the description is rebuilt as {"error_constant","file",
    // "line","component"}. `complete` (optional) becomes false when a member
    // could not be written.
    bool setError(int32_t newCode, const ErrorLocation& location, bool* complete = nullptr);
    // Replaces the description (null gives "{}"). Returns the position of the
    // text's last character, or null when the buffer cannot be made large
    // enough.
    char* setDescription(const char* text);
    // Capacity at least reserve + 2; returns the closing brace of the
    // top-level object, or null.
    char* endInsertionPoint(uint32_t reserve);
    // Doubles the buffer; returns the same position in the new buffer or null.
    char* grow(char* position);
    // Takes other's code by precedence; on a change takes over its buffer when
    // both share a reallocate function, else copies its text.
    bool mergeFrom(Status& other, bool* complete = nullptr);
    // As mergeFrom but never takes the buffer over; copies only an existing text.
    bool mergeCopyFrom(const Status& other, bool* complete = nullptr);
    // Unconditional copy of code and text; false (code unchanged) when the
    // text cannot be copied.
    bool assign(const Status& other);
    // Description text or null.
    const char* text() const { return description; }
};

static_assert(sizeof(Status) == sizeof(KyStatusRecord), "Status must keep the record layout");

// Grow callback pair used by the grow-aware description writers.
struct GrowHandler {
    char* (*grow)(Status& status, char* position);
    Status* status;
};

// GrowHandler whose grow function calls Status::grow.
GrowHandler growHandlerFor(Status& status);

}  // namespace kyerr
