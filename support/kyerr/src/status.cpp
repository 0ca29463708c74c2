// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#include "kyerr/status.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "kyerr/buffer_allocation.h"
#include "kyerr/description.h"

namespace kyerr {
namespace {

// Longest text, and largest reserve, a 32-bit signed buffer size can hold
// together with the NUL and the sentinel.
constexpr size_t kMaxText = 0x7FFFFFFD;
// Also the start value for the doubling in roundedBufferSize, so default buffer sizes are 512
// times a power of two.
constexpr uint32_t kMinBuffer = 512;

// Shared by the whole process. defaultReallocate releases buffers with std::free, so a replacement
// has to return memory that std::free accepts.
std::atomic<detail::BufferAllocateFn> bufferAllocator{&std::malloc};

// Rounds up by doubling: 512 stays 512, 513 becomes 1024 and 1025 becomes 2048.
uint32_t roundedBufferSize(uint32_t request) {
    if (request <= kMinBuffer) return kMinBuffer;
    uint32_t size = kMinBuffer;
    while (size < request) size <<= 1;  // request <= 2^31 - 1, so size <= 2^31
    return size;
}

// The precedence rule: success takes anything, a warning only an error, an
// error nothing.
bool takesCode(int32_t current, int32_t proposed) {
    if (current == 0) return proposed != 0;
    if (current > 0) return proposed < 0;
    return false;
}

char* growThroughStatus(Status& status, char* position) { return status.grow(position); }

}  // namespace

namespace detail {
// Returns the previous function so that a caller can put it back; null selects std::malloc again.
BufferAllocateFn setBufferAllocator(BufferAllocateFn fn) {
    return bufferAllocator.exchange(fn ? fn : &std::malloc);
}
}  // namespace detail

// Size 0 releases the buffer, a size within the capacity changes nothing, and a larger one moves
// the text to a new buffer. A status without a buffer starts out with "{}".
bool defaultReallocate(KyStatusRecord* status, int32_t newSize) {
    if (status == nullptr) return false;
    if (newSize == 0) {
        std::free(status->description);
        status->capacity = 0;
        status->description = nullptr;
        return true;
    }
    // Seen as unsigned, a negative size is at least 2^31, so with a smaller capacity it falls
    // through to the refusal on the next line.
    if (static_cast<uint32_t>(newSize) <= status->capacity) return true;
    if (newSize < 0) return false;

    const uint32_t size = roundedBufferSize(static_cast<uint32_t>(newSize));
    char* buffer = static_cast<char*>(bufferAllocator.load(std::memory_order_relaxed)(size));
    if (buffer == nullptr) return false;
    buffer[0] = '\0';
    if (desc::setText(buffer, size, status->description ? status->description : "{}") == nullptr) {
        // Only a malformed old buffer (text longer than its capacity) gets here.
        std::free(buffer);
        return false;
    }
    // The old buffer is released only once the new one holds the text, so a failed growth leaves
    // the status as it was.
    std::free(status->description);
    status->capacity = size;
    status->description = buffer;
    return true;
}

const char* statusWord(int32_t code) {
    if (code < 0) return "FAIL";
    if (code > 0) return "WARN";
    return "PASS";
}

Status::Status() : KyStatusRecord{0, 0, &defaultReallocate, nullptr} {}

Status::~Status() {
    if (description != nullptr && reallocate != nullptr) reallocate(this, 0);
}

bool Status::setCode(int32_t newCode) {
    if (!takesCode(code, newCode)) return false;
    code = newCode;
    // The old details belong to the replaced code, so they are reset; the buffer itself is kept
    // for reuse.
    if (description != nullptr) desc::setText(description, capacity, "{}");
    return true;
}

// The return value says whether the code was taken, and complete whether the text was written in
// full. If no buffer can be allocated, the code is still set and the result is still true.
bool Status::setError(int32_t newCode, const ErrorLocation& location, bool* complete) {
    if (complete) *complete = true;
    if (!setCode(newCode)) return false;

    // Starts from "{}" and yields the position of its closing brace, where the writers insert. A
    // null position is passed along the chain, so one check at the end finds a failure at any
    // step.
    char* position = setDescription(nullptr);
    const GrowHandler handler = growHandlerFor(*this);
    if (location.errorConstant)
        position = desc::writeString(position, "error_constant", location.errorConstant, handler);
    if (location.file) position = desc::writeString(position, "file", location.file, handler);
    position = desc::writeSigned(position, "line", location.line, handler);
    if (location.component) position = desc::writeString(position, "component", location.component, handler);
    if (position == nullptr && complete) *complete = false;
    return true;
}

char* Status::setDescription(const char* text) {
    const char* wanted = text ? text : "{}";
    const size_t length = std::strlen(wanted);
    if (length > kMaxText) return nullptr;
    // Two extra bytes for the NUL and the sentinel.
    const uint32_t needed = static_cast<uint32_t>(length + 2);
    if (capacity < needed || description == nullptr) {
        if (reallocate == nullptr || !reallocate(this, static_cast<int32_t>(needed))) return nullptr;
        // reallocate can be a function other than the default one, so its success is checked
        // against the actual buffer and capacity.
        if (description == nullptr || capacity < needed) return nullptr;
    }
    // The status's own text is not copied onto itself; a null text makes setText renew just the
    // fill and the sentinel.
    if (wanted == description) return desc::setText(description, capacity, nullptr);
    return desc::setText(description, capacity, wanted);
}

// Makes sure of a total capacity of reserve + 2, not of that much free room behind the existing
// text. The result is the closing brace or bracket of the top-level value.
char* Status::endInsertionPoint(uint32_t reserve) {
    if (reserve > kMaxText) return nullptr;
    const uint32_t needed = reserve + 2;
    if (capacity < needed || description == nullptr) {
        if (reallocate == nullptr || !reallocate(this, static_cast<int32_t>(needed))) return nullptr;
        if (description == nullptr) return nullptr;
    }
    return desc::endOfTopLevel(description);
}

char* Status::grow(char* position) {
    if (position == nullptr || description == nullptr) return nullptr;
    // Growth can move the buffer, so the position is kept as an offset and applied to the new
    // address. With capacity 512 the reserve is 1020 and the request 1022, which rounds to 1024.
    const ptrdiff_t offset = position - description;
    // Twice the capacity minus 4, so that the request (reserve + 2) is twice
    // the capacity minus 2, which the default allocator rounds to a doubling.
    const uint64_t reserve = 2ull * capacity - 4;
    // Below 4 the unsigned subtraction above has wrapped around, so that result must not be used.
    if (capacity < 4 || reserve > kMaxText) return nullptr;
    const uint32_t before = capacity;
    if (endInsertionPoint(static_cast<uint32_t>(reserve)) == nullptr) return nullptr;
    if (capacity <= before) return nullptr;
    return description + offset;
}

bool Status::mergeFrom(Status& other, bool* complete) {
    if (complete) *complete = true;
    // The code is decided first: when it is refused, the other status keeps its buffer.
    if (&other == this || !setCode(other.code)) return false;
    // The same reallocate function can release the buffer later, so ownership moves without a
    // copy. The other status keeps its code but loses its text. With different functions the text
    // is copied.
    if (reallocate == other.reallocate) {
        if (description != nullptr) reallocate(this, 0);
        capacity = other.capacity;
        description = other.description;
        other.capacity = 0;
        other.description = nullptr;
    } else if (setDescription(other.description) == nullptr && complete) {
        *complete = false;
    }
    return true;
}

bool Status::mergeCopyFrom(const Status& other, bool* complete) {
    if (complete) *complete = true;
    if (&other == this || !setCode(other.code)) return false;
    if (other.description != nullptr && setDescription(other.description) == nullptr && complete)
        *complete = false;
    return true;
}

// Bypasses the precedence rule, so an error can be replaced by success or a warning. The text goes
// first: if it can't be stored, the old code stays.
bool Status::assign(const Status& other) {
    if (&other == this) return true;
    if (other.capacity == 0) {
        if (description != nullptr && reallocate != nullptr) reallocate(this, 0);
    } else if (setDescription(other.description) == nullptr) {
        return false;
    }
    code = other.code;
    return true;
}

// The handler points to the status, which must outlive it.
GrowHandler growHandlerFor(Status& status) { return GrowHandler{&growThroughStatus, &status}; }

}  // namespace kyerr
