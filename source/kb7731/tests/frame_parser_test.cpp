// The frame parser's state table, driven by byte streams; checked by the
// handlers' exact debug lines and the records they fill.

#include <gtest/gtest.h>
#include <syslog.h>

#include <string>
#include <vector>

#include "receiver_state.h"
#include "testsupport/syslog_capture.h"

namespace kb7731 {
namespace {

using Bytes = std::vector<uint8_t>;

// Frame built here, independently of UbxPacket.
Bytes frame(uint8_t cls, uint8_t id, const Bytes& payload) {
    Bytes f = {0xB5, 0x62, cls, id, uint8_t(payload.size() & 0xFF), uint8_t(payload.size() >> 8)};
    f.insert(f.end(), payload.begin(), payload.end());
    uint8_t a = 0, b = 0;
    for (size_t i = 2; i < f.size(); ++i) {
        a = uint8_t(a + f[i]);
        b = uint8_t(b + a);
    }
    f.push_back(a);
    f.push_back(b);
    return f;
}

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
        {"ZeroLengthUnknownFrameIsSilent", {cat({frame(0x0A, 0x04, {}), tp1})}, {kTimTpLine, towLine(1000)}},
        {"NavSol51OnlyReceivedLine", {navSol(51)}, {"satclk: Received Nav Sol packet."}},
        {"NavSol53OnlyReceivedLine", {navSol(53)}, {"satclk: Received Nav Sol packet."}},
        {"NavSol52Stored",
         {navSol(52)},
         {"satclk: Received Nav Sol packet.", "satclk: NavSol: GpsFix 3, flags 0, pDOP 0, pAcc 0, numSV 0"}},
        {"UnlistedNavStatusIsSilent", {cat({frame(0x01, 0x03, Bytes(16, 1)), tp1})}, {kTimTpLine, towLine(1000)}},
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

}  // namespace
}  // namespace kb7731
