// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
// Reader of description texts: a small JSON scanner that finds members and
// the end of the top-level value. It never writes into the text and uses no
// heap memory.

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kyerr/description.h"

namespace kyerr::desc {
namespace {

// Finds members in a description text and reads their values by scanning it, without building a
// tree. skipValue picks a scan by the first character, and scanContainer calls back into it for
// nested values. A scan returns the position just behind what it read, or null for malformed text,
// and that null ends the enclosing scans too. findMember returns a value position for readString
// or readInteger, whose null check turns a missing member into the default. readString hands out
// raw characters, which decodeString unescapes. The scans take no length and rely on the text's
// NUL to stop them.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The NUL is not a space, so the loop stops at the end of the text at the latest.
const char* skipSpace(const char* p) {
    while (isSpace(*p)) ++p;
    return p;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Four hexadecimal digits at p, or -1.
long hex4(const char* p) {
    long value = 0;
    for (int i = 0; i < 4; ++i) {
        const int digit = hexValue(p[i]);
        // A NUL is not a hexadecimal digit, so a text that ends early is rejected before anything
        // behind its end is read.
        if (digit < 0) return -1;
        value = value * 16 + digit;
    }
    return value;
}

// p at the opening quotation mark; returns the position behind the closing one.
const char* scanString(const char* p) {
    if (*p != '"') return nullptr;
    for (++p;; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c == '"') return p + 1;
        if (c < 32) return nullptr;  // the NUL included
        if (c != '\\') continue;
        // Steps over the backslash, so that an escaped quotation mark does not end the string.
        ++p;
        switch (*p) {
            case '"': case '/': case '\\': case 'b': case 'f': case 'n': case 'r': case 't':
                break;
            case 'u':
                if (hex4(p + 1) < 0) return nullptr;
                // Moves to the last of the four digits; the loop's own ++p then steps behind it.
                p += 4;
                break;
            default:
                return nullptr;
        }
    }
}

// Returns the position behind the number, or null when a digit is missing, as in "-", "1." or
// "1e". An exponent alone also sets real, so 1e3 counts as real. Leading zeros are accepted.
const char* scanNumber(const char* p, bool* real) {
    if (real) *real = false;
    if (*p == '-') ++p;
    if (!isDigit(*p)) return nullptr;
    while (isDigit(*p)) ++p;
    if (*p == '.') {
        if (!isDigit(p[1])) return nullptr;
        p += 1;
        while (isDigit(*p)) ++p;
        if (real) *real = true;
    }
    if (*p == 'e' || *p == 'E') {
        const char* q = p + 1;
        if (*q == '+' || *q == '-') ++q;
        if (!isDigit(*q)) return nullptr;
        while (isDigit(*q)) ++q;
        p = q;
        if (real) *real = true;
    }
    return p;
}

// Objects and arrays share this loop; only an object reads a quoted name and a colon before each
// value. In {"a":[1,2]} the array goes through skipValue, which comes back here for the brackets
// and returns the position of the last brace.
const char* scanContainer(const char* p, char open, char close) {
    if (*p != open) return nullptr;
    p = skipSpace(p + 1);
    if (*p == close) return p + 1;
    for (;;) {
        if (open == '{') {
            p = scanString(p);
            if (p == nullptr) return nullptr;
            p = skipSpace(p);
            if (*p != ':') return nullptr;
            p = skipSpace(p + 1);
        }
        p = skipValue(p);
        if (p == nullptr) return nullptr;
        p = skipSpace(p);
        if (*p == close) return p + 1;
        if (*p != ',') return nullptr;
        p = skipSpace(p + 1);
        if (*p == close) return nullptr;  // trailing comma
    }
}

// Compares only the word's own characters, so "trueX" passes here; inside a container the X then
// fails, being neither a comma nor the closing character.
const char* scanWord(const char* p, const char* word) {
    const size_t length = std::strlen(word);
    return std::strncmp(p, word, length) == 0 ? p + length : nullptr;
}

// Writes one to four bytes and advances the caller's out; there is no bounds check, so the caller
// must provide the room. For example, 0xE9 becomes the bytes C3 A9.
void appendUtf8(unsigned long code, char*& out) {
    if (code < 0x80) {
        *out++ = static_cast<char>(code);
    } else if (code < 0x800) {
        *out++ = static_cast<char>(0xC0 | (code >> 6));
        *out++ = static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        *out++ = static_cast<char>(0xE0 | (code >> 12));
        *out++ = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (code & 0x3F));
    } else {
        *out++ = static_cast<char>(0xF0 | (code >> 18));
        *out++ = static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        *out++ = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (code & 0x3F));
    }
}

// Unescapes raw[0, count) into out and NUL-terminates it. Stops at a NUL
// escape or at the first escape it cannot decode. Returns the end of out.
char* decodeInto(const char* raw, size_t count, char* out) {
    // The output never outgrows the input: a two-character escape gives one byte, a six-character
    // one at most three, and a twelve-character pair four. A buffer of count + 1 bytes is
    // therefore enough.
    const char* end = raw + count;
    for (const char* p = raw; p < end;) {
        if (*p != '\\') {
            *out++ = *p++;
            continue;
        }
        if (p + 1 >= end) break;
        const char kind = p[1];
        char simple = 0;
        switch (kind) {
            case '"': simple = '"'; break;
            case '/': simple = '/'; break;
            case '\\': simple = '\\'; break;
            case 'b': simple = '\b'; break;
            case 'f': simple = '\f'; break;
            case 'n': simple = '\n'; break;
            case 'r': simple = '\r'; break;
            case 't': simple = '\t'; break;
            default: break;
        }
        if (simple) {
            *out++ = simple;
            p += 2;
            continue;
        }
        // The whole escape must lie before end, because raw is a slice that need not be followed
        // by a NUL.
        if (kind != 'u' || end - p < 6) break;
        const long first = hex4(p + 2);
        if (first <= 0) break;  // malformed, or \u0000, which ends the text
        p += 6;
        if (first < 0xD800 || first > 0xDFFF) {
            appendUtf8(static_cast<unsigned long>(first), out);
            continue;
        }
        // A code in the surrogate range needs a second escape directly behind it; without one,
        // decoding stops and keeps what was written so far.
        if (end - p < 6 || p[0] != '\\' || p[1] != 'u') break;
        const long second = hex4(p + 2);
        if (second < 0) break;
        // Joins the pair, ten bits from each half. For D83D and DE00 this is 0x10000 + 0x3D *
        // 0x400 + 0x200 = 0x1F600.
        const unsigned long code = 0x10000ul + static_cast<unsigned long>(first - 0xD800) * 0x400ul +
                                   (static_cast<unsigned long>(second - 0xDC00) & 0xFFFFul);
        if (code > 0x1FFFFF) break;
        appendUtf8(code, out);
        p += 6;
    }
    *out = '\0';
    return out;
}

// The decimal separator that "%lg" expects under the current locale.
void localeDecimalSeparator(char* separator, size_t size) {
    // Printing 1.5 shows the separator between the "1" and the last "5", however many bytes it
    // has. In "1,5" the 5 is at index 2, so the length is 1.
    char sample[32];
    std::snprintf(sample, sizeof sample, "%.1f", 1.5);
    const char* five = std::strrchr(sample, '5');
    const size_t length = five && five > sample + 1 ? static_cast<size_t>(five - sample - 1) : 0;
    if (length == 0 || length >= size) {
        std::snprintf(separator, size, ".");
        return;
    }
    std::memcpy(separator, sample + 1, length);
    separator[length] = '\0';
}

// The range is checked before the cast, because casting a double that does not fit is undefined.
// Fractions are cut towards zero, so -3.9 gives -3, and values out of range saturate.
int32_t truncateToInt32(double value, int32_t fallback) {
    if (!(value == value)) return fallback;  // NaN
    if (value >= 2147483647.0) return INT32_MAX;
    if (value <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(value);
}

}  // namespace

// Skips leading space but not the space behind the value. The default case also catches an empty
// text, which scanNumber rejects for lack of a digit.
const char* skipValue(const char* position) {
    if (position == nullptr) return nullptr;
    const char* p = skipSpace(position);
    switch (*p) {
        case '"': return scanString(p);
        case '{': return scanContainer(p, '{', '}');
        case '[': return scanContainer(p, '[', ']');
        case 't': return scanWord(p, "true");
        case 'f': return scanWord(p, "false");
        case 'n': return scanWord(p, "null");
        default: return scanNumber(p, nullptr);
    }
}

// The text must start with the brace or bracket itself, as leading space is not skipped. For "{}"
// skipValue returns start + 2, so the result is start + 1. Characters behind the closing one are
// not looked at.
const char* endOfTopLevel(const char* start) {
    if (start == nullptr || (*start != '{' && *start != '[')) return nullptr;
    const char* end = skipValue(start);
    return end ? end - 1 : nullptr;
}

char* endOfTopLevel(char* start) {
    // The inner cast selects the const overload; without it this function would call itself.
    return const_cast<char*>(endOfTopLevel(static_cast<const char*>(start)));
}

// Only the top level is searched, and of duplicate names the first wins. The scan stops at the
// match, so neither the value nor the text behind it has been checked when the position is
// returned.
const char* findMember(const char* objectText, const char* name) {
    if (objectText == nullptr || name == nullptr) return nullptr;
    const char* p = skipSpace(objectText);
    if (*p != '{') return nullptr;
    p = skipSpace(p + 1);
    if (*p == '}') return nullptr;
    const size_t nameLength = std::strlen(name);
    for (;;) {
        const char* nameEnd = scanString(p);
        if (nameEnd == nullptr) return nullptr;
        // A decoded name is never longer than its raw text, so a raw text
        // much longer than the wanted name cannot match; decode on the stack.
        const size_t rawCount = static_cast<size_t>(nameEnd - p - 2);
        bool match = false;
        if (rawCount <= 6 * nameLength + 6 && rawCount < 1024) {
            char decoded[1024];
            char* decodedEnd = decodeInto(p + 1, rawCount, decoded);
            match = static_cast<size_t>(decodedEnd - decoded) == nameLength &&
                    std::memcmp(decoded, name, nameLength) == 0;
        }
        p = skipSpace(nameEnd);
        if (*p != ':') return nullptr;
        p = skipSpace(p + 1);
        if (match) return p;
        p = skipValue(p);
        if (p == nullptr) return nullptr;
        p = skipSpace(p);
        if (*p != ',') return nullptr;
        p = skipSpace(p + 1);
    }
}

// The result points into the scanned text or at the default and is not a copy, so it is valid only
// as long as that memory is. The characters are not NUL-terminated at count.
RawString readString(const char* position, const char* defaultText) {
    const RawString fallback{defaultText ? defaultText : "", defaultText ? std::strlen(defaultText) : 0};
    if (position == nullptr) return fallback;
    const char* p = skipSpace(position);
    if (*p != '"') return fallback;
    const char* end = scanString(p);
    if (end == nullptr) return fallback;
    // Leaves out both quotation marks: for "abc" end - p is 5 and count is 3.
    return RawString{p + 1, static_cast<size_t>(end - p - 2)};
}

void decodeString(const char* raw, size_t count, char* out) {
    if (out == nullptr) return;
    if (raw == nullptr) {
        *out = '\0';
        return;
    }
    decodeInto(raw, count, out);
}

// Yields the default for null, a non-number or a failed conversion, and clamps numbers outside the
// int32_t range.
int32_t readInteger(const char* position, int32_t defaultValue) {
    if (position == nullptr) return defaultValue;
    const char* p = skipSpace(position);
    bool real = false;
    const char* end = scanNumber(p, &real);
    if (end == nullptr) return defaultValue;

    char number[64];
    size_t length = static_cast<size_t>(end - p);
    // scanNumber has no length limit, so a longer number is cut to 63 characters to fit with its
    // NUL.
    if (length > sizeof number - 1) length = sizeof number - 1;
    std::memcpy(number, p, length);
    number[length] = '\0';

    if (!real) {
        // Same reading as "%i" (base from the prefix), without its undefined
        // behaviour on overflow.
        const long value = std::strtol(number, nullptr, 0);
        if (value > INT32_MAX) return INT32_MAX;
        if (value < INT32_MIN) return INT32_MIN;
        return static_cast<int32_t>(value);
    }
    // "%lg" follows the locale's decimal separator; the text always has a
    // full stop, so translate it for locales that use something else.
    char separator[8];
    localeDecimalSeparator(separator, sizeof separator);
    if (std::strcmp(separator, ".") != 0) {
        char translated[64];
        const char* stop = std::strchr(number, '.');
        // A real number without a full stop, such as 1e3, needs no translation.
        if (stop != nullptr) {
            const size_t head = static_cast<size_t>(stop - number);
            std::snprintf(translated, sizeof translated, "%.*s%s%s", static_cast<int>(head), number,
                          separator, stop + 1);
            std::memcpy(number, translated, sizeof number);
        }
    }
    double value = 0;
    if (std::sscanf(number, "%lg", &value) != 1) return defaultValue;
    return truncateToInt32(value, defaultValue);
}

}  // namespace kyerr::desc
