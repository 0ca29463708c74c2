// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
// The directory table is built once per process, so every relocation case
// runs the probe in a child process with its own environment.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "probe_runner.h"

namespace {

using Values = std::map<std::string, std::string>;

// Checks that the directory getters follow the relocation answers and that the keys are asked in a
// fixed order. Both suites put KYRELOC_ variables into a child's environment, let environmentFor
// add the loader path that selects a test library, and start the probe through runProbe.
// DirectoryRelocation compares the printed pairs with a map derived from kDefaults.
// RelocationCalls makes the probe load only and compares the trace file with the leading entries
// of kTableOrder.
const Values kDefaults = {
    {"runstatedir", "/var/run"}, {"sysconfdir", "/etc"},
    {"sharedstatedir", "/var/lib"}, {"localstatedir", "/var"},
    {"multiarchlibdir", "/usr/lib/x86_64-linux-gnu"}, {"bindir", "/usr/bin"},
};

// The position matters, because a TraceCase counts keys from the front: libdir is fifth, so a
// refusal there expects five trace lines.
const std::vector<std::string> kTableOrder = {
    "prefixdir",   "execprefixdir", "bindir",         "sbindir",     "libdir",        "lib32dir",
    "lib64dir",    "nativelibdir",  "multiarchlibdir", "libexecdir", "sharedstatedir", "datarootdir",
    "datadir",     "sysconfdir",    "localstatedir",  "runstatedir", "includedir",    "docdir",
    "initddir",
};

// Takes the map by value, so kDefaults itself stays unchanged; a name already present gets the new
// value.
Values with(Values values, const Values& changes) {
    for (const auto& [name, value] : changes) values[name] = value;
    return values;
}

// Uses only the names from kDefaults. The value can also be an error text, since the probe prints
// "name=error <code>" when a getter throws.
Values everyGetter(const std::string& value) {
    Values values;
    for (const auto& entry : kDefaults) values[entry.first] = value;
    return values;
}

enum class Library { None, StandIn, WithoutFunction };

// runProbe drops any inherited LD_LIBRARY_PATH and KYRELOC_ variables, so these entries alone
// decide which library and answers the child gets. Library::None adds no loader path.
std::vector<std::string> environmentFor(Library library, std::vector<std::string> variables) {
    if (library == Library::StandIn) variables.push_back(std::string("LD_LIBRARY_PATH=") + KYRELOCATIONS_DIR);
    if (library == Library::WithoutFunction) {
        variables.push_back(std::string("LD_LIBRARY_PATH=") + KYRELOCATIONS_WITHOUT_FUNCTION_DIR);
    }
    return variables;
}

struct RelocationCase {
    const char* name;
    Library library;
    std::vector<std::string> variables;
    // The whole map is compared, so a missing or additional name fails the case as well as a wrong
    // value.
    Values expected;
};

// GoogleTest calls this to show the parameter; without it a failure would print the raw bytes of
// the struct.
void PrintTo(const RelocationCase& c, std::ostream* os) { *os << c.name; }

class DirectoryRelocation : public ::testing::TestWithParam<RelocationCase> {};

TEST_P(DirectoryRelocation, GettersReportTheRelocatedTable) {
    const RelocationCase& c = GetParam();
    const kydirz_test::ProbeRun run = kydirz_test::runProbe(KYDIRZ_PROBE, {}, environmentFor(c.library, c.variables));
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(run.values, c.expected) << run.output;
}

// 1 + 253 gives 254 characters. With the closing NUL that is 255 bytes, the number the trace test
// expects beside each key.
const std::string k254Characters = "/" + std::string(253, 'd');

// In the last case bindir is third and libdir fifth in the table order, so an accepted answer
// comes before the refusal, yet all six getters must still report the error.
INSTANTIATE_TEST_SUITE_P(
    Cases, DirectoryRelocation,
    ::testing::Values(
        // The answers would move everything, but nothing loads them.
        RelocationCase{"WithoutLibraryDefaults", Library::None, {"KYRELOC_ALL=/elsewhere"}, kDefaults},
        RelocationCase{"LibraryWithoutFunctionDefaults", Library::WithoutFunction, {"KYRELOC_ALL=/elsewhere"},
                       kDefaults},
        RelocationCase{"EveryKeyZeroKeepsDefaults", Library::StandIn, {"KYRELOC_ALL=0"}, kDefaults},
        RelocationCase{"SharedStateDirMoved", Library::StandIn, {"KYRELOC_sharedstatedir=/srv/kystate"},
                       with(kDefaults, {{"sharedstatedir", "/srv/kystate"}})},
        RelocationCase{"EveryKeyMoved", Library::StandIn, {"KYRELOC_ALL=/opt/reloc"}, everyGetter("/opt/reloc")},
        RelocationCase{"OwnAnswerBeatsTheCommonOne", Library::StandIn, {"KYRELOC_ALL=0", "KYRELOC_bindir=/opt/kybin"},
                       with(kDefaults, {{"bindir", "/opt/kybin"}})},
        RelocationCase{"LongestDirectoryFitsTheBuffer", Library::StandIn, {"KYRELOC_runstatedir=" + k254Characters},
                       with(kDefaults, {{"runstatedir", k254Characters}})},
        RelocationCase{"RefusedFirstKeyFailsEveryGetter", Library::StandIn, {"KYRELOC_prefixdir=-1"}, everyGetter("error -52006")},
        RelocationCase{"RefusedLaterKeyFailsEveryGetter", Library::StandIn,
                       {"KYRELOC_bindir=/opt/kybin", "KYRELOC_libdir=-7"}, everyGetter("error -52006")}),
    [](const ::testing::TestParamInfo<RelocationCase>& info) { return std::string(info.param.name); });

struct TraceCase {
    const char* name;
    std::vector<std::string> variables;
    size_t keysAsked;  // leading keys of the table order
};

void PrintTo(const TraceCase& c, std::ostream* os) { *os << c.name; }

class RelocationCalls : public ::testing::TestWithParam<TraceCase> {};

// The probe calls no getter: the table is built while the program loads.
TEST_P(RelocationCalls, EveryKeyIsAskedInOrderUntilARefusal) {
    const TraceCase& c = GetParam();
    // mkstemp replaces the X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char traceTemplate[] = "/tmp/kydirz-trace-XXXXXX";
    const int fd = mkstemp(traceTemplate);
    ASSERT_GE(fd, 0);
    // Only the created name is needed; the probe process gets it through KYRELOC_TRACE.
    close(fd);
    const std::string tracePath = traceTemplate;
    std::vector<std::string> variables = c.variables;
    variables.push_back("KYRELOC_TRACE=" + tracePath);

    const kydirz_test::ProbeRun run = kydirz_test::runProbe(KYDIRZ_PROBE, {"none"}, environmentFor(Library::StandIn, variables));
    ASSERT_EQ(run.exitCode, 0) << run.output;

    std::vector<std::string> asked;
    std::ifstream trace(tracePath);
    for (std::string line; std::getline(trace, line);) asked.push_back(line);
    // Removed before the comparison, so a mismatch leaves no file behind.
    std::remove(tracePath.c_str());

    std::vector<std::string> expected;
    // With keysAsked at 1 the whole expected trace is the single line "prefixdir 255".
    for (size_t i = 0; i < c.keysAsked; ++i) expected.push_back(kTableOrder[i] + " 255");
    EXPECT_EQ(asked, expected);
}

// The refused key is itself asked, so it is included in the count: 1 for prefixdir and 5 for
// libdir.
INSTANTIATE_TEST_SUITE_P(
    Cases, RelocationCalls,
    ::testing::Values(TraceCase{"AllNineteenKeys", {"KYRELOC_ALL=0"}, 19},
                      TraceCase{"StopsAfterRefusedFirstKey", {"KYRELOC_prefixdir=-1"}, 1},
                      TraceCase{"StopsAfterRefusedLibdir", {"KYRELOC_ALL=/opt/x", "KYRELOC_libdir=-2"}, 5}),
    [](const ::testing::TestParamInfo<TraceCase>& info) { return std::string(info.param.name); });

}  // namespace
