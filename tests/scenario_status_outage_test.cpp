// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
// The status document through a long port outage and a stop: it keeps
// coming through the restarts and their pauses, never says a time reference
// is present while the host is handed none, and its last word is no time
// reference. Slow by nature: the outage is waited out in real time.

#include <algorithm>
#include <optional>
#include <thread>
#include <variant>

#include "scenario_rig.h"
#include "scenario_status.h"

namespace scenario {
namespace {

// The documents come at least once a second outside the metadata task; the
// bound leaves room for a loaded machine.
constexpr uint64_t kLongestGapNs = (kSanitized ? 4000 : 2500) * 1000000ull;

using StatusThroughOutage = ScenarioTest;

TEST_F(StatusThroughOutage, DocumentKeepsComingAndSaysNoTimeUntilTheRunIsBack) {
    ADD_INSTANCE(gps);
    ASSERT_TRUE(runUntilTimeReferencePresent(*gps));

    // The receiver goes silent for 30 s: the restarts meet a dead line and
    // pause between their attempts.
    gps->receiver().silenceFor(30s);
    std::this_thread::sleep_for(30s);
    ASSERT_TRUE(gps->waitForRun(2)) << logCount("satclk: RESTART") << " restarts";
    ASSERT_GE(logCount("satclk: RESTART"), 1u);
    ASSERT_GE(logCount("satclk: Restarting in"), 1u) << "no pause was met";
    ASSERT_TRUE(gps->waitForPairs(gps->pairs().size() + 2));
    gps->stop();

    // From the failure to the next start every document says no time
    // reference; documents never pause longer than the bound.
    bool outsideRun = false;
    size_t documentsOutsideRun = 0;
    std::optional<uint64_t> lastDocumentAt;
    uint64_t longestGapNs = 0;
    std::string lastDocument;
    for (const auto& event : EventRecorder::eventsOf(gps->slot())) {
        if (const auto* report = std::get_if<hostservices::QualityReport>(&event)) {
            if (report->message == kFailed) outsideRun = true;
            if (report->message == kStarted) outsideRun = false;
        } else if (const auto* update = std::get_if<hostservices::MetadataUpdate>(&event)) {
            const Json document(update->json);
            ASSERT_TRUE(document.valid());
            if (outsideRun) {
                ++documentsOutsideRun;
                EXPECT_FALSE(document.boolean("time reference present"));
            }
            if (lastDocumentAt) longestGapNs = std::max(longestGapNs, update->hostTaiNs - *lastDocumentAt);
            lastDocumentAt = update->hostTaiNs;
            lastDocument = update->json;
        }
    }
    recordFigure("longest_status_gap_through_outage", double(longestGapNs) / 1e6, "ms");
    EXPECT_GE(documentsOutsideRun, 20u) << "the restarts and pauses went without documents";
    EXPECT_LE(longestGapNs, kLongestGapNs);
    EXPECT_FALSE(Json(lastDocument).boolean("time reference present"));
}

}  // namespace
}  // namespace scenario
