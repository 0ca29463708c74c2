// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
// ProgramPaths reads the process-wide directory table, so each case builds it
// in a probe child with its own relocation answers.

#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "probe_runner.h"

namespace {

namespace fs = std::filesystem;
using Values = std::map<std::string, std::string>;

const std::string kShared = "/usr/local/corvane/share/Vantic";

// What the paths are with every default and nothing of the product installed.
// The multiarch layout with the library and program directories relocated
// under t (the other directories keep their defaults).
Values multiarchLayoutUnder(const std::string& t) {
    const std::string lib = t + "/lib/ky-vantic";
    return Values{
        {"fhsLayout", "true"},
        {"libDir", lib},
        {"libParentDir", t + "/lib"},
        {"configGenDir", lib + "/configgen"},
        {"cliPath", t + "/bin/kyvanticcli"},
        {"timeReferencesDir", lib + "/timereferences"},
        {"timeKeepersDir", lib + "/timekeepers"},
        {"servosDir", lib + "/servos"},
        {"runDir", "/var/run/ky-vantic"},
        {"runtimeConfigFile", "/var/run/ky-vantic/runtime_kelm.json"},
        {"configDir", "/etc"},
        {"stateDir", "/var/lib/ky-vantic"},
        {"configFile", "/var/lib/ky-vantic/kelm.json"},
        {"syncConfigFile", "/var/lib/ky-sync/syncConfig.txt"},
        {"pidFile", "/var/run/kykelmd.pid"},
        {"daemonPath", t + "/bin/kykelmd"},
        {"logFile", "/var/log/kykelmd.log"},
        {"positionFile", "/var/lib/ky-vantic/position.json"},
    };
}

Values machineLegacyLayout() {
    return {
        {"fhsLayout", "false"},
        {"libDir", kShared},
        {"libParentDir", kShared},
        {"configGenDir", kShared + "/Config/configGen"},
        {"cliPath", kShared + "/kyvanticcli"},
        {"timeReferencesDir", kShared + "/TimeReferences"},
        {"timeKeepersDir", kShared + "/TimeKeepers"},
        {"servosDir", kShared + "/Servos"},
        {"runDir", "/var/run/corvane/Vantic"},
        {"runtimeConfigFile", "/var/run/corvane/Vantic/runtime_kelm.json"},
        {"configDir", "/etc/corvane/share/Vantic"},
        {"stateDir", kShared},
        {"configFile", kShared + "/kelm.json"},
        {"syncConfigFile", "/var/lib/ky-sync/syncConfig.txt"},
        {"pidFile", "/var/run/kykelmd.pid"},
        {"daemonPath", kShared + "/kykelmd"},
        {"logFile", "/var/log/kykelmd.log"},
        {"positionFile", "/var/lib/ky-vantic/position.json"},
    };
}

Values with(Values values, const Values& changes) {
    for (const auto& [name, value] : changes) values[name] = value;
    return values;
}

bool productInstalledHere() {
    for (const char* p : {"/usr/lib/x86_64-linux-gnu/ky-vantic", "/etc/corvane/share/share.dir", "/usr/bin/kykelmd",
                          "/usr/bin/kyvanticcli"}) {
        std::error_code ignored;
        if (fs::exists(p, ignored)) return true;
    }
    return false;
}

std::vector<std::string> warnings(std::initializer_list<const char*> getters) {
    std::vector<std::string> lines;
    for (const char* g : getters) lines.push_back(std::string("4 kydirz::") + g + "() failed");
    return lines;
}

struct PathsCase {
    const char* name;
    bool withLibrary;
    std::vector<std::string> arguments;
    // All of these take the case's scratch directory.
    std::function<std::vector<std::string>(const std::string&)> environment;
    std::function<void(const std::string&)> prepare;
    std::function<Values(const std::string&)> expected;
    std::vector<std::string> logs;
    bool needsBareMachine;
};

void PrintTo(const PathsCase& c, std::ostream* os) { *os << c.name; }

class ProgramPathsLayout : public ::testing::TestWithParam<PathsCase> {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/kypaths-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        scratch_ = pattern;
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(scratch_, ignored);
    }
    std::string scratch_;
};

TEST_P(ProgramPathsLayout, FieldsAndWarnings) {
    const PathsCase& c = GetParam();
    if (c.needsBareMachine && productInstalledHere()) GTEST_SKIP() << "product files present on this machine";
    if (c.prepare) c.prepare(scratch_);
    std::vector<std::string> env = c.environment ? c.environment(scratch_) : std::vector<std::string>{};
    if (c.withLibrary) env.push_back(std::string("LD_LIBRARY_PATH=") + KYRELOCATIONS_DIR);

    const kydirz_test::ProbeRun run = kydirz_test::runProbe(PATHS_PROBE, c.arguments, env);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    Values fields;
    std::vector<std::string> logs;
    for (const auto& [name, value] : run.values) {
        if (name != "log") fields[name] = value;
    }
    for (const std::string& line : run.lines) {
        if (line.rfind("log=", 0) == 0) logs.push_back(line.substr(4));
    }
    const Values expected = c.expected(scratch_);
    if (expected.count("exception")) {
        ASSERT_EQ(fields.count("exception"), 1u) << run.output;
        EXPECT_THAT(fields.at("exception"), ::testing::HasSubstr(expected.at("exception")));
    } else {
        EXPECT_EQ(fields, expected) << run.output;
    }
    EXPECT_EQ(logs, c.logs);
}

void makeDirectory(const std::string& path) { fs::create_directories(path); }
void makeFile(const std::string& path) { std::ofstream(path) << "#!/bin/sh\n"; }

INSTANTIATE_TEST_SUITE_P(
    Cases, ProgramPathsLayout,
    ::testing::Values(
        PathsCase{"WithoutLibrary", false, {}, nullptr, nullptr,
                  [](const std::string&) { return machineLegacyLayout(); }, {}, true},
        PathsCase{"MultiarchLayoutWhenItsDirectoryExists", true, {},
                  [](const std::string& t) {
                      return std::vector<std::string>{"KYRELOC_multiarchlibdir=" + t + "/lib",
                                                       "KYRELOC_bindir=" + t + "/bin"};
                  },
                  [](const std::string& t) {
                      makeDirectory(t + "/lib/ky-vantic");
                      makeDirectory(t + "/bin");
                      makeFile(t + "/bin/kykelmd");
                  },
                  // cliPath is not tested for existence in this layout.
                  multiarchLayoutUnder,
                  {}, true},
        PathsCase{"LegacyLayoutFindsProgramsInBindir", true, {},
                  [](const std::string& t) {
                      return std::vector<std::string>{"KYRELOC_multiarchlibdir=" + t + "/lib",
                                                       "KYRELOC_bindir=" + t + "/bin"};
                  },
                  [](const std::string& t) {
                      makeDirectory(t + "/lib");
                      makeDirectory(t + "/bin");
                      makeFile(t + "/bin/kykelmd");
                      makeFile(t + "/bin/kyvanticcli");
                  },
                  [](const std::string& t) {
                      return with(machineLegacyLayout(),
                                  {{"cliPath", t + "/bin/kyvanticcli"}, {"daemonPath", t + "/bin/kykelmd"}});
                  },
                  {}, true},
        PathsCase{"AssumedMultiarchLayoutTestsNothing", true, {"fhs"},
                  [](const std::string& t) {
                      return std::vector<std::string>{"KYRELOC_multiarchlibdir=" + t + "/lib",
                                                       "KYRELOC_bindir=" + t + "/bin"};
                  },
                  nullptr,
                  multiarchLayoutUnder,
                  {}, false},
        PathsCase{"RelocatedStateDirEndingInSolidus", true, {},
                  [](const std::string& t) {
                      return std::vector<std::string>{"KYRELOC_sharedstatedir=" + t + "/state/"};
                  },
                  nullptr,
                  [](const std::string& t) {
                      return with(machineLegacyLayout(),
                                  {{"syncConfigFile", t + "/state/ky-sync/syncConfig.txt"},
                                   {"positionFile", t + "/state/ky-vantic/position.json"}});
                  },
                  {}, true},
        PathsCase{"EveryGetterFailsLegacy", true, {},
                  [](const std::string&) { return std::vector<std::string>{"KYRELOC_ALL=-1"}; }, nullptr,
                  [](const std::string&) { return machineLegacyLayout(); },
                  warnings({"get_multiarchlibdir", "get_bindir", "get_runstatedir", "get_sysconfdir",
                            "get_sharedstatedir", "get_runstatedir", "get_bindir", "get_localstatedir",
                            "get_sharedstatedir"}),
                  true},
        PathsCase{"EveryGetterFailsAssumedMultiarch", true, {"fhs"},
                  [](const std::string&) { return std::vector<std::string>{"KYRELOC_prefixdir=-1"}; }, nullptr,
                  [](const std::string&) {
                      const std::string lib = "/usr/lib/x86_64-linux-gnu/ky-vantic";
                      return Values{
                          {"fhsLayout", "true"},
                          {"libDir", lib},
                          {"libParentDir", "/usr/lib/x86_64-linux-gnu"},
                          {"configGenDir", lib + "/configgen"},
                          {"cliPath", "/usr/bin/kyvanticcli"},
                          {"timeReferencesDir", lib + "/timereferences"},
                          {"timeKeepersDir", lib + "/timekeepers"},
                          {"servosDir", lib + "/servos"},
                          {"runDir", "/var/run/ky-vantic"},
                          {"runtimeConfigFile", "/var/run/ky-vantic/runtime_kelm.json"},
                          {"configDir", "/etc"},
                          {"stateDir", "/var/lib/ky-vantic"},
                          {"configFile", "/var/lib/ky-vantic/kelm.json"},
                          {"syncConfigFile", "/var/lib/ky-sync/syncConfig.txt"},
                          {"pidFile", "/var/run/kykelmd.pid"},
                          {"daemonPath", "/usr/bin/kykelmd"},
                          {"logFile", "/var/log/kykelmd.log"},
                          {"positionFile", "/var/lib/ky-vantic/position.json"},
                      };
                  },
                  warnings({"get_multiarchlibdir", "get_bindir", "get_runstatedir", "get_sysconfdir",
                            "get_sharedstatedir", "get_sharedstatedir", "get_runstatedir", "get_bindir",
                            "get_localstatedir", "get_sharedstatedir"}),
                  false},
        PathsCase{"StatusQueryFailureLeavesTheConstructor", true, {},
                  [](const std::string& t) {
                      return std::vector<std::string>{"KYRELOC_multiarchlibdir=" + t + "/loop"};
                  },
                  [](const std::string& t) { fs::create_directory_symlink(t + "/loop", t + "/loop"); },
                  [](const std::string& t) {
                      return Values{{"exception", "boost::filesystem::status: Too many levels of symbolic links: \"" + t + "/loop/ky-vantic\""}};
                  },
                  {}, false}),
    [](const ::testing::TestParamInfo<PathsCase>& info) { return std::string(info.param.name); });

}  // namespace
