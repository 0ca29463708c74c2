// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
// The reception task: reads the serial port, feeds the frame parser, and
// keeps what the line says (LineMonitor) so that every TIM-TP and NAV-TIMEGPS
// goes to the correlation with the moments between which the receiver
// queued it.
//
// Beside the reads it checks the input: once after each pause (is anything
// there yet?), then for as long as a silence must last to count as quiet, and
// just after each pulse is due (the correlation asks for that check), so that
// a message queued after the pulse is known to be.

#include <syslog.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "driver_protocol.h"
#include "frame_watchdog.h"
#include "kyerr/exception.h"
#include "line_monitor.h"
#include "timtp_watchdog.h"

namespace kb7731 {

namespace {

using Clock = std::chrono::steady_clock;

// The line's figures go to the correlation this often.
constexpr std::chrono::milliseconds kFiguresInterval{100};
// A check further ahead than this is stale (from an earlier pulse).
constexpr std::chrono::seconds kQuietCheckHorizon{2};
// A silence is watched this much longer than it must last to count as quiet.
constexpr std::chrono::milliseconds kQuietSlack{2};

// Whether time of week `a` (ms) is a later epoch than `b`, across the end of
// the week.
bool epochIsLater(uint32_t a, uint32_t b) {
    constexpr uint32_t kWeekMs = 604800000;
    const uint32_t ahead = (a + kWeekMs - b % kWeekMs) % kWeekMs;
    return ahead != 0 && ahead < kWeekMs / 2;
}

class Reception : private TimeMessageListener {
public:
    explicit Reception(DriverProtocol& protocol) : p_(protocol), watchdog_(protocol.receiverState) {}

    void run() {
        monitor_.setSpeed(p_.driverInterface->serialLineSpeed());
        p_.receiverState.setTimeMessageListener(this);
        struct Unhook {
            ReceiverState& state;
            ~Unhook() { state.setTimeMessageListener(nullptr); }
        } unhook{p_.receiverState};
        while (!p_.tasksStop.load()) {
            watchForQuiet();
            const int32_t count = p_.driverInterface->readGpsData(input_, sizeof input_);
            const Clock::time_point end = Clock::now();
            monitor_.bytesRead(p_.receiverState.bytesParsed(), size_t(count > 0 ? count : 0), end);
            if (count > 0) lastData_ = end;
            {
                // A metadata snapshot sees all or none of what one chunk updated.
                std::lock_guard<boost::mutex> lock(p_.dataMutex);
                p_.receiverState.parse(input_, static_cast<uint16_t>(count));
            }
            watchdog_.check(count);
            // Only once the input is read up to now: after a stall of this
            // process the backlog holds the TIM-TPs of the seconds it missed.
            if (count < int32_t(sizeof input_)) checkTimTp(end);
            if (end - figuresAt_ >= kFiguresInterval) {
                p_.timeMessages.publishLine(monitor_.figures(end));
                figuresAt_ = end;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

private:
    // Confirms the input empty, then still empty once the silence since the
    // last byte counts as quiet, and then at the check the correlation asked
    // for (just after a pulse).
    void watchForQuiet() {
        const Clock::time_point checkAt = Clock::now();
        if (p_.driverInterface->waitForGpsData(0)) return;
        monitor_.inputEmpty(checkAt);
        const Clock::duration quiet = LineMonitor::kDeliveryDelay + kQuietSlack +
                                      monitor_.characterTime() * (LineMonitor::kQuietCharacters + 1);
        if (!stillEmptyUntil(lastData_ + quiet)) return;
        const Clock::time_point asked = p_.timeMessages.quietCheck();
        if (asked - Clock::now() < kQuietCheckHorizon) stillEmptyUntil(asked);
    }

    // Waits for input until `until`; true (and the input known empty then)
    // when none came.
    bool stillEmptyUntil(Clock::time_point until) {
        const Clock::time_point from = Clock::now();
        if (until <= from) return true;
        const auto waitMs = std::chrono::ceil<std::chrono::milliseconds>(until - from);
        // Input that comes after an empty wait arrived after its end, and the
        // wait lasted at least its timeout.
        if (p_.driverInterface->waitForGpsData(int32_t(waitMs.count()))) return false;
        monitor_.inputEmpty(from + waitMs);
        return true;
    }

    void checkTimTp(Clock::time_point now) {
        if (!timTpWatchdog_.expired(now, p_.receiverState.validFrameCount())) return;
        syslog(LOG_ERR,
               "satclk: No TIM-TP from the GPS receiver for 3 s while it sends other messages (did it reset "
               "itself?); configuring it again");
        // The receiver is there: waiting before the restart would only cost time.
        p_.restartWithoutPause = true;
        KYERR_RAISE_SYNC(kyhpxerr_communicationsFault, {{"func", "TimTpWatchdog"}});
    }

    void timTpStored(const TimTpRecord& record, uint64_t frameEnd, uint16_t frameLength) override {
        timTpWatchdog_.timTpSeen(Clock::now(), p_.receiverState.validFrameCount());
        TimeMessage message;
        message.kind = TimeMessage::Kind::TimTp;
        message.timTp = record;
        message.timing = monitor_.frameTiming(frameEnd, frameLength);
        p_.timeMessages.push(message);
    }

    void navTimegpsStored(const NavTimegpsRecord& record, uint64_t frameEnd, uint16_t frameLength) override {
        TimeMessage message;
        message.kind = TimeMessage::Kind::NavTimegps;
        message.timegps = record;
        message.timing = monitor_.frameTiming(frameEnd, frameLength);
        NavSolRecord sol{};
        NavPosLlhRecord position{};
        p_.receiverState.getNavSol(sol);
        p_.receiverState.getNavPosLlh(position);
        message.heldBack = (sol.received && epochIsLater(sol.iTOW, record.iTOW)) ||
                           (position.received && epochIsLater(position.iTOW, record.iTOW));
        p_.timeMessages.push(message);
    }

    DriverProtocol& p_;
    FrameWatchdog watchdog_;
    TimTpWatchdog timTpWatchdog_;
    LineMonitor monitor_;
    uint8_t input_[256];
    Clock::time_point lastData_{};
    Clock::time_point figuresAt_{};
};

}  // namespace

void packetParserThread(DriverProtocol* protocol) {
    runTaskBody("satclk: packetParserThread throws error", protocol->parserError,
                [protocol] { Reception(*protocol).run(); });
}

}  // namespace kb7731
