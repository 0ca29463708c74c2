// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
// Relocation library stand-in: each directory key is answered from the
// environment, so a test or a demo can move the plug-in's directories without
// touching the system's.

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The variable for the key, else KYRELOC_ALL, else null.
const char* answerFor(const char* key) {
    const std::string name = std::string("KYRELOC_") + key;
    if (const char* own = std::getenv(name.c_str())) return own;
    return std::getenv("KYRELOC_ALL");
}

// A whole negative decimal integer that fits an int; anything else is a path.
bool parseNegative(const char* text, int& value) {
    if (text[0] != '-') return false;
    char* end = nullptr;
    errno = 0;
    const long parsed = std::strtol(text, &end, 10);
    if (errno != 0 || end == text + 1 || *end != '\0' || parsed >= 0 || parsed < INT_MIN) return false;
    value = static_cast<int>(parsed);
    return true;
}

void trace(const char* key, int size) {
    const char* file = std::getenv("KYRELOC_TRACE");
    if (!file || !*file) return;
    if (FILE* out = std::fopen(file, "a")) {
        std::fprintf(out, "%s %d\n", key, size);
        std::fclose(out);
    }
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int get_relocated_dir(const char* key, char* buffer, int size) {
    if (!key || !buffer || size <= 0) return -1;
    trace(key, size);
    const char* answer = answerFor(key);
    if (!answer || !*answer || std::strcmp(answer, "0") == 0) return 0;
    int negative = 0;
    if (parseNegative(answer, negative)) return negative;
    const size_t length = std::strlen(answer);
    // A directory that does not fit is refused rather than cut short.
    if (length >= static_cast<size_t>(size)) return -1;
    std::memcpy(buffer, answer, length + 1);
    return 1;
}
