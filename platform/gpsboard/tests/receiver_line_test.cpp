// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
// The simulated receiver's serial line as a client on the pty sees it:
// bytes at the line's speed, a full transmit queue dropping whole messages,
// the factory NMEA output (checked by gpsd's decoder), a constant delay on
// the way, and the line faults.

#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <set>

#include "gpsboard/nmea_sentences.h"
#include "gpsboard/sim_receiver.h"
#include "gpsboard/uart_timing.h"
#include "receiver_fixture.h"
#include "receiver_test_client.h"
#include "testsupport/gpsdecode.h"
#include "testsupport/wait_until.h"

namespace gpsboard {
namespace {

using namespace std::chrono_literals;
using testing::cfgFrame;
using testing::SerialClient;
using testing::TimedChunk;
using testing::TimedFrame;

constexpr uint64_t kMsNs = 1000000;

std::vector<uint8_t> cfgMsg(uint8_t cls, uint8_t id, uint8_t rate) { return cfgFrame(0x01, {cls, id, rate}); }

std::vector<uint8_t> cfgPrt(uint8_t port, uint16_t outProtoMask) {
    UbxPayloadWriter w(20);
    w.u8(0, port).u32(4, 0x08D0).u32(8, 9600).u16(12, 0x0007).u16(14, outProtoMask);
    return cfgFrame(0x00, w.bytes());
}

std::vector<uint8_t> cfgRst() { return cfgFrame(0x04, {0xFF, 0xFF, 0x01, 0x00}); }

int64_t weekSecond(const std::vector<uint8_t>& p, size_t towAt, size_t weekAt) {
    return int64_t(ubxU16(p, weekAt)) * 604800 + ubxU32(p, towAt) / 1000 + kGpsEpochTaiSeconds;
}
int64_t announcedSecond(const UbxFrame& timTp) { return weekSecond(timTp.payload, 0, 12); }
int64_t epochSecond(const UbxFrame& nav) { return weekSecond(nav.payload, 0, 8); }  // NAV-SOL, NAV-TIMEGPS

std::vector<uint8_t> joined(const std::vector<TimedChunk>& chunks) {
    std::vector<uint8_t> all;
    for (const auto& c : chunks) all.insert(all.end(), c.bytes.begin(), c.bytes.end());
    return all;
}

// The stream as a sequence of whole messages: UBX frames with a good
// checksum and NMEA sentences with a good checksum, nothing between them.
// A message cut at either end of the capture is left out.
::testing::AssertionResult splitWholeMessages(const std::vector<uint8_t>& s, std::vector<std::string>* nmea,
                                              std::vector<UbxFrame>* ubx) {
    size_t i = 0;
    while (i < s.size() && s[i] != '$' && s[i] != kUbxSync1) ++i;  // the capture began mid-message
    while (i < s.size()) {
        if (s[i] == '$') {
            const auto end = std::search(s.begin() + long(i), s.end(), "\r\n", "\r\n" + 2);
            if (end == s.end()) break;
            const std::string sentence(s.begin() + long(i), end + 2);
            const size_t star = sentence.rfind('*');
            if (star == std::string::npos ||
                nmeaSentence(sentence.substr(1, star - 1)) != sentence)
                return ::testing::AssertionFailure() << "bad sentence at " << i << ": " << sentence;
            if (nmea) nmea->push_back(sentence);
            i += sentence.size();
        } else if (s[i] == kUbxSync1) {
            if (i + 6 > s.size()) break;
            const size_t total = kUbxFrameOverhead + (s[i + 4] | s[i + 5] << 8);
            if (i + total > s.size()) break;
            UbxStreamDecoder d(70000);
            auto frames = d.feed(s.data() + i, total);
            if (s[i + 1] != kUbxSync2 || frames.size() != 1)
                return ::testing::AssertionFailure() << "bad frame at " << i;
            if (ubx) ubx->push_back(std::move(frames[0]));
            i += total;
        } else {
            return ::testing::AssertionFailure() << "byte 0x" << std::hex << int(s[i]) << std::dec << " at " << i
                                                 << " belongs to no message";
        }
    }
    return ::testing::AssertionSuccess();
}

std::string sentenceType(const std::string& s) { return s.substr(3, 3); }

class LineTest : public testing::ReceiverFixture {
protected:
    // The test's end of the line keeps the speed the port was given.
    void startReceiver(ReceiverConfig config = {}, bool keepSpeed = true) {
        ReceiverFixture::startReceiver(config, keepSpeed);
    }

    std::optional<UbxFrame> command(const std::vector<uint8_t>& frame, std::chrono::milliseconds wait = 3s) {
        return ReceiverFixture::command(frame, wait);
    }

    void enable(uint8_t cls, uint8_t id) {
        const auto answer = command(cfgMsg(cls, id, 1));
        ASSERT_TRUE(answer.has_value());
        ASSERT_EQ(answer->id, 0x01);
    }
};

// Runs of reads without a pause longer than `gapNs` between two of them.
std::vector<std::vector<TimedChunk>> bursts(const std::vector<TimedChunk>& chunks, uint64_t gapNs) {
    std::vector<std::vector<TimedChunk>> out;
    for (const auto& c : chunks) {
        if (out.empty() || c.taiNs - out.back().back().taiNs > gapNs) out.emplace_back();
        out.back().push_back(c);
    }
    return out;
}

size_t bytesIn(const std::vector<TimedChunk>& chunks) {
    size_t n = 0;
    for (const auto& c : chunks) n += c.bytes.size();
    return n;
}

// How late each read of a burst came against a line that carries exactly
// `baud`: the burst's start is taken where it makes no read early, so a read
// that is scheduled late shows as one late read, and a line at another speed
// as lateness growing along the burst.
std::vector<uint64_t> lateness(const std::vector<TimedChunk>& burst, uint32_t baud) {
    std::vector<uint64_t> endOfBytes;  // when the bytes up to each read had all arrived, from the start
    size_t n = 0;
    for (const auto& c : burst) endOfBytes.push_back(charactersNs(n += c.bytes.size(), baud));
    uint64_t start = UINT64_MAX;
    for (size_t i = 0; i < burst.size(); ++i) start = std::min(start, burst[i].taiNs - endOfBytes[i]);
    std::vector<uint64_t> late;
    for (size_t i = 0; i < burst.size(); ++i) late.push_back(burst[i].taiNs - start - endOfBytes[i]);
    std::sort(late.begin(), late.end());
    return late;
}

struct SpeedCase {
    speed_t speed;
    uint32_t baud;
};

class LineSpeed : public LineTest, public ::testing::WithParamInterface<SpeedCase> {};

// Measured from the reading side: within a burst the bytes come at the
// line's speed, ten bits a byte: most reads on time to a few milliseconds,
// however long the burst.
TEST_P(LineSpeed, BytesArriveAtTheLinesSpeed) {
    const auto [speed, baud] = GetParam();
    startReceiver(ReceiverConfig{}.realisticLine(speed));
    enable(0x0D, 0x01);
    const auto chunks = client_->readChunksFor(3600ms);
    size_t measured = 0;
    // The output of a second comes in one or two bursts with long quiet
    // between; a reader's stall of a few milliseconds does not split one.
    for (const auto& burst : bursts(chunks, 20 * kMsNs)) {
        if (bytesIn(burst) < 200) continue;
        ++measured;
        const auto late = lateness(burst, baud);
        // 600 bytes at 9600 baud last 625 ms: a line 5 % off would show
        // 30 ms at the far end of the burst, 15 ms in the middle.
        EXPECT_LE(late[late.size() / 2], 4 * kMsNs) << bytesIn(burst) << " bytes at " << baud;
        EXPECT_LE(late[late.size() * 9 / 10], 10 * kMsNs) << bytesIn(burst) << " bytes at " << baud;
    }
    EXPECT_GE(measured, 2u) << "a burst of the navigation block and the NMEA each second";
    EXPECT_EQ(receiver_->lineStats().baud, baud);
    if (baud == 9600) {
        // A reader that keeps up finds a byte or two at a time.
        std::vector<size_t> sizes;
        for (const auto& c : chunks) sizes.push_back(c.bytes.size());
        std::nth_element(sizes.begin(), sizes.begin() + long(sizes.size() / 2), sizes.end());
        EXPECT_LE(sizes[sizes.size() / 2], 2u);
    }
}

INSTANTIATE_TEST_SUITE_P(Speeds, LineSpeed,
                         ::testing::Values(SpeedCase{B9600, 9600}, SpeedCase{B38400, 38400},
                                           SpeedCase{B115200, 115200}),
                         [](const auto& info) { return std::to_string(info.param.baud); });

struct FactorySpeedCase {
    ReceiverModel model;
    uint32_t baud;
};

class FactorySpeed : public LineTest, public ::testing::WithParamInterface<FactorySpeedCase> {};

// A line given no speed runs at the receiver's factory speed, which a
// key-value receiver's CFG-UART1-BAUDRATE says too.
TEST_P(FactorySpeed, ALineGivenNoSpeedRunsAtTheReceiversOwn) {
    ReceiverConfig config;
    config.model = GetParam().model;
    startReceiver(config.realisticLine());
    EXPECT_EQ(receiver_->lineStats().baud, GetParam().baud);
    const auto ram = receiver_->configLayer(ConfigLayer::Ram);
    if (personalityOf(GetParam().model).keyValueInterface) {
        ASSERT_TRUE(ram.count(cfgkey::kUart1Baud));
        EXPECT_EQ(ram.at(cfgkey::kUart1Baud), GetParam().baud);
    }
}

INSTANTIATE_TEST_SUITE_P(Receivers, FactorySpeed,
                         ::testing::Values(FactorySpeedCase{ReceiverModel::M8T, 9600},
                                           FactorySpeedCase{ReceiverModel::F9T, 38400},
                                           FactorySpeedCase{ReceiverModel::F10T, 38400}),
                         [](const auto& info) { return std::string(personalityOf(info.param.model).name); });

// 4800 baud carries less than a u-blox 8 sends with its factory NMEA: the
// line never rests, the queue overflows, and what does arrive is whole.
// (The factory output alone, 600 bytes a second, fills 4 kB in half a
// minute: a smaller queue shows the same in a second.)
TEST_F(LineTest, AFullQueueDropsWholeMessagesAndTheLineNeverRests) {
    ReceiverConfig config;
    config.realisticLine(B4800).txQueueBytes = 600;
    startReceiver(config);
    const auto chunks = client_->readChunksFor(4000ms);
    const LineStats stats = receiver_->lineStats();
    EXPECT_GT(stats.droppedMessages, 0u);
    std::vector<std::string> nmea;
    std::vector<UbxFrame> ubx;
    const auto stream = joined(chunks);
    ASSERT_TRUE(splitWholeMessages(stream, &nmea, &ubx));
    EXPECT_FALSE(nmea.empty());
    EXPECT_FALSE(ubx.empty());
    // Once the queue has filled (after about a second), no quiet moment, and
    // the line carries all it can. (A reader that is not scheduled for a few
    // milliseconds sees a gap that is not on the line: a few are allowed.)
    uint64_t longestGap = 0, firstNs = 0;
    size_t bytes = 0, reads = 0, gaps = 0;
    for (size_t i = 1; i < chunks.size(); ++i) {
        if (chunks[i].taiNs < chunks[0].taiNs + 1500 * kMsNs) continue;
        const uint64_t gap = chunks[i].taiNs - chunks[i - 1].taiNs;
        longestGap = std::max(longestGap, gap);
        ++reads;
        gaps += gap > 4 * charactersNs(1, 4800) ? 1 : 0;
        if (firstNs == 0) firstNs = chunks[i].taiNs;
        else bytes += chunks[i].bytes.size();
    }
    EXPECT_LE(gaps * 50, reads) << gaps << " of " << reads << " reads after a pause of more than 4 characters";
    EXPECT_LT(longestGap, 100 * kMsNs);
    const double perSecond = double(bytes) / (double(chunks.back().taiNs - firstNs) / 1e9);
    EXPECT_NEAR(perSecond, 480.0, 10.0);
}

// The factory NMEA beside the UBX output, as gpsd's decoder reads it: every
// sentence accepted, each epoch RMC, VTG, GGA, GSA, three GSV and GLL, the
// position and the date right.
TEST_F(LineTest, FactoryNmeaIsAcceptedByGpsdecode) {
    ASSERT_TRUE(testsupport::gpsdecodeAvailable()) << testsupport::gpsdecodeMissingLine();
    ReceiverConfig config;
    startReceiver(config.realisticLine(B115200));
    enable(0x0D, 0x01);
    const auto stream = joined(client_->readChunksFor(3200ms));
    std::vector<std::string> nmea;
    std::vector<UbxFrame> ubx;
    ASSERT_TRUE(splitWholeMessages(stream, &nmea, &ubx));

    std::map<std::string, size_t> count;
    size_t nmeaBytes = 0;
    for (const auto& s : nmea) {
        ++count[sentenceType(s)];
        nmeaBytes += s.size();
    }
    const size_t epochs = count["RMC"];
    ASSERT_GE(epochs, 3u);
    for (const char* type : {"VTG", "GGA", "GSA", "GLL"}) EXPECT_NEAR(double(count[type]), double(epochs), 1.0) << type;
    EXPECT_NEAR(double(count["GSV"]), 3.0 * epochs, 3.0);
    // A u-blox 8's factory output: about half of what 9600 baud carries.
    EXPECT_GT(double(nmeaBytes) / double(epochs), 400.0);
    EXPECT_LT(double(nmeaBytes) / double(epochs), 600.0);

    const std::string file = dir_ + "/line.bin";
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(stream.data()), long(stream.size()));
    const auto gpsd = testsupport::gpsdecodeFile(file);
    EXPECT_EQ(gpsd.nmeaBadChecksums, 0u);
    EXPECT_EQ(gpsd.nmeaSentences, nmea) << "gpsd accepts every sentence, and nothing else as NMEA";
    EXPECT_EQ(gpsd.ubxFrames.size(), ubx.size());
    size_t tpvWithFix = 0;
    const time_t now = time(nullptr);
    tm today{};
    gmtime_r(&now, &today);
    const std::string year = std::to_string(today.tm_year + 1900) + "-";
    for (const std::string& report : testsupport::gpsdecodeReports(file)) {
        if (report.find("\"class\":\"TPV\"") == std::string::npos || report.find("\"lat\":") == std::string::npos)
            continue;
        ++tpvWithFix;
        const double lat = std::stod(report.substr(report.find("\"lat\":") + 6));
        const double lon = std::stod(report.substr(report.find("\"lon\":") + 6));
        EXPECT_NEAR(lat, config.latDeg, 2e-7) << report;
        EXPECT_NEAR(lon, config.lonDeg, 2e-7) << report;
        EXPECT_NE(report.find(std::string("\"time\":\"") + year), std::string::npos) << report;
    }
    EXPECT_GE(tpvWithFix, 2u);
    ::unlink(file.c_str());
}

std::set<std::string> sentenceTypesFor(SerialClient& client, std::chrono::milliseconds period) {
    std::vector<std::string> nmea;
    EXPECT_TRUE(splitWholeMessages(client.readFor(period), &nmea, nullptr));
    std::set<std::string> types;
    for (const auto& s : nmea) types.insert(sentenceType(s));
    return types;
}

TEST_F(LineTest, NmeaStaysOnUntilACommandTurnsItOffAndComesBackAfterAReset) {
    ReceiverConfig config;
    config.factoryNmea = true;
    startReceiver(config);
    const std::set<std::string> all{"RMC", "VTG", "GGA", "GSA", "GSV", "GLL"};
    EXPECT_EQ(sentenceTypesFor(*client_, 1200ms), all);
    EXPECT_EQ(command(cfgMsg(kClsNmea, uint8_t(NmeaId::Gsv), 0))->id, 0x01);
    EXPECT_EQ(receiver_->messageRate(kClsNmea, uint8_t(NmeaId::Gsv)), 0);
    std::set<std::string> noGsv = all;
    noGsv.erase("GSV");
    EXPECT_EQ(sentenceTypesFor(*client_, 1200ms), noGsv);
    // UBX only on port 1: no sentence at all, the navigation messages go on.
    EXPECT_EQ(command(cfgPrt(1, 0x0001))->id, 0x01);
    EXPECT_EQ(receiver_->settings().portOutProtoMask, 0x0001);
    const auto raw = client_->readFor(1200ms);
    const std::string talker = "$GP";
    EXPECT_EQ(std::search(raw.begin(), raw.end(), talker.begin(), talker.end()), raw.end());
    UbxStreamDecoder d(70000);
    EXPECT_FALSE(d.feed(raw.data(), raw.size()).empty());
    // The factory state again after a reset.
    client_->send(cfgRst());
    EXPECT_TRUE(testsupport::waitUntil([&] { return receiver_->resetCount() == 1 && !receiver_->rebooting(); }, 5s));
    EXPECT_EQ(receiver_->settings().portOutProtoMask, 0x0003);
    client_->readFor(1100ms);
    EXPECT_EQ(sentenceTypesFor(*client_, 1200ms), all);
}

TEST_F(LineTest, FactoryNmeaMaskPicksTheSentencesAlsoAfterAReset) {
    ReceiverConfig config;
    config.factoryNmea = true;
    config.factoryNmeaMask = 1u << uint8_t(NmeaId::Gga) | 1u << uint8_t(NmeaId::Rmc);
    startReceiver(config);
    const std::set<std::string> two{"GGA", "RMC"};
    EXPECT_EQ(sentenceTypesFor(*client_, 1200ms), two);
    client_->send(cfgRst());
    EXPECT_TRUE(testsupport::waitUntil([&] { return receiver_->resetCount() == 1 && !receiver_->rebooting(); }, 5s));
    client_->readFor(1100ms);
    EXPECT_EQ(sentenceTypesFor(*client_, 1200ms), two);
}

// Commands come in at the line's speed too: written at once, thirty of
// them are decoded one character time of each byte apart.
TEST_F(LineTest, CommandsArriveAtTheLinesSpeed) {
    startReceiver(ReceiverConfig{}.realisticLine());
    std::vector<uint8_t> burst;
    for (int i = 0; i < 30; ++i) {
        const auto one = cfgMsg(0x01, 0x02, uint8_t(i % 2));
        burst.insert(burst.end(), one.begin(), one.end());
    }
    client_->send(burst);
    ASSERT_TRUE(testsupport::waitUntil([&] { return receiver_->receivedCommands().size() == 30; }, 5s));
    const auto commands = receiver_->receivedCommands();
    // Each is decoded when its last byte is in (a worker scheduled late
    // decodes two at once, so single gaps are not judged).
    const uint64_t oneCommand = charactersNs(11, 9600);
    const uint64_t all = commands.back().taiNs - commands.front().taiNs;
    EXPECT_NEAR(double(all), double(29 * oneCommand), 15e6);
}

struct DelayCase {
    const char* name;
    bool paced;
    std::chrono::milliseconds delay;
};

class ConstantDelay : public LineTest, public ::testing::WithParamInterface<DelayCase> {};

// Each TIM-TP reaches the client the delay after it would have without
// one, never sooner; unpaced, exactly the delay after it was queued, and
// the quiet gap before it is the one the receiver left.
TEST_P(ConstantDelay, EveryByteComesTheSameAmountLater) {
    const DelayCase& c = GetParam();
    ReceiverConfig config;
    if (c.paced) config.realisticLine();
    config.lineDelay = c.delay;
    startReceiver(config);
    client_->send(cfgMsg(0x0D, 0x01, 1));
    const auto frames = client_->readFramesFor(std::chrono::milliseconds(c.delay) + 3500ms);
    const auto sent = receiver_->timTpsSent();
    const uint64_t delayNs = uint64_t(c.delay.count()) * kMsNs;
    size_t checked = 0, gapsChecked = 0;
    uint64_t lastSolArrival = 0;
    for (const TimedFrame& f : frames) {
        if (testing::isFrame(f, 0x01, 0x06)) lastSolArrival = f.taiNs;
        if (!testing::isFrame(f, 0x0D, 0x01)) continue;
        const auto it = std::find_if(sent.begin(), sent.end(), [&](const TimTpSent& s) {
            return s.announcedTaiSecond == announcedSecond(f.frame);
        });
        ASSERT_NE(it, sent.end());
        ASSERT_NE(it->deliveredNs, 0u);
        EXPECT_GE(f.taiNs, it->deliveredNs) << "never before its last bit, delayed";
        EXPECT_LE(f.taiNs, it->deliveredNs + 30 * kMsNs);
        EXPECT_GE(f.taiNs - it->queuedNs, delayNs + (c.paced ? charactersNs(24, 9600) : 0));
        if (!c.paced) {
            EXPECT_LE(f.taiNs - it->queuedNs, delayNs + 30 * kMsNs);
            // Navigation at 100 ms, TIM-TP at 300 ms: the gap arrives intact.
            // (The first TIM-TP may come without its navigation block, sent
            // before the client opened the port.)
            if (lastSolArrival != 0) {
                EXPECT_NEAR(double(f.taiNs - lastSolArrival), 200e6, 30e6);
                ++gapsChecked;
            }
        }
        ++checked;
    }
    EXPECT_GE(checked, 2u);
    if (!c.paced) {
        EXPECT_GE(gapsChecked, 1u);
    }
}

INSTANTIATE_TEST_SUITE_P(Delays, ConstantDelay,
                         ::testing::Values(DelayCase{"Unpaced950ms", false, 950ms},
                                           DelayCase{"Paced9600Baud1250ms", true, 1250ms}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LineTest, TimTpAnnouncesThePulseAfterNextForASpan) {
    startReceiver();
    enable(0x0D, 0x01);
    waitFor(0x0D, 0x01);
    receiver_->setTimTpAhead(1, 2200ms);
    size_t ahead = 0, honest = 0;
    for (const TimedFrame& f : testing::only(client_->readFramesFor(4500ms), 0x0D, 0x01)) {
        const int64_t sentIn = int64_t(f.taiNs / kNsPerSecond);
        const int64_t announced = announcedSecond(f.frame);
        EXPECT_EQ(ubxI32(f.frame.payload, 8), timeline_.qErrPs(announced)) << "the qErr of the pulse it names";
        if (announced == sentIn + 2) {
            EXPECT_EQ(honest, 0u) << "ahead only within the span";
            ++ahead;
        } else {
            EXPECT_EQ(announced, sentIn + 1);
            ++honest;
        }
    }
    EXPECT_GE(ahead, 2u);
    EXPECT_GE(honest, 1u);
    const auto sent = receiver_->timTpsSent();
    EXPECT_EQ(size_t(std::count_if(sent.begin(), sent.end(), [](const TimTpSent& s) {
                  return s.announcedTaiSecond == s.sentForTaiSecond + 1;
              })),
              ahead);
}

// The receiver's time runs a second ahead while it says it is valid: TIM-TP
// and NAV-TIMEGPS both, then it is honest again. The edges stay true.
TEST_F(LineTest, ReceiverTimeRunsAheadForASpanWhileFlaggedValid) {
    startReceiver();
    enable(0x0D, 0x01);
    enable(0x01, 0x20);
    waitFor(0x0D, 0x01);
    receiver_->setTimeAhead(1, 2200ms);
    size_t tpAhead = 0, tpHonest = 0, navAhead = 0, navHonest = 0;
    for (const TimedFrame& f : client_->readFramesFor(4500ms)) {
        const int64_t sentIn = int64_t(f.taiNs / kNsPerSecond);
        if (testing::isFrame(f, 0x0D, 0x01)) {
            const int64_t announced = announcedSecond(f.frame);
            EXPECT_EQ(ubxI32(f.frame.payload, 8), timeline_.qErrPs(sentIn + 1)) << "the true next edge's qErr";
            if (announced == sentIn + 2) {
                EXPECT_EQ(tpHonest, 0u);
                ++tpAhead;
            } else {
                EXPECT_EQ(announced, sentIn + 1);
                ++tpHonest;
            }
        } else if (testing::isFrame(f, 0x01, 0x20)) {
            EXPECT_EQ(ubxU8(f.frame.payload, 11), 0x07) << "time of week, week and leap seconds valid";
            if (epochSecond(f.frame) == sentIn + 1) {
                EXPECT_EQ(navHonest, 0u);
                ++navAhead;
            } else {
                EXPECT_EQ(epochSecond(f.frame), sentIn);
                ++navHonest;
            }
        }
    }
    EXPECT_GE(tpAhead, 2u);
    EXPECT_GE(tpHonest, 1u);
    EXPECT_GE(navAhead, 2u);
    EXPECT_GE(navHonest, 1u);
}

struct RepeatCase {
    const char* name;
    std::chrono::milliseconds min, max;
};

class RepeatedTimTp : public LineTest, public ::testing::WithParamInterface<RepeatCase> {};

TEST_P(RepeatedTimTp, ComesAgainUnchangedWithinTheRange) {
    const RepeatCase& c = GetParam();
    startReceiver();
    enable(0x0D, 0x01);
    waitFor(0x0D, 0x01);
    receiver_->repeatTimTp(c.min, c.max, 2500ms);
    const auto timTps = testing::only(client_->readFramesFor(5000ms), 0x0D, 0x01);
    std::map<int64_t, std::vector<const TimedFrame*>> byPulse;
    for (const auto& f : timTps) byPulse[announcedSecond(f.frame)].push_back(&f);
    size_t repeated = 0;
    std::set<uint64_t> spacings;
    for (const auto& [pulse, copies] : byPulse) {
        ASSERT_LE(copies.size(), 2u);
        if (copies.size() < 2) continue;
        ++repeated;
        EXPECT_EQ(copies[0]->frame.payload, copies[1]->frame.payload);
        const uint64_t later = copies[1]->taiNs - copies[0]->taiNs;
        // Measured between two reads, each a few milliseconds late at worst.
        EXPECT_GE(later + 10 * kMsNs, uint64_t(c.min.count()) * kMsNs);
        EXPECT_LE(later, uint64_t(c.max.count()) * kMsNs + 30 * kMsNs);
        spacings.insert(later / (10 * kMsNs));
    }
    EXPECT_GE(repeated, 2u);
    if (c.max > c.min) {
        EXPECT_GE(spacings.size(), 2u) << "spread over the range";
    }
    const auto sent = receiver_->timTpsSent();
    EXPECT_EQ(size_t(std::count_if(sent.begin(), sent.end(), [](const TimTpSent& s) { return s.repeat; })), repeated);
}

INSTANTIATE_TEST_SUITE_P(Ranges, RepeatedTimTp,
                         ::testing::Values(RepeatCase{"After1100ms", 1100ms, 1100ms},
                                           RepeatCase{"After30To650ms", 30ms, 650ms}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LineTest, NavTimegpsLeavesLateForASpan) {
    startReceiver();
    enable(0x01, 0x20);
    receiver_->delayNavTimeGps(1000ms, 1500ms, 3000ms);
    std::map<int64_t, uint64_t> solAt;
    size_t late = 0;
    for (const TimedFrame& f : client_->readFramesFor(5000ms)) {
        if (testing::isFrame(f, 0x01, 0x06)) solAt[epochSecond(f.frame)] = f.taiNs;
        if (!testing::isFrame(f, 0x01, 0x20)) continue;
        const auto sol = solAt.find(epochSecond(f.frame));
        ASSERT_NE(sol, solAt.end()) << "NAV-TIMEGPS before its epoch's NAV-SOL";
        const uint64_t after = f.taiNs - sol->second;
        if (after < 500 * kMsNs) continue;  // after the span: with its block
        ++late;
        EXPECT_GE(after + 10 * kMsNs, 1000 * kMsNs);
        EXPECT_LE(after, 1530 * kMsNs);
    }
    EXPECT_GE(late, 2u);
}

TEST_F(LineTest, LineSpeedChangesOnBothEndsMidRun) {
    startReceiver(ReceiverConfig{}.realisticLine());
    client_->readChunksFor(1200ms);
    receiver_->setLineSpeed(B38400);
    termios t{};
    ASSERT_EQ(::tcgetattr(client_->fd(), &t), 0);
    EXPECT_EQ(::cfgetospeed(&t), speed_t(B38400)) << "the client's end follows";
    client_->readChunksFor(300ms);
    const auto chunks = client_->readChunksFor(2200ms);
    EXPECT_EQ(receiver_->lineStats().baud, 38400u);
    size_t measured = 0;
    for (const auto& burst : bursts(chunks, 20 * kMsNs)) {
        if (bytesIn(burst) < 200) continue;
        ++measured;
        const auto late = lateness(burst, 38400);
        EXPECT_LE(late[late.size() / 2], 4 * kMsNs);
        // At the old speed the burst would take four times as long.
        EXPECT_LT(burst.back().taiNs - burst.front().taiNs, 2 * charactersNs(bytesIn(burst), 38400));
    }
    EXPECT_GE(measured, 1u);
}

TEST_F(LineTest, TimTpJitterSpreadsItsMomentWithinTheSecond) {
    ReceiverConfig config;
    config.timTpJitter = 200ms;
    startReceiver(config);
    enable(0x0D, 0x01);
    std::vector<uint64_t> offsets;
    for (const TimedFrame& f : testing::only(client_->readFramesFor(6000ms), 0x0D, 0x01))
        offsets.push_back(f.taiNs % uint64_t(kNsPerSecond));
    ASSERT_GE(offsets.size(), 5u);
    for (uint64_t o : offsets) {
        EXPECT_GE(o, 300 * kMsNs);
        EXPECT_LE(o, 530 * kMsNs);
    }
    EXPECT_GT(*std::max_element(offsets.begin(), offsets.end()) - *std::min_element(offsets.begin(), offsets.end()),
              20 * kMsNs);
}

TEST(LineConfigCheck, RejectsAJitterBeyondTheSecond) {
    SimTimeline timeline;
    ReceiverConfig config;
    config.timTpOffset = 900ms;
    config.timTpJitter = 101ms;
    EXPECT_THROW(SimReceiver(timeline, config), std::invalid_argument);
    config.timTpJitter = 100ms;
    EXPECT_NO_THROW(SimReceiver(timeline, config));
}

}  // namespace
}  // namespace gpsboard
