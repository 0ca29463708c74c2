// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#pragma once
// Which command an ACK-ACK or ACK-NAK answers. An answer names only the class
// and id of what it answers, and the configuration sends the same class and
// id several times in a row (four CFG-MSG, and a command again when its
// answer did not come). A receiver answers in the order it received, so an
// answer belongs to the oldest write of its class and id that still waits
// for one. Writes that can no longer be answered (the line stayed quiet for
// longer than an answer takes) are let go, so that an unanswered write does
// not take the answer of a later one. A command written more than once is
// done only when the answers of its other writes can no longer come (the
// sender waits for that), so that none of them is taken for the next
// command of the same class and id.
//
// Pure bookkeeping; one thread (the configuration task) uses it.

#include <cstddef>
#include <cstdint>
#include <deque>

namespace kb7731 {

class AcknowledgementMatcher {
public:
    enum class Verdict { Pending, Acknowledged, Refused };

    // A new command of this class and id becomes the current one; writes of
    // earlier commands keep waiting for their answers.
    void beginCommand(uint8_t clsId, uint8_t msgId);
    // The current command was written once more.
    void written();
    uint32_t writesOfCurrent() const { return writesOfCurrent_; }
    // An answer arrived. One for a waiting write of an earlier command is
    // taken by it. A refusal naming the current command's class and id that
    // no earlier write waits for refuses the current command, even when no
    // write of it waits any more: a refusal is never missed. An acceptance
    // that no write waits for is stale and changes nothing.
    void answered(bool acknowledged, uint8_t clsId, uint8_t msgId);
    // Once refused, a command stays refused, whatever else arrived.
    Verdict verdict() const;
    // No write made so far will be answered.
    void letWritesGo() { waiting_.clear(); }
    size_t waitingWrites() const { return waiting_.size(); }
    void reset();

private:
    struct Write {
        uint64_t command;
        uint8_t clsId;
        uint8_t msgId;
    };
    std::deque<Write> waiting_;
    uint64_t current_ = 0;
    uint8_t clsId_ = 0;
    uint8_t msgId_ = 0;
    uint32_t writesOfCurrent_ = 0;
    bool acknowledged_ = false;
    bool refused_ = false;
};

}  // namespace kb7731
