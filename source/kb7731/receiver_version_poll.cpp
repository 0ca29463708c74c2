// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#include "receiver_version_poll.h"

#include <syslog.h>

#include <algorithm>

#include "driver_protocol.h"

namespace kb7731 {

void identifyReceiver(DriverProtocol& p) {
    using Clock = std::chrono::steady_clock;
    p.receiverSilentSince.reset();
    if (!p.receiverIdentity.needsPoll() || p.tasksStop.load()) return;
    UbxPacket poll;
    poll.setClsId(kClassMon);
    poll.setMsgId(kIdMonVer);
    poll.setPayloadLength(0);
    p.sendPacket(poll);

    const Clock::time_point deadline = Clock::now() + kMonVerAnswerTime;
    // What the receiver sends before its reset is not the output it is
    // being configured for (a survey it finished in an earlier run, say):
    // it is read apart, for the answer only.
    ReceiverState beforeReset;
    ReceiverVersion version;
    bool answered = false;
    uint8_t input[256];
    Clock::time_point lastInputAt = Clock::now();
    while (!answered && !p.tasksStop.load()) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0 || !p.driverInterface->waitForGpsData(int32_t(left.count()))) break;
        if (p.tasksStop.load()) break;
        const int32_t count = p.driverInterface->readGpsData(input, sizeof input);
        if (count > 0) lastInputAt = Clock::now();
        beforeReset.parse(input, static_cast<uint16_t>(std::max<int32_t>(count, 0)));
        answered = beforeReset.getReceiverVersion(version);
    }
    // A receiver silent through the wait has been silent since then: the
    // first acknowledged command counts its 5 s from there.
    p.receiverSilentSince = lastInputAt;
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
