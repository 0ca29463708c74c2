// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#include "driver_protocol.h"

namespace kb7731 {

// Every call, not just the posting one, rethrows an error the setup task has stored, so a caller
// can poll it.
void DriverProtocol::setUpGpsReceiverInitialState(ThreadPoolInterface& pool) {
    if (!initTaskPosted.load()) {
        pool.post([this] { initializeGpsReceiver(this); });
        // Set only once post returns: if it throws, the next call posts again.
        initTaskPosted = true;
    }
    initializationError.rethrowIfSet();
}

void DriverProtocol::startProtocolThreads(ThreadPoolInterface& pool) {
    pool.post([this] { packetParserThread(this); });
    pool.post([this] { correlateGpsTimestamp(); });
    pool.post([this] { updateMetadata(); });
}

// When several tasks have failed, the first in this order surfaces.
void DriverProtocol::rethrowTaskError() {
    parserError.rethrowIfSet();
    metadataError.rethrowIfSet();
    correlationError.rethrowIfSet();
}

}  // namespace kb7731
