// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#pragma once
// A string whose allocations never throw: exhaustion is reported as -52000
// into a kyerr::Status and the string is left as it was. Every operation
// taking a status does nothing when that status already holds an error.

#include <cstddef>

#include "kyerr/status.h"

namespace kyhpx {

class StatusString {
public:
    StatusString() = default;
    StatusString(const char* text, kyerr::Status& status);
    ~StatusString();
    StatusString(const StatusString&) = delete;
    StatusString& operator=(const StatusString&) = delete;
    StatusString(StatusString&& other) noexcept;
    StatusString& operator=(StatusString&& other) noexcept;

    void assign(const char* text, kyerr::Status& status);
    void assign(const char* characters, size_t count, kyerr::Status& status);
    // Capacity at least n: max(n, 127, 1.5 x old capacity).
    void reserve(size_t n, kyerr::Status& status);
    void erase(size_t position, size_t count);
    void swap(StatusString& other) noexcept;

    const char* c_str() const { return data_ ? data_ : ""; }
    size_t size() const { return length_; }
    size_t capacity() const { return capacity_; }
    bool empty() const { return length_ == 0; }

private:
    char* data_ = nullptr;
    size_t capacity_ = 0;  // characters, not counting the NUL
    size_t length_ = 0;
};

bool operator==(const StatusString& a, const StatusString& b);

}  // namespace kyhpx
