// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#pragma once
// Which instances have a start, stop or finalise under way. The host may call
// these from several threads; the protocol object holds one protocol thread
// and is freed by finalise, so two of them on one instance at once would race
// on the thread or free the object under the other call. The second call is
// refused instead of made to wait: a host that waits for itself in a
// callback must not hang.

#include <mutex>

namespace satclk {

class LifecycleCall {
public:
    // Enters the instance of `clientData` unless another call is in it.
    explicit LifecycleCall(void** clientData);
    ~LifecycleCall();
    LifecycleCall(const LifecycleCall&) = delete;
    LifecycleCall& operator=(const LifecycleCall&) = delete;

    bool entered() const { return entered_; }

    // Runs `read` unless a start, stop or finalise is in the instance of
    // `clientData`; the object cannot be freed while it runs. False when
    // one is.
    template <typename Read>
    static bool readIfIdle(void** clientData, Read&& read) {
        std::lock_guard<std::mutex> lock(mutex());
        return !busy(clientData) && read();
    }

private:
    static std::mutex& mutex();
    static bool busy(void** clientData);  // caller holds mutex()

    void** clientData_;
    bool entered_;
};

}  // namespace satclk
