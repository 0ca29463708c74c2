// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#include "kyhpx/status_string.h"

#include <cstring>
#include <limits>
#include <new>
#include <utility>

#include "kyhpx/status_vector.h"

namespace kyhpx {

namespace {
// Counts characters without the terminator; reserve() allocates one byte more.
constexpr size_t kMinimumCapacity = 127;
}

StatusString::StatusString(const char* text, kyerr::Status& status) { assign(text, status); }

StatusString::~StatusString() { delete[] data_; }

StatusString::StatusString(StatusString&& other) noexcept { swap(other); }

// The temporary takes the other string's storage and, after the swap, frees the old storage of
// this one. Moving a string to itself keeps its text.
StatusString& StatusString::operator=(StatusString&& other) noexcept {
    StatusString(std::move(other)).swap(*this);
    return *this;
}

void StatusString::swap(StatusString& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(capacity_, other.capacity_);
    std::swap(length_, other.length_);
}

void StatusString::assign(const char* text, kyerr::Status& status) {
    assign(text, text ? std::strlen(text) : 0, status);
}

// When storage must grow, the text is built in a separate string and swapped in last, so a failed
// allocation leaves the old text and capacity. Empty or null input keeps the storage.
void StatusString::assign(const char* characters, size_t count, kyerr::Status& status) {
    if (status.isError()) return;
    if (count == 0 || characters == nullptr) {
        length_ = 0;
        if (data_) data_[0] = '\0';
        return;
    }
    if (data_ != nullptr && count <= capacity_) {
        std::memmove(data_, characters, count);  // the text may be part of this string
        data_[count] = '\0';
        length_ = count;
        return;
    }
    StatusString fresh;
    fresh.reserve(count, status);
    // After a failed reserve, fresh still has capacity 0 and no data.
    if (fresh.capacity_ < count || fresh.data_ == nullptr) return;
    std::memcpy(fresh.data_, characters, count);
    fresh.data_[count] = '\0';
    fresh.length_ = count;
    swap(fresh);
}

// Takes the largest of n, 127 and one and a half times the capacity: from 127, a request for 130
// gives 127 + 63 = 190.
void StatusString::reserve(size_t n, kyerr::Status& status) {
    if (capacity_ >= n && capacity_ != 0) return;
    size_t wanted = n > kMinimumCapacity ? n : kMinimumCapacity;
    if (capacity_ <= std::numeric_limits<size_t>::max() / 3) {
        const size_t grown = capacity_ + capacity_ / 2;
        if (grown > capacity_ && grown > wanted) wanted = grown;
    }
    if (status.isError()) return;

    // At the maximum size_t, wanted + 1 would wrap to 0.
    char* fresh = wanted < std::numeric_limits<size_t>::max() ? new (std::nothrow) char[wanted + 1]
                                                               : nullptr;
    if (fresh == nullptr) {
        reportContainerAllocationFailure(status);
        return;
    }
    if (length_) std::memcpy(fresh, data_, length_);
    fresh[length_] = '\0';
    delete[] data_;
    data_ = fresh;
    capacity_ = wanted;
}

void StatusString::erase(size_t position, size_t count) {
    if (position >= length_) return;
    if (count > length_ - position) count = length_ - position;
    // The extra byte moves the terminator: erasing 2 at position 2 of "abcdef" moves "ef" and its
    // terminator, 3 bytes.
    std::memmove(data_ + position, data_ + position + count, length_ - position - count + 1);
    length_ -= count;
}

bool operator==(const StatusString& a, const StatusString& b) {
    return a.size() == b.size() && std::memcmp(a.c_str(), b.c_str(), a.size()) == 0;
}

}  // namespace kyhpx
