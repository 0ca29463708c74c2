// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
// Cost of one metadata refresh and of the work of one correlation cycle,
// against the FUSE board stand-in, with allocations counted per operation.

#include <stdlib.h>
#include <sys/stat.h>
#include <syslog.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "correlation.h"
#include "counting_allocator.h"
#include "driver_interface.h"
#include "driver_protocol.h"
#include "gpsboard/simulated_gps_board.h"
#include "host_time_service.h"
#include "hostservices/host_services.h"
#include "latch_history.h"
#include "pulse_pairing.h"
#include "ubx_packet.h"

namespace {

using namespace std::chrono_literals;


std::vector<uint8_t> frame(uint16_t key, const std::vector<std::pair<uint16_t, uint32_t>>& u32, uint16_t length,
                           const std::vector<std::pair<uint16_t, uint8_t>>& u8 = {}) {
    kb7731::UbxPacket p;
    p.setClsAndMsgId(key);
    p.setPayloadLength(length);
    for (auto [pos, v] : u32) p.insertPayloadU32(pos, v);
    for (auto [pos, v] : u8) p.insertPayloadU8(pos, v);
    std::vector<uint8_t> out(p.getTotalLength());
    p.serialize(out.data(), uint16_t(out.size()));
    return out;
}

// A protocol object on the board stand-in, with receiver records as they are
// in steady state: a 3D fix with 9 satellites, time valid, survey running.
struct Rig {
    Rig() {
        stateDir = (std::filesystem::temp_directory_path() / "satclk-enginebench-XXXXXX").string();
        if (mkdtemp(stateDir.data())) setenv("KYRELOC_sharedstatedir", stateDir.c_str(), 1);
        board.start();
        auto di = std::make_unique<kb7731::DriverInterface>(board.devicePath(), board.serialPath());
        protocol = std::make_unique<kb7731::DriverProtocol>(std::move(di), 600, board.devicePath(), false, false);
        protocol->hostHandle = &slot;

        std::vector<uint8_t> bytes;
        const auto add = [&](const std::vector<uint8_t>& f) { bytes.insert(bytes.end(), f.begin(), f.end()); };
        add(frame(kb7731::ReceiverState::kNavPosLlh, {{4, uint32_t(85391825)}, {8, uint32_t(473686498)}, {12, 480000}}, 28));
        add(frame(kb7731::ReceiverState::kNavSol, {{24, 250}}, 52, {{10, 3}, {11, 0x0D}, {44, 150}, {47, 9}}));
        add(frame(kb7731::ReceiverState::kNavVelNed, {{4, 1}, {8, 2}, {12, 3}}, 36));
        add(frame(kb7731::ReceiverState::kNavTimegps, {{0, 237888000}}, 16, {{8, 0x62}, {9, 0x08}, {10, 18}, {11, 7}}));
        add(frame(kb7731::ReceiverState::kTimSvin, {{0, 120}, {20, 120}}, 28, {{24, 0}, {25, 1}}));
        protocol->receiverState.parse(bytes.data(), uint16_t(bytes.size()));
        protocol->timTpReceived = true;
        timTp = frame(kb7731::ReceiverState::kTimTp, {{0, 237889000}, {4, 0}, {8, uint32_t(-1234)}}, 16,
                      {{12, 0x62}, {13, 0x08}, {14, 0x02}});
    }
    ~Rig() {
        protocol.reset();
        board.stop();
        hostservices::forgetInstance(&slot);
        std::error_code ec;
        std::filesystem::remove_all(stateDir, ec);
    }
    std::string stateDir;
    gpsboard::SimulatedGpsBoard board;
    std::unique_ptr<kb7731::DriverProtocol> protocol;
    std::vector<uint8_t> timTp;
    void* slot = nullptr;
};

std::unique_ptr<Rig> makeRig(benchmark::State& state) {
    try {
        return std::make_unique<Rig>();
    } catch (const gpsboard::MountError& e) {
        state.SkipWithError(e.what());
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
    return nullptr;
}

void setAllocationCounters(benchmark::State& state, const satclk_bench::CountAllocations& count) {
    const double n = double(state.iterations());
    state.counters["allocs_per_op"] = double(count.allocations()) / n;
    state.counters["alloc_bytes_per_op"] = double(count.bytes()) / n;
}

// One refresh exactly as the metadata task runs it every 50 ms.
void BM_RefreshMetadata(benchmark::State& state) {
    const int oldMask = setlogmask(LOG_UPTO(LOG_INFO));
    auto rig = makeRig(state);
    if (!rig) return;
    rig->protocol->refreshMetadata();  // first-use allocations out of the way
    {
        satclk_bench::CountAllocations count;
        for (auto _ : state) rig->protocol->refreshMetadata();
        setAllocationCounters(state, count);
    }
    const std::string doc = hostservices::eventsFor(&rig->slot).latestMetadata();
    if (doc.find("\"satellites available\":\t9") == std::string::npos &&
        doc.find("\"satellites available\": 9") == std::string::npos) {
        state.SkipWithError(("unexpected document: " + doc).c_str());
    }
    state.counters["document_bytes"] = double(doc.size());
    setlogmask(oldMask);
}
BENCHMARK(BM_RefreshMetadata)->Unit(benchmark::kMicrosecond);

// The work of one steady-state correlation cycle without its waits: antenna
// query, take and copy of the TIM-TP (parsed here from its frame, as the
// reception task would have), the latch read after the take into the latch
// history, the NAV-TIMEGPS copy, the reference, the pairing decision before
// and after the edge read, the masked debug line and the adjust-time call.
// The task body waits on events and has no single-cycle entry point, so the
// cycle is made of the same operations in the same order. Each cycle's pulse
// is one second after the last on a synthetic timeline (the stand-in's latch
// moves on with real time), so the decision pairs as in steady state.
void BM_CorrelationCycle(benchmark::State& state) {
    const int oldMask = setlogmask(LOG_UPTO(LOG_INFO));
    auto rig = makeRig(state);
    if (!rig) return;
    kb7731::DriverProtocol& p = *rig->protocol;
    uint64_t sink = 0;
    kb7731::PulsePairing pairing;
    kb7731::LatchHistory latch;
    using std::chrono::milliseconds;
    const auto epoch = kb7731::PairingClock::now();
    uint64_t second = 0;
    uint64_t firstLatched = 0;
    // The synthetic pulse k comes at epoch + k s and is latched closely.
    const auto pulseAt = [&](uint64_t k) { return epoch + std::chrono::seconds(k); };
    {
        satclk_bench::CountAllocations count;
        for (auto _ : state) {
            p.receiverState.parse(rig->timTp.data(), uint16_t(rig->timTp.size()));
            if (!p.driverInterface->isAntennaConnected()) continue;
            if (!p.receiverState.takeNewTimTp()) {
                state.SkipWithError("TIM-TP not taken");
                break;
            }
            kb7731::TimTpRecord timTp{};
            p.receiverState.getTimTp(timTp);
            const uint64_t latched = p.driverInterface->getPpsTimestamp();
            if (second == 0) firstLatched = latched;
            const uint64_t stamp = firstLatched + second * 1000000000ull;
            latch.observe(stamp, pulseAt(second) + milliseconds(1), pulseAt(second) + milliseconds(2));
            kb7731::NavTimegpsRecord timegps{};
            timegps.received = 1;
            timegps.valid = 0x07;
            const kb7731::PulseReference reference = kb7731::pulseReference(timTp, timegps);
            kb7731::TimTpCandidate candidate;
            candidate.referenceTaiNs = reference.taiNs + second * 1000000000ull;
            candidate.timing.queuedAfter = pulseAt(second) + milliseconds(100);
            candidate.timing.queuedBy = candidate.timing.arrived = pulseAt(second) + milliseconds(300);
            candidate.latchedAtTake = stamp;
            kb7731::PairingDecision decision = pairing.decide(candidate, latch);
            const uint64_t edge = p.driverInterface->getPpsTimestamp();
            sink += edge;
            latch.observe(stamp, pulseAt(second + 1) - milliseconds(1), pulseAt(second + 1) - milliseconds(1));
            latch.observe(stamp + 1000000000ull, pulseAt(second + 1), pulseAt(second + 1) + milliseconds(1));
            decision = pairing.decide(candidate, latch);
            ++second;
            if (second > 2 && decision.verdict != kb7731::Verdict::Pair) {
                state.SkipWithError((std::string("the steady-state cycle did not pair: ") + kb7731::refusalText(decision.refusal)).c_str());
                break;
            }
            const uint64_t tai = candidate.referenceTaiNs;
            syslog(LOG_DEBUG,
                   "satclk: Calling adjust time: timTpTaiTimeNs (in TAI) %lu, newPpsTimestampTaiNs (in TAI) %lu",
                   static_cast<unsigned long>(tai), static_cast<unsigned long>(decision.stamp));
            p.syncCounter = p.syncCounter.load() + 1;
            kb7731::adjustHostTime(&rig->slot, tai, decision.stamp);
            p.lastBoardTimestamp = decision.stamp;
            p.lastGpsTimestamp = tai - kb7731::kTaiMinusGpsNs;
            sink += decision.stamp;
        }
        setAllocationCounters(state, count);
    }
    benchmark::DoNotOptimize(sink);
    setlogmask(oldMask);
}
BENCHMARK(BM_CorrelationCycle)->Unit(benchmark::kMicrosecond);

// What one board request costs on its own: a FUSE ioctl round trip; a
// refresh makes two, a correlation cycle at least three.
void BM_BoardAntennaQuery(benchmark::State& state) {
    auto rig = makeRig(state);
    if (!rig) return;
    bool connected = false;
    for (auto _ : state) connected = rig->protocol->driverInterface->isAntennaConnected();
    benchmark::DoNotOptimize(connected);
}
BENCHMARK(BM_BoardAntennaQuery)->Unit(benchmark::kMicrosecond);

// Only the TIM-TP frame parse that BM_CorrelationCycle includes, to take out.
void BM_TimTpFrameParse(benchmark::State& state) {
    const int oldMask = setlogmask(LOG_UPTO(LOG_INFO));
    kb7731::ReceiverState receiver;
    const std::vector<uint8_t> f = frame(kb7731::ReceiverState::kTimTp, {{0, 1000}}, 16);
    satclk_bench::CountAllocations count;
    for (auto _ : state) {
        receiver.parse(f.data(), uint16_t(f.size()));
        benchmark::DoNotOptimize(receiver.takeNewTimTp());
    }
    setAllocationCounters(state, count);
    setlogmask(oldMask);
}
BENCHMARK(BM_TimTpFrameParse)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
