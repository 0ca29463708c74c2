// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
// trhost end to end: the real program, spawned with the test plug-in, its
// output read through a pipe.

#include <cjson/cJSON.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "trhost_process.h"

namespace {

using namespace trhost_test;

const char kGoodConfig[] =
    R"({"gpsDeviceInterface": "/dev/sim0", "gpsSerialPort": "/dev/pts/9", "mobileMode": false,)"
    R"( "recalculatePosition": true, "periodMs": 20, "offsetNs": -12})";

TEST(Trhost, RunsOneInstanceAndReportsWhatItSays) {
    const std::string events = tempPath("events.jsonl");
    const std::string metadata = tempPath("metadata.json");
    Trhost host({"--plugin", TEST_PLUGIN_PATH, "--config", writeConfig(kGoodConfig), "--duration", "1",
                 "--status-interval", "0.2", "--events", events, "--metadata-out", metadata});
    ASSERT_EQ(host.finish(), 0) << host.output() << host.errors();
    const std::string& out = host.output();

    const bool tai = out.find("time scale: CLOCK_TAI\n") != std::string::npos;
    const bool realtime =
        out.find("time scale: CLOCK_REALTIME + 37 s (kernel TAI offset not set)\n") != std::string::npos;
    EXPECT_TRUE(tai != realtime) << out;
    for (const char* line :
         {"interface version: 2\n", "name: TST\n",
          "configuration: gpsDeviceInterface=\"/dev/sim0\" gpsSerialPort=\"/dev/pts/9\" "
          "gpsSelfSurveyTime=(absent) mobileMode=false recalculatePosition=true\n",
          "initialized\n", "adjust time: reference withdrawn\n",
          "quality: Starting TR (instance accuracy -2 s, fixed 2.5e-08 s, 1e-07 s)\n",
          "quality: Protocol started successfully (instance accuracy 1e-07 s, fixed 2.5e-08 s, 1e-07 s)\n",
          "protocol running: yes\n", "stopped, protocol running: no\n", "finalized\n"})
        EXPECT_NE(out.find(line), std::string::npos) << line << "\n---\n" << out;
    EXPECT_NE(out.find(" board clock offset -12 ns\n"), std::string::npos) << out;
    // One line per pulse, numbered, with the change from the pulse before.
    EXPECT_NE(out.find("pulse 1 at "), std::string::npos) << out;
    EXPECT_NE(out.find(": board clock offset -12 ns, change +0 ns\n"), std::string::npos) << out;
    // The periodic status line carries the metadata's values in words.
    EXPECT_NE(out.find("status: state -, receiver good fix (status 10), position known (gps state 3), "
                       "satellites 0, survey 0 %, antenna NOT connected, utc offset not known yet, "
                       "no time reference, pairs "),
              std::string::npos)
        << out;
    EXPECT_EQ(countOf(out, "kykelmtr_"), 0u) << "no call failed, none is reported";

    std::ifstream lines(events);
    std::set<std::string> types;
    size_t count = 0;
    bool sawOffset = false;
    for (std::string line; std::getline(lines, line); ++count) {
        cJSON* doc = cJSON_Parse(line.c_str());
        ASSERT_NE(doc, nullptr) << line;
        ASSERT_TRUE(cJSON_IsString(cJSON_GetObjectItem(doc, "type"))) << line;
        ASSERT_TRUE(cJSON_IsNumber(cJSON_GetObjectItem(doc, "hostTaiNs"))) << line;
        const std::string type = cJSON_GetObjectItem(doc, "type")->valuestring;
        types.insert(type);
        if (type == "adjust" && cJSON_IsFalse(cJSON_GetObjectItem(doc, "withdrawn")))
            sawOffset = cJSON_GetObjectItem(doc, "offsetNs")->valueint == -12;
        if (type == "metadata") {
            EXPECT_TRUE(cJSON_IsObject(cJSON_GetObjectItem(doc, "document"))) << line;
        }
        cJSON_Delete(doc);
    }
    EXPECT_GT(count, 10u);
    EXPECT_TRUE(sawOffset);
    EXPECT_EQ(types, (std::set<std::string>{"adjust", "call", "metadata", "quality", "running", "timeQuery"}));

    cJSON* doc = cJSON_Parse(readAll(metadata).c_str());
    ASSERT_NE(doc, nullptr);
    EXPECT_GE(cJSON_GetObjectItem(doc, "lastSyncId")->valueint, 1);
    cJSON_Delete(doc);
}

TEST(Trhost, RepeatsStartStopCycles) {
    Trhost host({"--plugin", TEST_PLUGIN_PATH, "--config", writeConfig(kGoodConfig), "--duration", "0.3",
                 "--cycles", "3", "--pause", "0.1"});
    ASSERT_EQ(host.finish(), 0) << host.output() << host.errors();
    const std::string& out = host.output();
    for (int cycle = 1; cycle <= 3; ++cycle)
        EXPECT_NE(out.find("cycle " + std::to_string(cycle) + " of 3: start\n"), std::string::npos) << out;
    EXPECT_EQ(countOf(out, "quality: Starting TR "), 3u);
    EXPECT_EQ(countOf(out, "adjust time: reference withdrawn\n"), 3u);
    EXPECT_EQ(countOf(out, "stopped, protocol running: no\n"), 3u);
    EXPECT_EQ(countOf(out, "pause 0.1 s\n"), 2u);
    EXPECT_EQ(countOf(out, "finalized\n"), 1u);
    EXPECT_LT(out.find("stopped"), out.find("cycle 2 of 3"));
}

// --watch > file: a file gets the line view, not the terminal's escapes.
TEST(Trhost, WatchWithoutATerminalShowsTheLineView) {
    Trhost host({"--plugin", TEST_PLUGIN_PATH, "--config", writeConfig(kGoodConfig), "--duration", "0.5", "--watch"});
    ASSERT_EQ(host.finish(), 0) << host.output() << host.errors();
    EXPECT_EQ(host.output().find('\033'), std::string::npos) << host.output();
    EXPECT_NE(host.output().find("pulse 1 at "), std::string::npos) << host.output();
    EXPECT_NE(host.output().find("summary: pairs "), std::string::npos) << host.output();
    EXPECT_NE(host.errors().find("trhost: --watch needs a terminal, and standard output is not one: showing the line "
                                 "view\n"),
              std::string::npos)
        << host.errors();
}

TEST(Trhost, HelpAndVersionGoToStandardOutput) {
    for (const char* option : {"--help", "--version"}) {
        Trhost host({option});
        EXPECT_EQ(host.finish(), 0) << option;
        EXPECT_EQ(host.errors(), "") << option;
        EXPECT_FALSE(host.output().empty()) << option;
    }
    Trhost bad({"--plugin"});
    EXPECT_EQ(bad.finish(), 2);
    EXPECT_EQ(bad.output(), "");
    EXPECT_NE(bad.errors().find("trhost: --plugin needs a value (PATH)\nUsage: trhost "), std::string::npos)
        << bad.errors();
}

TEST(Trhost, QuietLeavesOutPerEventLines) {
    Trhost host({"--plugin", TEST_PLUGIN_PATH, "--config", writeConfig(kGoodConfig), "--duration", "0.3",
                 "--quiet"});
    ASSERT_EQ(host.finish(), 0) << host.output();
    EXPECT_EQ(countOf(host.output(), "adjust time:"), 0u);
    EXPECT_EQ(countOf(host.output(), "quality:"), 0u);
    EXPECT_NE(host.output().find("finalized\n"), std::string::npos);
    EXPECT_NE(host.output().find("summary: "), std::string::npos);
}

struct FailureCase {
    const char* name;
    const char* configuration;
    const char* failureLine;
    bool started;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class TrhostFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(TrhostFailure, ReportsTheStatusAndExitsNonZero) {
    Trhost host({"--plugin", TEST_PLUGIN_PATH, "--config", writeConfig(GetParam().configuration),
                 "--duration", "0.2"});
    EXPECT_EQ(host.finish(), 1) << host.output();
    EXPECT_NE(host.output().find(GetParam().failureLine), std::string::npos) << host.output();
    EXPECT_EQ(host.output().find("cycle 1 of 1: start") != std::string::npos, GetParam().started);
    EXPECT_NE(host.output().find("finalized\n"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TrhostFailure,
    ::testing::Values(
        FailureCase{"Initialize", R"({"testMode": "failInitialize"})",
                    "kykelmtr_initialize failed: code -52005, description "
                    R"({"reason":"test plug-in refused the configuration"})" "\n",
                    false},
        FailureCase{"Start", R"({"testMode": "failStart"})",
                    "kykelmtr_start failed: code -52024, description "
                    R"({"reason":"test plug-in cannot start"})" "\n",
                    true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Trhost, SigtermStopsAndFinalizesCleanly) {
    Trhost host({"--plugin", TEST_PLUGIN_PATH, "--config", writeConfig(kGoodConfig), "--duration", "300"});
    ASSERT_TRUE(host.readUntil("protocol running: yes\n")) << host.output();
    host.signal(SIGTERM);
    EXPECT_EQ(host.finish(), 0) << host.output();
    const std::string& out = host.output();
    const size_t signalLine = out.find("signal Terminated: stopping\n");
    ASSERT_NE(signalLine, std::string::npos) << out;
    EXPECT_LT(signalLine, out.find("stopped, protocol running: no\n"));
    EXPECT_LT(out.find("stopped, protocol running: no\n"), out.find("finalized\n"));
    EXPECT_NE(out.find("summary: "), std::string::npos);
}

TEST(Trhost, UnloadablePluginIsAStartupError) {
    Trhost host({"--plugin", "no-such-dir/libnothing.so", "--config", writeConfig(kGoodConfig)});
    EXPECT_EQ(host.finish(), 2);
    EXPECT_NE(host.errors().find("trhost: cannot load plug-in no-such-dir/libnothing.so: "),
              std::string::npos)
        << host.errors();
    EXPECT_EQ(host.output(), "");
}

// What trhost says about a configuration before the plug-in sees it.
TEST(Trhost, UnreadableConfigurationSaysWhy) {
    const std::string missing = tempPath("no-such-config.json");
    Trhost host({"--plugin", TEST_PLUGIN_PATH, "--config", missing});
    EXPECT_EQ(host.finish(), 2);
    EXPECT_NE(host.errors().find("trhost: cannot read " + missing + ": No such file or directory\n"),
              std::string::npos)
        << host.errors();
}

struct ConfigurationCase {
    const char* name;
    const char* text;
    const char* line;  // expected on stdout before initialise
};
void PrintTo(const ConfigurationCase& c, std::ostream* os) { *os << c.name; }

class TrhostConfiguration : public ::testing::TestWithParam<ConfigurationCase> {};

TEST_P(TrhostConfiguration, PointsOutWhatThePlugInWillRefuse) {
    Trhost host({"--plugin", TEST_PLUGIN_PATH, "--config", writeConfig(GetParam().text), "--duration", "0.1"});
    host.finish();
    const std::string& out = host.output();
    const size_t line = out.find(std::string(GetParam().line) + "\n");
    ASSERT_NE(line, std::string::npos) << out;
    EXPECT_LT(line, out.find("initialized\n")) << out;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TrhostConfiguration,
    ::testing::Values(
        ConfigurationCase{"BooleanAsString", R"({"mobileMode": "false", "recalculatePosition": true})",
                          "configuration: mobileMode is a string (\"false\") but must be true or false "
                          "(a JSON boolean, without quotes): the plug-in will refuse it"},
        ConfigurationCase{"PathAsNumber", R"({"gpsSerialPort": 4, "mobileMode": false})",
                          "configuration: gpsSerialPort is a number (4) but must be a JSON string: "
                          "the plug-in will refuse it"},
        ConfigurationCase{"SurveyTimeTooLarge", R"({"GPSSELFSURVEYTIME": 4294967296})",
                          "configuration: gpsSelfSurveyTime 4294967296 is out of range: the plug-in takes 0 to "
                          "4294967295 seconds"},
        ConfigurationCase{"SyntaxError", "{\n  \"mobileMode\": false,\n  \"recalculatePosition\" true\n}",
                          "configuration: not valid JSON (syntax error at line 3, column 25), passed on as it is"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
