// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#pragma once
// What the instance knows of its receiver from MON-VER, kept across the
// restarts of a run and across runs: the receiver is asked once. It is asked
// again when it never answered, and after the receiver refused a command
// (an ACK-NAK is the sign that it may not be the receiver it was, as after
// a firmware update or a swapped module). Written by the configuration
// task, read by the metadata refresh.

#include <mutex>
#include <optional>

#include "receiver_version.h"

namespace kb7731 {

class ReceiverIdentity {
public:
    bool needsPoll() const;
    // The answer to a poll. True when it differs from what was known (or
    // nothing was): the version is worth a line in the log.
    bool learn(const ReceiverVersion& version);
    // A poll went unanswered: it is asked again at the next configuration.
    // A receiver never known is meanwhile taken for one of the generation
    // the legacy sequence was written for.
    void unanswered();
    void refusedCommand();
    std::optional<ReceiverVersion> version() const;
    // KeyValue only for a known generation 9 or later receiver.
    ConfigurationInterface interface() const;

private:
    mutable std::mutex mutex_;
    std::optional<ReceiverVersion> version_;
    bool stale_ = true;
};

}  // namespace kb7731
