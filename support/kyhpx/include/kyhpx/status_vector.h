// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#pragma once
// A vector whose allocations never throw: exhaustion is reported as -52000
// into a kyerr::Status and the vector is left as it was.

#include <cstddef>
#include <new>
#include <type_traits>
#include <utility>

#include "kyerr/status.h"

namespace kyhpx {

// Records -52000 (kyhpxerr_memoryFull, located in the container allocator)
// into status. Shared by the containers.
void reportContainerAllocationFailure(kyerr::Status& status);

template <typename T>
class StatusVector {
public:
    StatusVector() = default;
    ~StatusVector() { clear(); ::operator delete(data_, std::nothrow); }
    StatusVector(const StatusVector&) = delete;
    StatusVector& operator=(const StatusVector&) = delete;
    StatusVector(StatusVector&& other) noexcept { swap(other); }
    StatusVector& operator=(StatusVector&& other) noexcept {
        StatusVector(std::move(other)).swap(*this);
        return *this;
    }
    void swap(StatusVector& other) noexcept {
        std::swap(capacity_, other.capacity_);
        std::swap(length_, other.length_);
        std::swap(data_, other.data_);
    }

    // Inserts `count` copies of `value` at `position`. On growth the new
    // capacity is max(needed, max(8, 1.5 x capacity)).
    void insert(size_t position, size_t count, const T& value, kyerr::Status& status);
    void push_back(T value, kyerr::Status& status);
    // Length n: shrinks, or appends copies of value.
    void resize(size_t n, const T& value, kyerr::Status& status);
    void clear();

    T* data() { return data_; }
    const T* data() const { return data_; }
    size_t size() const { return length_; }
    size_t capacity() const { return capacity_; }
    T& operator[](size_t i) { return data_[i]; }
    const T& operator[](size_t i) const { return data_[i]; }
    T* begin() { return data_; }
    T* end() { return data_ + length_; }
    const T* begin() const { return data_; }
    const T* end() const { return data_ + length_; }

private:
    // Makes room for `count` elements at `position` (reallocating when
    // needed) and builds them with construct(T* slot, size_t index).
    template <typename Construct>
    void insertConstructed(size_t position, size_t count, Construct construct,
                           kyerr::Status& status);

    size_t capacity_ = 0;
    size_t length_ = 0;
    T* data_ = nullptr;
};

}  // namespace kyhpx

#include "kyhpx/status_vector_impl.h"
