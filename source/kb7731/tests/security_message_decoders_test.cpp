// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
// SEC-SIG and MON-RF read into their records: real generation 9 receivers'
// frames, the stand-in's, and frames whose length is not the one they
// declare.

#include <gtest/gtest.h>

#include <algorithm>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <string>

#include "gpsboard/receiver_security_messages.h"
#include "receiver_state.h"
#include "test_frames.h"
#include "testsupport/captures.h"

namespace kb7731 {
namespace {

Bytes readCapture(const std::string& name) {
    std::ifstream in(testsupport::capturesDir() + "/" + name, std::ios::binary);
    return Bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The first frame of class/id in a capture, header to checksum; empty when none.
Bytes firstFrame(const Bytes& bytes, uint8_t cls, uint8_t id) {
    const Bytes header = {0xB5, 0x62, cls, id};
    const auto at = std::search(bytes.begin(), bytes.end(), header.begin(), header.end());
    if (bytes.end() - at < 8) return {};
    const size_t length = size_t(at[4]) | size_t(at[5]) << 8;
    if (size_t(bytes.end() - at) < 8 + length) return {};
    return Bytes(at, at + long(8 + length));
}

Bytes cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct Records {
    SecSigRecord secSig;
    MonRfRecord monRf;
};
Records after(const Bytes& bytes) {
    ReceiverState state;
    state.parse(bytes.data(), uint16_t(bytes.size()));
    return {state.integrityMessages().secSig(), state.integrityMessages().monRf()};
}

// The values are read off the captures' bytes: a ZED-F9T has two RF blocks
// (L1 and L5 here), a NEO-F9V one; none of them has its jamming detector's
// state set (0), the antenna is supervised and on.
struct MonRfCapture {
    const char* file;
    uint8_t nBlocks;
    uint8_t worstBlock;
    uint8_t jamInd;
};

class MonRfCaptures : public ::testing::TestWithParam<MonRfCapture> {};

TEST_P(MonRfCaptures, WorstBlockOfTheReceiversFrame) {
    SATCLK_REQUIRE_CAPTURES();
    const auto& c = GetParam();
    const Bytes frame = firstFrame(readCapture(c.file), 0x0A, 0x38);
    ASSERT_FALSE(frame.empty()) << c.file;
    const MonRfRecord r = after(frame).monRf;
    ASSERT_EQ(r.received, 1u);
    EXPECT_EQ(r.nBlocks, c.nBlocks);
    EXPECT_EQ(r.blockId, c.worstBlock);
    EXPECT_EQ(r.jammingState, 0);
    EXPECT_EQ(r.jamInd, c.jamInd);
    EXPECT_EQ(r.antStatus, 2);
    EXPECT_EQ(r.antPower, 1);
}

INSTANTIATE_TEST_SUITE_P(Receivers, MonRfCaptures,
                         ::testing::Values(MonRfCapture{"gpsd/ublox-zed-f9t-ubx_nmea_l5.log", 2, 0, 27},
                                           MonRfCapture{"gpsd/ublox-neo-f9v.log", 1, 0, 23}),
                         [](const auto& info) { return info.index == 0 ? std::string("ZedF9t") : "NeoF9v"; });

// No capture at hand carries SEC-SIG; should one come, its first frame must
// be read (a version this decoder knows).
TEST(SecSigCaptures, AnyRealFrameIsRead) {
    SATCLK_REQUIRE_CAPTURES();
    size_t seen = 0;
    for (const char* folder : {"gpsd", "gpsd-2015", "pyubx2", "pyublox"}) {
        DIR* dir = ::opendir((testsupport::capturesDir() + "/" + folder).c_str());
        if (dir == nullptr) continue;
        while (const dirent* e = ::readdir(dir)) {
            if (e->d_type != DT_REG) continue;
            const std::string name = std::string(folder) + "/" + e->d_name;
            const Bytes frame = firstFrame(readCapture(name), 0x27, 0x09);
            if (frame.empty()) continue;
            ++seen;
            EXPECT_EQ(after(frame).secSig.received, 1u) << name;
        }
        ::closedir(dir);
    }
    if (seen == 0) GTEST_SKIP() << "no capture carries SEC-SIG (0x27 0x09): only the stand-in's frames are read";
}

// The stand-in's frames: f9t SEC-SIG version 1, f10t version 2; MON-RF
// with the sky's indications on the L1 block and a quiet second band.
struct StandInCase {
    const char* name;
    uint8_t secSigVersion;
    gpsboard::IntegrityIndications indications;
    uint8_t worstBlock;
    uint8_t worstJammingState;
    uint8_t worstJamInd;
};

gpsboard::IntegrityIndications sky(uint8_t spoof, uint8_t jam, uint8_t jamInd) {
    gpsboard::IntegrityIndications i;
    i.spoofDetState = spoof;
    i.jammingState = jam;
    i.jamInd = jamInd;
    return i;
}

class StandInFrames : public ::testing::TestWithParam<StandInCase> {};

TEST_P(StandInFrames, StatesAndTheWorstBlockReachTheRecords) {
    const auto& c = GetParam();
    const Records r = after(cat(frame(0x27, 0x09, gpsboard::secSigPayload(c.secSigVersion, c.indications, false)),
                                frame(0x0A, 0x38, gpsboard::monRfPayload(c.indications))));
    ASSERT_EQ(r.secSig.received, 1u);
    EXPECT_EQ(r.secSig.version, c.secSigVersion);
    EXPECT_EQ(secSigSpoofingStateOf(r.secSig), c.indications.spoofDetState);
    EXPECT_EQ(secSigJammingStateOf(r.secSig), c.indications.jammingState);
    ASSERT_EQ(r.monRf.received, 1u);
    EXPECT_EQ(r.monRf.nBlocks, 2);
    EXPECT_EQ(r.monRf.blockId, c.worstBlock);
    EXPECT_EQ(r.monRf.jammingState, c.worstJammingState);
    EXPECT_EQ(r.monRf.jamInd, c.worstJamInd);
}

INSTANTIATE_TEST_SUITE_P(
    Sky, StandInFrames,
    ::testing::Values(StandInCase{"QuietVersion1", 1, sky(1, 1, 12), 0, 1, 12},
                      StandInCase{"SpoofingAffirmedJammingCriticalVersion1", 1, sky(3, 3, 240), 0, 3, 240},
                      StandInCase{"SpoofingIndicatedJammingWarningVersion2", 2, sky(2, 2, 130), 0, 2, 130},
                      // L1's detector unknown: the second band's block is the worse one.
                      StandInCase{"UnknownL1BlockVersion2", 2, sky(0, 0, 200), 1, 1, 9}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SecSigDetectors, AStateOfADetectorThatIsOffIsUnknown) {
    // Version 1: jamming critical and spoofing affirmed, both detectors off.
    Bytes p(12, 0);
    p[0] = 1;
    p[4] = 3 << 1;
    p[8] = 3 << 1;
    const SecSigRecord r = after(frame(0x27, 0x09, p)).secSig;
    ASSERT_EQ(r.received, 1u);
    EXPECT_EQ(secSigJammingStateOf(r), 0);
    EXPECT_EQ(secSigSpoofingStateOf(r), 0);
}

// Frames of a length other than the one they declare, or of a version
// without a known layout, are not read.
struct BadFrame {
    const char* name;
    uint8_t cls, id;
    Bytes payload;
};

class UnreadFrames : public ::testing::TestWithParam<BadFrame> {};

TEST_P(UnreadFrames, LeaveTheRecordsAsTheyWere) {
    const auto& c = GetParam();
    const Records r = after(frame(c.cls, c.id, c.payload));
    EXPECT_EQ(r.secSig.received, 0u);
    EXPECT_EQ(r.monRf.received, 0u);
}

Bytes secSigV2(uint8_t centreFrequencies, size_t length) {
    Bytes p(length, 0);
    p[0] = 2;
    p[1] = 0x01 | 3 << 1;
    p[3] = centreFrequencies;
    return p;
}
Bytes monRf(uint8_t version, uint8_t blocks, size_t length) {
    Bytes p(length, 0);
    p[0] = version;
    p[1] = blocks;
    if (length > 5) p[5] = 3;  // first block critical
    return p;
}

INSTANTIATE_TEST_SUITE_P(
    Lengths, UnreadFrames,
    ::testing::Values(BadFrame{"SecSigVersion1Short", 0x27, 0x09, Bytes{1, 0, 0, 0, 0x07, 0, 0, 0, 0x05, 0, 0}},
                      BadFrame{"SecSigVersion1Long", 0x27, 0x09, Bytes{1, 0, 0, 0, 0x07, 0, 0, 0, 0x05, 0, 0, 0, 0}},
                      BadFrame{"SecSigVersion2ShortOfItsFrequencies", 0x27, 0x09, secSigV2(2, 8)},
                      BadFrame{"SecSigVersion3", 0x27, 0x09, Bytes{3, 0x07, 0, 0}},
                      BadFrame{"SecSigHeaderOnly", 0x27, 0x09, Bytes{2, 0x07}},
                      BadFrame{"MonRfShortOfItsSecondBlock", 0x0A, 0x38, monRf(0, 2, 28)},
                      BadFrame{"MonRfNoBlock", 0x0A, 0x38, monRf(0, 0, 4)},
                      BadFrame{"MonRfUnknownVersion", 0x0A, 0x38, monRf(1, 1, 28)}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kb7731
