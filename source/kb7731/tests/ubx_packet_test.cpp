// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#include "ubx_packet.h"

#include <gtest/gtest.h>
#include <syslog.h>

#include <functional>
#include <string>
#include <vector>

#include "kyerr/exception.h"
#include "testsupport/syslog_capture.h"

namespace kb7731 {
namespace {

std::vector<uint8_t> wire(UbxPacket& p) {
    std::vector<uint8_t> out(p.getTotalLength());
    p.serialize(out.data(), static_cast<uint16_t>(out.size()));
    return out;
}

TEST(UbxPacket, WorkedExamplesSerialiseByteForByte) {
    UbxPacket cfg;
    cfg.setClsId(0x06);
    cfg.setMsgId(0x01);
    cfg.setPayloadLength(3);
    cfg.insertPayloadU8(0, 0x01);
    cfg.insertPayloadU8(1, 0x02);
    cfg.insertPayloadU8(2, 0x01);
    EXPECT_EQ(cfg.getTotalLength(), 11u);
    EXPECT_EQ(wire(cfg), (std::vector<uint8_t>{0xB5, 0x62, 0x06, 0x01, 0x03, 0x00, 0x01, 0x02, 0x01, 0x0E, 0x47}));
    EXPECT_EQ(cfg.getCkA(), 0x0E);
    EXPECT_EQ(cfg.getCkB(), 0x47);

    UbxPacket empty;
    empty.setClsAndMsgId(0x0A04);
    EXPECT_EQ(empty.getClsId(), 0x0A);
    EXPECT_EQ(empty.getMsgId(), 0x04);
    EXPECT_EQ(empty.getClsAndMsgId(), 0x0A04);
    EXPECT_EQ(wire(empty), (std::vector<uint8_t>{0xB5, 0x62, 0x0A, 0x04, 0x00, 0x00, 0x0E, 0x34}));
}

TEST(UbxPacket, FreshAndClearedPacketsAreEmpty) {
    UbxPacket p;
    EXPECT_EQ(p.getClsId(), 0);
    EXPECT_EQ(p.getMsgId(), 0);
    EXPECT_EQ(p.getPayloadLength(), 0);
    EXPECT_EQ(p.getTotalLength(), 8u);
    p.setClsAndMsgId(0x0D01);
    p.setPayloadLength(16);
    p.insertPayloadU32(0, 0xDEADBEEF);
    p.clear();
    EXPECT_EQ(p.getClsAndMsgId(), 0);
    EXPECT_EQ(p.getPayloadLength(), 0);
    EXPECT_EQ(wire(p), (std::vector<uint8_t>{0xB5, 0x62, 0, 0, 0, 0, 0, 0}));
}

TEST(UbxPacket, FieldsAreLittleEndianAndSignedReadersShareTheBits) {
    UbxPacket p;
    p.setClsAndMsgId(0x0601);
    p.setPayloadLength(11);
    p.insertPayloadU8(0, 0xFE);
    p.insertPayloadU16(1, 0x8234);
    p.insertPayloadU32(3, 0x89ABCDEF);
    p.insertPayloadI32(7, -2);
    const std::vector<uint8_t> bytes = wire(p);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 6, bytes.begin() + 17),
              (std::vector<uint8_t>{0xFE, 0x34, 0x82, 0xEF, 0xCD, 0xAB, 0x89, 0xFE, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(p.getPayloadU8At(0), 0xFE);
    EXPECT_EQ(p.getPayloadI8At(0), -2);
    EXPECT_EQ(p.getPayloadU16At(1), 0x8234);
    EXPECT_EQ(p.getPayloadI16At(1), int16_t(0x8234 - 0x10000));
    EXPECT_EQ(p.getPayloadU32At(3), 0x89ABCDEFu);
    EXPECT_EQ(p.getPayloadI32At(3), int32_t(0x89ABCDEFu - 0x100000000ull));
    EXPECT_EQ(p.getPayloadI32At(7), -2);
    EXPECT_EQ(p.getPayloadU32At(7), 0xFFFFFFFEu);
}

TEST(UbxPacket, SetPayloadLengthZeroesEvenWithTheSameLength) {
    UbxPacket p;
    p.setPayloadLength(4);
    p.insertPayloadU32(0, 0x01020304);
    p.setPayloadLength(4);
    EXPECT_EQ(p.getPayloadU32At(0), 0u);
    p.setPayloadLength(2);
    EXPECT_EQ(p.getPayloadLength(), 2);
    EXPECT_EQ(p.getTotalLength(), 10u);
}

TEST(UbxPacket, ChecksumIsRecomputedAfterEveryKindOfChange) {
    UbxPacket p;
    p.setClsAndMsgId(0x0601);
    p.setPayloadLength(3);
    p.insertPayloadU8(0, 1);
    p.insertPayloadU8(1, 2);
    p.insertPayloadU8(2, 1);
    ASSERT_EQ(p.getCkA(), 0x0E);
    ASSERT_EQ(p.getCkB(), 0x47);

    // Payload byte 2: 01 -> 02 adds 1 to ckA and 1 to ckB.
    p.insertPayloadU8(2, 2);
    EXPECT_EQ(p.getCkA(), 0x0F);
    EXPECT_EQ(p.getCkB(), 0x48);
    std::vector<uint8_t> bytes = wire(p);
    EXPECT_EQ(bytes[9], 0x0F);
    EXPECT_EQ(bytes[10], 0x48);

    // Class change after a serialize: serialize itself recomputes.
    p.setClsId(0x05);
    bytes = wire(p);
    EXPECT_EQ(bytes[9], 0x0E);
    EXPECT_EQ(bytes[10], 0x41);

    p.setMsgId(0x02);
    EXPECT_EQ(p.getCkA(), 0x0F);
    EXPECT_EQ(p.getCkB(), 0x47);
    p.setClsAndMsgId(0x0601);
    p.insertPayloadU8(2, 1);
    EXPECT_EQ(p.getCkA(), 0x0E);
    EXPECT_EQ(p.getCkB(), 0x47);
}

TEST(UbxPacket, SerializeOneByteShortWritesNothing) {
    UbxPacket p;
    p.setClsAndMsgId(0x0601);
    p.setPayloadLength(3);
    std::vector<uint8_t> out(p.getTotalLength() + 4, 0xAA);
    p.serialize(out.data(), static_cast<uint16_t>(p.getTotalLength() - 1));
    EXPECT_EQ(out, std::vector<uint8_t>(out.size(), 0xAA));
    p.serialize(out.data(), static_cast<uint16_t>(p.getTotalLength()));
    EXPECT_EQ(out[0], 0xB5);
    EXPECT_EQ(out[10], p.getCkB());
    EXPECT_EQ(out[11], 0xAA);  // nothing past the frame
}

TEST(UbxPacket, NearMaximalPayloadIsNotSerialisedIntoASmallBuffer) {
    // 65530 + 8 bytes would be 2 when cut to 16 bits.
    UbxPacket p;
    p.setPayloadLength(65530);
    std::vector<uint8_t> out(16, 0xAA);
    p.serialize(out.data(), static_cast<uint16_t>(out.size()));
    EXPECT_EQ(out, std::vector<uint8_t>(16, 0xAA));
    EXPECT_EQ(p.getTotalLength(), 65538u);
}

// ---- bound checks: one table for every accessor and width -------------

struct BoundCase {
    const char* op;          // operation called
    const char* reportedAs;  // "func" of the error
    uint16_t payloadLength;
    uint16_t pos;
    bool accepted;
};

std::ostream& operator<<(std::ostream& os, const BoundCase& c) {
    return os << c.op << "(len " << c.payloadLength << ", pos " << c.pos << ")";
}

void callAccessor(UbxPacket& p, const std::string& op, uint16_t pos) {
    if (op == "insertPayloadU8") p.insertPayloadU8(pos, 0x5A);
    else if (op == "insertPayloadU16") p.insertPayloadU16(pos, 0x5A5A);
    else if (op == "insertPayloadU32") p.insertPayloadU32(pos, 0x5A5A5A5A);
    else if (op == "insertPayloadI32") p.insertPayloadI32(pos, -0x5A5A5A5A);
    else if (op == "getPayloadU8At") (void)p.getPayloadU8At(pos);
    else if (op == "getPayloadU16At") (void)p.getPayloadU16At(pos);
    else if (op == "getPayloadU32At") (void)p.getPayloadU32At(pos);
    else if (op == "getPayloadI8At") (void)p.getPayloadI8At(pos);
    else if (op == "getPayloadI16At") (void)p.getPayloadI16At(pos);
    else if (op == "getPayloadI32At") (void)p.getPayloadI32At(pos);
    else FAIL() << "unknown op " << op;
}

// Everything observable about a packet, also for payloads too long to
// serialise into a 16-bit buffer.
struct Snapshot {
    uint16_t key;
    std::vector<uint8_t> payload;
    uint8_t ckA, ckB;
    bool operator==(const Snapshot& o) const {
        return key == o.key && payload == o.payload && ckA == o.ckA && ckB == o.ckB;
    }
};

Snapshot snapshot(UbxPacket& p) {
    Snapshot s{p.getClsAndMsgId(), {}, p.getCkA(), p.getCkB()};
    for (uint32_t i = 0; i < p.getPayloadLength(); ++i) s.payload.push_back(p.getPayloadU8At(uint16_t(i)));
    return s;
}

std::vector<BoundCase> boundCases() {
    struct Op {
        const char* name;
        const char* reportedAs;
        uint16_t width;
    };
    const Op ops[] = {
        {"insertPayloadU8", "insertPayloadU8", 1},   {"insertPayloadU16", "insertPayloadU16", 2},
        {"insertPayloadU32", "insertPayloadU32", 4}, {"insertPayloadI32", "insertPayloadU32", 4},
        {"getPayloadU8At", "getPayloadU8At", 1},     {"getPayloadU16At", "getPayloadU16At", 2},
        {"getPayloadU32At", "getPayloadU32At", 4},   {"getPayloadI8At", "getPayloadU8At", 1},
        {"getPayloadI16At", "getPayloadU16At", 2},   {"getPayloadI32At", "getPayloadU32At", 4},
    };
    std::vector<BoundCase> cases;
    for (const Op& op : ops) {
        const uint16_t len = 36;
        cases.push_back({op.name, op.reportedAs, len, 0, true});
        cases.push_back({op.name, op.reportedAs, len, uint16_t(len - op.width), true});
        cases.push_back({op.name, op.reportedAs, len, uint16_t(len - op.width + 1), false});
        cases.push_back({op.name, op.reportedAs, len, len, false});
        cases.push_back({op.name, op.reportedAs, len, 65535, false});
        cases.push_back({op.name, op.reportedAs, 0, 0, false});
        cases.push_back({op.name, op.reportedAs, op.width, 0, true});
        cases.push_back({op.name, op.reportedAs, 65535, uint16_t(65535 - op.width), true});
        cases.push_back({op.name, op.reportedAs, 65535, uint16_t(65535 - op.width + 1), false});
        cases.push_back({op.name, op.reportedAs, 65535, 65535, false});
    }
    return cases;
}

class UbxPacketBounds : public ::testing::TestWithParam<BoundCase> {};

TEST_P(UbxPacketBounds, OffsetIsCheckedAgainstPayloadLength) {
    const BoundCase& c = GetParam();
    UbxPacket p;
    p.setClsAndMsgId(0x0D01);
    p.setPayloadLength(c.payloadLength);
    for (uint32_t i = 0; i < c.payloadLength; ++i) p.insertPayloadU8(uint16_t(i), uint8_t(i * 7 + 1));
    const Snapshot before = snapshot(p);
    testsupport::clearLogs();

    if (c.accepted) {
        EXPECT_NO_THROW(callAccessor(p, c.op, c.pos));
        EXPECT_TRUE(testsupport::logTexts().empty());
        return;
    }
    try {
        callAccessor(p, c.op, c.pos);
        FAIL() << "no exception";
    } catch (const kyerr::Exception& e) {
        EXPECT_EQ(e.code(), kyerr::kyhpxerr_invalidParameter);
        const std::string what = e.what();
        EXPECT_NE(what.find("\"error_constant\":\"kyhpxerr_invalidParameter\""), std::string::npos) << what;
        EXPECT_NE(what.find("\"component\":\"satclk\""), std::string::npos) << what;
        EXPECT_NE(what.find(std::string("\"kysync_debug\":{\"func\":\"") + c.reportedAs + "\"}"),
                  std::string::npos)
            << what;
    }
    const auto logs = testsupport::capturedLogs();
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0].priority, LOG_ERR);
    EXPECT_EQ(logs[0].text, "satclk: Offset should not be greater than payloadLength.");
    EXPECT_TRUE(snapshot(p) == before) << "a failed access changed the packet";
}

INSTANTIATE_TEST_SUITE_P(AllWidths, UbxPacketBounds, ::testing::ValuesIn(boundCases()));

// The bulk writer: the whole run must fit, a refused run changes nothing, and
// the checksum afterwards is that of the same bytes written one at a time.
struct RunCase {
    uint16_t payloadLength;
    uint16_t pos;
    uint16_t count;
    bool accepted;
};

std::ostream& operator<<(std::ostream& os, const RunCase& c) {
    return os << "length " << c.payloadLength << " pos " << c.pos << " count " << c.count;
}

class UbxPacketRuns : public ::testing::TestWithParam<RunCase> {};

TEST_P(UbxPacketRuns, RunIsWrittenWholeOrRefusedWhole) {
    const RunCase& c = GetParam();
    UbxPacket p;
    UbxPacket reference;
    for (UbxPacket* q : {&p, &reference}) {
        q->setClsAndMsgId(0x0D01);
        q->setPayloadLength(c.payloadLength);
        for (uint32_t i = 0; i < c.payloadLength; ++i) q->insertPayloadU8(uint16_t(i), uint8_t(i * 7 + 1));
    }
    std::vector<uint8_t> run(c.count);
    for (size_t i = 0; i < run.size(); ++i) run[i] = uint8_t(0xB5 ^ (i * 13));
    const Snapshot before = snapshot(p);
    testsupport::clearLogs();

    if (c.accepted) {
        p.writePayload(c.pos, run.data(), c.count);
        for (uint32_t i = 0; i < c.count; ++i) reference.insertPayloadU8(uint16_t(c.pos + i), run[i]);
        EXPECT_TRUE(snapshot(p) == snapshot(reference));
        EXPECT_EQ(wire(p), wire(reference));
        EXPECT_TRUE(testsupport::logTexts().empty());
        return;
    }
    try {
        p.writePayload(c.pos, run.data(), c.count);
        FAIL() << "no exception";
    } catch (const kyerr::Exception& e) {
        EXPECT_EQ(e.code(), kyerr::kyhpxerr_invalidParameter);
        const std::string what = e.what();
        EXPECT_NE(what.find("\"kysync_debug\":{\"func\":\"writePayload\"}"), std::string::npos) << what;
    }
    const auto logs = testsupport::capturedLogs();
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0].priority, LOG_ERR);
    EXPECT_EQ(logs[0].text, "satclk: Offset should not be greater than payloadLength.");
    EXPECT_TRUE(snapshot(p) == before) << "a refused run changed the packet";
}

INSTANTIATE_TEST_SUITE_P(Bounds, UbxPacketRuns,
                         ::testing::Values(RunCase{36, 0, 36, true}, RunCase{36, 10, 26, true},
                                           RunCase{36, 10, 27, false}, RunCase{36, 36, 0, true},
                                           RunCase{36, 37, 0, false}, RunCase{36, 35, 1, true},
                                           RunCase{36, 65535, 2, false}, RunCase{0, 0, 0, true},
                                           RunCase{0, 0, 1, false}, RunCase{65535, 0, 65535, true},
                                           RunCase{65535, 1, 65535, false},
                                           RunCase{65535, 65534, 1, true}));

}  // namespace
}  // namespace kb7731
