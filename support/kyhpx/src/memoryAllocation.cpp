// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
// The platform allocation layer: non-throwing arrays that report exhaustion
// into its own fixed-size status, and the bridge that runs such an
// allocation under a kyerr::Status.

#include <cstring>
#include <new>

#include "kyerr/description.h"
#include "kyhpx/hpx_status.h"

namespace kyhpx {
namespace {

// Hosts and log readers know this layer's failure by its line number, so it
// stays 342 whatever this file's layout.
constexpr uint64_t kAllocationFailureLine = 342;
constexpr size_t kComponentChars = 9;
constexpr size_t kFileChars = 100;
constexpr size_t kShortenedHalf = 49;

bool takesCode(int64_t current, int64_t proposed) {
    if (current == 0) return proposed != 0;
    if (current > 0) return proposed < 0;
    return false;
}

void copyBounded(char* out, const char* text, size_t maxChars) {
    const size_t length = text ? strnlen(text, maxChars) : 0;
    if (length) std::memcpy(out, text, length);
    out[length] = '\0';
}

// The first 9 decoded characters of the description's "component".
void readComponent(const char* description, char* out) {
    const kyerr::desc::RawString raw =
        kyerr::desc::readString(kyerr::desc::findMember(description, "component"), "");
    // 9 characters never need more than 9 six-byte escapes of raw text.
    char decoded[6 * kComponentChars + 1];
    const size_t count = raw.count < 6 * kComponentChars ? raw.count : 6 * kComponentChars;
    kyerr::desc::decodeString(raw.characters, count, decoded);
    copyBounded(out, decoded, kComponentChars);
}

// The last 100 raw characters of the description's "file", decoded; a cut
// that lands on an escape's backslash moves forward past it.
void readFileTail(const char* description, char* out) {
    const kyerr::desc::RawString raw =
        kyerr::desc::readString(kyerr::desc::findMember(description, "file"), "");
    const char* start = raw.characters;
    const char* end = raw.characters + raw.count;
    if (raw.count > kFileChars) start = end - kFileChars;
    while (start < end && *start == '\\') ++start;
    kyerr::desc::decodeString(start, static_cast<size_t>(end - start), out);
}

}  // namespace

HpxStatus makeHpxStatus() {
    HpxStatus status{};
    status.structSize = kHpxStatusFullSize;
    return status;
}

bool setHpxError(HpxStatus& status, int64_t code, const char* component, const char* file,
                 uint64_t line) {
    if (!takesCode(status.code, code)) return false;
    status.code = code;
    if (status.structSize < kHpxStatusFullSize) return true;

    copyBounded(status.component, component, kComponentChars);
    const size_t length = file ? std::strlen(file) : 0;
    if (length <= kFileChars) {
        copyBounded(status.file, file, kFileChars);
    } else {
        std::memcpy(status.file, file, kShortenedHalf);
        std::memcpy(status.file + kShortenedHalf, "..", 2);
        std::memcpy(status.file + kShortenedHalf + 2, file + length - kShortenedHalf, kShortenedHalf);
        status.file[2 * kShortenedHalf + 2] = '\0';
    }
    status.line = line;
    status.extra = 0;
    return true;
}

char* allocateArray(size_t size, HpxStatus& status) {
    if (status.code < 0) return nullptr;
    char* array = new (std::nothrow) char[size];
    if (array == nullptr) setHpxError(status, -52000, "satclk", __FILE__, kAllocationFailureLine);
    return array;
}

void freeArray(char* array) { delete[] array; }

char* allocateArray(size_t size, kyerr::Status& status) {
    HpxStatus hpx = makeHpxStatus();
    if (status.code != 0) {
        char component[kComponentChars + 1];
        char file[kFileChars + 1];
        readComponent(status.description, component);
        readFileTail(status.description, file);
        const int32_t line = kyerr::desc::readInteger(kyerr::desc::findMember(status.description, "line"), 0);
        setHpxError(hpx, status.code, component, file, static_cast<uint64_t>(static_cast<int64_t>(line)));
    }

    char* array = allocateArray(size, hpx);

    if (hpx.code != 0 && status.setCode(static_cast<int32_t>(hpx.code)) &&
        hpx.structSize >= kHpxStatusFullSize) {
        // Written without growing: a member that does not fit the reserve is dropped.
        if (hpx.file[0] != '\0') {
            char* position = status.endInsertionPoint(256);
            position = kyerr::desc::writeString(position, "file", hpx.file);
            kyerr::desc::writeUnsignedLong(position, "line", static_cast<unsigned long>(hpx.line));
        }
        if (hpx.component[0] != '\0')
            kyerr::desc::writeString(status.endInsertionPoint(256), "component", hpx.component);
    }
    return array;
}

}  // namespace kyhpx
