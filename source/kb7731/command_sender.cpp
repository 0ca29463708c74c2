// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#include <syslog.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "command_resend.h"
#include "driver_protocol.h"
#include "frame_watchdog.h"
#include "receiver_configuration.h"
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
    if (packet.getClsId() == kClassCfg && packet.getMsgId() == kIdCfgRst) commandAnswerTime.receiverRestarting();
}

void DriverProtocol::sendPacketUntilAcknowledged(UbxPacket& packet, uint32_t timeoutMs,
                                                 const std::function<void()>& refused) {
    if (sendPacketUntilAnswered(packet, timeoutMs) == CommandOutcome::Refused) {
        syslog(LOG_ERR, "satclk: cfgMsg Nak received. Error.");
        if (refused) refused();
        KYERR_RAISE_SYNC(kyhpxerr_communicationsFault, {{"func", "sendPacketUntilAcknowledged"}});
    }
}

DriverProtocol::CommandOutcome DriverProtocol::sendPacketUntilAnswered(UbxPacket& packet, uint32_t timeoutMs) {
    using Clock = std::chrono::steady_clock;
    const auto bytes = wireForm(packet);
    const uint8_t clsId = packet.getClsId();
    const uint8_t msgId = packet.getMsgId();
    // An answer left over from an earlier command for the same message must
    // not satisfy this one.
    receiverState.checkAck(clsId, msgId);
    receiverState.checkNak(clsId, msgId);
    const auto takeAnswers = [this] {
        for (const auto& a : receiverState.takeCommandAnswers()) commandAnswers.answered(a.acknowledged, a.clsId, a.msgId);
    };
    // What came since the last command answers its writes, not this one.
    takeAnswers();
    commandAnswers.beginCommand(clsId, msgId);

    // Rather than once per read (every few milliseconds, which at 9600 baud
    // had the receiver answer thousands of copies and kept the line
    // backlogged well into the run), the command goes again only when the
    // line says its answer is not coming: see command_resend.h. The budget
    // is wall time; an answer read before the deadline is taken even when
    // the deadline passed while it was read.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    const auto timedOut = [&] {
        if (Clock::now() < deadline) return;
        syslog(LOG_ERR, "satclk: No cfgMsg acknowledgement from the receiver. Timeout.");
        KYERR_RAISE_SYNC(kyhpxerr_communicationsFault, {{"func", "sendPacketUntilAcknowledged"}});
    };
    const uint32_t baud = driverInterface->serialLineSpeed();
    FrameWatchdog watchdog(receiverState);
    uint8_t input[256];
    // The silence may have begun before this command (see receiverSilentSince).
    Clock::time_point lastInputAt = receiverSilentSince.value_or(Clock::now());
    receiverSilentSince.reset();
    Clock::time_point writtenAt{};
    Clock::time_point firstLeftAt{};  // the first write of this command has left
    bool writeNow = true;
    // Acknowledged after more than one write: the answers of the others may
    // still come, and must not be taken for the next command.
    bool settling = false;
    while (!tasksStop.load()) {
        if (writeNow) {
            driverInterface->sendGpsData(bytes.data(), static_cast<uint16_t>(bytes.size()));
            if (tasksStop.load()) return CommandOutcome::Stopped;  // a stop cut the write short
            writtenAt = Clock::now();
            if (commandAnswers.writesOfCurrent() == 0)
                firstLeftAt = writtenAt + CommandResend::onTheWire(uint32_t(bytes.size()), baud);
            commandAnswers.written();
            writeNow = false;
        }
        const Clock::time_point now = Clock::now();
        const Clock::time_point resend = CommandResend::resendAt(writtenAt, uint32_t(bytes.size()),
                                                                 std::max(lastInputAt, writtenAt), baud,
                                                                 commandAnswerTime.allowance());
        // A receiver silent for as long as a read waits fails as it always did.
        const Clock::time_point silent = lastInputAt + std::chrono::milliseconds(DriverInterface::kReadTimeoutMs);
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(std::min(resend, silent) - now);
        if (!driverInterface->waitForGpsData(int32_t(std::max<int64_t>(0, wait.count())))) {
            // A frame the quiet cut short (the reset's reboot cuts the
            // message being sent) would take the next answers in as payload
            // and every command would go again for answers that came; the
            // frame parser has no time limit of its own on a frame.
            receiverState.abandonCutFrame();
            // Quiet long enough: no answer to what was written is coming.
            if (settling) {
                commandAnswers.letWritesGo();
                return CommandOutcome::Acknowledged;
            }
            if (Clock::now() >= silent) {
                (void)driverInterface->readGpsData(input, sizeof input, nullptr, 0);  // raises unless input came
                continue;
            }
            commandAnswers.letWritesGo();
            timedOut();
            syslog(LOG_DEBUG, "satclk: No answer to CFG message 0x%02x 0x%02x; sending it again", clsId, msgId);
            writeNow = true;
            continue;
        }
        if (tasksStop.load()) break;
        const int32_t count = driverInterface->readGpsData(input, sizeof input);
        const Clock::time_point inputBefore = lastInputAt;
        if (count > 0) lastInputAt = Clock::now();
        receiverState.parse(input, static_cast<uint16_t>(count));
        watchdog.check(count);
        const bool wasPending = commandAnswers.verdict() == AcknowledgementMatcher::Verdict::Pending;
        takeAnswers();
        bool answeredLate = false;
        if (wasPending && commandAnswers.verdict() != AcknowledgementMatcher::Verdict::Pending) {
            // How long the receiver kept quiet after the command's first
            // write before it answered (it may be that write's answer).
            const Clock::time_point quietFrom = std::max(firstLeftAt, inputBefore);
            if (lastInputAt > quietFrom) answeredLate = commandAnswerTime.observe(lastInputAt - quietFrom);
        }
        switch (commandAnswers.verdict()) {
            case AcknowledgementMatcher::Verdict::Refused:
                return CommandOutcome::Refused;
            case AcknowledgementMatcher::Verdict::Acknowledged:
                // Written again only because the answer was slower than
                // allowed: the answers to the other writes may follow.
                if (!settling && (commandAnswers.writesOfCurrent() <= 1 || !answeredLate))
                    return CommandOutcome::Acknowledged;
                settling = true;
                break;
            case AcknowledgementMatcher::Verdict::Pending:
                break;
        }
        // Once acknowledged, the budget no longer counts: what is left to
        // wait for is bounded by the line.
        if (!settling) timedOut();
    }
    return CommandOutcome::Stopped;
}

}  // namespace kb7731
