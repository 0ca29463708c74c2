// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
// Edge cases of the correlation task against the real stand-ins: counters at
// their wrap, the antenna state at task start, a UTC time pulse before the
// receiver knows the leap seconds, and a board that stops latching.

#include <syslog.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <cstdlib>
#include <string>
#include <vector>

#include "correlation.h"
#include "protocol_rig.h"

namespace enginetest {
namespace {

const std::string kMissedLine =
    "satclk: Received GPS TIM-TP packet without PPS timestamp. Total missed timestamps since the TR started ";
const std::string kUtcWithoutLeapLine =
    "satclk: TIM-TP time base is UTC but the leap seconds are not known yet; not pairing";
const std::string kReconnected = "Antenna reconnected and protocol started successfully.";

bool isWithdrawal(const hostservices::AdjustCall& call) {
    return call.referenceTaiNs == 0 && call.ppsTimestampTaiNs == 0;
}

std::vector<hostservices::AdjustCall> realPairs(ProtocolRig& rig) {
    std::vector<hostservices::AdjustCall> out;
    for (const auto& call : rig.events().adjustCalls()) {
        if (!isWithdrawal(call)) out.push_back(call);
    }
    return out;
}

size_t withdrawals(ProtocolRig& rig) {
    const auto calls = rig.events().adjustCalls();
    return size_t(std::count_if(calls.begin(), calls.end(), isWithdrawal));
}

bool waitForPairs(ProtocolRig& rig, size_t n, std::chrono::milliseconds timeout = 30s) {
    return testsupport::waitUntil([&] { return realPairs(rig).size() >= n; }, timeout, 20ms);
}

// Lets the receiver run `epochs` more navigation epochs: the task runs about
// one cycle per epoch, so this is how long an absence is watched.
bool waitForEpochs(ProtocolRig& rig, uint64_t epochs) {
    const uint64_t target = rig.receiver().epochsSent() + epochs;
    return testsupport::waitUntil([&] { return rig.receiver().epochsSent() >= target; },
                                  std::chrono::milliseconds(2000 * epochs + 5000), 20ms);
}

size_t exactLogCount(const std::string& text, int priority) {
    size_t n = 0;
    for (const auto& line : testsupport::capturedLogs()) {
        if (line.priority == priority && line.text == text) ++n;
    }
    return n;
}

std::vector<std::string> missedLines() {
    std::vector<std::string> out;
    for (const auto& line : testsupport::capturedLogs()) {
        if (line.text.rfind(kMissedLine, 0) == 0) {
            EXPECT_EQ(line.priority, LOG_WARNING) << line.text;
            out.push_back(line.text);
        }
    }
    return out;
}

// Misses logged so far, which must all precede the first pairing: a cycle
// that starts just after its TIM-TP window can take the message of an edge
// already past at its next cycle, which the task counts as missed instead of
// pairing it with the following edge. After the first pairing the cycles are
// locked to the pulse and no edge is missed unless the board misses it.
size_t startUpMisses() {
    size_t misses = 0;
    for (const auto& line : testsupport::capturedLogs()) {
        if (line.text.rfind("satclk: Calling adjust time:", 0) == 0) break;
        if (line.text.rfind(kMissedLine, 0) == 0) ++misses;
    }
    EXPECT_EQ(missedLines().size(), misses) << "a miss after the first pairing";
    return misses;
}

// The count the lines gave last (0 before any): every pulse without a pair
// since the start, the ones of the start-up included, which the first pair
// after them totals.
long lastMissedCount() {
    const std::string total = "Total missed timestamps since the TR started ";
    long count = 0;
    for (const auto& line : testsupport::capturedLogs()) {
        const size_t at = line.text.find(total);
        if (at != std::string::npos) count = std::stol(line.text.substr(at + total.size()));
    }
    return count;
}

std::vector<std::string> qualityMessages(ProtocolRig& rig) {
    std::vector<std::string> out;
    for (const auto& report : rig.events().qualityReports()) out.push_back(report.message);
    return out;
}

// Every pair names the announced second, whose edge the board latched with
// exactly the pair's stamp, to within the rounding of qErr to whole ns.
void expectPairsMatchTruth(ProtocolRig& rig, const std::vector<hostservices::AdjustCall>& pairs) {
    rig.timeline().latchedTimestamp();
    const auto truth = rig.timeline().groundTruth();
    for (const auto& pair : pairs) {
        const int64_t second = int64_t((pair.referenceTaiNs + 500000000ull) / 1000000000ull);
        const auto edge = std::find_if(truth.begin(), truth.end(),
                                       [&](const gpsboard::EdgeTruth& t) { return t.taiSecond == second; });
        ASSERT_NE(edge, truth.end()) << "no edge for second " << second;
        EXPECT_TRUE(edge->latched) << second;
        EXPECT_EQ(edge->boardTimestampNs, pair.ppsTimestampTaiNs) << second;
        const __int128 errorPs = static_cast<__int128>(pair.referenceTaiNs) * 1000 - edge->trueEdgeTaiPs;
        EXPECT_TRUE(errorPs >= -500 && errorPs <= 500)
            << "error " << static_cast<int64_t>(errorPs) << " ps at second " << second;
    }
}

// The integer after "lastSyncId" and its colon, however the printer spaced it.
bool syncIdOf(const std::string& json, long long& id) {
    const std::string key = "\"lastSyncId\"";
    size_t at = json.find(key);
    if (at == std::string::npos) return false;
    at = json.find_first_not_of(" \t\r\n", at + key.size());
    if (at == std::string::npos || json[at] != ':') return false;
    const char* start = json.c_str() + at + 1;
    char* end = nullptr;
    id = std::strtoll(start, &end, 10);
    return end != start;
}

// What the host saw, as the plug-in's own threads delivered it: the sync
// counter at each real adjust call and "lastSyncId" of each metadata document.
class SyncRecorder {
public:
    SyncRecorder(ProtocolRig& rig) : rig_(rig) {
        hostservices::setEventListener([this](void* handle, const hostservices::Event& event) {
            if (handle != rig_.handle()) return;
            std::lock_guard<std::mutex> lock(mutex_);
            if (const auto* call = std::get_if<hostservices::AdjustCall>(&event)) {
                if (!isWithdrawal(*call)) countersAtPairs_.push_back(rig_.protocol->syncCounter.load());
            } else if (const auto* update = std::get_if<hostservices::MetadataUpdate>(&event)) {
                long long id = 0;
                if (syncIdOf(update->json, id)) {
                    if (syncIds_.empty() || syncIds_.back() != id) syncIds_.push_back(id);
                } else {
                    ++documentsWithoutSyncId_;
                }
            }
        });
    }
    ~SyncRecorder() { hostservices::setEventListener({}); }

    std::vector<int32_t> countersAtPairs() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return countersAtPairs_;
    }
    // Distinct successive values, in the order the documents came.
    std::vector<long long> syncIds() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return syncIds_;
    }
    size_t documentsWithoutSyncId() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return documentsWithoutSyncId_;
    }

private:
    ProtocolRig& rig_;
    mutable std::mutex mutex_;
    std::vector<int32_t> countersAtPairs_;
    std::vector<long long> syncIds_;
    size_t documentsWithoutSyncId_ = 0;
};

TEST(CorrelationEdgeTest, SyncCounterWrapsToZeroAndThePairIsStillHandedOver) {
    testsupport::clearLogs();
    ProtocolRig rig;
    ENGINE_BRING_UP(rig);
    SyncRecorder recorder(rig);
    rig.start();
    // start() has cleared the counter; the correlation task is posted only
    // once the receiver is configured, so no pairing precedes this store.
    rig.protocol->syncCounter = 2147483647;
    ASSERT_LT(rig.protocol->currentState(), kb7731::START);
    ASSERT_TRUE(waitForPairs(rig, 2));
    // The metadata task publishes every 50 ms: wait for the second id to show.
    ASSERT_TRUE(testsupport::waitUntil(
        [&] {
            const auto ids = recorder.syncIds();
            return std::find(ids.begin(), ids.end(), 1) != ids.end();
        },
        5s, 10ms));
    rig.protocol->stop();

    const auto counters = recorder.countersAtPairs();
    ASSERT_GE(counters.size(), 2u);
    EXPECT_EQ(counters[0], 0);
    EXPECT_EQ(counters[1], 1);
    EXPECT_EQ(withdrawals(rig), 1u);  // by start only
    const auto pairs = realPairs(rig);
    EXPECT_EQ(size_t(rig.protocol->syncCounter.load()), pairs.size() - 1);
    EXPECT_EQ(testsupport::countLogsContaining("satclk: Calling adjust time: timTpTaiTimeNs (in TAI) " +
                                               std::to_string(pairs[0].referenceTaiNs) +
                                               ", newPpsTimestampTaiNs (in TAI) " +
                                               std::to_string(pairs[0].ppsTimestampTaiNs)),
              1u);
    expectPairsMatchTruth(rig, pairs);

    // From the first document that shows the stored value on: the wrap, then
    // the next pairing, with nothing in between.
    const auto ids = recorder.syncIds();
    const auto wrapAt = std::find(ids.begin(), ids.end(), 2147483647LL);
    ASSERT_NE(wrapAt, ids.end());
    ASSERT_GE(ids.end() - wrapAt, 3);
    EXPECT_EQ(*(wrapAt + 1), 0);
    EXPECT_EQ(*(wrapAt + 2), 1);
    EXPECT_EQ(recorder.documentsWithoutSyncId(), 0u);
}

TEST(CorrelationEdgeTest, MissedTimestampsWrapsToZeroInTheWarning) {
    testsupport::clearLogs();
    ProtocolRig rig;
    ENGINE_BRING_UP(rig);
    rig.start();
    ASSERT_TRUE(waitForPairs(rig, 2));
    const size_t misses = startUpMisses();
    {
        // The reception task takes this lock for every chunk it parses, and
        // the TIM-TP it stores there is what the correlation task takes next:
        // that orders this store before the task's next use of the counter.
        std::lock_guard<boost::mutex> lock(rig.protocol->dataMutex);
        rig.protocol->missedTimestamps = 65535;
    }
    // One more pairing, so that the cycle of the dropped edge takes a TIM-TP
    // parsed after the store.
    const size_t before = realPairs(rig).size();
    ASSERT_TRUE(waitForPairs(rig, before + 1, 10s));
    rig.timeline().dropNextEdges(1);
    ASSERT_TRUE(testsupport::waitForLog(kMissedLine + "0.", 1, 10s));
    const size_t afterMiss = realPairs(rig).size();
    ASSERT_TRUE(waitForPairs(rig, afterMiss + 2, 10s));
    rig.protocol->stop();

    const auto lines = missedLines();
    ASSERT_EQ(lines.size(), misses + 1);
    EXPECT_EQ(lines.back(), kMissedLine + "0.");
    EXPECT_EQ(exactLogCount(kMissedLine + "0.", LOG_WARNING), 1u);
    EXPECT_EQ(rig.protocol->missedTimestamps, 0);
    expectPairsMatchTruth(rig, realPairs(rig));
}

TEST(CorrelationEdgeTest, AntennaDisconnectedAtTaskStartReportsOnlyTheReconnection) {
    testsupport::clearLogs();
    ProtocolRig rig;
    ENGINE_BRING_UP(rig);
    rig.timeline().setAntennaConnected(false);
    rig.start();
    ASSERT_TRUE(rig.waitForState(kb7731::WAIT));
    // Several cycles with the antenna away: no PPS read, nothing sent.
    ASSERT_TRUE(waitForEpochs(rig, 3));
    EXPECT_EQ(rig.board().requestCount(gpsboard::BoardRequest::PpsTimestamp), 0u);
    EXPECT_EQ(withdrawals(rig), 1u);  // by start
    EXPECT_TRUE(realPairs(rig).empty());
    EXPECT_EQ(qualityMessages(rig), std::vector<std::string>{"Starting TR"});
    EXPECT_EQ(rig.protocol->currentState(), kb7731::WAIT);

    rig.timeline().setAntennaConnected(true);
    ASSERT_TRUE(rig.events().waitForQualityMessage(kReconnected, 1, 10s));
    ASSERT_TRUE(rig.waitForState(kb7731::RUN, 10s));
    ASSERT_TRUE(waitForPairs(rig, 3, 15s));
    rig.protocol->stop();

    EXPECT_EQ(withdrawals(rig), 1u);
    const auto reports = rig.events().qualityReports();
    auto messages = qualityMessages(rig);
    ASSERT_EQ(messages.size(), 3u);
    std::sort(messages.begin() + 1, messages.end());  // the other two race
    EXPECT_EQ(messages, (std::vector<std::string>{"Starting TR", kReconnected, "Protocol started successfully"}));
    const auto reconnected = std::find_if(reports.begin(), reports.end(),
                                          [](const hostservices::QualityReport& r) { return r.message == kReconnected; });
    ASSERT_NE(reconnected, reports.end());
    // 100 ns, or the receiver's own estimate when worse: the stand-in's is
    // 500 ns without an antenna, 20 ns with it, and the reconnection may
    // come before or after the first estimate with the antenna back.
    const double accuracy = reconnected->quality.instanceAccuracy;
    EXPECT_TRUE(accuracy == 1e-7 || accuracy == 5e-7) << accuracy;
    // Reported with the first pair, not with the first message taken: a
    // valid quality comes with time.
    const auto pairs = realPairs(rig);
    EXPECT_GE(reconnected->hostTaiNs, pairs.front().hostTaiNs);
    expectPairsMatchTruth(rig, pairs);
}

TEST(CorrelationEdgeTest, AntennaConnectedAtTaskStartReportsNothingUntilADisconnection) {
    testsupport::clearLogs();
    ProtocolRig rig;
    ENGINE_BRING_UP(rig);
    rig.start();
    ASSERT_TRUE(waitForPairs(rig, 4));
    const auto atRun = rig.events().qualityReports();
    ASSERT_EQ(atRun.size(), 2u);
    EXPECT_EQ(atRun[0].message, "Starting TR");
    EXPECT_DOUBLE_EQ(atRun[0].quality.instanceAccuracy, -2.0);
    EXPECT_EQ(atRun[1].message, "Protocol started successfully");
    EXPECT_DOUBLE_EQ(atRun[1].quality.instanceAccuracy, 1e-7);
    EXPECT_EQ(withdrawals(rig), 1u);

    // The task's own reports begin with the disconnection.
    rig.receiver().unplugAntennaFor(2500ms);
    ASSERT_TRUE(rig.events().waitForQualityMessage(kReconnected, 1, 15s));
    const size_t pairsBack = realPairs(rig).size();
    ASSERT_TRUE(waitForPairs(rig, pairsBack + 1, 10s));
    rig.protocol->stop();
    EXPECT_EQ(qualityMessages(rig), (std::vector<std::string>{"Starting TR", "Protocol started successfully",
                                                              "Antenna disconnected.", kReconnected}));
    EXPECT_EQ(withdrawals(rig), 2u);
}

TEST(CorrelationEdgeTest, UtcTimeBaseWaitsForTheLeapSecondsThenPairsExactly) {
    testsupport::clearLogs();
    RigOptions options;
    options.receiver.timTpUtc = true;
    ProtocolRig rig(options);
    rig.receiver().setLeapSecondsValid(false);
    ENGINE_BRING_UP(rig);
    rig.start();
    ASSERT_TRUE(testsupport::waitForLog(kUtcWithoutLeapLine, 1, 30s));
    // Messages are taken but none is paired: the protocol waits for time.
    ASSERT_TRUE(waitForEpochs(rig, 3));
    EXPECT_EQ(rig.protocol->currentState(), kb7731::WAIT);
    EXPECT_TRUE(realPairs(rig).empty());
    EXPECT_EQ(rig.protocol->syncCounter.load(), 0);
    EXPECT_EQ(rig.protocol->lastBoardTimestamp.load(), 0u);
    EXPECT_EQ(rig.protocol->lastGpsTimestamp.load(), 0u);
    EXPECT_EQ(testsupport::countLogsContaining("satclk: Calling adjust time:"), 0u);

    rig.receiver().setLeapSecondsValid(true);
    ASSERT_TRUE(waitForPairs(rig, 4, 15s));
    EXPECT_TRUE(rig.waitForState(kb7731::RUN, 10s));
    rig.protocol->stop();

    EXPECT_EQ(exactLogCount(kUtcWithoutLeapLine, LOG_WARNING), 1u);
    const auto pairs = realPairs(rig);
    expectPairsMatchTruth(rig, pairs);
    EXPECT_EQ(size_t(rig.protocol->syncCounter.load()), pairs.size());
    EXPECT_EQ(rig.protocol->lastBoardTimestamp.load(), pairs.back().ppsTimestampTaiNs);
    EXPECT_EQ(rig.protocol->lastGpsTimestamp.load(), pairs.back().referenceTaiNs - kb7731::kTaiMinusGpsNs);
}

TEST(CorrelationEdgeTest, BoardThatStopsLatchingCountsEveryCycleAndKeepsTheLastPair) {
    testsupport::clearLogs();
    ProtocolRig rig;
    ENGINE_BRING_UP(rig);
    rig.start();
    ASSERT_TRUE(waitForPairs(rig, 2));
    const size_t misses = size_t(lastMissedCount());
    const size_t startUpMissLines = missedLines().size();
    const auto missLine = [&](size_t n) { return kMissedLine + std::to_string(misses + n) + "."; };
    rig.timeline().setLatchingEnabled(false);
    ASSERT_TRUE(testsupport::waitForLog(missLine(1), 1, 10s));
    const size_t pairsAtFirstMiss = realPairs(rig).size();
    ASSERT_TRUE(testsupport::waitForLog(missLine(3), 1, 15s));
    // Two more cycles without an edge and without an adjust call; the last
    // pair stays the one made before latching stopped.
    const auto pairs = realPairs(rig);
    EXPECT_EQ(pairs.size(), pairsAtFirstMiss);
    const uint64_t board = rig.protocol->lastBoardTimestamp.load();
    const uint64_t gps = rig.protocol->lastGpsTimestamp.load();
    EXPECT_EQ(board, pairs.back().ppsTimestampTaiNs);
    EXPECT_EQ(gps, pairs.back().referenceTaiNs - kb7731::kTaiMinusGpsNs);
    const size_t syncBefore = size_t(rig.protocol->syncCounter.load());
    EXPECT_EQ(syncBefore, pairs.size());

    rig.timeline().setLatchingEnabled(true);
    ASSERT_TRUE(waitForPairs(rig, pairs.size() + 2, 15s));
    rig.protocol->stop();

    // One line for each pulse while nothing was latched, counting on from
    // the count before; nothing more was missed.
    std::vector<std::string> missed = missedLines();
    missed.erase(missed.begin(), missed.begin() + std::ptrdiff_t(startUpMissLines));
    ASSERT_GE(missed.size(), 3u);
    for (size_t i = 0; i < missed.size(); ++i) EXPECT_EQ(missed[i], missLine(i + 1));
    EXPECT_EQ(size_t(rig.protocol->missedTimestamps), misses + missed.size());
    EXPECT_EQ(lastMissedCount(), long(misses + missed.size()));
    // No adjust call while nothing was latched: each later pair is a new,
    // exact one.
    const auto all = realPairs(rig);
    EXPECT_EQ(size_t(rig.protocol->syncCounter.load()), all.size());
    for (size_t i = pairs.size(); i < all.size(); ++i) EXPECT_GT(all[i].ppsTimestampTaiNs, board);
    expectPairsMatchTruth(rig, all);
}

}  // namespace
}  // namespace enginetest
