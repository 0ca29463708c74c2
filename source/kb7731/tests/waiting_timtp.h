// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#pragma once
// The one TIM-TP that waits for its pulse, as the correlation task keeps it,
// for tests that drive the pairing and the latch through a timeline.

#include <optional>

#include "latch_history.h"
#include "pulse_pairing.h"

namespace kb7731::testing {

class WaitingTimTp {
public:
    struct Message {
        TimTpCandidate candidate;
        int announced;  // the pulse it really announces
    };

    // Decides the message at once (true) or keeps it waiting in place of any
    // older one, which is past hope. `judge(decision, announced)` gets every
    // decided one.
    template <typename Judge>
    bool take(const Message& m, PulsePairing& pairing, const LatchHistory& latch, Judge judge) {
        waiting_.reset();
        const PairingDecision d = pairing.decide(m.candidate, latch);
        if (d.verdict == Verdict::WaitForNextEdge) {
            waiting_ = m;
            return false;
        }
        judge(d, m.announced);
        return true;
    }
    // Decides the waiting message again, once the latch or the offset moved.
    template <typename Judge>
    void decideAgain(PulsePairing& pairing, const LatchHistory& latch, Judge judge) {
        if (!waiting_) return;
        const PairingDecision d = pairing.decide(waiting_->candidate, latch);
        if (d.verdict == Verdict::WaitForNextEdge) return;
        judge(d, waiting_->announced);
        waiting_.reset();
    }

private:
    std::optional<Message> waiting_;
};

}  // namespace kb7731::testing
