// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#include <syslog.h>

#include <chrono>
#include <thread>
#include <vector>

#include "driver_protocol.h"
#include "frame_watchdog.h"
#include "kyerr/exception.h"

namespace kb7731 {
namespace {

std::vector<uint8_t> wireForm(UbxPacket& packet) {
    std::vector<uint8_t> bytes(packet.getTotalLength());
    packet.serialize(bytes.data(), static_cast<uint16_t>(bytes.size()));
    return bytes;
}

}  // namespace

void DriverProtocol::sendPacket(UbxPacket& packet) {
    const auto bytes = wireForm(packet);
    driverInterface->sendGpsData(bytes.data(), static_cast<uint16_t>(bytes.size()));
}

void DriverProtocol::sendPacketUntilAcknowledged(UbxPacket& packet, uint32_t timeoutMs) {
    const auto bytes = wireForm(packet);
    const uint8_t clsId = packet.getClsId();
    const uint8_t msgId = packet.getMsgId();
    // An answer left over from an earlier command for the same message must
    // not satisfy this one.
    receiverState.checkAck(clsId, msgId);
    receiverState.checkNak(clsId, msgId);

    // The budget is wall time. Counted in attempts, each of which waits for
    // whatever the receiver sends next, it would stretch to hours against a
    // receiver that ignores commands but emits a frame a second. An attempt
    // begun before the deadline still ends with its read (at most 5 s).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    FrameWatchdog watchdog(receiverState);
    uint8_t input[256];
    while (!tasksStop.load()) {
        driverInterface->sendGpsData(bytes.data(), static_cast<uint16_t>(bytes.size()));
        const int32_t count = driverInterface->readGpsData(input, sizeof input);
        receiverState.parse(input, static_cast<uint16_t>(count));
        watchdog.check(count);
        const bool acknowledged = receiverState.checkAck(clsId, msgId);
        if (receiverState.checkNak(clsId, msgId)) {
            syslog(LOG_ERR, "satclk: cfgMsg Nak received. Error.");
            KYERR_RAISE_SYNC(kyhpxerr_communicationsFault, {{"func", "sendPacketUntilAcknowledged"}});
        }
        // An acknowledgement that made it in time is taken, even in the
        // attempt that reached the deadline.
        if (!acknowledged && std::chrono::steady_clock::now() >= deadline) {
            syslog(LOG_ERR, "satclk: No cfgMsg acknowledgement from the receiver. Timeout.");
            KYERR_RAISE_SYNC(kyhpxerr_communicationsFault, {{"func", "sendPacketUntilAcknowledged"}});
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (acknowledged) return;
    }
}

}  // namespace kb7731
