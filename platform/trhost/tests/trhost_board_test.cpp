// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
// trhost against the simulated timing board with the real plug-in, as a
// person evaluating the plug-in runs it: exit status, summary, the metrics
// file read by the Prometheus client's parser, the plot read as XML, the
// state directory, and the full-screen view read back through tmux.

#include <cjson/cJSON.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "trhost_process.h"

namespace {

using namespace trhost_test;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const char kPython[] = "/usr/bin/python3";  // Debian's, with python3-prometheus-client

// gpsboard-sim as its own process, with its device and serial paths.
class SimBoard {
public:
    explicit SimBoard(std::vector<std::string> extra = {}) : root_(tempPath("sim")) {
        fs::create_directories(root_ + "/board");
        const std::string out = root_ + "/sim.out";
        pid_ = fork();
        if (pid_ == 0) {
            if (std::freopen(out.c_str(), "w", stdout) == nullptr ||
                std::freopen((root_ + "/sim.err").c_str(), "w", stderr) == nullptr)
                _exit(126);
            std::vector<std::string> args{GPSBOARD_SIM_PATH, "--mount", root_ + "/board", "--board-offset", "5000",
                                          "--freq-error", "150"};
            args.insert(args.end(), extra.begin(), extra.end());
            std::vector<char*> argv;
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(GPSBOARD_SIM_PATH, argv.data());
            _exit(127);
        }
        const auto deadline = Clock::now() + std::chrono::seconds(20);
        while (Clock::now() < deadline) {
            std::ifstream in(out);
            std::string first, second;
            if (std::getline(in, first) && std::getline(in, second)) {
                device_ = first;
                serial_ = second;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    ~SimBoard() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    bool ready() const { return !device_.empty(); }
    std::string errors() const { return readAll(root_ + "/sim.err"); }

    std::string config(int surveySeconds, bool recalculate) const {
        return writeConfig("{\"gpsDeviceInterface\": \"" + device_ + "\", \"gpsSerialPort\": \"" + serial_ +
                           "\", \"gpsSelfSurveyTime\": " + std::to_string(surveySeconds) +
                           ", \"mobileMode\": false, \"recalculatePosition\": " + (recalculate ? "true" : "false") +
                           "}");
    }

private:
    std::string root_, device_, serial_;
    pid_t pid_ = -1;
};

struct Parsed {
    explicit Parsed(const std::string& text) : root(cJSON_Parse(text.c_str())) {}
    ~Parsed() { cJSON_Delete(root); }
    cJSON* root;
};

std::string inspect(const char* kind, const std::string& path) {
    int status = 0;
    const std::string out = runCommand({kPython, SATCLK_TRHOST_TESTS_DIR "/inspect_outputs.py", kind, path}, status);
    EXPECT_EQ(status, 0) << kind << " " << path << ": " << readAll(path);
    return out;
}

bool haveTool(const std::vector<std::string>& probe, const char* package) {
    int status = 0;
    runCommand(probe, status);
    if (status == 0) return true;
    // On CI a missing tool is an installation fault, not a reason to skip.
    const char* ci = std::getenv("CI");
    if (ci != nullptr && std::string(ci) == "true") ADD_FAILURE() << package << " is not installed";
    return false;
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The first line that contains `fragment`, or "".
std::string lineWith(const std::string& text, const std::string& fragment) {
    for (const std::string& line : linesOf(text))
        if (line.find(fragment) != std::string::npos) return line;
    return {};
}

// The number printed after `label` in the line that starts with `prefix`.
long numberAfter(const std::string& out, const std::string& prefix, const std::string& label) {
    const size_t line = out.find(prefix);
    if (line == std::string::npos) return -1;
    const size_t at = out.find(label, line);
    if (at == std::string::npos || at > out.find('\n', line)) return -1;
    return std::strtol(out.c_str() + at + label.size(), nullptr, 10);
}

double sampleValue(const cJSON* families, const char* family, const char* sample) {
    const cJSON* f = cJSON_GetObjectItemCaseSensitive(families, family);
    if (f == nullptr) return -1e300;
    const cJSON* item = nullptr;
    cJSON_ArrayForEach(item, cJSON_GetObjectItemCaseSensitive(f, "samples")) {
        if (std::string(cJSON_GetArrayItem(item, 0)->valuestring) == sample)
            return cJSON_GetArrayItem(item, 2)->valuedouble;
    }
    return -1e300;
}

TEST(TrhostBoard, ShowsPulsesAndWritesMetricsPlotAndStateWhereAsked) {
    if (!haveTool({kPython, "-c", "import prometheus_client"}, "python3-prometheus-client"))
        GTEST_SKIP() << "python3-prometheus-client is not installed (scripts/install-deps.sh installs it)";
    SimBoard board({"--fault", "drop-edges@6s"});
    ASSERT_TRUE(board.ready()) << board.errors();
    const std::string state = tempPath("state");
    const std::string metrics = tempPath("satclk.prom");
    const std::string plot = tempPath("run.svg");
    // Without the relocation variables or the loader path: --state-dir alone
    // must keep the stored position out of the host's state directory.
    Trhost host({"--plugin", SATCLK_PLUGIN_PATH, "--config", board.config(2, false), "--duration", "10",
                 "--status-interval", "1", "--state-dir", state, "--metrics", metrics, "--plot", plot},
                true);
    ASSERT_EQ(host.finish(), 0) << host.output() << host.errors();
    const std::string& out = host.output();
    const std::string err = host.errors();

    EXPECT_NE(out.find("state directory: " + state), std::string::npos) << out;
    EXPECT_EQ(err.find("--state-dir"), std::string::npos) << "no warning with a state directory: " << err;
    EXPECT_TRUE(fs::exists(state + "/ky-vantic/position.json")) << out;

    // One line per pulse, numbered from 1, each with the change since the last.
    long pulses = 0;
    for (const std::string& line : linesOf(out)) {
        if (line.rfind("pulse ", 0) != 0) continue;
        long number = 0, offset = 0;
        unsigned long seconds = 0, nanoseconds = 0;
        char date[16] = {}, clock[16] = {};
        int used = 0;
        ASSERT_EQ(std::sscanf(line.c_str(), "pulse %ld at %15s %15s UTC (TAI %lu.%9lu): board clock offset %ld ns%n",
                              &number, date, clock, &seconds, &nanoseconds, &offset, &used),
                  6)
            << line;
        EXPECT_EQ(number, pulses + 1) << line;
        EXPECT_EQ(std::strlen(date), 10u) << line;
        EXPECT_EQ(std::strlen(clock), 8u) << line;
        const std::string rest = line.substr(static_cast<size_t>(used));
        EXPECT_EQ(rest.rfind(", change ", 0) == 0, pulses > 0) << line;
        ++pulses;
    }
    EXPECT_GE(pulses, 3) << out;
    EXPECT_NE(out.find("status: state RUN, receiver good fix"), std::string::npos) << out;
    // The plug-in's own info lines are shown, its debug lines are not.
    EXPECT_NE(err.find("satclk: TRANSITIONING TO RUN\n"), std::string::npos) << err;
    EXPECT_EQ(err.find("Received Nav Sol packet"), std::string::npos) << err;

    // The summary counts what the lines showed.
    EXPECT_EQ(numberAfter(out, "summary: pairs", "pairs "), pulses) << out;
    const long missed = numberAfter(out, "summary: pairs", "missed pulses ");
    EXPECT_GE(missed, 1) << out;
    EXPECT_EQ(numberAfter(out, "summary: pairs", "restarts "), 0) << out;
    EXPECT_NE(out.find("summary: pairs " + std::to_string(pulses) + ", missed pulses " + std::to_string(missed) +
                       ", restarts 0, starts reaching RUN 1 of 1\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("summary: board clock offset over " + std::to_string(pulses) + " pairs: mean +"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("summary: final state STOP, stopped by the host\n"), std::string::npos) << out;

    {
        Parsed parsed(inspect("metrics", metrics));
        ASSERT_NE(parsed.root, nullptr);
        const cJSON* families = cJSON_GetObjectItem(parsed.root, "families");
        EXPECT_EQ(sampleValue(families, "satclk_pairs", "satclk_pairs_total"), pulses);
        EXPECT_EQ(sampleValue(families, "satclk_missed_pulses", "satclk_missed_pulses_total"), missed);
        EXPECT_EQ(sampleValue(families, "satclk_restarts", "satclk_restarts_total"), 0);
        EXPECT_EQ(sampleValue(families, "satclk_satellites", "satclk_satellites"), 9);
        EXPECT_EQ(sampleValue(families, "satclk_survey_complete_ratio", "satclk_survey_complete_ratio"), 1);
        EXPECT_EQ(sampleValue(families, "satclk_antenna_connected", "satclk_antenna_connected"), 1);
        EXPECT_EQ(sampleValue(families, "satclk_running", "satclk_running"), 0);
        // The board runs 5 us ahead and 150 ppb fast: the last offset is a few us.
        const double offset =
            sampleValue(families, "satclk_board_clock_offset_seconds", "satclk_board_clock_offset_seconds");
        EXPECT_GT(offset, 4e-6);
        EXPECT_LT(offset, 2e-5);
        // Counters are counters, and every family names its unit or is a plain count.
        for (const char* counter : {"satclk_pairs", "satclk_missed_pulses", "satclk_restarts"})
            EXPECT_STREQ(cJSON_GetObjectItem(cJSON_GetObjectItem(families, counter), "type")->valuestring,
                         "counter");
        // One state at a time.
        double states = 0;
        const cJSON* sample = nullptr;
        cJSON_ArrayForEach(sample, cJSON_GetObjectItem(cJSON_GetObjectItem(families, "satclk_state"), "samples"))
            states += cJSON_GetArrayItem(sample, 2)->valuedouble;
        EXPECT_EQ(states, 1);
        cJSON_ArrayForEach(sample, cJSON_GetObjectItem(cJSON_GetObjectItem(families, "satclk_state"), "samples")) {
            const cJSON* label = cJSON_GetObjectItem(cJSON_GetArrayItem(sample, 1), "state");
            ASSERT_TRUE(cJSON_IsString(label));
            EXPECT_EQ(cJSON_GetArrayItem(sample, 2)->valuedouble, std::string(label->valuestring) == "STOP" ? 1 : 0)
                << label->valuestring << ": STOP is the final state";
        }
    }
    {
        Parsed parsed(inspect("svg", plot));
        ASSERT_NE(parsed.root, nullptr);
        EXPECT_STREQ(cJSON_GetObjectItem(parsed.root, "root")->valuestring, "svg");
        const cJSON* groups = cJSON_GetObjectItem(parsed.root, "groups");
        const auto count = [&](const char* group, const char* element) {
            const cJSON* g = cJSON_GetObjectItem(groups, group);
            const cJSON* n = g != nullptr ? cJSON_GetObjectItem(g, element) : nullptr;
            return n != nullptr ? n->valueint : 0;
        };
        EXPECT_EQ(count("offsets", "circle"), pulses);
        EXPECT_EQ(count("survey", "polyline"), 1);
        EXPECT_EQ(count("starts", "line"), 1);
        // One mark per line the plug-in wrote about a miss; it may write fewer
        // lines than it counts misses.
        EXPECT_GE(count("missed", "line"), 1);
        EXPECT_LE(count("missed", "line"), missed);
        EXPECT_EQ(count("restarts", "line"), 0);
    }
}

struct EndCase {
    const char* name;
    std::vector<std::string> simFaults;
    const char* storedPosition;  // written into the state directory first; null: none
    std::vector<std::string> extraArgs;
    int exitStatus;
    const char* outLine;
    const char* finalLine;
};
void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

class TrhostBoardEnd : public ::testing::TestWithParam<EndCase> {};

// A run after which the host has no time must not look like a good one.
TEST_P(TrhostBoardEnd, ExitsNonZeroAndSaysSo) {
    const EndCase& c = GetParam();
    SimBoard board(c.simFaults);
    ASSERT_TRUE(board.ready()) << board.errors();
    const std::string state = tempPath("state");
    if (c.storedPosition != nullptr) {
        fs::create_directories(state + "/ky-vantic");
        std::ofstream(state + "/ky-vantic/position.json") << c.storedPosition;
    }
    std::vector<std::string> args{"--plugin", SATCLK_PLUGIN_PATH, "--config", board.config(2, false),
                                  "--duration", "6", "--state-dir", state};
    args.insert(args.end(), c.extraArgs.begin(), c.extraArgs.end());
    Trhost host(args);
    EXPECT_EQ(host.finish(), c.exitStatus) << host.output() << host.errors();
    EXPECT_NE(host.output().find(c.outLine), std::string::npos) << host.output();
    EXPECT_NE(host.output().find(c.finalLine), std::string::npos) << host.output();
    EXPECT_NE(host.output().find("exit status " + std::to_string(c.exitStatus) + "\n"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TrhostBoardEnd,
    ::testing::Values(
        // A damaged stored position is fatal: the instance stops by itself at
        // once, and trhost does not wait out its duration.
        EndCase{"FatalError", {}, "{\"meanX\": ", {}, 3,
                "instance ended by itself: Fatal protocol error ",
                "summary: final state STOP, ended by itself: Fatal protocol error "},
        // A receiver that never answers: the instance keeps trying, the host
        // never gets time.
        EndCase{"NeverReachedRun", {"--fault", "silent@0s:60s"}, nullptr, {}, 4, "stopped, protocol running: no\n",
                ", never reached RUN in 1 of 1 starts\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TrhostBoard, LogLevelErrShowsOnlyErrors) {
    SimBoard board;
    ASSERT_TRUE(board.ready()) << board.errors();
    const std::string state = tempPath("state");
    fs::create_directories(state + "/ky-vantic");
    std::ofstream(state + "/ky-vantic/position.json") << "{\"meanX\": ";
    Trhost host({"--plugin", SATCLK_PLUGIN_PATH, "--config", board.config(2, false), "--duration", "6",
                 "--state-dir", state, "--log-level", "err"});
    EXPECT_EQ(host.finish(), 3);
    const std::string err = host.errors();
    EXPECT_NE(err.find("satclk: Fatal protocol error"), std::string::npos) << err;
    EXPECT_EQ(err.find("satclk: CLEAN"), std::string::npos) << err;
    EXPECT_EQ(err.find("satclk: GPS_ATTR_MOBILE_MODE"), std::string::npos) << err;
}

// Trying things against the simulator must not touch the host's stored
// position: without --state-dir trhost says so. The test plug-in stands in
// for the real one here, so that nothing is written to the host's state.
TEST(TrhostBoard, WarnsWhenTheSimulatorRunsWithoutStateDirectory) {
    SimBoard board;
    ASSERT_TRUE(board.ready()) << board.errors();
    Trhost host({"--plugin", TEST_PLUGIN_PATH, "--config", board.config(2, true), "--duration", "0.2"}, true);
    EXPECT_EQ(host.finish(), 0) << host.errors();
    const std::string err = host.errors();
    EXPECT_NE(err.find("trhost: warning: the board device "), std::string::npos) << err;
    EXPECT_NE(err.find(" is on a FUSE file system and the serial port "), std::string::npos) << err;
    EXPECT_NE(err.find("is a pseudo-terminal, as the simulator's are, but no --state-dir was given"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("recalculatePosition true deletes it at every start; give --state-dir DIR"),
              std::string::npos)
        << err;
}

// The full-screen view in a real terminal: a detached tmux session whose
// screen is read back with capture-pane.
TEST(TrhostBoard, WatchDrawsTheFullScreenView) {
    if (!haveTool({"tmux", "-V"}, "tmux")) GTEST_SKIP() << "tmux is not installed (scripts/install-deps.sh installs it)";
    SimBoard board;
    ASSERT_TRUE(board.ready()) << board.errors();
    const std::string socket = tempPath("tmux.sock");
    const std::string state = tempPath("state");
    const std::string command = std::string(TRHOST_PATH) + " --plugin " + SATCLK_PLUGIN_PATH + " --config " +
                                board.config(2, false) + " --duration 30 --watch --state-dir " + state;
    int status = 0;
    runCommand({"tmux", "-S", socket, "-f", "/dev/null", "new-session", "-d", "-x", "120", "-y", "50", "-s", "w",
                command},
               status);
    ASSERT_EQ(status, 0);
    const auto tmux = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {"tmux", "-S", socket});
        int ignored = 0;
        return runCommand(args, ignored);
    };
    // Waits for a screen that shows at least three pairs.
    std::string screen;
    const auto pairsShown = [&] {
        const std::string line = lineWith(screen, "pulses     pairs ");
        return line.empty() ? -1 : std::atol(line.c_str() + line.find("pairs ") + 6);
    };
    const auto deadline = Clock::now() + std::chrono::seconds(40);
    while (pairsShown() < 3 && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        screen = tmux({"capture-pane", "-p", "-t", "w"});
    }
    tmux({"send-keys", "-t", "w", "C-c"});
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    tmux({"kill-server"});
    ASSERT_GE(pairsShown(), 3) << screen;
    EXPECT_EQ(screen.rfind("trhost --watch: ", 0), 0u) << screen;
    const std::string instance = lineWith(screen, "instance ");
    EXPECT_NE(instance.find(" RUN for 00:00:"), std::string::npos) << screen;
    EXPECT_NE(instance.find(", start 1 of 1, protocol running"), std::string::npos) << screen;
    const std::string receiver = lineWith(screen, "receiver ");
    EXPECT_NE(receiver.find("good fix (status 1"), std::string::npos) << screen;
    EXPECT_NE(receiver.find("satellites 9"), std::string::npos) << screen;
    // The last offsets, then the statistics row under its header, with the
    // count of pulses shown.
    const auto lines = linesOf(screen);
    size_t offsets = lines.size(), header = lines.size();
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].rfind("board clock offset, last ", 0) == 0) offsets = i;
        if (lines[i].find("NP   span s      mean ns     rms ns  max|off| ns      sd ns     drift ns/s") !=
            std::string::npos)
            header = i;
    }
    ASSERT_LT(offsets + 1, lines.size()) << screen;
    EXPECT_NE(lines[offsets + 1].find_first_of("+-"), std::string::npos) << screen;
    ASSERT_LT(header + 1, lines.size()) << screen;
    EXPECT_GE(std::atol(lines[header + 1].c_str()), 3) << screen;
    // Nothing but the view reaches the terminal: no plug-in line, no pulse line.
    EXPECT_EQ(screen.find("trhost["), std::string::npos) << screen;
    EXPECT_EQ(screen.find("pulse 1 at"), std::string::npos) << screen;
}

}  // namespace
