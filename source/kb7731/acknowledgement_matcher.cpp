// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#include "acknowledgement_matcher.h"

#include <algorithm>

namespace kb7731 {

void AcknowledgementMatcher::beginCommand(uint8_t clsId, uint8_t msgId) {
    // The number tells apart the writes of two commands that carry the same class and id.
    ++current_;
    clsId_ = clsId;
    msgId_ = msgId;
    writesOfCurrent_ = 0;
    acknowledged_ = false;
    refused_ = false;
}

void AcknowledgementMatcher::written() {
    waiting_.push_back({current_, clsId_, msgId_});
    ++writesOfCurrent_;
}

void AcknowledgementMatcher::answered(bool acknowledged, uint8_t clsId, uint8_t msgId) {
    // written() appends, so the first match is the oldest. With writes of commands 1, 1 and 2
    // waiting under one class and id, the first two answers go to 1 and the third decides 2.
    const auto it = std::find_if(waiting_.begin(), waiting_.end(),
                                 [&](const Write& w) { return w.clsId == clsId && w.msgId == msgId; });
    if (it != waiting_.end()) {
        // Read before erase(), which invalidates the iterator.
        const bool forCurrent = it->command == current_;
        waiting_.erase(it);
        if (!forCurrent) return;  // the answer to a repeat of an earlier command
        (acknowledged ? acknowledged_ : refused_) = true;
        return;
    }
    // Reached when no write waits for this answer, for example after letWritesGo().
    if (!acknowledged && clsId == clsId_ && msgId == msgId_) refused_ = true;
}

AcknowledgementMatcher::Verdict AcknowledgementMatcher::verdict() const {
    if (refused_) return Verdict::Refused;
    return acknowledged_ ? Verdict::Acknowledged : Verdict::Pending;
}

void AcknowledgementMatcher::reset() {
    waiting_.clear();
    writesOfCurrent_ = 0;
    acknowledged_ = false;
    refused_ = false;
}

}  // namespace kb7731
