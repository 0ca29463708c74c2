// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
// The line model on its own clock: when each byte is due, what a full queue
// drops, what a reset keeps, a speed change and a constant delay.

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "gpsboard/line_transmitter.h"
#include "gpsboard/uart_timing.h"

namespace gpsboard {
namespace {

constexpr uint64_t kMs = 1000000;
constexpr uint64_t kT0 = 1000000000000000000ull;  // an arbitrary instant

struct Arrival {
    uint64_t atNs;
    uint8_t value;
};

// Plays the far end: delivers at every moment the transmitter asks for and
// records what arrived when.
std::vector<Arrival> drain(LineTransmitter& line, uint64_t until) {
    std::vector<Arrival> got;
    for (uint64_t now = line.nextDeliveryNs(); now <= until; now = line.nextDeliveryNs()) {
        line.deliver(now, [&](const uint8_t* data, size_t size) {
            for (size_t i = 0; i < size; ++i) got.push_back({now, data[i]});
            return size;
        });
    }
    return got;
}

std::vector<uint8_t> message(size_t size, uint8_t first = 0) {
    std::vector<uint8_t> m(size);
    std::iota(m.begin(), m.end(), first);
    return m;
}

LineTransmitterConfig paced(size_t queue = 4096, uint64_t delayNs = 0, uint64_t grainNs = 0) {
    return {true, queue, delayNs, grainNs};
}

struct SpeedCase {
    uint32_t baud;
    size_t bytes;
};

class PacedLine : public ::testing::TestWithParam<SpeedCase> {};

// Every byte arrives when its last bit does: ten bit times after the one
// before, never earlier, and the end of a long run shows no drift.
TEST_P(PacedLine, EachByteArrivesWhenItsLastBitDoes) {
    const auto [baud, bytes] = GetParam();
    LineTransmitter line(paced(bytes), baud);
    ASSERT_TRUE(line.send(message(bytes), kT0).has_value());
    const auto got = drain(line, kT0 + 3600 * 1000 * kMs);
    ASSERT_EQ(got.size(), bytes);
    for (size_t i = 0; i < got.size(); ++i) {
        const double exact = double(i + 1) * 10e9 / baud;
        ASSERT_GE(double(got[i].atNs - kT0), exact) << "byte " << i << " early";
        ASSERT_LT(double(got[i].atNs - kT0), exact + 1) << "byte " << i << " late";
        ASSERT_EQ(got[i].value, uint8_t(i));
    }
    // Ten bits a byte, exactly: 9600 baud carries 960 bytes a second.
    EXPECT_EQ(got.back().atNs - kT0, (uint64_t(bytes) * 10 * 1000000000 + baud - 1) / baud);
}

INSTANTIATE_TEST_SUITE_P(Speeds, PacedLine,
                         ::testing::Values(SpeedCase{4800, 480}, SpeedCase{9600, 9600}, SpeedCase{38400, 3840},
                                           SpeedCase{115200, 115200}),
                         [](const auto& info) { return std::to_string(info.param.baud); });

TEST(LineTransmitter, MessagesQueueBackToBackAndAnIdleLineStartsAfresh) {
    LineTransmitter line(paced(), 9600);
    const uint64_t character = charactersNs(1, 9600);
    const auto firstDue = line.send(message(10), kT0);
    // Queued while the first is on the wire: it follows without a gap.
    const auto secondDue = line.send(message(10), kT0 + 2 * kMs);
    ASSERT_TRUE(firstDue && secondDue);
    EXPECT_EQ(*firstDue, characterEndNs(kT0, 10, 9600));
    EXPECT_EQ(*secondDue, characterEndNs(kT0, 20, 9600));
    // Queued after the line went quiet: it starts when it is queued.
    const uint64_t later = kT0 + 500 * kMs;
    EXPECT_EQ(*line.send(message(3), later), later + charactersNs(3, 9600));
    const auto got = drain(line, later + kMs * 10);
    ASSERT_EQ(got.size(), 23u);
    EXPECT_GE(got[20].atNs - got[19].atNs, 400 * kMs) << "the quiet gap is kept";
    EXPECT_NEAR(double(got[11].atNs - got[10].atNs), double(character), 1.0) << "no gap between the two";
}

TEST(LineTransmitter, AMessageThatDoesNotFitIsDroppedWholeAndCounted) {
    LineTransmitter line(paced(100), 9600);
    ASSERT_TRUE(line.send(message(60), kT0));
    EXPECT_FALSE(line.send(message(50, 100), kT0)) << "60 + 50 bytes exceed a queue of 100";
    EXPECT_TRUE(line.send(message(40, 200), kT0)) << "60 + 40 fit";
    EXPECT_EQ(line.droppedMessages(), 1u);
    EXPECT_EQ(line.droppedBytes(), 50u);
    // Twenty bytes later there is room for twenty more.
    const uint64_t later = characterEndNs(kT0, 20, 9600);
    EXPECT_EQ(line.queuedBytes(later), 80u);
    EXPECT_TRUE(line.send(message(20, 50), later));
    EXPECT_FALSE(line.send(message(1), later));
    const auto got = drain(line, kT0 + 1000 * kMs);
    ASSERT_EQ(got.size(), 120u);
    // Nothing of the dropped message reached the line: whole messages only.
    for (const Arrival& a : got) EXPECT_FALSE(a.value >= 100 && a.value < 150) << int(a.value);
}

TEST(LineTransmitter, AResetLosesWhatHasNotBegunToLeaveAndKeepsTheRest) {
    LineTransmitter line(paced(), 9600);
    line.send(message(100), kT0);
    // Halfway through the 41st character.
    const uint64_t now = characterEndNs(kT0, 40, 9600) + charactersNs(1, 9600) / 2;
    line.dropUnsent(now);
    EXPECT_EQ(line.pendingBytes(), 41u);
    // The next message follows the character that was on the wire.
    EXPECT_NEAR(double(*line.send(message(1), now) - kT0), double(characterEndNs(kT0, 42, 9600) - kT0), 1.0);
    EXPECT_EQ(drain(line, kT0 + kMs * 1000).size(), 42u);
}

TEST(LineTransmitter, ASpeedChangeTakesEffectAfterTheCharacterOnTheWire) {
    LineTransmitter line(paced(), 9600);
    line.send(message(20), kT0);
    const uint64_t change = characterEndNs(kT0, 10, 9600) + 1;  // the 11th has begun
    line.setBaud(4800, change);
    const auto got = drain(line, kT0 + kMs * 1000);
    ASSERT_EQ(got.size(), 20u);
    EXPECT_EQ(got[10].atNs, characterEndNs(kT0, 11, 9600));
    EXPECT_EQ(got[19].atNs, characterEndNs(got[10].atNs, 9, 4800));
    EXPECT_EQ(line.baud(), 4800u);
}

// A relay on the way: every byte the same amount later, each gap as it was.
TEST(LineTransmitter, AConstantDelayShiftsEveryByteAndKeepsTheGaps) {
    constexpr uint64_t kDelay = 1250 * kMs;
    LineTransmitter direct(paced(), 9600);
    LineTransmitter relayed(paced(4096, kDelay), 9600);
    for (LineTransmitter* line : {&direct, &relayed}) {
        line->send(message(30), kT0);
        line->send(message(5), kT0 + 300 * kMs);
        line->send(message(12), kT0 + 301 * kMs);
    }
    const auto a = drain(direct, kT0 + 5000 * kMs);
    const auto b = drain(relayed, kT0 + 5000 * kMs);
    ASSERT_EQ(a.size(), 47u);
    ASSERT_EQ(b.size(), a.size());
    for (size_t i = 0; i < a.size(); ++i) EXPECT_EQ(b[i].atNs - a[i].atNs, kDelay) << i;
}

TEST(LineTransmitter, UnpacedBytesAreDueAtOnceAndWaitForAFarEndThatRefusesThem) {
    LineTransmitter line({false, 100, 0, 0}, 9600);
    line.send(message(60), kT0);
    EXPECT_EQ(line.nextDeliveryNs(), kT0);
    size_t accepted = 0;
    line.deliver(kT0, [&](const uint8_t*, size_t size) { return accepted = std::min<size_t>(size, 25); });
    EXPECT_EQ(accepted, 25u);
    EXPECT_TRUE(line.blocked());
    EXPECT_EQ(line.nextDeliveryNs(), LineTransmitter::kNever) << "wait for the far end to be writable";
    EXPECT_FALSE(line.send(message(70), kT0)) << "what the far end refused still fills the queue";
    line.deliver(kT0 + 1, [](const uint8_t*, size_t size) { return size; });
    EXPECT_FALSE(line.blocked());
    EXPECT_EQ(line.pendingBytes(), 0u);
    EXPECT_EQ(line.deliveredBytes(), 60u);
}

// A fast line is written in chunks of at most the granularity, never early.
TEST(LineTransmitter, WritesAreAtLeastTheGranularityApartAndNeverEarly) {
    LineTransmitter line(paced(4096, 0, kMs), 115200);
    line.send(message(1000), kT0);
    std::vector<uint64_t> writes;
    size_t bytes = 0;
    for (uint64_t now = line.nextDeliveryNs(); now != LineTransmitter::kNever; now = line.nextDeliveryNs()) {
        line.deliver(now, [&](const uint8_t*, size_t size) {
            // The last byte of this chunk has fully arrived.
            EXPECT_GE(now, characterEndNs(kT0, bytes + size, 115200));
            bytes += size;
            return size;
        });
        writes.push_back(now);
    }
    EXPECT_EQ(bytes, 1000u);
    for (size_t i = 1; i < writes.size(); ++i) EXPECT_GE(writes[i] - writes[i - 1], kMs);
    // 1000 bytes at 115200 take 86.8 ms: about one write a millisecond.
    EXPECT_GE(writes.size(), 80u);
    EXPECT_LE(writes.size(), 90u);
}

TEST(UartTiming, SpeedsMapBothWays) {
    EXPECT_EQ(baudOf(B4800), 4800u);
    EXPECT_EQ(baudOf(B115200), 115200u);
    EXPECT_EQ(baudOf(B0), 0u);
    EXPECT_EQ(speedOfBaud(38400), speed_t(B38400));
    EXPECT_EQ(speedOfBaud(12345), speed_t(B0));
}

}  // namespace
}  // namespace gpsboard
