// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
// The frame parser's state table, driven by byte streams; checked by the
// handlers' exact debug lines and the records they fill.

#include <gtest/gtest.h>
#include <syslog.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "receiver_state.h"
#include "testsupport/syslog_capture.h"
#include "test_frames.h"

namespace kb7731 {
namespace {

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

void putU32(Bytes& p, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[at + i] = uint8_t(v >> (8 * i));
}

// TIM-TP announcing towMS (no 0xB5 byte in it for the small values used).
Bytes timTp(uint32_t towMS) {
    Bytes p(16, 0);
    putU32(p, 0, towMS);
    p[12] = 0x32;  // week 2098
    p[13] = 0x08;
    p[14] = 0x03;
    return frame(0x0D, 0x01, p);
}

Bytes ack(uint8_t id, uint8_t cls, uint8_t msg) { return frame(0x05, id, {cls, msg}); }

const std::string kTimTpLine = "satclk: Received Tim Tp packet.";
std::string towLine(uint32_t tow) { return "satclk: TimTp: Tow MS " + std::to_string(tow); }

struct StreamCase {
    const char* name;
    std::vector<Bytes> chunks;
    std::vector<std::string> lines;  // every LOG_DEBUG line, in order
};

std::ostream& operator<<(std::ostream& os, const StreamCase& c) { return os << c.name; }

Bytes withByte(Bytes f, size_t at, uint8_t value) {
    f[at] = value;
    return f;
}

Bytes navSol(size_t length) {
    Bytes p(length, 0);
    p[10] = 3;
    return frame(0x01, 0x06, p);
}

std::vector<StreamCase> streamCases() {
    const Bytes tp1 = timTp(1000);
    const Bytes tp2 = timTp(2000);
    const Bytes tp2NoFirstSync(tp2.begin() + 1, tp2.end());
    const Bytes tp1Head(tp1.begin(), tp1.begin() + 9);
    const Bytes tp1Tail(tp1.begin() + 9, tp1.end());
    const Bytes nmea = {'$', 'G', 'P', 'G', 'G', 'A', ',', 'b', 0x62, 0x0D, 0x01, '*', '\r', '\n'};
    const uint8_t badCkA = uint8_t(tp1[22] + 1);
    // A TIM-TP header declaring 32 bytes, the next frame inside its payload.
    const Bytes swallowing = frame(0x0D, 0x01, cat({tp1, Bytes(8, 0)}));
    const uint8_t badCkB = uint8_t(tp1[23] + 1);
    return {
        {"OneFrame", {tp1}, {kTimTpLine, towLine(1000)}},
        {"TwoFramesBackToBack", {cat({tp1, tp2})}, {kTimTpLine, towLine(1000), kTimTpLine, towLine(2000)}},
        // The second B5 is taken as a failed second sync byte: the frame is lost.
        {"DoubleSyncLosesFrame", {cat({{0xB5}, tp1, tp2})}, {kTimTpLine, towLine(2000)}},
        {"SplitAcrossReads", {tp1Head, tp1Tail}, {kTimTpLine, towLine(1000)}},
        {"SplitIntoSingleBytes",
         [&] {
             std::vector<Bytes> v;
             for (uint8_t b : tp1) v.push_back({b});
             return v;
         }(),
         {kTimTpLine, towLine(1000)}},
        {"EmptyChunksChangeNothing", {{}, tp1Head, {}, tp1Tail, {}}, {kTimTpLine, towLine(1000)}},
        {"ZeroLengthKnownFrameOnlyReceivedLine",
         {cat({frame(0x01, 0x02, {}), tp1})},
         {"satclk: Received Nav Posllh packet.", kTimTpLine, towLine(1000)}},
        {"ZeroLengthUnknownFrameIsSilent", {cat({frame(0x0A, 0x08, {}), tp1})}, {kTimTpLine, towLine(1000)}},
        {"NavSol51OnlyReceivedLine", {navSol(51)}, {"satclk: Received Nav Sol packet."}},
        {"NavSol53OnlyReceivedLine", {navSol(53)}, {"satclk: Received Nav Sol packet."}},
        {"NavSol52Stored",
         {navSol(52)},
         {"satclk: Received Nav Sol packet.", "satclk: NavSol: GpsFix 3, flags 0, pDOP 0, pAcc 0, numSV 0"}},
        {"UnlistedNavClockIsSilent", {cat({frame(0x01, 0x22, Bytes(20, 1)), tp1})}, {kTimTpLine, towLine(1000)}},
        {"NavStatusStored",
         {frame(0x01, 0x03, {0, 0, 0, 0, 5, 0x0D, 0, 0x18, 0, 0, 0, 0, 0, 0, 0, 0})},
         {"satclk: Received Nav Status packet.", "satclk: NavStatus: GpsFix 5, flags 13, spoofDetState 3"}},
        {"NavStatus15OnlyReceivedLine", {frame(0x01, 0x03, Bytes(15, 0))}, {"satclk: Received Nav Status packet."}},
        {"MonHwStored",
         {[] {
             Bytes p(60, 0);
             p[20] = 2;
             p[21] = 1;
             p[22] = 0x08;  // jammingState 2
             p[45] = 140;
             return frame(0x0A, 0x09, p);
         }()},
         {"satclk: Received Mon Hw packet.", "satclk: MonHw: jammingState 2, jamInd 140, aStatus 2, aPower 1"}},
        {"MonHw61OnlyReceivedLine", {frame(0x0A, 0x09, Bytes(61, 0))}, {"satclk: Received Mon Hw packet."}},
        {"NavTimelsStored",
         {[] {
             Bytes p(24, 0);
             p[9] = 18;
             p[11] = 0xFF;  // -1
             p[12] = 100;
             p[23] = 3;
             return frame(0x01, 0x26, p);
         }()},
         {"satclk: Received Nav Timels packet.", "satclk: NavTimels: currLs 18, lsChange -1, timeToLsEvent 100, valid 3"}},
        {"NavTimelsOfAnotherVersionOnlyReceivedLine",
         {[] {
             Bytes p(24, 0);
             p[4] = 1;
             return frame(0x01, 0x26, p);
         }()},
         {"satclk: Received Nav Timels packet."}},
        {"BytesBetweenFramesSkipped",
         {cat({nmea, tp1, nmea, {0x62, 0xB5, 0x00}, tp2, nmea})},
         {kTimTpLine, towLine(1000), kTimTpLine, towLine(2000)}},
        {"AckAndNakInOneChunk",
         {cat({ack(0x01, 0x06, 0x24), ack(0x00, 0x06, 0x3D)})},
         {"satclk: Received AckAck packet.", "satclk: AckAck: clsId 6, msgId 36", "satclk: Received AckNak packet.",
          "satclk: AckNak: clsId 6, msgId 61"}},
        {"BadFirstChecksumDropped", {cat({withByte(tp1, 22, badCkA), tp2})}, {kTimTpLine, towLine(2000)}},
        {"BadSecondChecksumDropped", {cat({withByte(tp1, 23, badCkB), tp2})}, {kTimTpLine, towLine(2000)}},
        // A failing checksum byte is not looked at as a first sync byte.
        {"FailingCkAByteIsNotASyncByte",
         {cat({withByte(tp1, 22, tp1[22] == 0xB5 ? 0xB4 : 0xB5), tp2NoFirstSync, tp1})},
         {kTimTpLine, towLine(1000)}},
        {"FailingCkBByteIsNotASyncByte",
         {cat({withByte(tp1, 23, tp1[23] == 0xB5 ? 0xB4 : 0xB5), tp2NoFirstSync, tp1})},
         {kTimTpLine, towLine(1000)}},
        // A corrupted length makes the parser swallow that many bytes.
        {"DeclaredLengthSwallowsFollowingFrame",
         {cat({withByte(swallowing, 38, uint8_t(swallowing[38] + 1)), tp2})},
         {kTimTpLine, towLine(2000)}},
        {"SwallowingFrameWithGoodChecksumButWrongLength",
         {cat({swallowing, tp2})},
         {kTimTpLine, kTimTpLine, towLine(2000)}},
        {"TruncatedFrameAtEndThenNothing", {tp1Head}, {}},
    };
}

class FrameParserStream : public ::testing::TestWithParam<StreamCase> {};

TEST_P(FrameParserStream, DispatchesExactlyTheExpectedFrames) {
    ReceiverState state;
    testsupport::clearLogs();
    for (const Bytes& chunk : GetParam().chunks) state.parse(chunk.data(), uint16_t(chunk.size()));
    EXPECT_EQ(testsupport::logTexts(), GetParam().lines);
    EXPECT_EQ(testsupport::logTexts(LOG_DEBUG).size(), GetParam().lines.size());
}

INSTANTIATE_TEST_SUITE_P(StateTable, FrameParserStream, ::testing::ValuesIn(streamCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FrameParser, FrameSplitAtEveryPositionIsDispatchedOnceAfterItsLastByte) {
    const Bytes f = timTp(123456);
    for (size_t cut = 0; cut <= f.size(); ++cut) {
        ReceiverState state;
        testsupport::clearLogs();
        state.parse(f.data(), uint16_t(cut));
        if (cut < f.size()) {
            EXPECT_TRUE(testsupport::logTexts().empty()) << "cut " << cut;
            EXPECT_FALSE(state.takeNewTimTp());
        }
        state.parse(f.data() + cut, uint16_t(f.size() - cut));
        EXPECT_EQ(testsupport::logTexts(), (std::vector<std::string>{kTimTpLine, towLine(123456)})) << "cut " << cut;
        EXPECT_TRUE(state.takeNewTimTp());
        TimTpRecord r;
        state.getTimTp(r);
        EXPECT_EQ(r.towMS, 123456u);
    }
}

TEST(FrameParser, WrongLengthNavSolLeavesRecordUnchanged) {
    ReceiverState state;
    Bytes good(52, 0);
    good[10] = 5;
    good[47] = 9;
    const Bytes goodFrame = frame(0x01, 0x06, good);
    state.parse(goodFrame.data(), uint16_t(goodFrame.size()));
    NavSolRecord before;
    state.getNavSol(before);
    ASSERT_EQ(before.numSV, 9);
    for (size_t len : {51u, 53u}) {
        Bytes p(len, 0x11);
        const Bytes f = frame(0x01, 0x06, p);
        state.parse(f.data(), uint16_t(f.size()));
        NavSolRecord after;
        state.getNavSol(after);
        EXPECT_EQ(after.received, 1);
        EXPECT_EQ(after.gpsFix, 5);
        EXPECT_EQ(after.numSV, 9);
        EXPECT_EQ(after.flags, 0);
    }
}

TEST(FrameParser, AckAndNakInOneChunkBothSetTheirFlags) {
    ReceiverState state;
    const Bytes chunk = cat({ack(0x01, 0x06, 0x24), ack(0x00, 0x06, 0x3D)});
    state.parse(chunk.data(), uint16_t(chunk.size()));
    EXPECT_FALSE(state.checkNak(0x06, 0x24));
    EXPECT_TRUE(state.checkAck(0x06, 0x24));
    EXPECT_FALSE(state.checkAck(0x06, 0x3D));
    EXPECT_TRUE(state.checkNak(0x06, 0x3D));
    EXPECT_FALSE(state.checkAck(0x06, 0x24));
    EXPECT_FALSE(state.checkNak(0x06, 0x3D));
}

TEST(FrameParser, LongDeclaredLengthIsConsumedAcrossManyChunks) {
    // A 4000-byte unlisted frame fed in 256-byte reads, then a TIM-TP.
    Bytes big(4000);
    for (size_t i = 0; i < big.size(); ++i) big[i] = uint8_t(i % 0xB0);
    const Bytes stream = cat({frame(0x02, 0x15, big), timTp(77)});
    ReceiverState state;
    testsupport::clearLogs();
    for (size_t at = 0; at < stream.size(); at += 256) {
        const size_t n = std::min<size_t>(256, stream.size() - at);
        state.parse(stream.data() + at, uint16_t(n));
    }
    EXPECT_EQ(testsupport::logTexts(), (std::vector<std::string>{kTimTpLine, towLine(77)}));
}

// A corrupted length costs the frame it is in, not what follows: the hunt
// for the next sync pair starts right after the length bytes.
TEST(FrameParser, DeclaredLengthBeyondAnyMessageIsABrokenFrame) {
    const Bytes stream = cat({{0xB5, 0x62, 0x0D, 0x01, 0xFF, 0xFF}, timTp(77)});
    for (const size_t chunk : {stream.size(), size_t(1), size_t(4), size_t(7)}) {
        ReceiverState state;
        testsupport::clearLogs();
        for (size_t at = 0; at < stream.size(); at += chunk) {
            state.parse(stream.data() + at, uint16_t(std::min(chunk, stream.size() - at)));
        }
        EXPECT_EQ(testsupport::logTexts(), (std::vector<std::string>{kTimTpLine, towLine(77)})) << chunk;
        EXPECT_EQ(state.validFrameCount(), 1u);
    }
}

TEST(FrameParser, LengthBoundLiesJustAboveTheLongestMessage) {
    for (const size_t length : {size_t(ReceiverState::kMaxPayloadLength), size_t(ReceiverState::kMaxPayloadLength) + 1}) {
        Bytes big(length);
        for (size_t i = 0; i < big.size(); ++i) big[i] = uint8_t(i % 0xB0);
        const Bytes stream = cat({frame(0x02, 0x15, big), timTp(78)});
        ReceiverState state;
        for (size_t at = 0; at < stream.size(); at += 256) {
            state.parse(stream.data() + at, uint16_t(std::min<size_t>(256, stream.size() - at)));
        }
        EXPECT_EQ(state.validFrameCount(), length <= ReceiverState::kMaxPayloadLength ? 2u : 1u) << length;
        EXPECT_TRUE(state.takeNewTimTp()) << length;
    }
    // RXM-RAWX at its largest fits.
    EXPECT_GE(ReceiverState::kMaxPayloadLength, 16 + 32 * 255);
}

TEST(FrameParser, ClearRecordsAbandonsAFramePartlyParsed) {
    ReceiverState state;
    const Bytes f = timTp(5000);
    state.parse(f.data(), 10);
    state.clearRecords();
    testsupport::clearLogs();
    state.parse(f.data() + 10, uint16_t(f.size() - 10));
    EXPECT_TRUE(testsupport::logTexts().empty());
    state.parse(f.data(), uint16_t(f.size()));
    EXPECT_EQ(testsupport::logTexts(), (std::vector<std::string>{kTimTpLine, towLine(5000)}));
}

// A reset cuts the message the receiver was sending; the acknowledgement
// that comes after the quiet is taken in as the cut frame's payload unless
// the quiet drops the cut frame.
TEST(FrameParser, AFrameCutByTheQuietNoLongerHidesTheAcknowledgementAfterIt) {
    const Bytes cut = timTp(5000);
    const Bytes answer = ack(0x01, 0x06, 0x01);
    for (bool quietSeen : {false, true}) {
        SCOPED_TRACE(quietSeen ? "quiet seen" : "no quiet seen");
        ReceiverState state;
        state.parse(cut.data(), 10);
        if (quietSeen) {
            EXPECT_TRUE(state.abandonCutFrame());
        }
        state.parse(answer.data(), uint16_t(answer.size()));
        EXPECT_EQ(state.checkAck(0x06, 0x01), quietSeen);
    }
    ReceiverState idle;
    EXPECT_FALSE(idle.abandonCutFrame()) << "nothing half-read, nothing dropped";
}

// Byte-at-a-time model of the framing rules, written independently of the
// parser: the frames it accepts, each as class, id and payload.
struct AcceptedFrame {
    uint8_t cls;
    uint8_t id;
    Bytes payload;
};

std::vector<AcceptedFrame> referenceFrames(const Bytes& stream) {
    std::vector<AcceptedFrame> out;
    int state = 0;
    AcceptedFrame f{};
    uint32_t length = 0;
    uint8_t a = 0, b = 0;
    for (uint8_t c : stream) {
        switch (state) {
        case 0: state = c == 0xB5 ? 1 : 0; break;
        case 1: state = c == 0x62 ? 2 : 0; break;
        case 2: f = AcceptedFrame{c, 0, {}}; state = 3; break;
        case 3: f.id = c; state = 4; break;
        case 4: length = c; state = 5; break;
        case 5:
            length |= uint32_t(c) << 8;
            // Longer than any receiver's message: broken, hunt again.
            state = length > ReceiverState::kMaxPayloadLength ? 0 : length > 0 ? 6 : 7;
            break;
        case 6:
            f.payload.push_back(c);
            if (f.payload.size() == length) state = 7;
            break;
        case 7: {
            const Bytes whole = frame(f.cls, f.id, f.payload);
            a = whole[whole.size() - 2];
            b = whole[whole.size() - 1];
            state = c == a ? 8 : 0;
            break;
        }
        case 8:
            state = 0;
            if (c == b) out.push_back(f);
            break;
        }
    }
    return out;
}

// Real frames of every decoded type and unlisted ones, mixed with what breaks
// framing: stray bytes with sync pairs, doubled first sync bytes, wrong
// checksum bytes that are themselves sync bytes, and corrupted lengths that
// swallow what follows.
Bytes noisyStream(uint32_t seed, size_t pieces) {
    std::mt19937 rng(seed);
    auto pick = [&rng](uint32_t n) { return uint32_t(rng() % n); };
    // Sync bytes, but no sync pair: a false start with a random length would
    // swallow up to 64 kB, and the stream would be all but one frame.
    auto randomBytes = [&](size_t n) {
        Bytes v(n);
        for (size_t k = 0; k < n; ++k) {
            v[k] = pick(6) == 0 ? (pick(2) ? 0xB5 : 0x62) : uint8_t(rng());
            if (k > 0 && v[k - 1] == 0xB5 && v[k] == 0x62) v[k] = 0x63;
        }
        return v;
    };
    Bytes out;
    for (size_t i = 0; i < pieces; ++i) {
        Bytes f;
        switch (pick(10)) {
        case 0: f = timTp(pick(1000000)); break;
        case 1: f = frame(0x01, 0x06, randomBytes(52)); break;
        case 2: f = frame(0x01, 0x02, randomBytes(28)); break;
        case 3: f = ack(uint8_t(pick(2)), uint8_t(rng()), uint8_t(rng())); break;
        case 4: f = frame(uint8_t(rng()), uint8_t(rng()), randomBytes(pick(700))); break;
        case 5: f = randomBytes(1 + pick(40)); break;
        case 6: f = cat({{0xB5}, timTp(pick(1000000))}); break;
        case 7: {
            f = frame(0x0D, 0x04, randomBytes(28));
            const size_t at = f.size() - 1 - pick(2);  // either checksum byte
            f[at] = f[at] == 0xB5 ? 0xB4 : 0xB5;
            // Taken as a start only if the bad byte were looked at again; its
            // short length then would swallow the next frame's head.
            f.insert(f.end(), {0x62, 0x0A, 0x04, uint8_t(pick(50)), 0x00});
            break;
        }
        case 8: {
            f = frame(0x01, 0x20, randomBytes(16));
            f[4] = uint8_t(f[4] + 1 + pick(200));
            break;
        }
        case 9:
            // A header whose length no receiver's message has (8448 to 65535).
            f = {0xB5, 0x62, uint8_t(rng()), uint8_t(rng()), uint8_t(rng()), uint8_t(0x21 + pick(0xDF))};
            break;
        }
        out.insert(out.end(), f.begin(), f.end());
    }
    return out;
}

struct ParseResult {
    std::vector<std::string> lines;
    TimTpRecord timTp;
    NavSolRecord navSol;
    NavPosLlhRecord navPosLlh;
    TimSvinRecord timSvin;
    NavTimegpsRecord navTimegps;
};

ParseResult parseInChunks(const Bytes& stream, const std::vector<size_t>& chunkSizes) {
    ReceiverState state;
    testsupport::clearLogs();
    size_t at = 0;
    for (size_t k = 0; at < stream.size(); ++k) {
        const size_t n = std::min(chunkSizes[k % chunkSizes.size()], stream.size() - at);
        state.parse(stream.data() + at, uint16_t(n));
        at += n;
    }
    ParseResult r;
    r.lines = testsupport::logTexts();
    state.getTimTp(r.timTp);
    state.getNavSol(r.navSol);
    state.getNavPosLlh(r.navPosLlh);
    state.getTimSvin(r.timSvin);
    state.getNavTimegps(r.navTimegps);
    return r;
}

template <typename Record>
bool sameBytes(const Record& x, const Record& y) {
    return std::memcmp(&x, &y, sizeof(Record)) == 0;
}

struct SplitCase {
    const char* name;
    std::vector<size_t> chunkSizes;  // used in turn until the stream ends
};

std::ostream& operator<<(std::ostream& os, const SplitCase& c) { return os << c.name; }

class FrameParserSplits : public ::testing::TestWithParam<SplitCase> {};

TEST_P(FrameParserSplits, AnySplitDispatchesWhatTheByteModelAccepts) {
    for (uint32_t seed : {1u, 2u, 3u}) {
        const Bytes stream = noisyStream(seed, 560);
        const std::vector<AcceptedFrame> accepted = referenceFrames(stream);
        Bytes clean;
        for (const AcceptedFrame& f : accepted) {
            const Bytes w = frame(f.cls, f.id, f.payload);
            clean.insert(clean.end(), w.begin(), w.end());
        }
        const ParseResult expected = parseInChunks(clean, {clean.size()});
        // The stream must exercise both sides: frames taken and frames lost.
        ASSERT_GT(accepted.size(), 150u) << "seed " << seed;
        ASSERT_LT(accepted.size(), 400u) << "seed " << seed;
        ASSERT_GT(expected.lines.size(), 150u) << "seed " << seed;

        const ParseResult got = parseInChunks(stream, GetParam().chunkSizes);
        EXPECT_EQ(got.lines, expected.lines) << "seed " << seed;
        EXPECT_TRUE(sameBytes(got.timTp, expected.timTp)) << "seed " << seed;
        EXPECT_TRUE(sameBytes(got.navSol, expected.navSol)) << "seed " << seed;
        EXPECT_TRUE(sameBytes(got.navPosLlh, expected.navPosLlh)) << "seed " << seed;
        EXPECT_TRUE(sameBytes(got.timSvin, expected.timSvin)) << "seed " << seed;
        EXPECT_TRUE(sameBytes(got.navTimegps, expected.navTimegps)) << "seed " << seed;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Chunkings, FrameParserSplits,
    ::testing::Values(SplitCase{"SingleBytes", {1}}, SplitCase{"Pairs", {2}}, SplitCase{"Sevens", {7}},
                      SplitCase{"Reads256", {256}}, SplitCase{"Whole", {65535}},
                      SplitCase{"Uneven", {1, 5, 2, 300, 3, 17, 1, 1, 64, 9, 130}},
                      SplitCase{"HeaderSized", {6, 1, 1, 2, 8, 4}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kb7731
