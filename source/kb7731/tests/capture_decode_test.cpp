// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
// Real receiver output fed through ReceiverState::parse in chunks of many
// sizes. Expected values come from outside this library: gpsd's decoder
// (gpsdecode) for the frames and gpsd's own reading of TIM-TP; a
// declared-length decoder of the test's own for the captures where the two
// framing rules part; and, where it sits beside the captures, the shared
// Python decoder (ubxscan.py) for every field of the records.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "receiver_state.h"
#include "testsupport/captures.h"
#include "testsupport/command_output.h"
#include "testsupport/gpsdecode.h"
#include "testsupport/syslog_capture.h"

namespace kb7731 {
namespace {

using Bytes = std::vector<uint8_t>;
using Fields = std::map<std::string, int64_t>;

std::string capture(const std::string& file) { return testsupport::capturesDir() + "/" + file; }

Bytes readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.good()) << path;
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string run(const std::string& command) {
    const testsupport::CommandOutput result = testsupport::runCommand(command);
    EXPECT_TRUE(result.succeeded()) << command;
    return result.text;
}

// A decoder that, like this parser, takes a frame's declared length on
// trust up to the longest message a receiver sends (a longer one is broken
// and the hunt resumes after the length bytes): it consumes the whole
// declared length before looking at the checksum, and after a bad checksum byte resumes with the byte after it; a
// byte that follows a lone 0xB5 is not a sync candidate. ubxscan.py instead
// retries one byte after a failed sync, so where a truncated frame's declared
// length covers the next good frame (the pyUblox captures), ubxscan.py sees
// that frame and this parser by design does not. Field decoding is
// ubxscan.py's own where ubxscan.py is there (argument 1 names its folder,
// empty when absent); without it only names and lengths are printed. Output
// lines have ubxscan.py's --dump format.
const char* kDeclaredLengthDecoder = R"PY(
import struct, sys
NAMES = {(0x01, 0x02): ('NAV-POSLLH', 28), (0x01, 0x06): ('NAV-SOL', 52), (0x01, 0x12): ('NAV-VELNED', 36),
         (0x01, 0x20): ('NAV-TIMEGPS', 16), (0x05, 0x00): ('ACK-NAK', 2), (0x05, 0x01): ('ACK-ACK', 2),
         (0x0D, 0x01): ('TIM-TP', 16), (0x0D, 0x04): ('TIM-SVIN', 28)}
ubxscan = None
if sys.argv[1]:
    sys.path.insert(0, sys.argv[1])
    import ubxscan
def fletcher8(body):
    a = b = 0
    for c in body:
        a = (a + c) & 0xFF
        b = (b + a) & 0xFF
    return a, b
buf = open(sys.argv[2], 'rb').read()
i, n = 0, len(buf)
while i < n:
    if buf[i] != 0xB5:
        i += 1; continue
    if i + 1 >= n: break
    if buf[i + 1] != 0x62:
        i += 2; continue
    if i + 6 > n: break
    cls, mid, length = struct.unpack_from('<BBH', buf, i + 2)
    if length > int(sys.argv[3]):
        i += 6; continue
    end = i + 6 + length
    if end + 2 > n: break
    a, b = fletcher8(buf[i + 2:end])
    if buf[end] != a:
        i = end + 1; continue
    if buf[end + 1] != b:
        i = end + 2; continue
    if ubxscan and (cls, mid) in ubxscan.FIELDS:
        name, fields = ubxscan.decode(cls, mid, buf[i + 6:end])
        exp = ubxscan.FIELDS[(cls, mid)][1]
    elif not ubxscan and (cls, mid) in NAMES:
        (name, exp), fields = NAMES[(cls, mid)], []
    else:
        i = end + 2; continue
    note = "" if length == exp else " (len %d, expected %d)" % (length, exp)
    print("  @%08X %-11s %s%s" % (i, name, " ".join(fields), note))
    i = end + 2
)PY";

// Which decoder gives the records' fields, beside gpsd's counts: ubxscan.py
// itself, or the declared-length decoder where ubxscan.py's resyncing framing
// parts from this parser's (and gpsd's).
enum class Reference { Ubxscan, DeclaredLength };

// What a decoder saw of the eight decoded message types.
struct Decoded {
    std::map<std::string, int> dispatched;  // frames of the key, any length
    std::map<std::string, int> stored;      // frames with the expected length
    std::map<std::string, Fields> last;     // fields of the last stored frame
    // NAV-PVT fills the solution and velocity records too (a generation 9
    // receiver has no NAV-SOL), so where one came they are not the last
    // NAV-SOL's and NAV-VELNED's.
    bool solutionFromNavPvt = false;
    bool operator==(const Decoded& o) const {
        return dispatched == o.dispatched && stored == o.stored && last == o.last;
    }
};

std::ostream& operator<<(std::ostream& os, const Decoded& d) {
    for (const auto& [name, count] : d.dispatched) {
        os << name << " dispatched " << count << " stored " << (d.stored.count(name) ? d.stored.at(name) : 0);
        if (d.last.count(name))
            for (const auto& [f, v] : d.last.at(name)) os << " " << f << "=" << v;
        os << "\n";
    }
    return os;
}

// Parses "  @OFFSET NAME k=v k=v ... [| derived] [(len n, expected m)]".
Decoded fromDump(const std::string& output) {
    Decoded d;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("  @", 0) != 0) continue;
        std::istringstream words(line);
        std::string offset, name, word;
        words >> offset >> name;
        const bool wrongLength = line.find("(len ") != std::string::npos;
        ++d.dispatched[name];
        if (wrongLength) continue;
        ++d.stored[name];
        Fields fields;
        while (words >> word && word != "|") {
            const size_t eq = word.find('=');
            if (eq == std::string::npos) continue;
            fields[word.substr(0, eq)] = std::stoll(word.substr(eq + 1), nullptr, 0);
        }
        d.last[name] = fields;
    }
    return d;
}

// The eight message types the parser dispatches, with their protocol lengths.
const std::map<uint16_t, std::pair<std::string, size_t>> kDispatched = {
    {0x0102, {"NAV-POSLLH", 28}}, {0x0106, {"NAV-SOL", 52}}, {0x0112, {"NAV-VELNED", 36}},
    {0x0120, {"NAV-TIMEGPS", 16}}, {0x0500, {"ACK-NAK", 2}},   {0x0501, {"ACK-ACK", 2}},
    {0x0D01, {"TIM-TP", 16}},      {0x0D04, {"TIM-SVIN", 28}},
};

// gpsd's view: counts from the frames its packet layer accepted, and the
// last TIM-TP as gpsd's driver decoded it.
Decoded fromGpsdecode(const std::string& path) {
    Decoded d;
    const testsupport::GpsdecodeView gpsd = testsupport::gpsdecodeFile(path);
    for (const auto& frame : gpsd.ubxFrames) {
        auto kind = kDispatched.find(uint16_t(frame[2] << 8 | frame[3]));
        if (kind == kDispatched.end()) continue;
        ++d.dispatched[kind->second.first];
        if (frame.size() - 8 == kind->second.second) ++d.stored[kind->second.first];
    }
    for (const std::string& line : gpsd.dataLines) {
        Fields tp;
        long long towMS, towSubMS, qErr, week;
        unsigned flags;
        if (std::sscanf(line.c_str(), "TIM-TP: towMS %lld, towSubMS %lld, qErr %lld week %lld flags %x", &towMS,
                        &towSubMS, &qErr, &week, &flags) == 5)
            d.last["TIM-TP"] = {{"towMS", towMS}, {"towSubMS", towSubMS}, {"qErr", qErr}, {"week", week},
                                {"flags", flags}};
    }
    return d;
}

Decoded fromUbxscan(const std::string& tools, const std::string& path) {
    return fromDump(run("python3 '" + tools + "/ubxscan.py' --dump all -n 0 '" + path + "'"));
}

Decoded fromDeclaredLength(const std::string& path) {
    const std::string script =
        (std::filesystem::temp_directory_path() / ("declared_length_decoder_" + std::to_string(getpid()) + ".py"))
            .string();
    std::ofstream(script) << kDeclaredLengthDecoder;
    Decoded d = fromDump(run("python3 '" + script + "' '" + testsupport::sharedDecoderDir() + "' '" + path + "' " +
                             std::to_string(ReceiverState::kMaxPayloadLength)));
    std::filesystem::remove(script);
    return d;
}

// What gpsd's view can be held against: counts and the last TIM-TP.
Decoded countsAndTimTp(const Decoded& d) {
    Decoded out;
    out.dispatched = d.dispatched;
    out.stored = d.stored;
    if (d.last.count("TIM-TP")) out.last["TIM-TP"] = d.last.at("TIM-TP");
    return out;
}

Decoded countsOnly(const Decoded& d) {
    Decoded out = d;
    out.last.clear();
    return out;
}

// The parser's view, from its debug lines and its records.
Decoded fromParser(ReceiverState& s) {
    static const std::map<std::string, std::string> received = {
        {"satclk: Received Nav Posllh packet.", "NAV-POSLLH"}, {"satclk: Received Nav Sol packet.", "NAV-SOL"},
        {"satclk: Received Nav Vel Ned packet.", "NAV-VELNED"}, {"satclk: Received Nav Timegps packet.", "NAV-TIMEGPS"},
        {"satclk: Received AckNak packet.", "ACK-NAK"},         {"satclk: Received AckAck packet.", "ACK-ACK"},
        {"satclk: Received Tim Tp packet.", "TIM-TP"},          {"satclk: Received Tim Svin packet", "TIM-SVIN"},
    };
    static const std::map<std::string, std::string> storedPrefix = {
        {"satclk: NavPosLlh: ", "NAV-POSLLH"}, {"satclk: NavSol: ", "NAV-SOL"},
        {"satclk: NavVelNed: ", "NAV-VELNED"}, {"satclk: NavTimegps: ", "NAV-TIMEGPS"},
        {"satclk: AckNak: ", "ACK-NAK"},       {"satclk: AckAck: ", "ACK-ACK"},
        {"satclk: TimTp: ", "TIM-TP"},         {"satclk: TimSvin: ", "TIM-SVIN"},
    };
    Decoded d;
    int navPvtFrames = 0;
    for (const std::string& text : testsupport::logTexts()) {
        if (text == "satclk: Received Nav Pvt packet.") ++navPvtFrames;
        auto r = received.find(text);
        if (r != received.end()) {
            ++d.dispatched[r->second];
            continue;
        }
        for (const auto& [prefix, name] : storedPrefix)
            if (text.rfind(prefix, 0) == 0) ++d.stored[name];
    }
    TimTpRecord tp;
    s.getTimTp(tp);
    if (tp.received)
        d.last["TIM-TP"] = {{"towMS", tp.towMS}, {"towSubMS", tp.towSubMS}, {"qErr", tp.qErr},
                            {"week", tp.week},   {"flags", tp.flags}};
    NavTimegpsRecord tg;
    s.getNavTimegps(tg);
    if (tg.received)
        d.last["NAV-TIMEGPS"] = {{"iTOW", tg.iTOW},   {"fTOW", tg.fTOW},   {"week", tg.week},
                                 {"leapS", tg.leapS}, {"valid", tg.valid}, {"tAcc", tg.tAcc}};
    NavSolRecord sol;
    s.getNavSol(sol);
    d.solutionFromNavPvt = navPvtFrames > 0;
    if (sol.received && !d.solutionFromNavPvt)
        d.last["NAV-SOL"] = {{"iTOW", sol.iTOW},   {"fTOW", sol.fTOW}, {"week", sol.week},
                             {"gpsFix", sol.gpsFix}, {"flags", sol.flags}, {"pAcc", sol.pAcc},
                             {"pDOP", sol.pDOP},   {"numSV", sol.numSV}};
    NavPosLlhRecord pos;
    s.getNavPosLlh(pos);
    if (pos.received)
        d.last["NAV-POSLLH"] = {{"iTOW", pos.iTOW}, {"lon", pos.lon},   {"lat", pos.lat}, {"height", pos.height},
                                {"hMSL", pos.hMSL}, {"hAcc", pos.hAcc}, {"vAcc", pos.vAcc}};
    NavVelNedRecord vel;
    s.getNavVelNed(vel);
    if (vel.received && !d.solutionFromNavPvt)
        d.last["NAV-VELNED"] = {{"iTOW", vel.iTOW},       {"velN", vel.velN},   {"velE", vel.velE},
                                {"velD", vel.velD},       {"speed", vel.speed}, {"gSpeed", vel.gSpeed},
                                {"heading", vel.heading}, {"sAcc", vel.sAcc},   {"cAcc", vel.cAcc}};
    TimSvinRecord sv;
    s.getTimSvin(sv);
    if (sv.received)
        d.last["TIM-SVIN"] = {{"dur", sv.dur},   {"meanX", sv.meanX}, {"meanY", sv.meanY}, {"meanZ", sv.meanZ},
                              {"meanV", sv.meanV}, {"obs", sv.obs},   {"valid", sv.valid}, {"active", sv.active}};
    return d;
}

// The reference's field sets are wider (refInfo, ecefX, ...): keep only the
// fields the records hold; acknowledgements are checked through checkAck.
Decoded comparable(const Decoded& ref, const Decoded& ours, ReceiverState& s) {
    Decoded out = ref;
    if (ours.solutionFromNavPvt) {
        out.last.erase("NAV-SOL");
        out.last.erase("NAV-VELNED");
    }
    for (auto& [name, fields] : out.last) {
        if (name == "ACK-ACK" || name == "ACK-NAK") continue;
        Fields kept;
        if (ours.last.count(name))
            for (const auto& [f, v] : ours.last.at(name))
                if (fields.count(f)) kept[f] = fields.at(f);
        fields = kept.empty() ? fields : kept;
    }
    if (out.last.count("ACK-ACK")) {
        const Fields& a = out.last.at("ACK-ACK");
        EXPECT_TRUE(s.checkAck(uint8_t(a.at("clsID")), uint8_t(a.at("msgID"))));
        out.last.erase("ACK-ACK");
    }
    if (out.last.count("ACK-NAK")) {
        const Fields& a = out.last.at("ACK-NAK");
        EXPECT_TRUE(s.checkNak(uint8_t(a.at("clsID")), uint8_t(a.at("msgID"))));
        out.last.erase("ACK-NAK");
    }
    return out;
}

enum class Chunking { Whole, SingleBytes, Reads256, RandomSizes };

const char* chunkingName(Chunking c) {
    switch (c) {
    case Chunking::Whole: return "Whole";
    case Chunking::SingleBytes: return "SingleBytes";
    case Chunking::Reads256: return "Reads256";
    case Chunking::RandomSizes: return "RandomSizes";
    }
    return "?";
}

void feed(ReceiverState& s, const Bytes& data, Chunking how, uint32_t seed = 7731) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<size_t> size(1, 600);
    size_t at = 0;
    while (at < data.size()) {
        size_t n = 0;
        switch (how) {
        case Chunking::Whole: n = 65535; break;  // the largest count parse takes
        case Chunking::SingleBytes: n = 1; break;
        case Chunking::Reads256: n = 256; break;
        case Chunking::RandomSizes: n = size(rng); break;
        }
        n = std::min(n, data.size() - at);
        s.parse(data.data() + at, uint16_t(n));
        at += n;
    }
}

struct CaptureCase {
    const char* file;
    Reference reference;
};

const CaptureCase kCaptureFiles[] = {
    {"gpsd/u-blox-m8t-time.log", Reference::Ubxscan},
    {"gpsd-2015/ublox-lea-4t.log", Reference::Ubxscan},
    {"gpsd-2015/ublox-aek-4t.log", Reference::Ubxscan},
    {"gpsd/ublox-aek-4t.log", Reference::Ubxscan},
    {"gpsd/ublox-neo-f9v.log", Reference::Ubxscan},
    {"gpsd/ublox-lea-m8f.log", Reference::Ubxscan},
    {"gpsd/ublox-8-time.log", Reference::Ubxscan},
    {"pyubx2/pygpsdata-MIXED.log", Reference::Ubxscan},
    {"pyubx2/pygpsdata-BADCK2.log", Reference::Ubxscan},
    {"pyubx2/ucenter-ZEDF9P-configdebug.log", Reference::Ubxscan},
    {"pyublox/6P-raw-PPP.ubx", Reference::DeclaredLength},
    {"pyublox/6P-raw-PPP-2.ubx", Reference::DeclaredLength},
};

class CaptureDecode : public ::testing::TestWithParam<std::tuple<CaptureCase, Chunking>> {};

TEST_P(CaptureDecode, RecordsAndCountsMatchTheIndependentDecoders) {
    SATCLK_REQUIRE_CAPTURES();
    const auto& [captureCase, chunking] = GetParam();
    const std::string path = capture(captureCase.file);
    ReceiverState s;
    testsupport::clearLogs();
    feed(s, readFile(path), chunking);
    const Decoded ours = fromParser(s);

    ASSERT_TRUE(testsupport::gpsdecodeAvailable()) << testsupport::gpsdecodeMissingLine();
    const Decoded gpsd = fromGpsdecode(path);
    ASSERT_FALSE(gpsd.dispatched.empty()) << "gpsdecode decoded nothing from " << path;
    EXPECT_EQ(countsAndTimTp(ours), gpsd);

    const std::string tools = testsupport::sharedDecoderDir();
    if (captureCase.reference == Reference::Ubxscan) {
        if (!tools.empty()) {
            EXPECT_EQ(ours, comparable(fromUbxscan(tools, path), ours, s));
        }
    } else {
        const Decoded expected = fromDeclaredLength(path);
        ASSERT_FALSE(expected.dispatched.empty()) << "reference decoded nothing from " << path;
        if (tools.empty()) {
            EXPECT_EQ(countsOnly(ours), countsOnly(expected));
        } else {
            EXPECT_EQ(ours, comparable(expected, ours, s));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Captures, CaptureDecode,
    ::testing::Combine(::testing::ValuesIn(kCaptureFiles),
                       ::testing::Values(Chunking::Whole, Chunking::SingleBytes, Chunking::Reads256,
                                         Chunking::RandomSizes)),
    [](const auto& info) {
        std::string name = std::get<0>(info.param).file;
        for (char& c : name)
            if (!isalnum(static_cast<unsigned char>(c))) c = '_';
        return name + "_" + chunkingName(std::get<1>(info.param));
    });

TEST(CaptureDecode, TimingReceiverMatchesTheNamedValues) {
    SATCLK_REQUIRE_CAPTURES();
    ReceiverState s;
    testsupport::clearLogs();
    feed(s, readFile(capture("gpsd/u-blox-m8t-time.log")), Chunking::Reads256);
    EXPECT_EQ(testsupport::countLogsContaining("satclk: Received Tim Tp packet."), 152u);
    EXPECT_EQ(testsupport::countLogsContaining("satclk: Received Tim Svin packet"), 151u);
    EXPECT_EQ(testsupport::countLogsContaining("satclk: Received Nav Timegps packet."), 151u);
    EXPECT_EQ(testsupport::countLogsContaining("satclk: Received Nav Posllh packet."), 151u);
    NavPosLlhRecord pos;
    s.getNavPosLlh(pos);
    EXPECT_EQ(pos.lat, 447654405);
    EXPECT_EQ(pos.lon, -688066651);
    EXPECT_EQ(pos.height, 13684);
    TimTpRecord tp;
    s.getTimTp(tp);
    EXPECT_EQ(tp.flags, 0x0B);
    EXPECT_EQ(tp.week, 2146);
    TimSvinRecord sv;
    s.getTimSvin(sv);
    EXPECT_EQ(sv.received, 1);
    EXPECT_EQ(sv.dur | sv.valid | sv.active, 0u);
    NavTimegpsRecord tg;
    s.getNavTimegps(tg);
    EXPECT_EQ(tg.leapS, 18);
    EXPECT_EQ(tg.week, 2146);
}

TEST(CaptureDecode, TruncatedFramesHideTheNextNavSolFromThisParser) {
    // The README's remark on the pyUblox captures: gpsd, like this parser,
    // takes the declared length on trust there; ubxscan.py resyncs and sees more.
    SATCLK_REQUIRE_CAPTURES();
    ASSERT_TRUE(testsupport::gpsdecodeAvailable()) << testsupport::gpsdecodeMissingLine();
    const std::string path = capture("pyublox/6P-raw-PPP.ubx");
    const Decoded declared = fromDeclaredLength(path);
    EXPECT_EQ(fromGpsdecode(path).dispatched.at("NAV-SOL"), declared.dispatched.at("NAV-SOL"));
    if (const std::string tools = testsupport::sharedDecoderDir(); !tools.empty()) {
        EXPECT_GT(fromUbxscan(tools, path).dispatched.at("NAV-SOL"), declared.dispatched.at("NAV-SOL"));
    }
    ReceiverState s;
    testsupport::clearLogs();
    feed(s, readFile(path), Chunking::Reads256);
    EXPECT_EQ(fromParser(s).dispatched.at("NAV-SOL"), declared.dispatched.at("NAV-SOL"));
}

TEST(CaptureDecode, ConcatenatedCapturesInRandomChunksDecodeAsWhole) {
    SATCLK_REQUIRE_CAPTURES();
    Bytes all;
    for (const CaptureCase& c : kCaptureFiles) {
        const Bytes b = readFile(capture(c.file));
        all.insert(all.end(), b.begin(), b.end());
    }
    ReceiverState whole;
    testsupport::clearLogs();
    feed(whole, all, Chunking::Whole);
    const Decoded wholeView = fromParser(whole);

    for (uint32_t seed : {1u, 2u, 3u}) {
        ReceiverState chunked;
        testsupport::clearLogs();
        feed(chunked, all, Chunking::RandomSizes, seed);
        EXPECT_EQ(fromParser(chunked), wholeView) << "seed " << seed;
    }

    // And no frame lost against the independent declared-length decoder.
    const std::string joined =
        (std::filesystem::temp_directory_path() / ("captures_joined_" + std::to_string(getpid()) + ".bin")).string();
    std::ofstream(joined, std::ios::binary).write(reinterpret_cast<const char*>(all.data()), std::streamsize(all.size()));
    const Decoded expected = fromDeclaredLength(joined);
    std::filesystem::remove(joined);
    if (testsupport::sharedDecoderDir().empty()) {
        EXPECT_EQ(countsOnly(wholeView), countsOnly(expected));
    } else {
        EXPECT_EQ(wholeView, comparable(expected, wholeView, whole));
    }
    int frames = 0;
    for (const auto& [name, count] : wholeView.dispatched) frames += count;
    EXPECT_GT(frames, 1500);  // the stream really held frames
}

}  // namespace
}  // namespace kb7731
