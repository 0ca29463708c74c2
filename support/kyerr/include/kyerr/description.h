// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#pragma once
// In-place JSON text of a status description. The buffer holds the text, its
// NUL, zero bytes (the free room) and the sentinel 'J' as its last byte.
// Members are inserted in front of the closing brace of an object (or bracket
// of an array) by moving the tail right; writers return the position just
// behind what they wrote, or null when the free room is too small.

#include <cstddef>
#include <cstdint>

#include "kyerr/status.h"

namespace kyerr::desc {

// Copies text (null: keep the current text) into a buffer of `size` bytes,
// zero-fills the rest and puts the sentinel last. Returns the position of the
// text's last character, or null (nothing changed) when it does not fit.
char* setText(char* buffer, size_t size, const char* text);

// Escaped length of a name or string value.
size_t escapedLength(const char* text);

// Plain writers. `name` null writes an array element.
char* writeString(char* position, const char* name, const char* value);
char* writeSigned(char* position, const char* name, int32_t value);
char* writeUnsigned(char* position, const char* name, uint32_t value);
char* writeUnsignedLong(char* position, const char* name, unsigned long value);
// Returns the position of the new object's closing brace.
char* writeObject(char* position, const char* name);

// Grow-aware writers: null in gives null out; on a full buffer they grow it
// through the handler and retry.
char* writeString(char* position, const char* name, const char* value, const GrowHandler& grow);
char* writeSigned(char* position, const char* name, int32_t value, const GrowHandler& grow);
char* writeUnsigned(char* position, const char* name, uint32_t value, const GrowHandler& grow);
char* writeUnsignedLong(char* position, const char* name, unsigned long value,
                        const GrowHandler& grow);
char* writeObject(char* position, const char* name, const GrowHandler& grow);

// Moves a position one character forward (leaves a nested object); null stays null.
char* leaveObject(char* position);

// Reader.
const char* skipValue(const char* position);
// Matching closing brace/bracket of the value the buffer starts with, or null.
char* endOfTopLevel(char* start);
const char* endOfTopLevel(const char* start);
// Position of the value of the member (case-sensitive), or null.
const char* findMember(const char* objectText, const char* name);
// Raw (still escaped) characters of a string value, or the default.
struct RawString {
    const char* characters;
    size_t count;
};
RawString readString(const char* position, const char* defaultText);
// Unescapes `count` raw characters into out (NUL-terminated). `out` must hold
// count + 1 bytes.
void decodeString(const char* raw, size_t count, char* out);
int32_t readInteger(const char* position, int32_t defaultValue);

}  // namespace kyerr::desc
