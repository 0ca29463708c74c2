// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#include "receiver_version_poll.h"

#include <syslog.h>

#include <algorithm>

#include "driver_protocol.h"

namespace kb7731 {

void identifyReceiver(DriverProtocol& p) {
    using Clock = std::chrono::steady_clock;
    if (!p.receiverIdentity.needsPoll() || p.tasksStop.load()) return;
    UbxPacket poll;
    poll.setClsId(kClassMon);
    poll.setMsgId(kIdMonVer);
    poll.setPayloadLength(0);
    p.sendPacket(poll);

    const Clock::time_point deadline = Clock::now() + kMonVerAnswerTime;
    ReceiverVersion version;
    bool answered = false;
    uint8_t input[256];
    while (!answered && !p.tasksStop.load()) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0 || !p.driverInterface->waitForGpsData(int32_t(left.count()))) break;
        if (p.tasksStop.load()) break;
        const int32_t count = p.driverInterface->readGpsData(input, sizeof input);
        p.receiverState.parse(input, static_cast<uint16_t>(std::max<int32_t>(count, 0)));
        answered = p.receiverState.getReceiverVersion(version);
    }
    if (answered) {
        if (p.receiverIdentity.learn(version))
            syslog(LOG_INFO, "satclk: GPS receiver identified: %s.", describeReceiver(version).c_str());
        return;
    }
    if (p.tasksStop.load()) return;
    p.receiverIdentity.unanswered();
    syslog(LOG_INFO, "satclk: GPS receiver did not answer MON-VER within %lld ms: %s.",
           static_cast<long long>(kMonVerAnswerTime.count()),
           p.receiverIdentity.version() ? "configured as the receiver identified before"
                                        : "configured as a u-blox 8 or older");
}

}  // namespace kb7731
