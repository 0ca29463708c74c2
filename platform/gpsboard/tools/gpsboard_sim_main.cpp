// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
// gpsboard-sim: the simulated timing board as a stand-alone process, for
// demos and for tests of programs that cannot host the board in-process.

#include <signal.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include "gpsboard/board_sim_options.h"
#include "gpsboard/simulated_gps_board.h"
#include "gpsboard/uart_timing.h"

namespace {

using namespace gpsboard;
using Clock = std::chrono::steady_clock;

struct Action {
    std::chrono::milliseconds at;
    std::function<void()> run;
};

std::string int128ToString(TaiPs v) {
    if (v == 0) return "0";
    const bool negative = v < 0;
    std::string digits;
    while (v != 0) {
        const int d = static_cast<int>(v % 10);
        digits.push_back(static_cast<char>('0' + (d < 0 ? -d : d)));
        v /= 10;
    }
    if (negative) digits.push_back('-');
    return std::string(digits.rbegin(), digits.rend());
}

std::vector<Action> schedule(const std::vector<FaultSpec>& faults, SimulatedGpsBoard& sim) {
    std::vector<Action> actions;
    const auto add = [&](std::chrono::milliseconds at, std::function<void()> run) {
        actions.push_back({at, std::move(run)});
    };
    const auto untilEnd = [](const FaultSpec& f, std::function<void()> undo, std::vector<Action>& out) {
        if (f.duration) out.push_back({f.at + *f.duration, std::move(undo)});
    };
    // A fault without a duration lasts until exit.
    const auto span = [](const FaultSpec& f) {
        return f.duration.value_or(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::hours(24 * 365)));
    };
    for (const FaultSpec& f : faults) {
        switch (f.kind) {
            case FaultKind::AntennaOff:
                add(f.at, [&sim, d = *f.duration] { sim.receiver().unplugAntennaFor(d); });
                break;
            case FaultKind::Silent:
                add(f.at, [&sim, d = *f.duration] { sim.receiver().silenceFor(d); });
                break;
            case FaultKind::NoLatch:
                add(f.at, [&sim] { sim.setLatchingEnabled(false); });
                untilEnd(f, [&sim] { sim.setLatchingEnabled(true); }, actions);
                break;
            case FaultKind::DropEdges:
                add(f.at, [&sim, n = f.count] { sim.dropPpsEdges(n); });
                break;
            case FaultKind::BadChecksum:
                add(f.at, [&sim, n = f.count] { sim.receiver().corruptNextChecksums(n); });
                break;
            case FaultKind::HugeLength:
                add(f.at, [&sim] { sim.receiver().sendHugeLengthFrame(); });
                break;
            case FaultKind::Hangup:
                add(f.at, [&sim, r = f.reopen] { sim.receiver().hangUp(r); });
                break;
            case FaultKind::Nak:
                add(f.at, [&sim, c = f.cls, i = f.id] { sim.receiver().setNak(c, i); });
                untilEnd(f, [&sim] { sim.receiver().clearNaks(); }, actions);
                break;
            case FaultKind::Garbage:
                add(f.at, [&sim, n = f.count] { sim.receiver().setGarbageBetweenFrames(n); });
                untilEnd(f, [&sim] { sim.receiver().setGarbageBetweenFrames(0); }, actions);
                break;
            case FaultKind::Unplug:
                add(f.at, [&sim, d = *f.duration] { sim.receiver().unplugPortFor(d); });
                break;
            case FaultKind::Noise:
                add(f.at, [&sim, d = *f.duration] { sim.receiver().sendNoiseFor(d); });
                break;
            case FaultKind::IgnoreCommands:
                add(f.at, [&sim] { sim.receiver().setIgnoreCommands(true); });
                untilEnd(f, [&sim] { sim.receiver().setIgnoreCommands(false); }, actions);
                break;
            case FaultKind::BadLength:
                add(f.at, [&sim] { sim.receiver().corruptNextLength(); });
                break;
            case FaultKind::DetachBoard:
                add(f.at, [&sim] { sim.board().detachOpenHandles(); });
                break;
            case FaultKind::Eio:
                add(f.at, [&sim, r = f.request] { sim.setBoardRequestFails(r, true); });
                untilEnd(f, [&sim, r = f.request] { sim.setBoardRequestFails(r, false); }, actions);
                break;
            case FaultKind::Leap:
                add(f.at, [&sim, insert = f.insert] { sim.receiver().scheduleLeapSecond(insert, std::chrono::milliseconds(0)); });
                break;
            case FaultKind::BoardStep:
                add(f.at, [&sim, ns = f.stepNs] { sim.timeline().stepBoardClock(ns); });
                break;
            case FaultKind::TimTpAhead:
                add(f.at, [&sim, n = f.value, d = span(f)] { sim.receiver().setTimTpAhead(uint32_t(n), d); });
                break;
            case FaultKind::TimeAhead:
                add(f.at, [&sim, n = f.value, d = span(f)] { sim.receiver().setTimeAhead(int32_t(n), d); });
                break;
            case FaultKind::TimTpRepeat:
                add(f.at, [&sim, f, d = span(f)] { sim.receiver().repeatTimTp(f.minDelay, f.maxDelay, d); });
                break;
            case FaultKind::TimeGpsLate:
                add(f.at, [&sim, f, d = span(f)] { sim.receiver().delayNavTimeGps(f.minDelay, f.maxDelay, d); });
                break;
            case FaultKind::LineSpeed:
                add(f.at, [&sim, b = f.value] { sim.receiver().setLineSpeed(speedOfBaud(uint32_t(b))); });
                break;
            case FaultKind::Nmea:
                add(f.at, [&sim, on = f.on] { sim.receiver().setNmeaOutput(on); });
                break;
            case FaultKind::Spoofing:
                add(f.at, [&sim, s = f.state, d = span(f)] { sim.receiver().indicateSpoofingFor(s, d); });
                break;
            case FaultKind::Jamming:
                add(f.at, [&sim, f, d = span(f)] { sim.receiver().indicateJammingFor(f.state, f.jamInd, d); });
                break;
            case FaultKind::TimeAccuracy:
                add(f.at, [&sim, ns = f.value, d = span(f)] { sim.receiver().setTimeAccuracyFor(uint32_t(ns), d); });
                break;
            case FaultKind::PositionJump:
                add(f.at, [&sim, m = f.metres, d = span(f)] { sim.receiver().jumpPositionFor(m, d); });
                break;
            case FaultKind::LeapAnnounce:
                add(f.at, [&sim, insert = f.insert, in = *f.duration] { sim.receiver().scheduleLeapSecond(insert, in); });
                break;
            case FaultKind::SelfReset:
                add(f.at, [&sim, t = f.start] { sim.receiver().selfReset(t); });
                break;
            case FaultKind::SurveyRestart:
                add(f.at, [&sim] { sim.receiver().restartSurveyUncommanded(); });
                break;
        }
    }
    std::stable_sort(actions.begin(), actions.end(), [](const Action& a, const Action& b) { return a.at < b.at; });
    return actions;
}

// The transmit queue's losses on stderr: when they begin, at most every ten
// seconds while they go on, and in total at exit.
class DropReporter {
public:
    void check(SimulatedGpsBoard& sim, bool atExit) {
        const LineStats stats = sim.receiver().lineStats();
        const auto now = Clock::now();
        if (atExit) {
            if (stats.droppedMessages > 0)
                std::fprintf(stderr, "gpsboard-sim: transmit queue dropped %llu messages (%llu bytes) in all\n",
                             static_cast<unsigned long long>(stats.droppedMessages),
                             static_cast<unsigned long long>(stats.droppedBytes));
            return;
        }
        if (stats.droppedMessages == reported_ || now < nextReport_) return;
        std::fprintf(stderr, "gpsboard-sim: transmit queue full at %u baud: %llu messages dropped so far\n", stats.baud,
                     static_cast<unsigned long long>(stats.droppedMessages));
        reported_ = stats.droppedMessages;
        nextReport_ = now + std::chrono::seconds(10);
    }

private:
    uint64_t reported_ = 0;
    Clock::time_point nextReport_{};
};

class TruthWriter {
public:
    explicit TruthWriter(const std::string& path) : file_(path.empty() ? nullptr : std::fopen(path.c_str(), "w")) {}
    ~TruthWriter() {
        if (file_) std::fclose(file_);
    }
    bool failed(const std::string& path) const { return !path.empty() && !file_; }
    void writeNew(SimulatedGpsBoard& sim) {
        if (!file_) return;
        const auto truth = sim.groundTruth();
        for (; written_ < truth.size(); ++written_) {
            const EdgeTruth& e = truth[written_];
            std::fprintf(file_,
                         "{\"taiSecond\":%lld,\"qErrPs\":%d,\"trueEdgeTaiPs\":%s,\"boardTimestampNs\":%llu,"
                         "\"latched\":%s}\n",
                         static_cast<long long>(e.taiSecond), e.qErrPs, int128ToString(e.trueEdgeTaiPs).c_str(),
                         static_cast<unsigned long long>(e.boardTimestampNs), e.latched ? "true" : "false");
        }
        std::fflush(file_);
    }

private:
    std::FILE* file_;
    size_t written_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    SimOptions options;
    try {
        options = parseSimOptions(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const std::invalid_argument& e) {
        std::fprintf(stderr, "gpsboard-sim: %s (see --help)\n", e.what());
        return 2;
    }
    if (options.help) {
        std::fputs(simUsage().c_str(), stdout);
        return 0;
    }
    if (options.version) {
        std::printf("gpsboard-sim (satclk) %s\n", SATCLK_VERSION);
        return 0;
    }

    // Signals are taken synchronously by the main thread; every thread started
    // from here on inherits the mask.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    signal(SIGPIPE, SIG_IGN);

    TruthWriter truth(options.truthFile);
    if (truth.failed(options.truthFile)) {
        std::fprintf(stderr, "gpsboard-sim: cannot write %s\n", options.truthFile.c_str());
        return 1;
    }
    try {
        SimulatedGpsBoard sim(options.board);
        sim.start();
        std::printf("%s\n%s\n", sim.devicePath().c_str(), sim.serialPath().c_str());
        std::fflush(stdout);
        std::fprintf(stderr, "gpsboard-sim: true time is %s\n",
                     usingKernelTai() ? "CLOCK_TAI" : "CLOCK_REALTIME + 37 s (kernel TAI offset not set)");

        const std::vector<Action> actions = schedule(options.faults, sim);
        DropReporter drops;
        size_t next = 0;
        const Clock::time_point start = Clock::now();
        for (;;) {
            const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
            while (next < actions.size() && actions[next].at <= elapsed) actions[next++].run();
            truth.writeNew(sim);
            drops.check(sim, false);
            std::chrono::milliseconds wait{500};
            if (next < actions.size()) wait = std::min(wait, actions[next].at - elapsed);
            const timespec timeout{static_cast<time_t>(wait.count() / 1000), static_cast<long>(wait.count() % 1000) * 1000000};
            const int sig = sigtimedwait(&stopSignals, nullptr, &timeout);
            if (sig == SIGINT || sig == SIGTERM) break;
        }
        sim.stop();
        truth.writeNew(sim);
        drops.check(sim, true);
    } catch (const MountError& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "gpsboard-sim: %s\n", e.what());
        return 1;
    }
    return 0;
}
