// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
// The simulated receiver's starts as a client on its line sees them: the
// time to first fix by start type, what it says and does not send before
// it, the leap seconds after the UTC parameters, a reset it does of itself,
// and leap seconds scheduled one after another.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "gpsboard/sim_receiver.h"
#include "receiver_fixture.h"
#include "testsupport/wait_until.h"

namespace gpsboard {
namespace {

using namespace std::chrono_literals;
using testing::cfgFrame;
using testing::TimedFrame;

constexpr uint64_t kMsNs = 1000000;

std::vector<uint8_t> cfgMsg(uint8_t cls, uint8_t id, uint8_t rate) { return cfgFrame(0x01, {cls, id, rate}); }
std::vector<uint8_t> cfgRst(uint16_t navBbrMask) {
    return cfgFrame(0x04, {uint8_t(navBbrMask & 0xFF), uint8_t(navBbrMask >> 8), 0x01, 0x00});
}

FixTimes testTimes() {
    FixTimes t = FixTimes::datasheet();
    t.cold = 4000ms;
    t.warm = 2000ms;
    t.hot = 0ms;
    t.utcParameters = 7000ms;
    return t;
}

class ReceiverFixTest : public testing::ReceiverFixture {
protected:
    void startReceiver(ReceiverConfig config) {
        config.rebootTime = 100ms;
        ReceiverFixture::startReceiver(config);
    }
    bool acked(const std::vector<uint8_t>& frame) {
        const auto answer = command(frame, 3s);
        return answer && answer->id == 0x01;
    }
    void enableTimeMessages() {
        ASSERT_TRUE(acked(cfgMsg(0x01, 0x20, 1)));
        ASSERT_TRUE(acked(cfgMsg(0x0D, 0x01, 1)));
    }
    // Sends a reset, then reads until `done` or the timeout; returns when
    // the reset was written.
    uint64_t reset(uint16_t navBbrMask) {
        const uint64_t at = nowTaiNs();
        client_->send(cfgRst(navBbrMask));
        EXPECT_TRUE(::testsupport::waitUntil([&] { return receiver_->resetCount() == 1; }, 5s));
        // Commands after a reset are not answered while it reboots.
        EXPECT_TRUE(::testsupport::waitUntil([&] { return !receiver_->rebooting(); }, 5s));
        return at;
    }
};

// NAV-TIMEGPS: valid byte at 11, week at 8.
uint8_t validOf(const TimedFrame& f) { return ubxU8(f.frame.payload, 11); }
uint16_t weekOf(const TimedFrame& f) { return ubxU16(f.frame.payload, 8); }

TEST_F(ReceiverFixTest, ColdStartHasNoTimePulseOrPositionBeforeItsFixAndNoLeapSecondsBeforeTheUtcParameters) {
    ReceiverConfig config;
    config.timTpUtc = true;
    config.fixTimes = testTimes();
    startReceiver(config);
    enableTimeMessages();
    timeline_.latchedTimestamp();  // ground truth from here on
    const uint64_t resetAt = reset(0xFFFF);
    enableTimeMessages();  // the reset brought the factory rates back
    auto frames = client_->readUntil(
        [](const TimedFrame& f) { return testing::isFrame(f, 0x01, 0x20) && validOf(f) == 0x07; }, 15s);
    const auto more = client_->readFramesFor(1500ms);
    frames.insert(frames.end(), more.begin(), more.end());
    const auto timegps = testing::only(frames, 0x01, 0x20);
    ASSERT_FALSE(timegps.empty());
    ASSERT_NE(std::find_if(timegps.begin(), timegps.end(), [](const TimedFrame& f) { return validOf(f) == 0x07; }),
              timegps.end())
        << "the leap seconds never became valid";

    const auto firstWith = [&](uint8_t valid) {
        return std::find_if(timegps.begin(), timegps.end(), [&](const TimedFrame& f) { return validOf(f) == valid; });
    };
    const auto fixed = firstWith(0x03);
    ASSERT_NE(fixed, timegps.end());
    ASSERT_NE(fixed, timegps.begin()) << "no epoch before the fix was seen";
    for (auto f = timegps.begin(); f != fixed; ++f) {
        EXPECT_EQ(validOf(*f), 0x00);
        EXPECT_EQ(weekOf(*f), kColdClockGpsWeek);  // the cleared clock's date
        EXPECT_EQ(ubxI8(f->frame.payload, 10), 17);  // the firmware's count
    }
    // The fix: not before the cold start's time to fix after the reboot.
    EXPECT_GE(fixed->taiNs, resetAt + 4100 * kMsNs);
    EXPECT_LT(fixed->taiNs, resetAt + 7100 * kMsNs);
    EXPECT_GT(weekOf(*fixed), 2000);
    const auto leapKnown = firstWith(0x07);
    EXPECT_GE(leapKnown->taiNs, resetAt + 7100 * kMsNs);
    EXPECT_EQ(ubxI8(leapKnown->frame.payload, 10), 18);

    // TIM-TP: UTC base, with the UTC bit only once the leap seconds are
    // known (the second before the NAV-TIMEGPS that says so can go either way).
    size_t withUtc = 0, withoutUtc = 0;
    for (const auto& tp : testing::only(frames, 0x0D, 0x01)) {
        if (tp.taiNs < resetAt + 200 * kMsNs) continue;
        const uint8_t flags = ubxU8(tp.frame.payload, 14);
        if (tp.taiNs < leapKnown->taiNs - 1000 * kMsNs) {
            EXPECT_EQ(flags, 0x01) << tp.taiNs - resetAt;
            ++withoutUtc;
        } else if (tp.taiNs > leapKnown->taiNs) {
            EXPECT_EQ(flags, 0x03) << tp.taiNs - resetAt;
            ++withUtc;
        }
    }
    EXPECT_GE(withoutUtc, 3u);
    EXPECT_GE(withUtc, 1u);
    // NAV-SOL (factory output): no fix and no time before the fix.
    for (const auto& sol : testing::only(frames, 0x01, 0x06)) {
        if (sol.taiNs <= resetAt + 200 * kMsNs || sol.taiNs >= fixed->taiNs - 500 * kMsNs) continue;
        EXPECT_EQ(ubxU8(sol.frame.payload, 10), 0);     // gpsFix
        EXPECT_EQ(ubxU8(sol.frame.payload, 11), 0);     // no fixOK, TOWSET, WKNSET
        EXPECT_EQ(ubxI32(sol.frame.payload, 12), 0);    // no position
    }
    // No pulse from the reset until the epoch of the fix; every one after it.
    const uint64_t fixEpochS = (fixed->taiNs - 1000 * kMsNs) / 1000000000 + 1;
    size_t latchedBefore = 0, missedAfter = 0, after = 0;
    for (const EdgeTruth& e : timeline_.groundTruth()) {
        const uint64_t edgeNs = uint64_t(e.taiSecond) * 1000000000;
        if (edgeNs > resetAt + 50 * kMsNs && e.taiSecond < int64_t(fixEpochS)) latchedBefore += e.latched;
        if (e.taiSecond > int64_t(fixEpochS)) {
            ++after;
            missedAfter += !e.latched;
        }
    }
    EXPECT_EQ(latchedBefore, 0u);
    EXPECT_GE(after, 2u);
    EXPECT_EQ(missedAfter, 0u);
}

struct KeptCase {
    const char* name;
    uint16_t mask;
    uint64_t notBeforeMs;  // after the reset
    uint64_t beforeMs;
};

class KeptStart : public ReceiverFixTest, public ::testing::WithParamInterface<KeptCase> {};

// Hot and warm starts keep the UTC parameters: the leap seconds are valid
// with the first fix, which comes after the start type's own time.
TEST_P(KeptStart, FixesInItsTimeWithTheLeapSecondsKept) {
    const KeptCase& c = GetParam();
    ReceiverConfig config;
    config.fixTimes = testTimes();
    startReceiver(config);
    enableTimeMessages();
    const uint64_t resetAt = reset(c.mask);
    enableTimeMessages();
    const auto frames = client_->readUntil(
        [](const TimedFrame& f) { return testing::isFrame(f, 0x01, 0x20) && (validOf(f) & 0x03) == 0x03; }, 10s);
    ASSERT_FALSE(frames.empty());
    const TimedFrame& fixed = frames.back();
    ASSERT_TRUE(testing::isFrame(fixed, 0x01, 0x20));
    EXPECT_EQ(validOf(fixed), 0x07);
    EXPECT_GE(fixed.taiNs, resetAt + c.notBeforeMs * kMsNs);
    EXPECT_LT(fixed.taiNs, resetAt + c.beforeMs * kMsNs);
    EXPECT_EQ(receiver_->fixState().lastStart(), startTypeOfBbrMask(c.mask));
}

INSTANTIATE_TEST_SUITE_P(Starts, KeptStart,
                         ::testing::Values(KeptCase{"Hot", 0x0000, 100, 2100}, KeptCase{"Warm", 0x0001, 2100, 4100}),
                         [](const auto& info) { return std::string(info.param.name); });

struct SurveyCase {
    const char* name;
    uint32_t minDur;
    uint32_t accLimitMm;
    uint32_t endsAtDur;
    bool coldStartFirst;
};

class SurveyEnd : public ReceiverFixTest, public ::testing::WithParamInterface<SurveyCase> {};

// The mean's accuracy shrinks as the square root of the observations; the
// survey ends at the first epoch where both the minimum duration and the
// accuracy limit hold, and makes no progress before the first fix.
TEST_P(SurveyEnd, OnlyWhenBothTheDurationAndTheAccuracyHold) {
    const SurveyCase& c = GetParam();
    ReceiverConfig config;
    config.fixTimes = testTimes();
    config.surveyLaw = SurveyLaw::SquareRoot;
    config.surveyStartSigmaM = 5.0;
    config.surveyConvergence = 1.0;  // sigma = 5 m / sqrt(1 + dur)
    startReceiver(config);
    if (c.coldStartFirst) reset(0xFFFF);
    ASSERT_TRUE(acked(cfgMsg(0x0D, 0x04, 1)));
    UbxPayloadWriter w(28);
    w.u8(0, 1).u16(2, 3).u32(20, c.minDur).u32(24, c.accLimitMm);
    ASSERT_TRUE(acked(cfgFrame(0x3D, w.bytes())));
    const auto frames = client_->readUntil(
        [](const TimedFrame& f) { return testing::isFrame(f, 0x0D, 0x04) && ubxU8(f.frame.payload, 24) == 1; }, 20s);
    const auto svin = testing::only(frames, 0x0D, 0x04);
    ASSERT_FALSE(svin.empty());
    ASSERT_EQ(ubxU8(svin.back().frame.payload, 24), 1) << "the survey never ended";
    size_t beforeFix = 0;
    uint32_t lastDur = 0;
    for (const auto& f : svin) {
        const auto& p = f.frame.payload;
        const uint32_t dur = ubxU32(p, 0);
        if (dur == 0) {
            ++beforeFix;
            continue;
        }
        EXPECT_EQ(dur, lastDur + 1);
        lastDur = dur;
        const double sigmaMm = 5000.0 / std::sqrt(1.0 + dur);
        EXPECT_NEAR(double(ubxU32(p, 16)), sigmaMm * sigmaMm, 1.0) << "meanV at dur " << dur;
        const bool ended = ubxU8(p, 24) == 1;
        EXPECT_EQ(ended, dur >= c.endsAtDur) << "dur " << dur;
        EXPECT_EQ(ubxU8(p, 25) == 1, !ended) << "dur " << dur;
    }
    EXPECT_EQ(lastDur, c.endsAtDur);
    // The cold start's four seconds before the fix show no progress.
    if (c.coldStartFirst) {
        EXPECT_GE(beforeFix, 2u);
    }
}

INSTANTIATE_TEST_SUITE_P(Limits, SurveyEnd,
                         ::testing::Values(SurveyCase{"AccuracyLast", 2, 2000, 6, true},
                                           SurveyCase{"DurationLast", 5, 3000, 5, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A watchdog reset: nothing commanded it, and it forgets what the client
// switched on and off; the factory output and the time come back.
TEST_F(ReceiverFixTest, SelfResetComesBackInTheFactoryStateAndFixesAgain) {
    ReceiverConfig config;
    config.factoryNmea = true;
    config.fixTimes = testTimes();
    config.fixTimes.hot = 1000ms;
    startReceiver(config);
    enableTimeMessages();
    ASSERT_TRUE(acked(cfgMsg(0xF0, 0x00, 0)));  // GGA off
    ASSERT_TRUE(acked(cfgMsg(0x01, 0x06, 0)));  // NAV-SOL off
    receiver_->clearReceivedCommands();
    ASSERT_FALSE(testing::only(client_->readFramesFor(1200ms), 0x0D, 0x01).empty());

    const uint64_t resetAt = nowTaiNs();
    receiver_->selfReset();
    EXPECT_EQ(receiver_->selfResetCount(), 1u);
    const auto frames = client_->readUntil(
        [](const TimedFrame& f) { return testing::isFrame(f, 0x01, 0x06) && ubxU8(f.frame.payload, 10) == 3; }, 6s);
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(ubxU8(frames.back().frame.payload, 10), 3) << "no fix after the reset";
    EXPECT_GE(frames.back().taiNs, resetAt + 1100 * kMsNs);
    for (const auto& f : frames) {
        if (f.taiNs < resetAt + 50 * kMsNs) continue;  // sent before the reset
        EXPECT_FALSE(testing::isFrame(f, 0x0D, 0x01)) << "TIM-TP is off in the factory state";
        EXPECT_FALSE(testing::isFrame(f, 0x01, 0x20)) << "NAV-TIMEGPS is off in the factory state";
    }
    EXPECT_EQ(receiver_->messageRate(0xF0, 0x00), 1);  // GGA on again
    EXPECT_EQ(receiver_->messageRate(0x0D, 0x01), 0);
    EXPECT_EQ(receiver_->resetCount(), 0u);
    EXPECT_TRUE(receiver_->receivedCommands().empty());
}

// A second leap second counts from the first: inserted then deleted is
// back where it began.
TEST_F(ReceiverFixTest, SecondLeapSecondCountsFromTheFirst) {
    startReceiver({});
    ASSERT_EQ(receiver_->leapSeconds(), 18);
    // Each at the next whole second; NAV-TIMEGPS reports it by the epoch
    // after (an inserted second's), three epochs on at the latest.
    const auto leapPassed = [&](bool insert) {
        const uint64_t epochs = receiver_->epochsSent();
        receiver_->scheduleLeapSecond(insert, 0ms);
        return ::testsupport::waitUntil([&] { return receiver_->epochsSent() >= epochs + 3; }, 10s);
    };
    ASSERT_TRUE(leapPassed(true));
    EXPECT_EQ(receiver_->leapSeconds(), 19);
    ASSERT_TRUE(leapPassed(false));
    EXPECT_EQ(receiver_->leapSeconds(), 18);
    ASSERT_TRUE(leapPassed(false));
    EXPECT_EQ(receiver_->leapSeconds(), 17);
}

}  // namespace
}  // namespace gpsboard
