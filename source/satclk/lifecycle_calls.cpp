// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#include "lifecycle_calls.h"

#include <mutex>
#include <unordered_set>

namespace satclk {
namespace {

// The slots with a call under way. The only state the entry points keep of
// their own: it must outlive every object, finalise included.
std::unordered_set<void**>& busySlots() {
    static std::unordered_set<void**> slots;
    return slots;
}

}  // namespace

std::mutex& LifecycleCall::mutex() {
    static std::mutex busyMutex;
    return busyMutex;
}

bool LifecycleCall::busy(void** clientData) { return busySlots().count(clientData) != 0; }

LifecycleCall::LifecycleCall(void** clientData) : clientData_(clientData) {
    std::lock_guard<std::mutex> lock(mutex());
    entered_ = busySlots().insert(clientData).second;
}

LifecycleCall::~LifecycleCall() {
    if (!entered_) return;
    std::lock_guard<std::mutex> lock(mutex());
    busySlots().erase(clientData_);
}

}  // namespace satclk
