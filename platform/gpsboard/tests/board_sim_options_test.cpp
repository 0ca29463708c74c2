// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#include <gtest/gtest.h>

#include <set>

#include "gpsboard/board_sim_options.h"

namespace gpsboard {
namespace {

using std::chrono::milliseconds;

struct GoodFault {
    const char* text;
    FaultKind kind;
    int64_t atMs;
    int64_t durationMs;  // -1: none
    uint32_t count;
};

void PrintTo(const GoodFault& c, std::ostream* os) { *os << c.text; }

class FaultParse : public ::testing::TestWithParam<GoodFault> {};

TEST_P(FaultParse, Accepts) {
    const GoodFault& c = GetParam();
    const FaultSpec f = parseFault(c.text);
    EXPECT_EQ(f.kind, c.kind);
    EXPECT_EQ(f.at, milliseconds(c.atMs));
    if (c.durationMs < 0) {
        EXPECT_FALSE(f.duration.has_value());
    } else {
        ASSERT_TRUE(f.duration.has_value());
        EXPECT_EQ(*f.duration, milliseconds(c.durationMs));
    }
    EXPECT_EQ(f.count, c.count);
}

INSTANTIATE_TEST_SUITE_P(
    Table, FaultParse,
    ::testing::Values(GoodFault{"antenna-off@20s:5s", FaultKind::AntennaOff, 20000, 5000, 1},
                      GoodFault{"antenna-off@20:5", FaultKind::AntennaOff, 20000, 5000, 1},
                      GoodFault{"silent@30s:8s", FaultKind::Silent, 30000, 8000, 1},
                      GoodFault{"silent@1500ms:250ms", FaultKind::Silent, 1500, 250, 1},
                      GoodFault{"no-latch@2.5s:1.25s", FaultKind::NoLatch, 2500, 1250, 1},
                      GoodFault{"drop-edges@15s:2", FaultKind::DropEdges, 15000, -1, 2},
                      GoodFault{"drop-edges@15s", FaultKind::DropEdges, 15000, -1, 1},
                      GoodFault{"bad-checksum@45s:3", FaultKind::BadChecksum, 45000, -1, 3},
                      GoodFault{"huge-length@50s", FaultKind::HugeLength, 50000, -1, 1},
                      GoodFault{"hangup@60s", FaultKind::Hangup, 60000, -1, 1},
                      GoodFault{"nak=06:16", FaultKind::Nak, 0, -1, 1},
                      GoodFault{"nak=06:3d@5s:10s", FaultKind::Nak, 5000, 10000, 1},
                      GoodFault{"garbage@40s", FaultKind::Garbage, 40000, -1, 16},
                      GoodFault{"garbage=100@40s:2s", FaultKind::Garbage, 40000, 2000, 100},
                      GoodFault{"eio=pps@10s:3s", FaultKind::Eio, 10000, 3000, 1},
                      GoodFault{"eio=enable", FaultKind::Eio, 0, -1, 1},
                      GoodFault{"leap=insert@12s", FaultKind::Leap, 12000, -1, 1},
                      GoodFault{"board-step=-3000000123@4s", FaultKind::BoardStep, 4000, -1, 1},
                      GoodFault{"unplug@10s:5s", FaultKind::Unplug, 10000, 5000, 1},
                      GoodFault{"noise@3s:8s", FaultKind::Noise, 3000, 8000, 1},
                      GoodFault{"ignore-commands", FaultKind::IgnoreCommands, 0, -1, 1},
                      GoodFault{"ignore-commands@2s:65s", FaultKind::IgnoreCommands, 2000, 65000, 1},
                      GoodFault{"bad-length@7s", FaultKind::BadLength, 7000, -1, 1},
                      GoodFault{"detach-board@9s", FaultKind::DetachBoard, 9000, -1, 1},
                      GoodFault{"timtp-ahead@20s:10s", FaultKind::TimTpAhead, 20000, 10000, 1},
                      GoodFault{"time-ahead=1@30s:5s", FaultKind::TimeAhead, 30000, 5000, 1},
                      GoodFault{"timtp-repeat=1100", FaultKind::TimTpRepeat, 0, -1, 1},
                      GoodFault{"timtp-repeat=30-650@10s:20s", FaultKind::TimTpRepeat, 10000, 20000, 1},
                      GoodFault{"timegps-late=1000-1500@0:15s", FaultKind::TimeGpsLate, 0, 15000, 1},
                      GoodFault{"line-speed=4800@12s", FaultKind::LineSpeed, 12000, -1, 1},
                      GoodFault{"nmea=off@5s", FaultKind::Nmea, 5000, -1, 1},
                      GoodFault{"spoofing@20s:40s", FaultKind::Spoofing, 20000, 40000, 1},
                      GoodFault{"jamming=critical@5s:10s", FaultKind::Jamming, 5000, 10000, 1},
                      GoodFault{"tacc=5000@3s", FaultKind::TimeAccuracy, 3000, -1, 1},
                      GoodFault{"position-jump=150@8s:20s", FaultKind::PositionJump, 8000, 20000, 1},
                      GoodFault{"leap-announce=insert@2s:30s", FaultKind::LeapAnnounce, 2000, 30000, 1},
                      GoodFault{"self-reset@40s", FaultKind::SelfReset, 40000, -1, 1},
                      GoodFault{"self-reset=cold@60s", FaultKind::SelfReset, 60000, -1, 1},
                      GoodFault{"survey-restart@90s", FaultKind::SurveyRestart, 90000, -1, 1}),
    [](const auto& info) { return "Row" + std::to_string(info.index); });

TEST(FaultParse, ValuesOfNakHangupAndEio) {
    const FaultSpec nak = parseFault("nak=06:3D@1s");
    EXPECT_EQ(nak.cls, 0x06);
    EXPECT_EQ(nak.id, 0x3D);
    EXPECT_FALSE(parseFault("hangup@1s").reopen);
    EXPECT_TRUE(parseFault("hangup=reopen@1s").reopen);
    EXPECT_EQ(parseFault("eio=antenna").request, BoardRequest::AntennaStatus);
    EXPECT_EQ(parseFault("eio=disable").request, BoardRequest::DisableReceiver);
    EXPECT_FALSE(parseFault("leap=delete@1s").insert);
    EXPECT_TRUE(parseFault("leap=insert@1s").insert);
    EXPECT_EQ(parseFault("board-step=-3000000123@4s").stepNs, -3000000123LL);
}

TEST(FaultParse, ValuesOfTheLineFaults) {
    EXPECT_EQ(parseFault("timtp-ahead@1s:2s").value, 1);
    EXPECT_EQ(parseFault("timtp-ahead=3@1s:2s").value, 3);
    EXPECT_EQ(parseFault("time-ahead=-2@1s:2s").value, -2);
    const FaultSpec repeat = parseFault("timtp-repeat=30-650@1s");
    EXPECT_EQ(repeat.minDelay, milliseconds(30));
    EXPECT_EQ(repeat.maxDelay, milliseconds(650));
    const FaultSpec late = parseFault("timegps-late=1200");
    EXPECT_EQ(late.minDelay, milliseconds(1200));
    EXPECT_EQ(late.maxDelay, milliseconds(1200));
    EXPECT_EQ(parseFault("line-speed=115200@3s").value, 115200);
    EXPECT_FALSE(parseFault("nmea=off@1s").on);
    EXPECT_TRUE(parseFault("nmea=on@1s").on);
    EXPECT_EQ(parseFault("self-reset@1s").start, StartType::Hot);
    EXPECT_EQ(parseFault("self-reset=warm@1s").start, StartType::Warm);
    EXPECT_EQ(parseFault("self-reset=cold@1s").start, StartType::Cold);
}

TEST(FaultParse, ValuesOfTheIntegrityFaults) {
    EXPECT_EQ(parseFault("spoofing@1s:2s").state, 2);
    EXPECT_EQ(parseFault("spoofing=3@1s:2s").state, 3);
    const FaultSpec warning = parseFault("jamming=warning@1s:2s");
    EXPECT_EQ(warning.state, 2);
    EXPECT_EQ(warning.jamInd, 120);
    const FaultSpec critical = parseFault("jamming=critical,250@1s:2s");
    EXPECT_EQ(critical.state, 3);
    EXPECT_EQ(critical.jamInd, 250);
    EXPECT_EQ(parseFault("tacc=12000@1s").value, 12000);
    EXPECT_DOUBLE_EQ(parseFault("position-jump=-250.5@1s").metres, -250.5);
    EXPECT_FALSE(parseFault("leap-announce=delete@1s:9s").insert);
}

class FaultReject : public ::testing::TestWithParam<const char*> {};

TEST_P(FaultReject, RejectsInOneLine) {
    try {
        parseFault(GetParam());
        FAIL() << "accepted " << GetParam();
    } catch (const std::invalid_argument& e) {
        const std::string text = e.what();
        EXPECT_NE(text.find(GetParam()), std::string::npos) << text;
        EXPECT_EQ(text.find('\n'), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, FaultReject,
                         ::testing::Values("flood@1s", "antenna-off@20s", "antenna-off", "silent@x:5s",
                                           "drop-edges@1s:0", "drop-edges@1s:2s", "huge-length@1s:3",
                                           "nak@1s", "nak=6", "nak=123:01", "eio=foo", "eio", "leap@1s", "leap=sideways@1s", "leap=insert",
                                           "board-step@1s", "board-step=fast@1s",
                                           "hangup=later@1s", "silent=3@1s:1s", "drop-edges@", "silent@1s:",
                                           "silent@-1s:1s", "garbage=0", "unplug@10s", "noise@1s",
                                           "bad-length@1s:3", "detach-board", "ignore-commands=1",
                                           "timtp-ahead@1s", "timtp-ahead=0@1s:1s", "time-ahead@1s:1s",
                                           "time-ahead=0@1s:1s", "timtp-repeat@1s", "timtp-repeat=600-30",
                                           "timegps-late=soon", "line-speed=1234@1s", "line-speed@1s",
                                           "line-speed=9600", "nmea@1s", "nmea=maybe@1s", "nmea=off@1s:2s",
                                           "spoofing@1s", "spoofing=1@1s:2s", "spoofing=4@1s:2s",
                                           "jamming@1s:2s", "jamming=loud@1s:2s", "jamming=warning,256@1s:2s",
                                           "tacc@1s", "tacc=-1@1s", "position-jump@1s", "position-jump=far@1s",
                                           "leap-announce=insert@1s", "leap-announce@1s:2s",
                                           "self-reset", "self-reset=lukewarm@1s", "self-reset@1s:2s"),
                         [](const auto& info) { return "Row" + std::to_string(info.index); });

TEST(SimOptions, EveryOptionReachesTheConfiguration) {
    const SimOptions o = parseSimOptions(
        {"--mount", "dir", "--board-offset", "-2500", "--freq-error=12.5", "--seed", "42", "--max-qerr", "900",
         "--timtp-delay", "250", "--nav-delay", "80", "--reboot-time", "700", "--time-base", "utc",
         "--leap-seconds", "17", "--position", "46.5,-7.25,300", "--num-sv", "6", "--survey-start-sigma", "3",
         "--survey-convergence", "0.5", "--device-name", "tb1", "--serial-link", "links/ttyX", "--allow-other", "--strict-line",
         "--geoid-separation", "50", "--truth", "t.jsonl", "--fault", "silent@3s:1s", "--fault", "drop-edges@4s:2"});
    EXPECT_EQ(o.board.mountDir, "dir");
    EXPECT_TRUE(o.board.receiver.strictLine);
    EXPECT_EQ(o.board.timeline.boardOffsetNs, -2500);
    EXPECT_DOUBLE_EQ(o.board.timeline.frequencyErrorPpb, 12.5);
    EXPECT_EQ(o.board.timeline.seed, 42u);
    EXPECT_EQ(o.board.timeline.maxQErrPs, 900);
    EXPECT_EQ(o.board.receiver.timTpOffset, milliseconds(250));
    EXPECT_EQ(o.board.receiver.navOffset, milliseconds(80));
    EXPECT_EQ(o.board.receiver.rebootTime, milliseconds(700));
    EXPECT_TRUE(o.board.receiver.timTpUtc);
    EXPECT_EQ(o.board.receiver.leapSeconds, 17);
    EXPECT_DOUBLE_EQ(o.board.receiver.latDeg, 46.5);
    EXPECT_DOUBLE_EQ(o.board.receiver.lonDeg, -7.25);
    EXPECT_DOUBLE_EQ(o.board.receiver.heightM, 300.0);
    EXPECT_DOUBLE_EQ(o.board.receiver.geoidSeparationM, 50.0);
    EXPECT_EQ(o.board.receiver.numSV, 6);
    EXPECT_DOUBLE_EQ(o.board.receiver.surveyStartSigmaM, 3.0);
    EXPECT_DOUBLE_EQ(o.board.receiver.surveyConvergence, 0.5);
    EXPECT_EQ(o.board.board.deviceName, "tb1");
    EXPECT_TRUE(o.board.board.allowOther);
    EXPECT_EQ(o.board.receiver.linkDir, "links");
    EXPECT_EQ(o.board.receiver.linkName, "ttyX");
    EXPECT_EQ(o.truthFile, "t.jsonl");
    ASSERT_EQ(o.faults.size(), 2u);
    EXPECT_EQ(o.faults[0].kind, FaultKind::Silent);
    EXPECT_EQ(o.faults[1].count, 2u);
    EXPECT_FALSE(o.help);
}

TEST(SimOptions, IntegrityOptionsReachTheConfiguration) {
    const SimOptions o = parseSimOptions({"--mount", "d", "--spoof-det-state", "3", "--jamming-state", "2",
                                          "--jam-ind", "140", "--antenna-status", "4", "--antenna-power=0",
                                          "--time-accuracy", "800"});
    const IntegrityIndications& i = o.board.receiver.integrity;
    EXPECT_EQ(i.spoofDetState, 3);
    EXPECT_EQ(i.jammingState, 2);
    EXPECT_EQ(i.jamInd, 140);
    EXPECT_EQ(i.aStatus, 4);
    EXPECT_EQ(i.aPower, 0);
    EXPECT_EQ(i.tAccNs, 800u);
    for (const char* bad : {"--spoof-det-state=4", "--jamming-state=-1", "--jam-ind=256", "--antenna-status=5",
                            "--antenna-power=3", "--time-accuracy=fast"})
        EXPECT_THROW(parseSimOptions({"--mount", "d", bad}), std::invalid_argument) << bad;
}

TEST(SimOptions, LacksNamesTheMessagesAFirmwareIsWithout) {
    const SimOptions o = parseSimOptions({"--mount", "d", "--lacks", "NAV-STATUS,SEC-SIG,MON-RF", "--lacks=MON-HW"});
    EXPECT_EQ(o.board.receiver.missingMessages, (std::set<uint16_t>{0x0103, 0x2709, 0x0A38, 0x0A09}));
    for (const char* bad : {"--lacks=NAV-STATUS,", "--lacks=NAV-FOO", "--lacks=", "--lacks=nav-status"})
        EXPECT_THROW(parseSimOptions({"--mount", "d", bad}), std::invalid_argument) << bad;
}

TEST(SimOptions, LineOptionsReachTheConfiguration) {
    const SimOptions o = parseSimOptions({"--mount", "d", "--paced-line", "--baud", "38400", "--factory-nmea",
                                          "--tx-queue", "2048", "--line-delay", "950.5", "--timtp-jitter", "40"});
    const ReceiverConfig& rx = o.board.receiver;
    EXPECT_TRUE(rx.pacedLine);
    EXPECT_EQ(rx.uartSpeed, speed_t(B38400));
    EXPECT_TRUE(rx.factoryNmea);
    EXPECT_EQ(rx.txQueueBytes, 2048u);
    EXPECT_EQ(rx.lineDelay, std::chrono::microseconds(950500));
    EXPECT_EQ(rx.timTpJitter, std::chrono::microseconds(40000));
}

struct FixTimesCase {
    std::vector<std::string> args;
    FixTimes expected;
};

FixTimes fixTimes(int64_t coldMs, int64_t warmMs, int64_t hotMs, int64_t utcMs) {
    FixTimes t = FixTimes::datasheet();
    t.cold = milliseconds(coldMs);
    t.warm = milliseconds(warmMs);
    t.hot = milliseconds(hotMs);
    t.utcParameters = milliseconds(utcMs);
    return t;
}

class FixTimeOptions : public ::testing::TestWithParam<FixTimesCase> {};

// The datasheet's times unless given, every one of them scaled, whatever
// the order; any of them switches the model on.
TEST_P(FixTimeOptions, ReachTheReceiver) {
    std::vector<std::string> args{"--mount", "d"};
    args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
    const FixTimes& t = parseSimOptions(args).board.receiver.fixTimes;
    const FixTimes& e = GetParam().expected;
    EXPECT_EQ(t.enabled, e.enabled);
    EXPECT_EQ(t.cold, e.cold);
    EXPECT_EQ(t.warm, e.warm);
    EXPECT_EQ(t.hot, e.hot);
    EXPECT_EQ(t.utcParameters, e.utcParameters);
}

INSTANTIATE_TEST_SUITE_P(
    Table, FixTimeOptions,
    ::testing::Values(FixTimesCase{{}, FixTimes{}},
                      FixTimesCase{{"--realistic-receiver"}, fixTimes(29000, 25000, 1000, 750000)},
                      FixTimesCase{{"--fix-time-scale", "0.1"}, fixTimes(2900, 2500, 100, 75000)},
                      FixTimesCase{{"--ttff-cold", "4.5", "--fix-time-scale=2"}, fixTimes(9000, 50000, 2000, 1500000)},
                      FixTimesCase{{"--ttff-hot", "0", "--utc-params-after", "60"}, fixTimes(29000, 25000, 0, 60000)},
                      FixTimesCase{{"--ttff-warm", "7", "--realistic-receiver"}, fixTimes(29000, 7000, 1000, 750000)}),
    [](const auto& info) { return "Row" + std::to_string(info.index); });

TEST(SimOptions, RealisticReceiverSurveysAsTheLibrarysPresetUnlessToldOtherwise) {
    ReceiverConfig preset;
    preset.realisticReceiver();
    const ReceiverConfig rx = parseSimOptions({"--mount", "d", "--realistic-receiver"}).board.receiver;
    EXPECT_EQ(rx.surveyLaw, preset.surveyLaw);
    EXPECT_DOUBLE_EQ(rx.surveyStartSigmaM, preset.surveyStartSigmaM);
    EXPECT_DOUBLE_EQ(rx.surveyConvergence, preset.surveyConvergence);
    const ReceiverConfig given = parseSimOptions({"--mount", "d", "--survey-law", "harmonic", "--survey-start-sigma",
                                                  "8", "--realistic-receiver", "--firmware-leap-seconds", "16"})
                                     .board.receiver;
    EXPECT_EQ(given.surveyLaw, SurveyLaw::Harmonic);
    EXPECT_DOUBLE_EQ(given.surveyStartSigmaM, 8.0);
    EXPECT_DOUBLE_EQ(given.surveyConvergence, preset.surveyConvergence);
    EXPECT_EQ(given.fixTimes.firmwareLeapSeconds, 16);
}

struct PresetCase {
    std::vector<std::string> args;
    speed_t speed;
    size_t queue;
};

class RealisticLinePreset : public ::testing::TestWithParam<PresetCase> {};

// The preset whatever the order of the options, a speed or queue given
// beside it kept.
TEST_P(RealisticLinePreset, IsTheLibrarysPresetAtTheGivenSpeed) {
    std::vector<std::string> args{"--mount", "d"};
    args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
    const ReceiverConfig& rx = parseSimOptions(args).board.receiver;
    ReceiverConfig preset;
    preset.realisticLine(GetParam().speed);
    EXPECT_EQ(rx.pacedLine, preset.pacedLine);
    EXPECT_EQ(rx.factoryNmea, preset.factoryNmea);
    EXPECT_EQ(rx.uartSpeed, GetParam().speed);
    EXPECT_EQ(rx.txQueueBytes, GetParam().queue);
}

INSTANTIATE_TEST_SUITE_P(Orders, RealisticLinePreset,
                         ::testing::Values(PresetCase{{"--realistic-line"}, B0, 4096},  // the factory speed
                                           PresetCase{{"--realistic-line", "--baud", "4800"}, B4800, 4096},
                                           PresetCase{{"--baud", "4800", "--realistic-line"}, B4800, 4096},
                                           PresetCase{{"--tx-queue", "1000", "--realistic-line"}, B0, 1000}),
                         [](const auto& info) { return "Row" + std::to_string(info.index); });

TEST(SimOptions, ReceiverPicksThePersonality) {
    EXPECT_EQ(parseSimOptions({"--mount", "d"}).board.receiver.model, ReceiverModel::M8T);
    for (const auto& [name, model] : {std::pair{"m8t", ReceiverModel::M8T}, std::pair{"f9t", ReceiverModel::F9T},
                                      std::pair{"f10t", ReceiverModel::F10T}})
        EXPECT_EQ(parseSimOptions({"--mount", "d", "--receiver", name}).board.receiver.model, model) << name;
    EXPECT_TRUE(parseSimOptions({"--mount", "d"}).board.receiver.answersMonVer);
    EXPECT_FALSE(parseSimOptions({"--mount", "d", "--no-mon-ver"}).board.receiver.answersMonVer);
}

TEST(SimOptions, DefaultsAreTheLibraryDefaults) {
    const SimOptions o = parseSimOptions({"--mount", "d"});
    const SimulatedGpsBoardConfig defaults;
    EXPECT_EQ(o.board.timeline.seed, defaults.timeline.seed);
    EXPECT_EQ(o.board.receiver.timTpOffset, defaults.receiver.timTpOffset);
    EXPECT_EQ(o.board.board.deviceName, "gpsboard0");
    EXPECT_TRUE(o.faults.empty());
    EXPECT_TRUE(o.truthFile.empty());
}

class OptionsReject : public ::testing::TestWithParam<std::vector<std::string>> {};

TEST_P(OptionsReject, Rejects) { EXPECT_THROW(parseSimOptions(GetParam()), std::invalid_argument); }

INSTANTIATE_TEST_SUITE_P(
    Table, OptionsReject,
    ::testing::Values(std::vector<std::string>{},
                      std::vector<std::string>{"--seed", "1"},
                      std::vector<std::string>{"--mount"},
                      std::vector<std::string>{"--mount", "d", "--bogus"},
                      std::vector<std::string>{"--mount", "d", "--freq-error", "fast"},
                      std::vector<std::string>{"--mount", "d", "--timtp-delay", "1001"},
                      std::vector<std::string>{"--mount", "d", "--nav-delay", "0"},
                      std::vector<std::string>{"--mount", "d", "--time-base", "tai"},
                      std::vector<std::string>{"--mount", "d", "--position", "1,2"},
                      std::vector<std::string>{"--mount", "d", "--position", "91,2,3"},
                      std::vector<std::string>{"--mount", "d", "--device-name", "a/b"},
                      std::vector<std::string>{"--mount", "d", "--serial-link", "nolink"},
                      std::vector<std::string>{"--mount", "d", "--fault", "silent@1s"},
                      std::vector<std::string>{"--mount", "d", "--baud", "1234"},
                      std::vector<std::string>{"--mount", "d", "--tx-queue", "10"},
                      std::vector<std::string>{"--mount", "d", "--receiver", "f9p"},
                      std::vector<std::string>{"--mount", "d", "--line-delay", "-1"},
                      std::vector<std::string>{"--mount", "d", "--timtp-delay", "900", "--timtp-jitter", "101"},
                      std::vector<std::string>{"--mount", "d", "--fix-time-scale", "0"},
                      std::vector<std::string>{"--mount", "d", "--ttff-cold", "-1"},
                      std::vector<std::string>{"--mount", "d", "--survey-law", "linear"}),
    [](const auto& info) { return "Row" + std::to_string(info.index); });

TEST(SimOptions, HelpNeedsNoMountAndListsEveryOptionAndFault) {
    EXPECT_TRUE(parseSimOptions({"--help"}).help);
    const std::string usage = simUsage();
    for (const char* word :
         {"--mount", "--device-name", "--allow-other", "--board-offset", "--freq-error", "--seed", "--max-qerr",
          "--serial-link", "--timtp-delay", "--nav-delay", "--reboot-time", "--time-base", "--leap-seconds",
          "--position", "--geoid-separation", "--num-sv", "--survey-start-sigma", "--survey-convergence", "--truth",
          "--fault", "antenna-off@", "silent@", "no-latch@", "drop-edges@", "bad-checksum@", "huge-length@", "hangup",
          "nak=", "garbage", "eio=", "--paced-line", "--baud", "--factory-nmea", "--tx-queue", "--line-delay",
          "--timtp-jitter", "--realistic-line", "timtp-ahead", "time-ahead=", "timtp-repeat=", "timegps-late=",
          "line-speed=", "nmea=on|off", "--spoof-det-state", "--jamming-state", "--jam-ind", "--antenna-status",
          "--antenna-power", "--time-accuracy", "spoofing[=2|3]@", "jamming=warning|critical", "tacc=",
          "position-jump=", "leap-announce=", "--realistic-receiver", "--ttff-cold", "--ttff-warm", "--ttff-hot",
          "--utc-params-after", "--fix-time-scale", "--firmware-leap-seconds", "--survey-law", "self-reset", "--receiver m8t|f9t|f10t", "--no-mon-ver", "survey-restart@", "--lacks"}) {
        EXPECT_NE(usage.find(word), std::string::npos) << word;
    }
}

}  // namespace
}  // namespace gpsboard
