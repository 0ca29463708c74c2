// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#include "lifecycle_calls.h"

#include <mutex>
#include <unordered_set>

namespace satclk {
namespace {

// The slots with a call under way. The only state the entry points keep of
// their own: it must outlive every object, finalise included.
std::mutex& busyMutex() {
    static std::mutex mutex;
    return mutex;
}
std::unordered_set<void**>& busySlots() {
    static std::unordered_set<void**> slots;
    return slots;
}

}  // namespace

LifecycleCall::LifecycleCall(void** clientData) : clientData_(clientData) {
    std::lock_guard<std::mutex> lock(busyMutex());
    entered_ = busySlots().insert(clientData).second;
}

LifecycleCall::~LifecycleCall() {
    if (!entered_) return;
    std::lock_guard<std::mutex> lock(busyMutex());
    busySlots().erase(clientData_);
}

}  // namespace satclk
