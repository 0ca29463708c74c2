// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#pragma once
// What the plug-in's entry points need of a time-reference protocol.

namespace kb7731 {

class GpsProtocol {
public:
    virtual ~GpsProtocol() = default;
    // hostHandle: the client-data slot address, handed back to every host
    // service call.
    virtual void start(void* hostHandle) = 0;
    // Blocks until the protocol thread has ended.
    virtual void stop() = 0;
    virtual bool protocolIsRunning() const = 0;
};

}  // namespace kb7731
