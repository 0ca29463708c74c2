// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#pragma once
// Template implementation of StatusVector; included by status_vector.h.

#include <cstdint>
#include <limits>

namespace kyhpx {

template <typename T>
template <typename Construct>
void StatusVector<T>::insertConstructed(size_t position, size_t count, Construct construct,
                                        kyerr::Status& status) {
    static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__,
                  "StatusVector allocates with the default alignment");
    if (status.isError() || count == 0) return;
    if (position > length_) position = length_;

    const size_t maxElements = std::numeric_limits<size_t>::max() / sizeof(T);
    if (count > maxElements - length_) {
        reportContainerAllocationFailure(status);
        return;
    }
    const size_t needed = length_ + count;
    if (needed <= capacity_) {
        // Move the tail right, last element first, into slots already vacated.
        for (size_t i = length_; i > position; --i) {
            new (data_ + i - 1 + count) T(std::move(data_[i - 1]));
            data_[i - 1].~T();
        }
        for (size_t i = 0; i < count; ++i) construct(data_ + position + i, i);
        length_ = needed;
        return;
    }

    size_t grown = capacity_ + capacity_ / 2;
    if (grown < 8) grown = 8;
    if (grown > maxElements) grown = maxElements;
    const size_t newCapacity = needed > grown ? needed : grown;
    T* fresh = static_cast<T*>(::operator new(newCapacity * sizeof(T), std::nothrow));
    if (fresh == nullptr) {
        reportContainerAllocationFailure(status);
        return;
    }
    // The new elements first: the value they copy may live in the old array.
    for (size_t i = 0; i < count; ++i) construct(fresh + position + i, i);
    for (size_t i = 0; i < position; ++i) {
        new (fresh + i) T(std::move(data_[i]));
        data_[i].~T();
    }
#if defined(__GNUC__) && !defined(__clang__)
    // GCC 12 at -O3 vectorises this loop for one-byte T and then warns that
    // the vector store may overrun `fresh`, for lengths the loop never has
    // (fresh holds newCapacity >= length_ + count elements).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wstringop-overflow"
#endif
    for (size_t i = position; i < length_; ++i) {
        new (fresh + i + count) T(std::move(data_[i]));
        data_[i].~T();
    }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
    ::operator delete(data_, std::nothrow);
    data_ = fresh;
    capacity_ = newCapacity;
    length_ = needed;
}

template <typename T>
void StatusVector<T>::insert(size_t position, size_t count, const T& value, kyerr::Status& status) {
    if (position > length_) position = length_;
    if (length_ + count <= capacity_ && &value >= data_ + position && &value < data_ + length_) {
        // The value sits in the part of the array that is about to move.
        const T copy(value);
        insertConstructed(position, count, [&copy](T* slot, size_t) { new (slot) T(copy); }, status);
        return;
    }
    insertConstructed(position, count, [&value](T* slot, size_t) { new (slot) T(value); }, status);
}

template <typename T>
void StatusVector<T>::push_back(T value, kyerr::Status& status) {
    insertConstructed(length_, 1, [&value](T* slot, size_t) { new (slot) T(std::move(value)); },
                      status);
}

template <typename T>
void StatusVector<T>::resize(size_t n, const T& value, kyerr::Status& status) {
    if (status.isError()) return;
    if (n <= length_) {
        for (size_t i = n; i < length_; ++i) data_[i].~T();
        length_ = n;
        return;
    }
    insert(length_, n - length_, value, status);
}

template <typename T>
void StatusVector<T>::clear() {
    for (size_t i = 0; i < length_; ++i) data_[i].~T();
    length_ = 0;
}

}  // namespace kyhpx
