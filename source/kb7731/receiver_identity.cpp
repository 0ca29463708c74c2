// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#include "receiver_identity.h"

namespace kb7731 {
namespace {

bool sameVersion(const ReceiverVersion& a, const ReceiverVersion& b) {
    return a.software == b.software && a.hardware == b.hardware && a.protocolVersion == b.protocolVersion &&
           a.module == b.module && a.firmware == b.firmware;
}

}  // namespace

bool ReceiverIdentity::needsPoll() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return stale_;
}

bool ReceiverIdentity::learn(const ReceiverVersion& version) {
    std::lock_guard<std::mutex> lock(mutex_);
    const bool changed = !version_ || !sameVersion(*version_, version);
    version_ = version;
    stale_ = false;
    return changed;
}

void ReceiverIdentity::unanswered() {
    // A receiver once known keeps its name: silence does not say it changed.
    std::lock_guard<std::mutex> lock(mutex_);
    stale_ = true;
}

void ReceiverIdentity::refusedCommand() {
    std::lock_guard<std::mutex> lock(mutex_);
    stale_ = true;
}

std::optional<ReceiverVersion> ReceiverIdentity::version() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return version_;
}

ConfigurationInterface ReceiverIdentity::interface() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return version_ ? interfaceFor(*version_) : ConfigurationInterface::Legacy;
}

}  // namespace kb7731
