// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#pragma once
// The one object behind a time-reference instance: it owns the board and
// serial-port interface and the receiver state, and runs the protocol thread,
// a supervising state machine that builds a worker pool, has the receiver
// configured, launches the long-running tasks, watches them for errors,
// restarts after a communication fault (at most 10 times in a row, with
// growing pauses) and stops after any other fault.
//
// The protocol thread does not tick: between two state actions it sleeps on
// supervisorWakeup, which a stop request, a task's error and the tasks' flags
// that move the state (receiverInitialized, pulsePaired) post. Only the
// pause before a restart has a timeout. The host cannot see a tick, only its
// delay and its wakeups, so a steady run costs the protocol thread nothing.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <syslog.h>

#include <boost/thread/mutex.hpp>

#include "acknowledgement_matcher.h"
#include "board_clock_memory.h"
#include "command_resend.h"
#include "correlation.h"
#include "time_messages.h"
#include "driver_interface.h"
#include "host_clock_watch.h"
#include "integrity_state.h"
#include "metadata.h"
#include "missed_pulses.h"
#include "gps_protocol.h"
#include "receiver_identity.h"
#include "receiver_records.h"
#include "receiver_state.h"
#include "restart_pauses.h"
#include "stop_signal.h"
#include "thread_pool.h"
#include "ubx_packet.h"
#include "wakeup_event.h"

namespace kb7731 {

enum ProtocolState : int32_t {
    CLEAN = 0,
    INITIALIZE = 1,
    START = 2,
    WAIT = 3,
    RUN = 4,
    RESTART = 5,
    FATALERROR = 6,
    STOP = 7,
    END = 8,
};

// Where a task leaves the exception that ended it. Written by the task on a
// worker thread, read by the protocol thread: hence the lock. Storing an
// error wakes the protocol thread, which acts on it at once.
class TaskErrorHolder {
public:
    explicit TaskErrorHolder(WakeupEvent& wakeup) : wakeup_(wakeup) {}
    void store(std::exception_ptr error) {
        const bool isError = error != nullptr;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            error_ = std::move(error);
        }
        if (isError) wakeup_.post();
    }
    std::exception_ptr get() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return error_;
    }
    void clear() { store(nullptr); }
    // Rethrows the held exception (the holder keeps it); returns otherwise.
    void rethrowIfSet() const {
        if (auto error = get()) std::rethrow_exception(error);
    }

private:
    mutable std::mutex mutex_;
    std::exception_ptr error_;
    WakeupEvent& wakeup_;
};

constexpr uint8_t kMaxRetries = 10;
constexpr uint32_t kAcknowledgementBudgetMs = 60000;

class DriverProtocol : private GpsProtocol {
public:
    DriverProtocol(std::unique_ptr<DriverInterface> driverInterface, uint32_t selfSurveyTime,
                   const std::string& deviceInterface, bool mobileMode, bool recalculatePosition);
    ~DriverProtocol() override;
    DriverProtocol(const DriverProtocol&) = delete;
    DriverProtocol& operator=(const DriverProtocol&) = delete;

    // Resets the per-run counters, withdraws the reference, reports
    // "Starting TR", publishes metadata once and launches the protocol thread.
    // Refused (kyhpxerr_invalidParameter) while an earlier run still runs; an
    // earlier run that ended by itself is joined first.
    void start(void* hostHandle) override;
    // Requests the stop and blocks until the protocol thread has ended.
    // Refused (logged, kyhpxerr_invalidParameter) when called from within a
    // host service call of this instance: it would wait for its own thread.
    void stop() override;
    // True while the calling thread is inside a host service call made by
    // this instance (a host callback that must not stop or finalise it).
    bool calledFromOwnServiceCall() const;
    // True exactly in RUN.
    bool protocolIsRunning() const override;

    // Body of the protocol thread.
    void main();
    void resetProtocolState();

    // Protocol tasks.
    void setUpGpsReceiverInitialState(ThreadPoolInterface& pool);
    void startProtocolThreads(ThreadPoolInterface& pool);
    void rethrowTaskError();

    // Commands to the receiver (configuration task only).
    void sendPacket(UbxPacket& packet);
    // Writes the packet, and again only when its answer could have come and
    // did not (see command_resend.h), until the ACK-ACK that answers one of
    // its writes is parsed; raises kyhpxerr_communicationsFault on an ACK-NAK
    // for it, when timeoutMs of wall time passed without the ACK-ACK, when
    // the receiver is silent for 5 s, or when bytes but no valid frame arrive
    // for 5 s; returns without writing once tasksStop is set. On an ACK-NAK
    // `refused` (when given) is called after the NAK line, before the
    // raise: it may name what was refused and raise an error of its own.
    void sendPacketUntilAcknowledged(UbxPacket& packet, uint32_t timeoutMs,
                                     const std::function<void()>& refused = {});
    // The same, with an ACK-NAK as an answer rather than a fault, for
    // commands a receiver may refuse without harm.
    enum class CommandOutcome { Acknowledged, Refused, Stopped };
    CommandOutcome sendPacketUntilAnswered(UbxPacket& packet, uint32_t timeoutMs);

    // Long-running task bodies and the one-shot metadata refresh.
    void correlateGpsTimestamp();
    void updateMetadata();
    void refreshMetadata();
    // The inputs of one refresh, read and evaluated (board and host queries
    // included), before the document is built.
    MetadataSnapshot takeMetadataSnapshot();
    MetadataSnapshot takeMetadataSnapshot(const std::function<bool()>& isAntennaConnected);
    // While no metadata task runs (configuration, the pause before a
    // restart, the end of a run) the protocol thread publishes the document
    // itself: at every state change and at least this often.
    static constexpr std::chrono::milliseconds kStatusPeriodWithoutTasks{1000};

    ProtocolState currentState() const { return state.load(); }

    // Fields shared with the tasks (see the concurrency notes at each).
    std::atomic<ProtocolState> state{CLEAN};  // written by the protocol thread only
    std::thread protocolThread;
    // What the protocol thread sleeps on; declared before everything that posts it.
    WakeupEvent supervisorWakeup;
    std::atomic<bool> tasksStop{false};
    // Raised with tasksStop so that pausing tasks wake at once.
    StopSignal tasksStopSignal;
    TaskErrorHolder metadataError{supervisorWakeup};
    TaskErrorHolder correlationError{supervisorWakeup};
    TaskErrorHolder parserError{supervisorWakeup};
    TaskErrorHolder initializationError{supervisorWakeup};
    uint8_t retryCount = 0;
    // Resets the restarts of this row have written to the receiver (the
    // configuration task counts, start and RUN begin the row again); the
    // choice of hot or cold start goes by it, not by the restarts.
    std::atomic<uint8_t> restartResetsSent{0};
    // Pauses before the restarts of a row; set before start (tests shorten them).
    RestartPauses restartPauses;
    // The fault that is coming was found with the receiver talking: its
    // restart follows without a pause (the reception sets it, RESTART takes it).
    std::atomic<bool> restartWithoutPause{false};
    boost::mutex dataMutex;  // above every record mutex of receiverState
    void* hostHandle = nullptr;
    ReceiverState receiverState;
    std::unique_ptr<DriverInterface> driverInterface;
    // Pulses without a pair since the host's start, restarts included
    // (correlation task; the protocol thread at a restart and at the end,
    // while no task runs).
    uint16_t missedTimestamps = 0;
    MissedPulseCount missedPulses{missedTimestamps};
    uint32_t selfSurveyTime;
    std::atomic<uint64_t> lastBoardTimestamp{0};
    std::atomic<uint64_t> lastGpsTimestamp{0};
    std::atomic<bool> positionSaved{false};
    // A failing position save is logged once per run (metadata rules).
    std::atomic<bool> positionSaveFailureLogged{false};
    WakingFlag timTpReceived{supervisorWakeup};
    // Set by the correlation task when it has handed the run's first pair to
    // the host; moves WAIT to RUN. A TIM-TP taken is not yet time: the
    // pairing may keep the first ones back, so RUN waits for the pair.
    WakingFlag pulsePaired{supervisorWakeup};
    std::atomic<bool> stopRequested{false};
    std::atomic<bool> initTaskPosted{false};
    WakingFlag receiverInitialized{supervisorWakeup};
    std::string deviceInterface;
    bool mobileMode;
    bool recalculatePosition;
    std::atomic<int32_t> syncCounter{0};
    // TIM-TP and NAV-TIMEGPS messages with their line timing (reception
    // task writes, correlation reads).
    TimeMessageQueue timeMessages;
    // How long after the pulse before the one it announces the last paired
    // TIM-TP arrived, ms; -1 before the first pair of a run (correlation
    // writes, metadata reads).
    std::atomic<int32_t> deliveryDelayMs{-1};
    // Jumps of the host's time, from the metadata's host time queries.
    HostClockWatch hostClock;
    // The board clock's offset and latch history across a restart that kept
    // the board open (correlation task; forgotten at the host's start).
    BoardClockMemory boardClock;
    // Which write each acknowledgement answers, over the commands of one
    // configuration (configuration task only).
    AcknowledgementMatcher commandAnswers;
    AnswerTimeAllowance commandAnswerTime;
    // What MON-VER said; kept across restarts and runs (configuration task
    // writes, metadata reads).
    ReceiverIdentity receiverIdentity;
    // When the receiver last sent anything before the first acknowledged
    // command of a configuration (its MON-VER poll read the line); taken by
    // that command (configuration task only).
    std::optional<std::chrono::steady_clock::time_point> receiverSilentSince;
    // The receiver's word on spoofing, jamming and its accuracy, shared by
    // the configuration, correlation and metadata tasks.
    IntegrityState integrity;

private:
    void runStateAction(std::unique_ptr<ThreadPool>& pool);
    // Sleeps until the next state action is due (see the class comment).
    void awaitNextAction(ProtocolState acted);

    // Counts the pulses since the last one accounted as missed, after the
    // correlation task has ended (a restart, the end); logs them (always at
    // the end) with the total.
    void countPulsesPassed(const char* until, bool always);
    // One document while no metadata task runs; never throws (a failure is
    // logged). Protocol thread only.
    void publishStatusBetweenTasks();
    // Waits on supervisorWakeup until `deadline`, publishing the status each
    // time it is due while no metadata task runs; true on a post.
    bool waitPublishing(std::chrono::steady_clock::time_point deadline);

    // End of the pause before the coming CLEAN; protocol thread only.
    std::chrono::steady_clock::time_point restartAt{};
    // The metadata task runs (from START until its pool is destroyed).
    bool metadataTaskRuns_ = false;
    std::chrono::steady_clock::time_point statusDueAt_{};
    // The board's antenna query failed during this pause or configuration.
    bool antennaQueryFailed_ = false;
};

// Task bodies that take the protocol as argument.
void initializeGpsReceiver(DriverProtocol* protocol);
void packetParserThread(DriverProtocol* protocol);

// The common shape of a task body: everything it throws is logged with its
// own line and left in its holder for the protocol thread.
template <typename Body>
void runTaskBody(const char* errorLine, TaskErrorHolder& holder, Body&& body) noexcept {
    try {
        body();
    } catch (...) {
        syslog(LOG_ERR, "%s", errorLine);
        holder.store(std::current_exception());
    }
}

}  // namespace kb7731
