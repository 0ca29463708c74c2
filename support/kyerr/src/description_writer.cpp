// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
// In-place writer of description texts. Every insertion happens in front of
// a closing brace or bracket: the tail (that closing character and the NUL)
// moves right by exactly the number of bytes the member needs, so the text is
// valid JSON after each successful write and nothing is copied wholesale.

#include <cstdio>
#include <cstring>

#include "kyerr/description.h"

namespace kyerr::desc {
namespace {

// Inserts members into a description text inside a fixed buffer. A writer first computes the exact
// escaped size, makeRoom then opens that gap and adds a comma if needed, and the writer fills it.
// The returned position is again in front of a closing character, so calls can be chained. When
// the free room is too small the text stays unchanged, which lets retryGrowing enlarge the buffer
// and repeat the same write. The zero bytes and the sentinel laid down by setText are what
// makeRoom measures the room by.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Must agree with writeEscaped byte for byte, since the gap is opened from this length. Bytes from
// 128 up count as one and pass through unchanged, which keeps UTF-8 text intact.
size_t escapedByteLength(unsigned char c) {
    switch (c) {
        case '\b': case '\t': case '\n': case '\f': case '\r': case '"': case '\\':
            return 2;
        default:
            return (c < 32 || c == 127) ? 6 : 1;
    }
}

char* writeEscaped(char* out, const char* text) {
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
        const unsigned char c = *p;
        char simple = 0;
        switch (c) {
            case '\b': simple = 'b'; break;
            case '\t': simple = 't'; break;
            case '\n': simple = 'n'; break;
            case '\f': simple = 'f'; break;
            case '\r': simple = 'r'; break;
            case '"': simple = '"'; break;
            case '\\': simple = '\\'; break;
            default: break;
        }
        if (simple) {
            *out++ = '\\';
            *out++ = simple;
        } else if (c < 32 || c == 127) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
            std::memcpy(out, escape, 6);
            out += 6;
        } else {
            *out++ = static_cast<char>(c);
        }
    }
    return out;
}

// Opens n bytes (plus a comma when the container is not empty) at position.
// Returns where the member's own bytes go, or null when the free room is
// too small; the text is untouched then.
char* makeRoom(char* position, size_t n) {
    if (position == nullptr) return nullptr;
    // Looks back past spaces for the previous character: an opening brace or bracket means the
    // container is empty and no comma is needed. The position must therefore lie inside a
    // container.
    const char* back = position - 1;
    while (isSpace(*back)) --back;
    const bool comma = !(*back == '{' || *back == '[');
    if (comma) ++n;

    char* nul = position + std::strlen(position);
    // Counts zero bytes behind the NUL; the sentinel stops the count before the buffer's end. With
    // "[]" in 8 bytes, four zeros follow the NUL, so 1234 just fits: six characters, the NUL and
    // the sentinel.
    size_t room = 0;
    while (room < n && nul[1 + room] == '\0') ++room;
    if (room < n) return nullptr;

    // The tail may hold several closing characters when the position is in a nested object. Source
    // and target can overlap, so memmove is required, and the NUL is set separately because the
    // moved range excludes it.
    std::memmove(position + n, position, static_cast<size_t>(nul - position));
    position[n + (nul - position)] = '\0';
    if (comma) *position++ = ',';
    return position;
}

// The 3 stands for two quotation marks and the colon.
size_t namePartLength(const char* name) { return name ? escapedLength(name) + 3 : 0; }

char* writeNamePart(char* out, const char* name) {
    if (name == nullptr) return out;
    *out++ = '"';
    out = writeEscaped(out, name);
    *out++ = '"';
    *out++ = ':';
    return out;
}

// For the name line and the digits 42 the gap is 4 + 3 + 2 = 9 bytes, plus any comma, which
// makeRoom adds itself.
char* writeNumber(char* position, const char* name, const char* digits) {
    const size_t length = std::strlen(digits);
    char* out = makeRoom(position, namePartLength(name) + length);
    if (out == nullptr) return nullptr;
    out = writeNamePart(out, name);
    std::memcpy(out, digits, length);
    return out + length;
}

// Repeats until the write fits or growing fails. Growing can move the buffer, so each retry uses
// the position that the handler returned and the old one must not be used again.
template <typename Write>
char* retryGrowing(char* position, const GrowHandler& handler, Write write) {
    if (position == nullptr) return nullptr;
    for (;;) {
        if (char* written = write(position)) return written;
        if (handler.grow == nullptr || handler.status == nullptr) return nullptr;
        position = handler.grow(*handler.status, position);
        if (position == nullptr) return nullptr;
    }
}

}  // namespace

char* setText(char* buffer, size_t size, const char* text) {
    if (buffer == nullptr || size < 2) return nullptr;
    // strnlen keeps the search inside the buffer; if it holds no NUL, length equals size and the
    // next check refuses it.
    const size_t length = text ? std::strlen(text) : strnlen(buffer, size);
    if (length + 2 > size) return nullptr;
    // memmove allows text to be part of the buffer itself, and it must run before the rest is
    // cleared.
    if (text) std::memmove(buffer, text, length);
    std::memset(buffer + length, 0, size - 1 - length);
    buffer[size - 1] = 'J';
    // For "{}" this is the closing brace, which serves directly as the first insertion position.
    // An empty text gives the buffer's start.
    return length ? buffer + length - 1 : buffer;
}

size_t escapedLength(const char* text) {
    size_t length = 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p)
        length += escapedByteLength(*p);
    return length;
}

// A null value is written as an empty string. The value must not lie in the tail of the same text,
// because makeRoom moves that tail before the value is read.
char* writeString(char* position, const char* name, const char* value) {
    if (value == nullptr) value = "";
    char* out = makeRoom(position, namePartLength(name) + escapedLength(value) + 2);
    if (out == nullptr) return nullptr;
    out = writeNamePart(out, name);
    *out++ = '"';
    out = writeEscaped(out, value);
    *out++ = '"';
    return out;
}

char* writeSigned(char* position, const char* name, int32_t value) {
    char digits[64];
    std::snprintf(digits, sizeof digits, "%i", static_cast<int>(value));
    return writeNumber(position, name, digits);
}

char* writeUnsigned(char* position, const char* name, uint32_t value) {
    char digits[64];
    std::snprintf(digits, sizeof digits, "%u", static_cast<unsigned>(value));
    return writeNumber(position, name, digits);
}

char* writeUnsignedLong(char* position, const char* name, unsigned long value) {
    char digits[64];
    std::snprintf(digits, sizeof digits, "%lu", value);
    return writeNumber(position, name, digits);
}

// Unlike the other writers it stays on the new closing brace, so the next write goes inside the
// object.
char* writeObject(char* position, const char* name) {
    char* out = makeRoom(position, namePartLength(name) + 2);
    if (out == nullptr) return nullptr;
    out = writeNamePart(out, name);
    *out++ = '{';
    *out = '}';
    return out;
}

char* writeString(char* position, const char* name, const char* value, const GrowHandler& grow) {
    // The three-argument call inside the lambda selects the plain writer, so this does not
    // recurse.
    return retryGrowing(position, grow, [&](char* p) { return writeString(p, name, value); });
}

char* writeSigned(char* position, const char* name, int32_t value, const GrowHandler& grow) {
    return retryGrowing(position, grow, [&](char* p) { return writeSigned(p, name, value); });
}

char* writeUnsigned(char* position, const char* name, uint32_t value, const GrowHandler& grow) {
    return retryGrowing(position, grow, [&](char* p) { return writeUnsigned(p, name, value); });
}

char* writeUnsignedLong(char* position, const char* name, unsigned long value,
                        const GrowHandler& grow) {
    return retryGrowing(position, grow, [&](char* p) { return writeUnsignedLong(p, name, value); });
}

char* writeObject(char* position, const char* name, const GrowHandler& grow) {
    return retryGrowing(position, grow, [&](char* p) { return writeObject(p, name); });
}

// In {"a":{}} it goes from index 6, the inner brace, to index 7, where the next member joins the
// outer object.
char* leaveObject(char* position) { return position ? position + 1 : nullptr; }

}  // namespace kyerr::desc
