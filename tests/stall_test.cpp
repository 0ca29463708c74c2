// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
// The whole host process frozen (SIGSTOP, then SIGCONT) at chosen moments of
// the second and for chosen lengths, as a loaded machine or a debugger does:
// trhost with the plug-in against gpsboard-sim, both real processes, every
// pair checked against the simulator's ground truth afterwards.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gpsboard/sim_timeline.h"
#include "testsupport/wait_until.h"

namespace {

using namespace std::chrono_literals;

// Freezes a running host process at set phases of the TAI second, then compares what it reported
// with the simulator's own record. Child starts each of the two programs with its output in files,
// and the test polls such files to learn when the simulator has printed its paths and when the
// protocol is up. After the last freeze the host is interrupted and given time to end, since its
// event file is read next. Truth lines are then indexed by board timestamp, and each adjust event
// that is not withdrawn must find its stamp there and agree with the true edge to within half a
// nanosecond.
class Child {
public:
    Child(const std::string& path, std::vector<std::string> args, const std::string& outPath,
          const std::vector<std::string>& env = {}) {
        pid_ = fork();
        if (pid_ == 0) {
            const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int err = open((outPath + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(out, 1);
            dup2(err, 2);
            for (const auto& e : env) putenv(const_cast<char*>(e.c_str()));
            std::vector<char*> argv;
            // The path becomes argv[0]. It goes in before the pointers are taken, because
            // inserting moves the strings.
            args.insert(args.begin(), path);
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(path.c_str(), argv.data());
            // Reached when execv fails; _exit keeps the forked copy from running the test
            // program's exit handlers.
            _exit(127);
        }
    }
    ~Child() {
        if (pid_ > 0) {
            // A stopped process does not act on SIGTERM until it is continued, so without SIGCONT
            // first the waitpid below could block for good.
            kill(pid_, SIGCONT);
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    pid_t pid() const { return pid_; }
    // Waits for the process to end by itself; its exit status or -1.
    int wait(std::chrono::milliseconds timeout) {
        const auto until = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < until) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                // The process is reaped and its number may be reused, so the destructor must no
                // longer signal it.
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(20ms);
        }
        // On a timeout pid_ is kept, so the destructor still ends the process.
        return -1;
    }

private:
    pid_t pid_ = -1;
};

// A file that does not exist yet reads as empty, which lets callers poll for output before the
// child has created it.
std::string readAll(const std::string& path) {
    std::ifstream file(path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

std::vector<std::string> lines(const std::string& path) {
    std::vector<std::string> out;
    std::istringstream in(readAll(path));
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// The digits of a member of a one-line JSON object (integers only).
std::string member(const std::string& line, const std::string& key) {
    // The tag holds both quotes and the colon, so a longer key with the same ending does not
    // match. The digits must follow the colon directly: "n":-12, gives -12, while a quoted value
    // gives an empty string, as a missing key does.
    const std::string tag = "\"" + key + "\":";
    const size_t at = line.find(tag);
    if (at == std::string::npos) return {};
    size_t end = at + tag.size();
    while (end < line.size() && (line[end] == '-' || (line[end] >= '0' && line[end] <= '9'))) ++end;
    return line.substr(at + tag.size(), end - at - tag.size());
}

// Picoseconds of present-day TAI are about 1.8e21, beyond 64 bits. An empty string gives 0.
__int128 toInt128(const std::string& digits) {
    __int128 v = 0;
    bool negative = false;
    for (char c : digits) {
        if (c == '-') negative = true;
        else v = v * 10 + (c - '0');
    }
    return negative ? -v : v;
}

struct Stall {
    int phaseMs;     // after the true whole second
    int lengthMs;
};

// The receiver's line: bytes the moment they are queued, or a u-blox 8 out
// of the box (paced at 9600 baud, its factory NMEA output on).
struct StallLine {
    const char* name;
    std::vector<std::string> simArgs;
};

void PrintTo(const StallLine& line, std::ostream* os) { *os << line.name; }

class HostProcessStall : public ::testing::TestWithParam<StallLine> {};

TEST_P(HostProcessStall, NoPairIsOffWhateverThePhaseAndLength) {
    const std::string dir = ::testing::TempDir() + "stall_" + GetParam().name + "_" + std::to_string(getpid());
    const std::string mount = dir + "/board";
    const std::string state = dir + "/state";
    ASSERT_EQ(system(("mkdir -p '" + mount + "' '" + state + "'").c_str()), 0);
    const std::string truthFile = dir + "/truth.jsonl";
    const std::string eventsFile = dir + "/events.jsonl";

    // The receiver the scenarios play (SATCLK_SCENARIO_RECEIVER), m8t when unset.
    const char* receiver = std::getenv("SATCLK_SCENARIO_RECEIVER");
    std::vector<std::string> simArgs = {"--mount", mount, "--reboot-time", "150", "--board-offset", "412000077",
                                        "--truth", truthFile, "--receiver", receiver && *receiver ? receiver : "m8t"};
    simArgs.insert(simArgs.end(), GetParam().simArgs.begin(), GetParam().simArgs.end());
    Child sim(GPSBOARD_SIM_PATH, simArgs, dir + "/sim.out");
    const auto mountFailed = [&] { return readAll(dir + "/sim.out.err").find("cannot mount") != std::string::npos; };
    ASSERT_TRUE(testsupport::waitUntil([&] { return lines(dir + "/sim.out").size() >= 2 || mountFailed(); }, 20s,
                                       20ms))
        << readAll(dir + "/sim.out.err");
    if (mountFailed()) GTEST_SKIP() << "no FUSE here: " << readAll(dir + "/sim.out.err");
    const auto paths = lines(dir + "/sim.out");

    std::ofstream(dir + "/config.json") << "{\"gpsDeviceInterface\":\"" << paths[0] << "\",\"gpsSerialPort\":\""
                                        << paths[1]
                                        << "\",\"gpsSelfSurveyTime\":3,\"mobileMode\":true,"
                                           "\"recalculatePosition\":false}";
    const std::vector<Stall> stalls = {{950, 200}, {310, 900}, {990, 1500}, {20, 3000}, {600, 700}, {985, 2400}};
    Child host(TRHOST_PATH,
               {"--plugin", SATCLK_PLUGIN_PATH, "--config", dir + "/config.json", "--duration", "40", "--events",
                eventsFile, "--quiet"},
               dir + "/trhost.out",
               {"LD_LIBRARY_PATH=" KYRELOCATIONS_DIR, "KYRELOC_sharedstatedir=" + state});
    ASSERT_TRUE(testsupport::waitUntil(
        [&] { return readAll(eventsFile).find("Protocol started successfully") != std::string::npos; }, 60s, 50ms))
        << readAll(dir + "/trhost.out.err");

    for (const Stall& s : stalls) {
        // Two seconds of running, then freeze at the chosen phase.
        const uint64_t now = gpsboard::nowTaiNs();
        const uint64_t second = now / 1000000000ull + 2;
        const uint64_t at = second * 1000000000ull + uint64_t(s.phaseMs) * 1000000ull;
        std::this_thread::sleep_for(std::chrono::nanoseconds(at - gpsboard::nowTaiNs()));
        kill(host.pid(), SIGSTOP);
        std::this_thread::sleep_for(std::chrono::milliseconds(s.lengthMs));
        kill(host.pid(), SIGCONT);
    }
    std::this_thread::sleep_for(3s);
    kill(host.pid(), SIGINT);
    host.wait(20s);
    // The simulator writes its truth every half second and once more as it
    // ends: stopped, it has written every edge the host was given.
    kill(sim.pid(), SIGTERM);
    sim.wait(20s);

    std::map<uint64_t, __int128> trueEdge;
    for (const auto& line : lines(truthFile)) {
        const std::string board = member(line, "boardTimestampNs");
        if (!board.empty() && board != "0") trueEdge[std::stoull(board)] = toInt128(member(line, "trueEdgeTaiPs"));
    }
    size_t pairs = 0;
    for (const auto& line : lines(eventsFile)) {
        if (line.find("\"type\":\"adjust\"") == std::string::npos || line.find("\"withdrawn\":true") != std::string::npos)
            continue;
        const uint64_t reference = std::stoull(member(line, "referenceTaiNs"));
        const uint64_t board = std::stoull(member(line, "ppsTimestampTaiNs"));
        const auto edge = trueEdge.find(board);
        ASSERT_NE(edge, trueEdge.end()) << "board stamp " << board << " was never latched";
        const __int128 errorPs = __int128(reference) * 1000 - edge->second;
        EXPECT_TRUE(errorPs >= -500 && errorPs <= 500)
            << "pair " << pairs << " off by " << double(errorPs) / 1e12 << " s";
        ++pairs;
    }
    // About one pair a second outside the stalls: the check saw real work.
    EXPECT_GE(pairs, 10u);
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
}

INSTANTIATE_TEST_SUITE_P(Lines, HostProcessStall,
                         ::testing::Values(StallLine{"InstantLine", {}},
                                           StallLine{"FactoryLineAt9600", {"--realistic-line"}}),
                         [](const ::testing::TestParamInfo<StallLine>& info) { return std::string(info.param.name); });

}  // namespace
