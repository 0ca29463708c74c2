// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
// Records, one-shot flags and copies of ReceiverState; the handlers' field
// offsets and their exact debug lines.

#include "receiver_state.h"

#include <gtest/gtest.h>
#include <syslog.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/syslog_capture.h"
#include "test_frames.h"

namespace kb7731 {
namespace {

void feed(ReceiverState& s, const Bytes& bytes) { s.parse(bytes.data(), uint16_t(bytes.size())); }

// Little-endian field of the payload, as the UBX protocol defines it.
template <typename T>
T le(const Bytes& p, size_t at) {
    uint64_t v = 0;
    for (size_t i = 0; i < sizeof(T); ++i) v |= uint64_t(p[at + i]) << (8 * i);
    T out;
    std::memcpy(&out, &v, sizeof out);  // little-endian host
    return out;
}

// A payload whose every byte differs from its neighbours, so a field read
// from a wrong offset shows.
Bytes pattern(size_t length, uint8_t seed) {
    Bytes p(length);
    for (size_t i = 0; i < length; ++i) p[i] = uint8_t(seed + i * 37 + (i >> 2) * 101);
    return p;
}

TEST(ReceiverState, CopiesBeforeAnyMessageAreAllZero) {
    ReceiverState s;
    TimTpRecord tp;
    std::memset(&tp, 0xFF, sizeof tp);
    s.getTimTp(tp);
    EXPECT_EQ(tp.received, 0);
    EXPECT_EQ(tp.towMS, 0u);
    EXPECT_EQ(tp.week, 0);
    NavPosLlhRecord pos;
    s.getNavPosLlh(pos);
    NavSolRecord sol;
    s.getNavSol(sol);
    NavTimegpsRecord tg;
    s.getNavTimegps(tg);
    TimSvinRecord sv;
    s.getTimSvin(sv);
    NavVelNedRecord vel;
    s.getNavVelNed(vel);
    EXPECT_EQ(pos.received | sol.received | tg.received | sv.received | vel.received, 0);
    EXPECT_EQ(pos.lat | pos.lon | pos.height | int32_t(pos.iTOW), 0);
    EXPECT_EQ(sol.numSV | sol.gpsFix | sol.pDOP, 0);
    EXPECT_EQ(tg.leapS | tg.valid | int32_t(tg.tAcc), 0);
    EXPECT_EQ(int32_t(sv.dur) | sv.meanX | sv.valid | sv.active, 0);
    EXPECT_EQ(vel.velN | vel.velE | vel.velD | int32_t(vel.cAcc), 0);
    EXPECT_FALSE(s.takeNewTimTp());
    EXPECT_FALSE(s.checkAck(0, 0));
    EXPECT_FALSE(s.checkNak(0, 0));
}

TEST(ReceiverState, HandlersReadEveryFieldFromItsOffset) {
    ReceiverState s;
    const Bytes posP = pattern(28, 1), solP = pattern(52, 2), velP = pattern(36, 3), tgP = pattern(16, 4),
                tpP = pattern(16, 5), svP = pattern(28, 6);
    feed(s, frame(0x01, 0x02, posP));
    feed(s, frame(0x01, 0x06, solP));
    feed(s, frame(0x01, 0x12, velP));
    feed(s, frame(0x01, 0x20, tgP));
    feed(s, frame(0x0D, 0x01, tpP));
    feed(s, frame(0x0D, 0x04, svP));

    NavPosLlhRecord pos;
    s.getNavPosLlh(pos);
    EXPECT_EQ(pos.received, 1);
    EXPECT_EQ(pos.iTOW, le<uint32_t>(posP, 0));
    EXPECT_EQ(pos.lon, le<int32_t>(posP, 4));
    EXPECT_EQ(pos.lat, le<int32_t>(posP, 8));
    EXPECT_EQ(pos.height, le<int32_t>(posP, 12));
    EXPECT_EQ(pos.hMSL, le<int32_t>(posP, 16));
    EXPECT_EQ(pos.hAcc, le<uint32_t>(posP, 20));
    EXPECT_EQ(pos.vAcc, le<uint32_t>(posP, 24));

    NavSolRecord sol;
    s.getNavSol(sol);
    EXPECT_EQ(sol.received, 1);
    EXPECT_EQ(sol.iTOW, le<uint32_t>(solP, 0));
    EXPECT_EQ(sol.fTOW, le<int32_t>(solP, 4));
    EXPECT_EQ(sol.week, le<int16_t>(solP, 8));
    EXPECT_EQ(sol.gpsFix, solP[10]);
    EXPECT_EQ(sol.flags, solP[11]);
    EXPECT_EQ(sol.pAcc, le<uint32_t>(solP, 24));
    EXPECT_EQ(sol.pDOP, le<uint16_t>(solP, 44));
    EXPECT_EQ(sol.numSV, solP[47]);

    NavVelNedRecord vel;
    s.getNavVelNed(vel);
    EXPECT_EQ(vel.received, 1);
    EXPECT_EQ(vel.iTOW, le<uint32_t>(velP, 0));
    EXPECT_EQ(vel.velN, le<int32_t>(velP, 4));
    EXPECT_EQ(vel.velE, le<int32_t>(velP, 8));
    EXPECT_EQ(vel.velD, le<int32_t>(velP, 12));
    EXPECT_EQ(vel.speed, le<uint32_t>(velP, 16));
    EXPECT_EQ(vel.gSpeed, le<uint32_t>(velP, 20));
    EXPECT_EQ(vel.heading, le<int32_t>(velP, 24));
    EXPECT_EQ(vel.sAcc, le<uint32_t>(velP, 28));
    EXPECT_EQ(vel.cAcc, le<uint32_t>(velP, 32));

    NavTimegpsRecord tg;
    s.getNavTimegps(tg);
    EXPECT_EQ(tg.received, 1);
    EXPECT_EQ(tg.iTOW, le<uint32_t>(tgP, 0));
    EXPECT_EQ(tg.fTOW, le<int32_t>(tgP, 4));
    EXPECT_EQ(tg.week, le<int16_t>(tgP, 8));
    EXPECT_EQ(tg.leapS, le<int8_t>(tgP, 10));
    EXPECT_EQ(tg.valid, tgP[11]);
    EXPECT_EQ(tg.tAcc, le<uint32_t>(tgP, 12));

    TimTpRecord tp;
    s.getTimTp(tp);
    EXPECT_EQ(tp.received, 1);
    EXPECT_EQ(tp.towMS, le<uint32_t>(tpP, 0));
    EXPECT_EQ(tp.towSubMS, le<uint32_t>(tpP, 4));
    EXPECT_EQ(tp.qErr, le<int32_t>(tpP, 8));
    EXPECT_EQ(tp.week, le<uint16_t>(tpP, 12));
    EXPECT_EQ(tp.flags, tpP[14]);

    TimSvinRecord sv;
    s.getTimSvin(sv);
    EXPECT_EQ(sv.received, 1);
    EXPECT_EQ(sv.dur, le<uint32_t>(svP, 0));
    EXPECT_EQ(sv.meanX, le<int32_t>(svP, 4));
    EXPECT_EQ(sv.meanY, le<int32_t>(svP, 8));
    EXPECT_EQ(sv.meanZ, le<int32_t>(svP, 12));
    EXPECT_EQ(sv.meanV, le<uint32_t>(svP, 16));
    EXPECT_EQ(sv.obs, le<uint32_t>(svP, 20));
    EXPECT_EQ(sv.valid, svP[24]);
    EXPECT_EQ(sv.active, svP[25]);
}

struct LineCase {
    const char* name;
    uint8_t cls, id;
    Bytes payload;
    std::vector<std::string> lines;
};

std::ostream& operator<<(std::ostream& os, const LineCase& c) { return os << c.name; }

Bytes le32(int64_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }

Bytes join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

std::vector<LineCase> lineCases() {
    Bytes sol(52, 0);
    sol[10] = 3;
    sol[11] = 0xDD;
    sol[24] = 0x10;
    sol[25] = 0x27;  // pAcc 10000
    sol[44] = 0xC8;  // pDOP 200
    sol[47] = 11;
    Bytes tg = join({le32(237888000), le32(-12345), {0x62, 0x08}, {0xEE}, {0x07}, le32(5)});
    Bytes sv = join({le32(600), le32(-1), le32(-2), le32(-3), le32(400), le32(598), {1, 0, 0, 0}});
    return {
        {"NavPosLlh", 0x01, 0x02,
         join({le32(1000), le32(-688066651), le32(447654405), le32(-13684), le32(43156), le32(1), le32(2)}),
         {"satclk: Received Nav Posllh packet.", "satclk: NavPosLlh: Lat 447654405, lon -688066651, height -13684"}},
        {"NavSol", 0x01, 0x06, sol,
         {"satclk: Received Nav Sol packet.", "satclk: NavSol: GpsFix 3, flags 221, pDOP 200, pAcc 10000, numSV 11"}},
        {"NavVelNed", 0x01, 0x12, join({le32(0), le32(-5), le32(7), le32(-9), Bytes(20, 0)}),
         {"satclk: Received Nav Vel Ned packet.", "satclk: NavVelNed: velN -5, velE 7, velD -9"}},
        {"NavTimegpsNegativeLeap", 0x01, 0x20, tg,
         {"satclk: Received Nav Timegps packet.", "satclk: NavTimegps: Leap seconds: -18, Valid: 7"}},
        {"AckNak", 0x05, 0x00, {0x06, 0x3D},
         {"satclk: Received AckNak packet.", "satclk: AckNak: clsId 6, msgId 61"}},
        {"AckAck", 0x05, 0x01, {0x06, 0x01},
         {"satclk: Received AckAck packet.", "satclk: AckAck: clsId 6, msgId 1"}},
        {"TimTp", 0x0D, 0x01, join({le32(237870000), le32(0), le32(-4331), {0x62, 0x08, 0x0B, 0x0F}}),
         {"satclk: Received Tim Tp packet.", "satclk: TimTp: Tow MS 237870000"}},
        {"TimSvin", 0x0D, 0x04, sv,
         {"satclk: Received Tim Svin packet", "satclk: TimSvin: dur 600, obs 598, valid 1, active 0"}},
        {"AckWrongLength", 0x05, 0x01, {0x06, 0x01, 0x00}, {"satclk: Received AckAck packet."}},
        {"TimTpWrongLength", 0x0D, 0x01, Bytes(15, 0), {"satclk: Received Tim Tp packet."}},
        {"TimSvinWrongLength", 0x0D, 0x04, Bytes(29, 0), {"satclk: Received Tim Svin packet"}},
        {"NavPosLlhWrongLength", 0x01, 0x02, Bytes(27, 0), {"satclk: Received Nav Posllh packet."}},
        {"NavVelNedWrongLength", 0x01, 0x12, Bytes(0, 0), {"satclk: Received Nav Vel Ned packet."}},
        {"NavTimegpsWrongLength", 0x01, 0x20, Bytes(17, 0), {"satclk: Received Nav Timegps packet."}},
        {"AckNakWrongLength", 0x05, 0x00, Bytes(1, 6), {"satclk: Received AckNak packet."}},
    };
}

class HandlerLines : public ::testing::TestWithParam<LineCase> {};

TEST_P(HandlerLines, ExactDebugLines) {
    ReceiverState s;
    testsupport::clearLogs();
    feed(s, frame(GetParam().cls, GetParam().id, GetParam().payload));
    const auto logs = testsupport::capturedLogs();
    std::vector<std::string> texts;
    for (const auto& l : logs) {
        EXPECT_EQ(l.priority, LOG_DEBUG) << l.text;
        texts.push_back(l.text);
    }
    EXPECT_EQ(texts, GetParam().lines);
    // A stored frame is visible through its copy or flag; a wrong length is not.
    const bool stored = GetParam().lines.size() == 2;
    const uint16_t key = uint16_t(GetParam().cls << 8 | GetParam().id);
    switch (key) {
    case ReceiverState::kAckAck: EXPECT_EQ(s.checkAck(0x06, 0x01), stored); break;
    case ReceiverState::kAckNak: EXPECT_EQ(s.checkNak(0x06, 0x3D), stored); break;
    case ReceiverState::kTimTp: EXPECT_EQ(s.takeNewTimTp(), stored); break;
    case ReceiverState::kTimSvin: { TimSvinRecord r; s.getTimSvin(r); EXPECT_EQ(r.received, stored); break; }
    case ReceiverState::kNavPosLlh: { NavPosLlhRecord r; s.getNavPosLlh(r); EXPECT_EQ(r.received, stored); break; }
    case ReceiverState::kNavVelNed: { NavVelNedRecord r; s.getNavVelNed(r); EXPECT_EQ(r.received, stored); break; }
    case ReceiverState::kNavTimegps: { NavTimegpsRecord r; s.getNavTimegps(r); EXPECT_EQ(r.received, stored); break; }
    case ReceiverState::kNavSol: { NavSolRecord r; s.getNavSol(r); EXPECT_EQ(r.received, stored); break; }
    default: FAIL();
    }
}

INSTANTIATE_TEST_SUITE_P(AllHandlers, HandlerLines, ::testing::ValuesIn(lineCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ReceiverState, AckForAnotherMessageStaysPendingUntilAskedFor) {
    ReceiverState s;
    feed(s, frame(0x05, 0x01, {0x06, 0x08}));
    EXPECT_FALSE(s.checkAck(0x06, 0x01));
    EXPECT_FALSE(s.checkAck(0x08, 0x06));
    EXPECT_TRUE(s.checkAck(0x06, 0x08));
    EXPECT_FALSE(s.checkAck(0x06, 0x08));

    feed(s, frame(0x05, 0x00, {0x06, 0x24}));
    EXPECT_FALSE(s.checkNak(0x06, 0x08));
    EXPECT_FALSE(s.checkAck(0x06, 0x24));  // a NAK is no ACK
    EXPECT_TRUE(s.checkNak(0x06, 0x24));
    EXPECT_FALSE(s.checkNak(0x06, 0x24));

    // A later ACK replaces the pending one.
    feed(s, frame(0x05, 0x01, {0x06, 0x08}));
    feed(s, frame(0x05, 0x01, {0x06, 0x24}));
    EXPECT_FALSE(s.checkAck(0x06, 0x08));
    EXPECT_TRUE(s.checkAck(0x06, 0x24));
}

// The flags keep the latest answer only; the command sender gets each, in
// the order they came, acceptances and refusals interleaved.
TEST(ReceiverState, EveryAnswerIsKeptInOrderUntilTaken) {
    ReceiverState s;
    feed(s, join({frame(0x05, 0x01, {0x06, 0x01}), frame(0x05, 0x00, {0x06, 0x16}), frame(0x05, 0x01, {0x06, 0x01})}));
    feed(s, frame(0x05, 0x01, {0x06, 0x3D, 0x00}));  // wrong length: no answer
    const auto answers = s.takeCommandAnswers();
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_TRUE(answers[0].acknowledged);
    EXPECT_EQ(answers[0].msgId, 0x01);
    EXPECT_FALSE(answers[1].acknowledged);
    EXPECT_EQ(answers[1].clsId, 0x06);
    EXPECT_EQ(answers[1].msgId, 0x16);
    EXPECT_TRUE(answers[2].acknowledged);
    EXPECT_TRUE(s.takeCommandAnswers().empty());
    // Nobody takes them while the reception task parses: only the newest stay.
    for (int i = 0; i < 100; ++i) feed(s, frame(0x05, 0x01, {0x06, uint8_t(i)}));
    const auto kept = s.takeCommandAnswers();
    ASSERT_EQ(kept.size(), ReceiverState::kKeptCommandAnswers);
    EXPECT_EQ(kept.back().msgId, 99);
    EXPECT_EQ(kept.front().msgId, 100 - ReceiverState::kKeptCommandAnswers);
}

TEST(ReceiverState, TwoTimTpWithoutATakeGiveOneTake) {
    ReceiverState s;
    feed(s, frame(0x0D, 0x01, join({le32(1000), Bytes(12, 0)})));
    feed(s, frame(0x0D, 0x01, join({le32(2000), Bytes(12, 0)})));
    EXPECT_TRUE(s.takeNewTimTp());
    EXPECT_FALSE(s.takeNewTimTp());
    TimTpRecord r;
    s.getTimTp(r);
    EXPECT_EQ(r.towMS, 2000u);
    feed(s, frame(0x0D, 0x01, join({le32(3000), Bytes(12, 0)})));
    EXPECT_TRUE(s.takeNewTimTp());
}

TEST(ReceiverState, ClearRecordsForgetsEverythingReceived) {
    ReceiverState s;
    feed(s, frame(0x05, 0x01, {0x06, 0x08}));
    feed(s, frame(0x05, 0x00, {0x06, 0x24}));
    feed(s, frame(0x0D, 0x01, join({le32(1000), Bytes(12, 0)})));
    feed(s, frame(0x01, 0x02, pattern(28, 9)));
    feed(s, frame(0x01, 0x06, pattern(52, 9)));
    feed(s, frame(0x01, 0x12, pattern(36, 9)));
    feed(s, frame(0x01, 0x20, pattern(16, 9)));
    feed(s, frame(0x0D, 0x04, pattern(28, 9)));
    s.clearRecords();
    EXPECT_FALSE(s.checkAck(0x06, 0x08));
    EXPECT_FALSE(s.checkNak(0x06, 0x24));
    EXPECT_TRUE(s.takeCommandAnswers().empty());
    EXPECT_FALSE(s.takeNewTimTp());
    TimTpRecord tp;
    s.getTimTp(tp);
    NavPosLlhRecord pos;
    s.getNavPosLlh(pos);
    NavSolRecord sol;
    s.getNavSol(sol);
    NavTimegpsRecord tg;
    s.getNavTimegps(tg);
    TimSvinRecord sv;
    s.getTimSvin(sv);
    NavVelNedRecord vel;
    s.getNavVelNed(vel);
    EXPECT_EQ(tp.received | pos.received | sol.received | tg.received | sv.received | vel.received, 0);
    EXPECT_EQ(tp.towMS, 0u);
    EXPECT_EQ(pos.lat, 0);
    EXPECT_EQ(sol.numSV, 0);
    EXPECT_EQ(tg.tAcc, 0u);
    EXPECT_EQ(sv.meanZ, 0);
    EXPECT_EQ(vel.cAcc, 0u);
    // The state keeps working after a clear.
    feed(s, frame(0x05, 0x01, {0x06, 0x08}));
    EXPECT_TRUE(s.checkAck(0x06, 0x08));
}

TEST(ReceiverState, ReadersNeverSeeAHalfWrittenRecord) {
    // Every TIM-TP written carries towMS = k, qErr = -k, week = k & 0xFFFF.
    ReceiverState s;
    std::atomic<bool> done{false};
    std::atomic<uint32_t> takes{0};
    std::thread reader([&] {
        while (!done.load()) {
            TimTpRecord r;
            s.getTimTp(r);
            if (r.received) {
                ASSERT_EQ(r.qErr, -int32_t(r.towMS));
                ASSERT_EQ(r.week, uint16_t(r.towMS));
            }
            if (s.takeNewTimTp()) takes.fetch_add(1);
        }
    });
    const uint32_t kFrames = 3000;
    for (uint32_t k = 1; k <= kFrames; ++k) {
        const Bytes f = frame(0x0D, 0x01, join({le32(k), le32(0), le32(-int64_t(k)), {uint8_t(k), uint8_t(k >> 8), 0, 0}}));
        feed(s, f);
    }
    done = true;
    reader.join();
    if (s.takeNewTimTp()) takes.fetch_add(1);
    EXPECT_GE(takes.load(), 1u);
    EXPECT_LE(takes.load(), kFrames);
    TimTpRecord last;
    s.getTimTp(last);
    EXPECT_EQ(last.towMS, kFrames);
}

}  // namespace
}  // namespace kb7731
