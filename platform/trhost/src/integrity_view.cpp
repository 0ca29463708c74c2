// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#include "integrity_view.h"

#include <cinttypes>
#include <cstdlib>

#include "text_format.h"

namespace trhost {

namespace {

int intOf(const cJSON* root, const char* key, int absent) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(root, key);
    return cJSON_IsNumber(item) ? item->valueint : absent;
}

std::string textOf(const cJSON* root, const char* key) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(root, key);
    return cJSON_IsString(item) && item->valuestring != nullptr ? item->valuestring : "";
}

}  // namespace

IntegrityView integrityViewOf(const cJSON* root) {
    IntegrityView v;
    if (cJSON_GetObjectItemCaseSensitive(root, "integrity verdict") == nullptr) return v;
    v.seen = true;
    v.spoofingState = intOf(root, "spoofing state", -1);
    v.jammingState = intOf(root, "jamming state", -1);
    v.jammingIndicator = intOf(root, "jamming indicator", -1);
    v.timeAccuracyNs = intOf(root, "time accuracy", -1);
    v.verdict = textOf(root, "integrity verdict");
    v.reason = textOf(root, "integrity reason");
    v.leapSecondPending = intOf(root, "leap second pending", 0);
    v.leapSecondEventGpsNs = std::strtoull(textOf(root, "leap second event").c_str(), nullptr, 10);
    return v;
}

const char* spoofingWord(int state) {
    switch (state) {
        case 0: return "unknown";
        case 1: return "none";
        case 2: return "INDICATED";
        case 3: return "MULTIPLE INDICATIONS";
        default: return "not reported";
    }
}

const char* jammingWord(int state) {
    switch (state) {
        case 0: return "unknown";
        case 1: return "ok";
        case 2: return "WARNING";
        case 3: return "CRITICAL";
        default: return "not reported";
    }
}

std::string integrityText(const IntegrityView& v) {
    std::string text = formatText("spoofing %s, jamming %s", spoofingWord(v.spoofingState), jammingWord(v.jammingState));
    if (v.jammingIndicator >= 0) text += formatText(" (indicator %d)", v.jammingIndicator);
    if (v.timeAccuracyNs >= 0) text += formatText(", time accuracy %" PRId64 " ns", v.timeAccuracyNs);
    text += ", " + (v.verdict.empty() ? std::string("trusted") : v.verdict);
    if (!v.reason.empty()) text += ": " + v.reason;
    if (v.leapSecondPending != 0)
        text += formatText(", leap second %s at GPS %" PRIu64 " s", v.leapSecondPending > 0 ? "inserted" : "deleted",
                           v.leapSecondEventGpsNs / 1000000000u);
    return text;
}

void WithheldSpans::observe(bool withheld, uint64_t hostTaiNs) {
    if (withheld && !open_) {
        open_ = true;
        openSince_ = hostTaiNs;
    } else if (!withheld && open_) {
        open_ = false;
        closed_.push_back({openSince_, hostTaiNs});
    }
}

std::vector<HostSpan> WithheldSpans::spans(uint64_t nowTaiNs) const {
    std::vector<HostSpan> all = closed_;
    if (open_ && nowTaiNs > openSince_) all.push_back({openSince_, nowTaiNs});
    return all;
}

uint64_t WithheldSpans::totalNs(uint64_t nowTaiNs) const {
    uint64_t total = 0;
    for (const HostSpan& s : spans(nowTaiNs)) total += s.endTaiNs - s.beginTaiNs;
    return total;
}

}  // namespace trhost
