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
    // The stand-in sends its TIM-TP 300 ms after the pulse before the one it
    // announces, on a line that adds nothing to speak of.
    const size_t lastStatus = out.rfind("status: state RUN");
    ASSERT_NE(lastStatus, std::string::npos) << out;
    const long delivered = numberAfter(out.substr(lastStatus), "status: state RUN", "TIM-TP delivered ");
    EXPECT_GE(delivered, 295) << out;
    EXPECT_LE(delivered, 360) << out;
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
    EXPECT_NE(out.find("summary: seconds without time (no pair handed over within 2 s, from each start): "),
              std::string::npos)
        << out;
    // Frequency from the drift line: the simulated board runs 150 ppb fast.
    const std::string stats = lineWith(out, "summary: board clock offset over ");
    const size_t frequency = stats.find("frequency ");
    ASSERT_NE(frequency, std::string::npos) << stats;
    EXPECT_NEAR(std::strtod(stats.c_str() + frequency + 10, nullptr), 150.0, 1.0) << stats;
    EXPECT_NE(stats.find(", residual std dev "), std::string::npos) << stats;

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
        const double delay =
            sampleValue(families, "satclk_timtp_delivery_delay_seconds", "satclk_timtp_delivery_delay_seconds");
        EXPECT_GE(delay, 0.295);
        EXPECT_LE(delay, 0.360);
        // The board runs 5 us ahead and 150 ppb fast: the last offset is a few us.
        const double offset =
            sampleValue(families, "satclk_board_clock_offset_seconds", "satclk_board_clock_offset_seconds");
        EXPECT_GT(offset, 4e-6);
        EXPECT_LT(offset, 2e-5);
        // The host had no time from the start to the first pair: some
        // seconds, and never more than the run.
        const double without = sampleValue(families, "satclk_seconds_without_time", "satclk_seconds_without_time_total");
        EXPECT_GT(without, 0.5);
        EXPECT_LT(without, 10.0);
        EXPECT_STREQ(cJSON_GetObjectItem(cJSON_GetObjectItem(families, "satclk_seconds_without_time"), "type")->valuestring,
                     "counter");
        EXPECT_EQ(sampleValue(families, "satclk_quality_valid", "satclk_quality_valid"), 1);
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
        EXPECT_EQ(count("withheld-spans", "rect"), count("missed", "line"));
        EXPECT_EQ(count("restarts", "line"), 0);
        EXPECT_GE(count("outage-spans", "rect"), 1);  // from the start to the first pair
        EXPECT_GE(count("time-ticks", "text"), 5);
        EXPECT_GE(count("offset-ticks", "line"), 3);
    }
}

struct EndCase {
    const char* name;
    std::vector<std::string> simFaults;
    const char* storedPosition;  // written into the state directory first; null: none
    std::vector<std::string> extraArgs;
    int exitStatus;
    const char* outLine;    // "{position}" stands for the stored position's path
    const char* finalLine;
};
void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

class TrhostBoardEnd : public ::testing::TestWithParam<EndCase> {};

std::string withPosition(std::string text, const std::string& position) {
    const std::string mark = "{position}";
    for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark)) text.replace(at, mark.size(), position);
    return text;
}

// A run after which the host has no time must not look like a good one,
// and the summary says why in words.
TEST_P(TrhostBoardEnd, ExitsNonZeroAndSaysWhy) {
    const EndCase& c = GetParam();
    SimBoard board(c.simFaults);
    ASSERT_TRUE(board.ready()) << board.errors();
    const std::string state = tempPath("state");
    if (c.storedPosition != nullptr) {
        fs::create_directories(state + "/ky-vantic");
        std::ofstream(state + "/ky-vantic/position.json") << c.storedPosition;
    }
    // Long enough for a silent receiver to fail: 2 s for its MON-VER
    // answer, then 5 s of silence after the reset.
    std::vector<std::string> args{"--plugin", SATCLK_PLUGIN_PATH, "--config", board.config(2, false),
                                  "--duration", "9", "--state-dir", state};
    args.insert(args.end(), c.extraArgs.begin(), c.extraArgs.end());
    Trhost host(args);
    EXPECT_EQ(host.finish(), c.exitStatus) << host.output() << host.errors();
    const std::string position = fs::canonical(state).string() + "/ky-vantic/position.json";
    EXPECT_NE(host.output().find(withPosition(c.outLine, position)), std::string::npos) << host.output();
    EXPECT_NE(host.output().find(withPosition(c.finalLine, position)), std::string::npos) << host.output();
    EXPECT_NE(host.output().find("exit status " + std::to_string(c.exitStatus) + "\n"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TrhostBoardEnd,
    ::testing::Values(
        // A damaged stored position is fatal: the instance stops by itself at
        // once, and trhost does not wait out its duration. The summary names
        // the file and what to do, not the raw status description.
        EndCase{"DamagedPositionFile", {}, "{\"meanX\": ", {}, 3,
                "instance ended by itself: the stored position file {position} is damaged (not valid JSON): delete "
                "it (a survey runs at the next start) or repair it; the time reference is gone\n",
                "summary: final state STOP, ended by itself: the stored position file {position} is damaged (not "
                "valid JSON): delete it (a survey runs at the next start) or repair it; the time reference is "
                "gone\n"},
        // A receiver that never answers: the instance keeps trying, the host
        // never gets time.
        EndCase{"NeverReachedRun", {"--fault", "silent@0s:60s"}, nullptr, {}, 4, "stopped, protocol running: no\n",
                ", never reached RUN in 1 of 1 starts; the last fault: GPS serial port not ready to read data\n"},
        // A receiver that refuses a configuration command (CFG-NAV5, 06 24):
        // the summary names the command.
        EndCase{"RefusedCommand", {"--fault", "nak=06:24"}, nullptr, {}, 4, "stopped, protocol running: no\n",
                ", never reached RUN in 1 of 1 starts; the last fault: the receiver refused the position masks, "
                "pDOP and accuracy (CFG-NAV5) with ACK-NAK\n"}),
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

// The full-screen view in a real terminal: a detached tmux session of a
// given size whose screen is read back with capture-pane (-J joins a line
// the terminal wrapped, so that a wrapped line shows as a long one).
class TmuxScreen {
public:
    TmuxScreen(const std::string& command, size_t columns, size_t rows)
        // A socket's path is short (108 bytes): not the test's long temporary name.
        : socket_(::testing::TempDir() + "trw" + std::to_string(getpid()) + "x" + std::to_string(columns) + ".sock"),
          columns_(columns),
          rows_(rows) {
        int status = 0;
        runCommand({"tmux", "-S", socket_, "-f", "/dev/null", "new-session", "-d", "-x", std::to_string(columns), "-y",
                    std::to_string(rows), "-s", "w", command},
                   status);
        started_ = status == 0;
    }
    ~TmuxScreen() { tmux({"kill-server"}); }
    bool started() const { return started_; }
    std::string capture() { return tmux({"capture-pane", "-p", "-J", "-t", "w"}); }
    void keys(const std::string& keys) { tmux({"send-keys", "-t", "w", keys}); }

    // Waits for a screen on which `ready` holds; the last screen read.
    template <typename Ready>
    std::string waitFor(Ready ready, std::chrono::seconds limit) {
        std::string screen = capture();
        const auto deadline = Clock::now() + limit;
        while (!ready(screen) && Clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            screen = capture();
        }
        return screen;
    }

    // What every frame must be: no more lines than the terminal has, none as
    // wide as it (so none wrapped), the header on top.
    void expectFits(const std::string& screen) const {
        const std::vector<std::string> lines = linesOf(screen);
        EXPECT_LE(lines.size(), rows_) << screen;
        for (const std::string& line : lines) EXPECT_LT(line.size(), columns_) << "[" << line << "]\n" << screen;
        EXPECT_EQ(screen.rfind("trhost --watch, ", 0), 0u) << screen;
        // Nothing but the view reaches the terminal: no plug-in line, no pulse line.
        EXPECT_EQ(screen.find("trhost["), std::string::npos) << screen;
        EXPECT_EQ(screen.find("pulse 1 at"), std::string::npos) << screen;
    }

private:
    std::string tmux(std::vector<std::string> args) {
        args.insert(args.begin(), {"tmux", "-S", socket_});
        int ignored = 0;
        return runCommand(args, ignored);
    }
    std::string socket_;
    size_t columns_, rows_;
    bool started_ = false;
};

long pairsOn(const std::string& screen) {
    const std::string line = lineWith(screen, "time       ");
    const size_t at = line.find(", pairs ");
    return at == std::string::npos ? -1 : std::atol(line.c_str() + at + 8);
}

// The offsets under their heading, each a whole signed number.
std::vector<std::string> offsetsOn(const std::string& screen) {
    const std::vector<std::string> lines = linesOf(screen);
    std::vector<std::string> values;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].rfind("board clock offset (ns), last ", 0) != 0) continue;
        for (size_t j = i + 1; j < lines.size() && !lines[j].empty(); ++j) {
            std::istringstream in(lines[j]);
            for (std::string v; in >> v;) values.push_back(v);
        }
    }
    return values;
}

std::string statisticsHeader(const std::string& screen) {
    for (const std::string& line : linesOf(screen))
        if (line.rfind("  NP  ", 0) == 0) return line;
    return {};
}

struct WatchCase {
    const char* name;
    size_t columns, rows;
    std::vector<std::string> simFaults;
};
void PrintTo(const WatchCase& c, std::ostream* os) { *os << c.name; }
class TrhostWatch : public ::testing::TestWithParam<WatchCase> {};

TEST_P(TrhostWatch, FitsTheTerminalAndShowsWhatTheHostWasTold) {
    if (!haveTool({"tmux", "-V"}, "tmux")) GTEST_SKIP() << "tmux is not installed (scripts/install-deps.sh installs it)";
    const WatchCase& c = GetParam();
    SimBoard board(c.simFaults);
    ASSERT_TRUE(board.ready()) << board.errors();
    const std::string state = tempPath("state");
    TmuxScreen tmux(std::string(TRHOST_PATH) + " --plugin " + SATCLK_PLUGIN_PATH + " --config " +
                        board.config(2, false) + " --duration 40 --watch --state-dir " + state,
                    c.columns, c.rows);
    ASSERT_TRUE(tmux.started());

    // Running: three pairs or more, the quality valid, the last pair recent.
    const std::string running = tmux.waitFor(
        [](const std::string& s) {
            return pairsOn(s) >= 3 && lineWith(s, "quality    ").find("valid, accuracy 1e-07 s") != std::string::npos;
        },
        std::chrono::seconds(40));
    ASSERT_GE(pairsOn(running), 3) << running;
    tmux.expectFits(running);
    EXPECT_NE(lineWith(running, "instance   ").find("RUN for 00:00:"), std::string::npos) << running;
    EXPECT_NE(lineWith(running, "quality    ").find("valid, accuracy 1e-07 s: Protocol started successfully"),
              std::string::npos)
        << running;
    EXPECT_NE(lineWith(running, "time       ").rfind("time       last pair ", 0), std::string::npos) << running;
    // The delivery delay has the room of a wide terminal.
    if (c.columns >= 120) {
        EXPECT_NE(lineWith(running, "time       ").find("TIM-TP delivered "), std::string::npos) << running;
    }
    EXPECT_NE(lineWith(running, "receiver   ").find("good fix (status 1"), std::string::npos) << running;
    EXPECT_NE(lineWith(running, "position   ").find("latitude 47.36"), std::string::npos) << running;
    const std::vector<std::string> offsets = offsetsOn(running);
    EXPECT_GE(offsets.size(), 3u) << running;
    for (const std::string& v : offsets) {
        char* end = nullptr;
        const long long value = std::strtoll(v.c_str(), &end, 10);
        EXPECT_TRUE(*end == '\0' && (v[0] == '+' || v[0] == '-') && value > 1000) << "[" << v << "]\n" << running;
    }
    const std::string header = statisticsHeader(running);
    for (const char* column : {"NP", "frequency", "std dev"}) EXPECT_NE(header.find(column), std::string::npos) << running;
    // The least important column needs the room of a wide terminal.
    EXPECT_EQ(header.find(" rms") != std::string::npos, c.columns >= 120) << running;

    if (!c.simFaults.empty()) {
        // The antenna goes: the host is told the reference is invalid, and the
        // screen says so while the instance stays in RUN.
        const std::string outage = tmux.waitFor(
            [](const std::string& s) { return lineWith(s, "quality    ").find("INVALID: ") != std::string::npos; },
            std::chrono::seconds(40));
        tmux.expectFits(outage);
        EXPECT_NE(lineWith(outage, "quality    ").find("INVALID: Antenna disconnected."), std::string::npos) << outage;
        EXPECT_NE(lineWith(outage, "antenna    ").find("NOT CONNECTED"), std::string::npos) << outage;
        EXPECT_NE(outage.find("host told: INVALID, Antenna disconnected."), std::string::npos) << outage;
    }
    tmux.keys("C-c");
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, TrhostWatch,
    ::testing::Values(WatchCase{"Terminal80x24AntennaOutage", 80, 24, {"--fault", "antenna-off@9s:20s"}},
                      WatchCase{"Terminal120x40", 120, 40, {}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
