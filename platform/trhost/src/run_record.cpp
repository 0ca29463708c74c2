// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#include "run_record.h"

#include <cjson/cJSON.h>
#include <syslog.h>

#include <algorithm>
#include <cstdlib>

#include "hostservices/host_services.h"

namespace trhost {
namespace {

constexpr size_t kRecentLines = 16;
const char kPrefix[] = "satclk: ";

int intMember(const cJSON* root, const char* key, int fallback) {
    const cJSON* item = cJSON_GetObjectItem(root, key);
    return cJSON_IsNumber(item) ? item->valueint : fallback;
}

bool boolMember(const cJSON* root, const char* key) { return cJSON_IsTrue(cJSON_GetObjectItem(root, key)); }

// The position members are decimal strings.
double numberTextMember(const cJSON* root, const char* key) {
    const cJSON* item = cJSON_GetObjectItem(root, key);
    if (cJSON_IsString(item)) return std::strtod(item->valuestring, nullptr);
    return cJSON_IsNumber(item) ? item->valuedouble : 0.0;
}

// The protocol state a line of the plug-in announces, or "".
std::string stateOf(const std::string& body) {
    static const char* const plain[] = {"CLEAN", "START", "RESTART", "FATALERROR", "STOP"};
    for (const char* state : plain)
        if (body == state) return state;
    const std::string transition = "TRANSITIONING TO ";
    if (body.rfind(transition, 0) == 0) return body.substr(transition.size());
    return {};
}

}  // namespace

RunRecord::RunRecord() { data_.firstTaiNs = hostservices::hostTimeNs(); }

void RunRecord::cycleStarted(uint64_t hostTaiNs) {
    if (hostTaiNs == 0) hostTaiNs = hostservices::hostTimeNs();
    std::lock_guard<std::mutex> lock(mutex_);
    ++data_.cycles;
    stopRequested_ = false;
    runThisCycle_ = false;
    started_ = true;
    withoutSinceTaiNs_ = hostTaiNs;  // no time until the first pair
    data_.starts.push_back({hostTaiNs, "start " + std::to_string(data_.cycles)});
}

void RunRecord::stopRequested(uint64_t hostTaiNs) {
    if (hostTaiNs == 0) hostTaiNs = hostservices::hostTimeNs();
    std::lock_guard<std::mutex> lock(mutex_);
    stopRequested_ = true;
    if (started_ && hostTaiNs > withoutSinceTaiNs_) {
        data_.withoutTime.push_back({withoutSinceTaiNs_, hostTaiNs});
        data_.withoutTimeNs += hostTaiNs - withoutSinceTaiNs_;
    }
    started_ = false;
}

void RunRecord::setRunning(bool running) {
    std::lock_guard<std::mutex> lock(mutex_);
    data_.running = running;
    if (running && !runThisCycle_) {
        runThisCycle_ = true;
        ++data_.cyclesReachedRun;
    }
}

Pulse RunRecord::addPulse(uint64_t referenceTaiNs, uint64_t boardTaiNs, uint64_t hostTaiNs) {
    const Pulse pulse{hostTaiNs, referenceTaiNs, boardTaiNs,
                      static_cast<int64_t>(boardTaiNs - referenceTaiNs)};
    std::lock_guard<std::mutex> lock(mutex_);
    data_.pulses.push_back(pulse);
    if (started_) {
        if (hostTaiNs > withoutSinceTaiNs_) {
            data_.withoutTime.push_back({withoutSinceTaiNs_, hostTaiNs});
            data_.withoutTimeNs += hostTaiNs - withoutSinceTaiNs_;
        }
        withoutSinceTaiNs_ = std::max(withoutSinceTaiNs_, hostTaiNs + kPairCoversNs);
    }
    return pulse;
}

void RunRecord::addQuality(const std::string& message, double instanceAccuracy, uint64_t hostTaiNs) {
    std::lock_guard<std::mutex> lock(mutex_);
    data_.quality = {true, instanceAccuracy >= 0.0, instanceAccuracy, message, hostTaiNs};
    rememberLine(std::string("host told: ") + (data_.quality.valid ? "valid" : "INVALID") + ", " + message);
}

void RunRecord::rememberLine(const std::string& line) {
    data_.recentLines.push_back(line);
    if (data_.recentLines.size() > kRecentLines) data_.recentLines.erase(data_.recentLines.begin());
}

void RunRecord::addMetadata(const std::string& document, uint64_t hostTaiNs) {
    cJSON* root = cJSON_Parse(document.c_str());
    if (root == nullptr) return;
    ReceiverView view;
    view.seen = true;
    view.status = intMember(root, "status", 0);
    view.gpsState = intMember(root, "gps state", 0);
    view.satellites = intMember(root, "satellites available", 0);
    view.surveyPercent = intMember(root, "self-survey percent complete", 0);
    view.surveyActive = boolMember(root, "self-survey active");
    view.antennaConnected = boolMember(root, "antenna connected");
    view.utcOffset = intMember(root, "utc offset", 0);
    view.utcOffsetValid = boolMember(root, "utc offset valid");
    view.timeReferencePresent = boolMember(root, "time reference present");
    view.latitude = numberTextMember(root, "latitude");
    view.longitude = numberTextMember(root, "longitude");
    view.altitude = numberTextMember(root, "altitude");
    // Before the receiver reports a position the document holds zeros.
    view.positionKnown = view.latitude != 0.0 || view.longitude != 0.0 || view.altitude != 0.0;
    view.lastSyncId = intMember(root, "lastSyncId", 0);
    view.timTpDeliveryDelayMs = intMember(root, "tim-tp delivery delay", -1);
    view.integrity = integrityViewOf(root);
    cJSON_Delete(root);

    std::lock_guard<std::mutex> lock(mutex_);
    if (data_.survey.empty() || data_.survey.back().percent != view.surveyPercent ||
        data_.survey.back().active != view.surveyActive)
        data_.survey.push_back({hostTaiNs, view.surveyPercent, view.surveyActive});
    data_.receiver = view;
    withheld_.observe(view.integrity.withheld(), hostTaiNs);
}

std::string RunRecord::addLogLine(int priority, const std::string& text, uint64_t hostTaiNs) {
    if (text.rfind(kPrefix, 0) != 0) return {};
    const std::string body = text.substr(sizeof kPrefix - 1);
    const std::string state = stateOf(body);

    std::lock_guard<std::mutex> lock(mutex_);
    cause_.take(priority, body);
    data_.lastFault = cause_.lastFault();
    if (!state.empty()) {
        data_.state = state;
        data_.stateSinceTaiNs = hostTaiNs;
        if (state == "RESTART")
            data_.restarts.push_back(
                {hostTaiNs, cause_.lastFault().empty() ? std::string("restart") : "restart: " + cause_.lastFault()});
        if (state == "RUN") {
            data_.runs.push_back({hostTaiNs, "RUN"});
            if (!runThisCycle_) {
                runThisCycle_ = true;
                ++data_.cyclesReachedRun;
            }
        }
        // A stop the host did not ask for: the instance gave up by itself.
        if (state == "STOP" && !stopRequested_) {
            data_.endedByItself = true;
            if (data_.endReason.empty())
                data_.endReason = cause_.ending().empty() ? "the protocol stopped by itself" : cause_.ending();
        }
    }
    // Every line about a pulse that was not paired carries the count of
    // them since the start; a count that goes down is a new start's (or an
    // older plug-in's, which counted from 0 at each restart).
    const std::string total = "Total missed timestamps since the TR started ";
    if (const size_t at = body.find(total); at != std::string::npos) {
        const size_t count = std::strtoul(body.c_str() + at + total.size(), nullptr, 10);
        // A line that only repeats the total (the end of a run) marks nothing.
        const bool more = count > missedThisRun_ || (count < missedThisRun_ && count > 0);
        if (count < missedThisRun_) missedEarlierRuns_ += missedThisRun_;
        missedThisRun_ = count;
        data_.missedPulses = missedEarlierRuns_ + missedThisRun_;
        if (more) data_.missed.push_back({hostTaiNs, "missed"});
    }

    if (!state.empty() || priority <= LOG_WARNING) rememberLine(body);
    return state;
}

RecordSnapshot RunRecord::snapshot(size_t maxPulses, uint64_t nowTaiNs) const {
    if (nowTaiNs == 0) nowTaiNs = hostservices::hostTimeNs();
    std::lock_guard<std::mutex> lock(mutex_);
    RecordSnapshot copy;
    copy.snapshotTaiNs = nowTaiNs;
    copy.starts = data_.starts;
    copy.restarts = data_.restarts;
    copy.runs = data_.runs;
    copy.quality = data_.quality;
    copy.lastFault = data_.lastFault;
    copy.withoutTime = data_.withoutTime;
    copy.withoutTimeNs = data_.withoutTimeNs;
    if (started_ && nowTaiNs > withoutSinceTaiNs_) {
        copy.withoutTime.push_back({withoutSinceTaiNs_, nowTaiNs});
        copy.withoutTimeNs += nowTaiNs - withoutSinceTaiNs_;
    }
    for (const HostSpan& s : withheld_.spans(nowTaiNs)) copy.withheld.push_back({s.beginTaiNs, s.endTaiNs});
    copy.withheldNs = withheld_.totalNs(nowTaiNs);
    copy.missed = data_.missed;
    copy.missedPulses = data_.missedPulses;
    copy.survey = data_.survey;
    copy.receiver = data_.receiver;
    // The document's word on the time reference holds while the protocol
    // runs: a state line or a stop can come before the next document, and
    // the status line, the view and the metrics never say present then.
    if (!started_ || (!data_.state.empty() && data_.state != "RUN")) copy.receiver.timeReferencePresent = false;
    copy.state = data_.state;
    copy.stateSinceTaiNs = data_.stateSinceTaiNs;
    copy.running = data_.running;
    copy.cycles = data_.cycles;
    copy.cyclesReachedRun = data_.cyclesReachedRun;
    copy.endedByItself = data_.endedByItself;
    copy.endReason = data_.endReason;
    copy.recentLines = data_.recentLines;
    copy.firstTaiNs = data_.firstTaiNs;
    copy.pulseCount = data_.pulses.size();
    const size_t first = data_.pulses.size() > maxPulses ? data_.pulses.size() - maxPulses : 0;
    copy.pulses.assign(data_.pulses.begin() + static_cast<std::ptrdiff_t>(first), data_.pulses.end());
    return copy;
}

bool RunRecord::endedByItself() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return data_.endedByItself;
}

bool RunRecord::runReachedThisCycle() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return runThisCycle_;
}

ReceiverView RunRecord::receiver() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return data_.receiver;
}

size_t RunRecord::missedCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return data_.missedPulses;
}

size_t RunRecord::restartCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return data_.restarts.size();
}

}  // namespace trhost
