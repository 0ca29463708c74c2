// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#include "integrity_state.h"

namespace kb7731 {

void IntegrityState::resetRun() {
    std::lock_guard<std::mutex> lock(mutex_);
    fixed_.reset();
    verdict_ = IntegrityVerdictText{};
    validAccuracy_ = 1e-7;
    messageCycles_ = 1;
}

void IntegrityState::setFixedPosition(std::optional<FixedPositionCm> position) {
    std::lock_guard<std::mutex> lock(mutex_);
    fixed_ = position;
}

std::optional<FixedPositionCm> IntegrityState::fixedPosition() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return fixed_;
}

bool IntegrityState::noteRefusal(uint8_t cls, uint8_t id) {
    std::lock_guard<std::mutex> lock(mutex_);
    return refused_.insert(uint16_t(cls << 8 | id)).second;
}

void IntegrityState::publish(const IntegrityVerdictText& verdict, double validAccuracySeconds) {
    std::lock_guard<std::mutex> lock(mutex_);
    verdict_ = verdict;
    validAccuracy_ = validAccuracySeconds;
}

IntegrityVerdictText IntegrityState::verdict() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return verdict_;
}

}  // namespace kb7731
