// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
// Which write each answer belongs to, as a table of what was written and
// what came back.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "acknowledgement_matcher.h"

namespace kb7731 {
namespace {

using Verdict = AcknowledgementMatcher::Verdict;

// Steps: "begin CLS ID", "write", "ack CLS ID", "nak CLS ID", "quiet"
// (no answer to what was written can come any more).
struct MatchCase {
    const char* name;
    std::vector<std::string> steps;
    Verdict verdict;  // of the command begun last
};

void apply(AcknowledgementMatcher& m, const std::string& step) {
    unsigned cls = 0, id = 0;
    char word[8] = {};
    std::sscanf(step.c_str(), "%7s %x %x", word, &cls, &id);
    const std::string what = word;
    if (what == "begin") m.beginCommand(uint8_t(cls), uint8_t(id));
    else if (what == "write") m.written();
    else if (what == "ack") m.answered(true, uint8_t(cls), uint8_t(id));
    else if (what == "nak") m.answered(false, uint8_t(cls), uint8_t(id));
    else if (what == "quiet") m.letWritesGo();
    else FAIL() << "unknown step " << step;
}

class Matching : public ::testing::TestWithParam<MatchCase> {};

TEST_P(Matching, GivesTheAnswerToTheWriteItBelongsTo) {
    AcknowledgementMatcher m;
    for (const auto& step : GetParam().steps) apply(m, step);
    EXPECT_EQ(int(m.verdict()), int(GetParam().verdict));
}

INSTANTIATE_TEST_SUITE_P(
    Table, Matching,
    ::testing::Values(
        MatchCase{"AnsweredOnce", {"begin 06 16", "write", "ack 06 16"}, Verdict::Acknowledged},
        MatchCase{"AnswerForAnotherMessage", {"begin 06 16", "write", "ack 06 24"}, Verdict::Pending},
        MatchCase{"Refused", {"begin 06 16", "write", "nak 06 16"}, Verdict::Refused},
        MatchCase{"RefusalWinsInTheSameChunk", {"begin 06 16", "write", "ack 06 16", "nak 06 16"}, Verdict::Refused},
        MatchCase{"StaleAcceptanceBeforeAnyWrite", {"begin 06 16", "ack 06 16"}, Verdict::Pending},
        MatchCase{"RefusalIsNeverMissedEvenAfterTheWritesWereLetGo",
                  {"begin 06 16", "write", "quiet", "nak 06 16"}, Verdict::Refused},
        MatchCase{"LateAcceptanceAfterQuietIsStale", {"begin 06 16", "write", "quiet", "ack 06 16"}, Verdict::Pending},
        MatchCase{"WrittenAgainAfterQuietAndAnswered",
                  {"begin 06 16", "write", "quiet", "write", "ack 06 16"}, Verdict::Acknowledged},
        // Four CFG-MSG in a row: the second copy of the first is answered
        // while the second command waits; that answer is the first's.
        MatchCase{"AnswerToARepeatOfTheCommandBefore",
                  {"begin 06 01", "write", "write", "ack 06 01", "begin 06 01", "write", "ack 06 01"}, Verdict::Pending},
        MatchCase{"OwnAnswerAfterTheRepeatsAnswer",
                  {"begin 06 01", "write", "write", "ack 06 01", "begin 06 01", "write", "ack 06 01", "ack 06 01"},
                  Verdict::Acknowledged},
        MatchCase{"RefusalOfARepeatOfTheCommandBeforeIsItsOwn",
                  {"begin 06 01", "write", "write", "ack 06 01", "begin 06 01", "write", "nak 06 01"}, Verdict::Pending},
        MatchCase{"OtherClassAndIdKeepsItsWriteWaiting",
                  {"begin 06 16", "write", "begin 06 24", "write", "ack 06 24", "ack 06 16"}, Verdict::Acknowledged},
        MatchCase{"RefusedStaysRefused", {"begin 06 3D", "write", "nak 06 3D", "write", "ack 06 3D"}, Verdict::Refused}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AcknowledgementMatcher, CountsTheWritesOfTheCurrentCommandAndForgetsOnReset) {
    AcknowledgementMatcher m;
    m.beginCommand(0x06, 0x01);
    m.written();
    m.written();
    EXPECT_EQ(m.writesOfCurrent(), 2u);
    EXPECT_EQ(m.waitingWrites(), 2u);
    m.beginCommand(0x06, 0x16);
    EXPECT_EQ(m.writesOfCurrent(), 0u);
    EXPECT_EQ(m.waitingWrites(), 2u) << "the writes of the command before still wait";
    m.reset();
    EXPECT_EQ(m.waitingWrites(), 0u);
}

}  // namespace
}  // namespace kb7731
