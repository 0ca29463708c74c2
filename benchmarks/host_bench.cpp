// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
// satclk-hostbench: what the plug-in costs the host process, measured from
// outside (/proc) or from the host's side of the entry points.
//
//   satclk-hostbench steady --sim EXE --trhost EXE --plugin SO --reloc-dir DIR
//                    --work DIR [--seconds N]
//       trhost running the plug-in against a board hosted in this process
//       (so that its request counters can be read), gpsd (read-only)
//       decoding a gpsboard-sim set to the same messages; CPU time and
//       context switches per thread over N seconds of steady state, and the
//       board requests made in the same window.
//   satclk-hostbench cycles --plugin SO [--run-cycles N] [--churn-cycles M]
//                    [--reboot-ms MS]
//       in-process host and board: start to RUN and stop durations over N
//       cycles (stops from RUN at random phases, from WAIT, from INITIALIZE
//       with a responsive and with a silent receiver; finalise right after a
//       stop), then resident memory after 10 and after M quick start/stop
//       cycles.
//
// Every result is one line "RESULT <key> <value>" on standard output.

#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "gpsboard/simulated_gps_board.h"
#include "hostservices/host_services.h"
#include "testsupport/syslog_capture.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

void result(const std::string& key, double value) { std::printf("RESULT %s %.6g\n", key.c_str(), value); }

std::map<std::string, std::string> parseArgs(int argc, char** argv, int first) {
    std::map<std::string, std::string> out;
    for (int i = first; i + 1 < argc; i += 2) {
        if (std::strncmp(argv[i], "--", 2) != 0) throw std::invalid_argument(std::string("unexpected ") + argv[i]);
        out[argv[i] + 2] = argv[i + 1];
    }
    return out;
}

std::string need(const std::map<std::string, std::string>& args, const std::string& key) {
    const auto it = args.find(key);
    if (it == args.end()) throw std::invalid_argument("--" + key + " is required");
    return it->second;
}

long numberOr(const std::map<std::string, std::string>& args, const std::string& key, long fallback) {
    const auto it = args.find(key);
    return it == args.end() ? fallback : std::stol(it->second);
}

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A field of /proc/.../status in kB (VmRSS, VmHWM) or a plain count.
long statusField(const std::string& statusPath, const std::string& name) {
    std::istringstream in(readFile(statusPath));
    std::string line;
    while (std::getline(in, line)) {
        if (line.compare(0, name.size() + 1, name + ":") == 0) return std::stol(line.substr(name.size() + 1));
    }
    return -1;
}

// ---------------------------------------------------------------- /proc

struct ThreadSample {
    uint64_t runNs = 0;     // time on CPU
    uint64_t switches = 0;  // voluntary + involuntary: each is a wakeup or a preemption
};

ThreadSample sampleThread(const std::string& taskDir) {
    ThreadSample s;
    // schedstat's first field is the nanosecond run time; utime + stime of
    // stat only count whole clock ticks, too coarse for a thread that runs
    // microseconds at a time.
    std::istringstream sched(readFile(taskDir + "/schedstat"));
    if (!(sched >> s.runNs)) {
        const std::string stat = readFile(taskDir + "/stat");
        std::istringstream fields(stat.substr(stat.rfind(')') + 2));
        std::string f;
        uint64_t ticks = 0;
        for (int i = 3; fields >> f; ++i) {
            if (i == 14 || i == 15) ticks += std::stoull(f);
        }
        s.runNs = ticks * (1000000000ull / uint64_t(sysconf(_SC_CLK_TCK)));
    }
    const std::string status = taskDir + "/status";
    s.switches = uint64_t(statusField(status, "voluntary_ctxt_switches") + statusField(status, "nonvoluntary_ctxt_switches"));
    return s;
}

std::map<int, ThreadSample> sampleProcess(pid_t pid) {
    std::map<int, ThreadSample> out;
    const std::string dir = "/proc/" + std::to_string(pid) + "/task";
    DIR* d = opendir(dir.c_str());
    if (!d) return out;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        out[std::atoi(e->d_name)] = sampleThread(dir + "/" + e->d_name);
    }
    closedir(d);
    return out;
}

// ---------------------------------------------------------------- processes

pid_t spawn(const std::vector<std::string>& args, const std::string& out, const std::vector<std::string>& extraEnv = {}) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> envStore;
    for (char** e = environ; *e; ++e) envStore.emplace_back(*e);
    for (const auto& e : extraEnv) envStore.push_back(e);
    std::vector<char*> envp;
    for (auto& e : envStore) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, args[0].c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot start " + args[0] + ": " + std::strerror(rc));
    return pid;
}

// Stops a child started here and reaps it.
void terminate(pid_t pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    for (int i = 0; i < 100; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) return;
        std::this_thread::sleep_for(50ms);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

class Children {
public:
    ~Children() {
        for (auto it = pids_.rbegin(); it != pids_.rend(); ++it) terminate(*it);
    }
    pid_t add(pid_t pid) {
        pids_.push_back(pid);
        return pid;
    }
    void stop(pid_t pid) {
        terminate(pid);
        pids_.erase(std::remove(pids_.begin(), pids_.end(), pid), pids_.end());
    }

private:
    std::vector<pid_t> pids_;
};

template <typename Condition>
bool waitFor(std::chrono::milliseconds timeout, Condition condition) {
    const auto end = Clock::now() + timeout;
    while (Clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(20ms);
    }
    return condition();
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) out.push_back(line);
    return out;
}

// The board's device path and the receiver's pty, the first two lines the
// simulator prints.
std::pair<std::string, std::string> simulatorPaths(const std::string& outFile) {
    std::vector<std::string> l;
    if (!waitFor(15s, [&] { l = lines(readFile(outFile)); return l.size() >= 2; })) {
        throw std::runtime_error("gpsboard-sim printed no paths: " + readFile(outFile));
    }
    return {l[0], l[1]};
}

std::vector<uint8_t> ubxFrame(uint8_t cls, uint8_t id, const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> f(6 + payload.size() + 2);
    f[0] = 0xB5;
    f[1] = 0x62;
    f[2] = cls;
    f[3] = id;
    f[4] = uint8_t(payload.size() & 0xFF);
    f[5] = uint8_t(payload.size() >> 8);
    std::copy(payload.begin(), payload.end(), f.begin() + 6);
    uint8_t a = 0, b = 0;
    for (size_t i = 2; i < 6 + payload.size(); ++i) {
        a = uint8_t(a + f[i]);
        b = uint8_t(b + a);
    }
    f[6 + payload.size()] = a;
    f[7 + payload.size()] = b;
    return f;
}

// Switches the second receiver to the messages the plug-in asks for, so that
// gpsd decodes the same traffic: NAV-POSLLH, NAV-TIMEGPS, TIM-SVIN and TIM-TP
// at every epoch (NAV-SOL and NAV-VELNED are on from the factory) and a
// survey-in as the plug-in starts one.
bool configureLikeThePlugin(const std::string& pty) {
    const int fd = open(pty.c_str(), O_RDWR | O_NOCTTY);
    if (fd < 0) return false;
    termios t{};
    t.c_cflag = CREAD | CLOCAL;
    tcsetattr(fd, TCSANOW, &t);
    std::vector<std::vector<uint8_t>> frames;
    for (auto [cls, id] : {std::pair<uint8_t, uint8_t>{0x01, 0x02}, {0x01, 0x20}, {0x0D, 0x04}, {0x0D, 0x01}}) {
        frames.push_back(ubxFrame(0x06, 0x01, {cls, id, 1}));
    }
    std::vector<uint8_t> tmode(28, 0);
    tmode[0] = 1;                                   // survey-in
    const uint32_t minDur = 30, accLimitMm = 50000;
    std::memcpy(&tmode[20], &minDur, 4);
    std::memcpy(&tmode[24], &accLimitMm, 4);
    frames.push_back(ubxFrame(0x06, 0x3D, tmode));
    bool ok = true;
    for (const auto& f : frames) ok = ok && write(fd, f.data(), f.size()) == ssize_t(f.size());
    std::this_thread::sleep_for(200ms);  // let the acknowledgements go out before the line closes
    close(fd);
    return ok;
}

// After the measurement: does gpsd report positions from that receiver?
// Counts TPV reports with a fix over a few seconds of watching.
int gpsdFixReports(int port) {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(uint16_t(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(s);
        return -1;
    }
    const char watch[] = "?WATCH={\"enable\":true,\"json\":true};\n";
    if (write(s, watch, sizeof watch - 1) < 0) {
        close(s);
        return -1;
    }
    timeval tv{0, 200000};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string got;
    const auto end = Clock::now() + 4s;
    char buf[4096];
    while (Clock::now() < end) {
        const ssize_t n = read(s, buf, sizeof buf);
        if (n > 0) got.append(buf, size_t(n));
        if (n == 0) break;
    }
    close(s);
    int fixes = 0;
    for (const auto& l : lines(got)) {
        if (l.find("\"class\":\"TPV\"") != std::string::npos && l.find("\"lat\"") != std::string::npos) ++fixes;
    }
    return fixes;
}

struct Cost {
    double cpuPercent = 0;
    double wakeupsPerSecond = 0;
};

Cost costOf(const std::map<int, ThreadSample>& a, const std::map<int, ThreadSample>& b, double seconds,
            const std::vector<int>& tids) {
    Cost c;
    for (int tid : tids) {
        const auto x = a.find(tid), y = b.find(tid);
        if (x == a.end() || y == b.end()) continue;
        c.cpuPercent += double(y->second.runNs - x->second.runNs) / 1e9 / seconds * 100.0;
        c.wakeupsPerSecond += double(y->second.switches - x->second.switches) / seconds;
    }
    return c;
}

int steady(const std::map<std::string, std::string>& args) {
    const std::string sim = need(args, "sim"), trhost = need(args, "trhost"), plugin = need(args, "plugin");
    const std::string relocDir = need(args, "reloc-dir"), work = need(args, "work");
    const double seconds = double(numberOr(args, "seconds", 60));
    for (const char* sub : {"", "/mnt1", "/mnt2", "/state", "/state/ky-vantic"}) mkdir((work + sub).c_str(), 0755);

    // The plug-in's board lives in this process: its request counters give
    // the switches that belong to the FUSE stand-in (each request blocks its
    // caller once, which a real driver's ioctl does not).
    gpsboard::SimulatedGpsBoard board1{gpsboard::SimulatedGpsBoardConfig{}};
    board1.start();
    const std::string device1 = board1.devicePath(), pty1 = board1.serialPath();
    const auto boardRequests = [&board1] {
        uint64_t n = 0;
        for (int r = 0; r < gpsboard::kBoardRequestCount; ++r) n += board1.board().requestCount(gpsboard::BoardRequest(r));
        return n;
    };

    Children children;
    const pid_t sim2 = children.add(spawn({sim, "--mount", work + "/mnt2"}, work + "/sim2.out"));
    const auto paths2 = simulatorPaths(work + "/sim2.out");
    (void)sim2;

    {
        std::ofstream config(work + "/config.json");
        config << "{\"gpsDeviceInterface\": \"" << device1 << "\", \"gpsSerialPort\": \"" << pty1
               << "\", \"gpsSelfSurveyTime\": 30, \"mobileMode\": false, \"recalculatePosition\": true}\n";
    }
    const long duration = long(seconds) + 60;
    const pid_t host = children.add(spawn({trhost, "--plugin", plugin, "--config", work + "/config.json", "--duration",
                                           std::to_string(duration), "--quiet"},
                                          work + "/trhost.out",
                                          {"LD_LIBRARY_PATH=" + relocDir, "KYRELOC_sharedstatedir=" + work + "/state"}));

    if (!configureLikeThePlugin(paths2.second)) throw std::runtime_error("cannot configure the second receiver");
    const int port = 20000 + int(getpid() % 20000);
    const pid_t gpsd = children.add(spawn({"gpsd", "-N", "-n", "-b", "-F", work + "/gpsd.sock", "-S",
                                           std::to_string(port), paths2.second},
                                          work + "/gpsd.out"));

    if (!waitFor(30s, [&] { return readFile(work + "/trhost.out").find("protocol running: yes") != std::string::npos; })) {
        throw std::runtime_error("the plug-in did not reach RUN: " + readFile(work + "/trhost.out"));
    }
    std::this_thread::sleep_for(3s);  // past the first pairings and survey lines

    // The floor of the design's polling: bare threads of this program that
    // only sleep 10 ms (the protocol thread's tick) and 50 ms (the metadata
    // period), measured over the same window.
    std::atomic<bool> stopSleepers{false};
    std::atomic<int> tid10{0}, tid50{0};
    const auto sleeper = [&stopSleepers](std::chrono::milliseconds period, std::atomic<int>& tid) {
        tid = int(gettid());
        while (!stopSleepers.load()) std::this_thread::sleep_for(period);
    };
    std::thread sleeper10(sleeper, 10ms, std::ref(tid10));
    std::thread sleeper50(sleeper, 50ms, std::ref(tid50));
    // The floor of the metadata task as specified: one wakeup every 50 ms
    // and two antenna requests on a FUSE board (a board of its own, so that
    // the plug-in's request count stays apart).
    gpsboard::SimulatedGpsBoard floorBoard{gpsboard::SimulatedGpsBoardConfig{}};
    floorBoard.start();
    std::atomic<int> tidMeta{0};
    std::thread metadataFloor([&] {
        tidMeta = int(gettid());
        const int fd = open(floorBoard.devicePath().c_str(), O_RDWR | O_CLOEXEC);
        auto due = Clock::now();
        while (!stopSleepers.load()) {
            uint64_t value = 0;
            if (fd >= 0) {
                ioctl(fd, gpsboard::kRequestAntennaStatus, &value);
                ioctl(fd, gpsboard::kRequestAntennaStatus, &value);
            }
            due += 50ms;
            std::this_thread::sleep_until(due);
        }
        if (fd >= 0) close(fd);
    });
    waitFor(2s, [&] { return tid10.load() != 0 && tid50.load() != 0 && tidMeta.load() != 0; });

    const auto self0 = sampleProcess(getpid());
    const uint64_t requests0 = boardRequests();
    const auto host0 = sampleProcess(host), gpsd0 = sampleProcess(gpsd);
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const auto host1 = sampleProcess(host), gpsd1 = sampleProcess(gpsd);
    const uint64_t requests1 = boardRequests();
    const auto self1 = sampleProcess(getpid());
    stopSleepers = true;
    sleeper10.join();
    sleeper50.join();
    metadataFloor.join();
    floorBoard.stop();
    const double elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
    const long peakRss = statusField("/proc/" + std::to_string(host) + "/status", "VmHWM");
    const long rss = statusField("/proc/" + std::to_string(host) + "/status", "VmRSS");

    // trhost runs no threads of its own: every thread but the main one is
    // the plug-in's (protocol thread and worker pool).
    std::vector<int> pluginTids, gpsdTids;
    for (const auto& [tid, s] : host1) {
        if (tid != host && host0.count(tid)) pluginTids.push_back(tid);
    }
    for (const auto& [tid, s] : gpsd1) gpsdTids.push_back(tid);
    bool stable = pluginTids.size() == host1.size() - 1 && host0.size() == host1.size();

    const Cost pluginCost = costOf(host0, host1, elapsed, pluginTids);
    const Cost hostMain = costOf(host0, host1, elapsed, {int(host)});
    const Cost gpsdCost = costOf(gpsd0, gpsd1, elapsed, gpsdTids);
    result("steady.seconds", elapsed);
    result("steady.plugin_threads", double(pluginTids.size()));
    result("steady.plugin_threads_stable", stable ? 1 : 0);
    result("steady.plugin_cpu_percent", pluginCost.cpuPercent);
    result("steady.plugin_wakeups_per_s", pluginCost.wakeupsPerSecond);
    const double requestsPerSecond = double(requests1 - requests0) / elapsed;
    result("steady.board_requests_per_s", requestsPerSecond);
    result("steady.plugin_wakeups_net_per_s", pluginCost.wakeupsPerSecond - requestsPerSecond);
    int index = 0;
    for (int tid : pluginTids) {
        const Cost c = costOf(host0, host1, elapsed, {tid});
        const std::string key = "steady.plugin_thread" + std::to_string(index++);
        result(key + "_cpu_percent", c.cpuPercent);
        result(key + "_wakeups_per_s", c.wakeupsPerSecond);
    }
    result("steady.trhost_main_cpu_percent", hostMain.cpuPercent);
    const Cost floor10 = costOf(self0, self1, elapsed, {tid10.load()});
    const Cost floor50 = costOf(self0, self1, elapsed, {tid50.load()});
    result("steady.anchor_sleep10ms_cpu_percent", floor10.cpuPercent);
    result("steady.anchor_sleep10ms_wakeups_per_s", floor10.wakeupsPerSecond);
    result("steady.anchor_sleep50ms_cpu_percent", floor50.cpuPercent);
    result("steady.anchor_sleep50ms_wakeups_per_s", floor50.wakeupsPerSecond);
    const Cost floorMeta = costOf(self0, self1, elapsed, {tidMeta.load()});
    result("steady.anchor_metadata_floor_cpu_percent", floorMeta.cpuPercent);
    result("steady.anchor_metadata_floor_wakeups_per_s", floorMeta.wakeupsPerSecond);
    result("steady.gpsd_threads", double(gpsdTids.size()));
    result("steady.gpsd_cpu_percent", gpsdCost.cpuPercent);
    result("steady.gpsd_wakeups_per_s", gpsdCost.wakeupsPerSecond);
    result("memory.trhost_peak_rss_kb", double(peakRss));
    result("memory.trhost_rss_kb", double(rss));
    result("steady.gpsd_fix_reports", double(gpsdFixReports(port)));

    children.stop(host);
    children.stop(gpsd);
    board1.stop();
    return 0;
}

// ---------------------------------------------------------------- cycles

long ownRssKb() { return statusField("/proc/self/status", "VmRSS"); }

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n == 0 ? 0 : (n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2);
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

void resultSeries(const std::string& key, const std::vector<double>& v) {
    result(key + "_n", double(v.size()));
    if (v.empty()) return;
    result(key + "_median_s", median(v));
    result(key + "_max_s", *std::max_element(v.begin(), v.end()));
}

// The state the last run was in when it saw the stop, from its state lines
// (captured in this process).
std::string stateAtStop() {
    std::string state = "none";
    for (const auto& text : testsupport::logTexts()) {
        if (text == "satclk: STOP") break;
        if (text == "satclk: TRANSITIONING TO INITIALIZE") state = "INITIALIZE";
        if (text == "satclk: TRANSITIONING TO WAIT") state = "WAIT";
        if (text == "satclk: TRANSITIONING TO RUN") state = "RUN";
    }
    return state;
}

// kykelmtr_stop from each state the host can meet, at random moments of it.
// A stop that landed in another state than intended is not counted.
void stopSeries(hostservices::PluginLibrary& plugin, gpsboard::SimulatedGpsBoard& board, void*& slot, long cycles,
                std::mt19937& random) {
    hostservices::HostStatus status;
    struct Series {
        const char* key;
        const char* state;
        const char* entered;  // the line after which the stop is placed
        int holdMaxMs;
        std::function<void()> before, after;
    };
    const std::vector<Series> series = {
        // Without the antenna the correlation takes no TIM-TP: WAIT holds.
        {"stop.wait", "WAIT", "satclk: TRANSITIONING TO WAIT", 1000,
         [&] { board.setAntennaConnected(false); }, [&] { board.setAntennaConnected(true); }},
        // Configuration takes about 2 s with a 300 ms reboot.
        {"stop.initialize", "INITIALIZE", "satclk: TRANSITIONING TO INITIALIZE", 1200, [] {}, [] {}},
        // A silent receiver: the configuration waits on the serial port.
        {"stop.initialize_silent", "INITIALIZE", "satclk: TRANSITIONING TO INITIALIZE", 4500,
         [&] { board.receiver().silenceFor(std::chrono::minutes(10)); },
         [&] { board.receiver().silenceFor(0ms); }},
    };
    std::vector<double> finalizeAfterStop;
    for (const Series& s : series) {
        std::uniform_int_distribution<int> holdMs(0, s.holdMaxMs);
        std::vector<double> stops;
        long missed = 0;
        s.before();
        for (long i = 0; i < cycles; ++i) {
            testsupport::clearLogs();
            status.reset();
            plugin.start(&slot, status.record());
            if (!testsupport::waitForLog(s.entered, 1, 30s)) {
                ++missed;
                plugin.stop(&slot);
                continue;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(holdMs(random)));
            const auto t0 = Clock::now();
            plugin.stop(&slot);
            const double took = seconds(Clock::now() - t0);
            if (stateAtStop() == s.state) {
                stops.push_back(took);
            } else {
                ++missed;
            }
            hostservices::eventsFor(&slot).clear();
            board.receiver().clearReceivedCommands();
        }
        s.after();
        resultSeries(s.key, stops);
        result(std::string(s.key) + "_other_state", double(missed));
    }
    // Finalise right after a stop from RUN, on a fresh instance each time.
    const std::string configuration = "{\"gpsDeviceInterface\": \"" + board.devicePath() + "\", \"gpsSerialPort\": \"" +
                                      board.serialPath() + "\", \"mobileMode\": true, \"recalculatePosition\": true}";
    plugin.finalize(&slot);
    const long finalizeCycles = std::min(cycles, 5L);
    for (long i = 0; i < finalizeCycles; ++i) {
        status.reset();
        plugin.initialize(&slot, configuration.c_str(), status.record());
        if (status.code() < 0) throw std::runtime_error("initialize failed: " + status.text());
        plugin.start(&slot, status.record());
        waitFor(30s, [&] { return plugin.protocolIsRunning(&slot); });
        plugin.stop(&slot);
        const auto t0 = Clock::now();
        plugin.finalize(&slot);
        finalizeAfterStop.push_back(seconds(Clock::now() - t0));
        hostservices::eventsFor(&slot).clear();
    }
    resultSeries("stop.finalize_after_stop", finalizeAfterStop);
    status.reset();
    plugin.initialize(&slot, configuration.c_str(), status.record());
}

int cycles(const std::map<std::string, std::string>& args) {
    const std::string pluginPath = need(args, "plugin");
    const long runCycles = numberOr(args, "run-cycles", 20);
    const long churnCycles = numberOr(args, "churn-cycles", 1000);

    // The stored position goes to a directory of this run (the relocation
    // stand-in linked into this program answers from the environment).
    std::string stateDir = (std::filesystem::temp_directory_path() / "satclk-hostbench-XXXXXX").string();
    if (!mkdtemp(stateDir.data())) throw std::runtime_error("cannot make a state directory");
    mkdir((stateDir + "/ky-vantic").c_str(), 0755);
    setenv("KYRELOC_sharedstatedir", stateDir.c_str(), 1);

    gpsboard::SimulatedGpsBoardConfig config;
    config.receiver.rebootTime = std::chrono::milliseconds(numberOr(args, "reboot-ms", 300));
    gpsboard::SimulatedGpsBoard board(config);
    board.start();

    hostservices::PluginLibrary plugin(pluginPath);
    void* slot = nullptr;
    hostservices::HostStatus status;
    const std::string configuration = "{\"gpsDeviceInterface\": \"" + board.devicePath() + "\", \"gpsSerialPort\": \"" +
                                      board.serialPath() +
                                      "\", \"gpsSelfSurveyTime\": 30, \"mobileMode\": false, "
                                      "\"recalculatePosition\": true}";
    plugin.initialize(&slot, configuration.c_str(), status.record());
    if (status.code() < 0) throw std::runtime_error("initialize failed: " + status.text());

    // Stops land anywhere in the correlation task's second.
    std::mt19937 random(7731);
    std::uniform_int_distribution<int> holdMs(0, 1000);
    std::vector<double> toRun, toStop;
    int missedRun = 0;
    for (long i = 0; i < runCycles; ++i) {
        status.reset();
        const auto t0 = Clock::now();
        plugin.start(&slot, status.record());
        if (status.code() < 0) throw std::runtime_error("start failed: " + status.text());
        bool running = false;
        auto tRun = t0;
        while (Clock::now() - t0 < 30s) {
            if (plugin.protocolIsRunning(&slot)) {
                running = true;
                tRun = Clock::now();
                break;
            }
            std::this_thread::sleep_for(1ms);
        }
        if (running) {
            toRun.push_back(std::chrono::duration<double>(tRun - t0).count());
        } else {
            ++missedRun;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(holdMs(random)));
        const auto s0 = Clock::now();
        plugin.stop(&slot);
        if (running) toStop.push_back(std::chrono::duration<double>(Clock::now() - s0).count());
    }
    result("lifecycle.cycles", double(runCycles));
    result("lifecycle.missed_run", missedRun);
    if (!toRun.empty()) {
        result("lifecycle.start_to_run_median_s", median(toRun));
        result("lifecycle.start_to_run_max_s", *std::max_element(toRun.begin(), toRun.end()));
        result("lifecycle.stop_median_s", median(toStop));
        result("lifecycle.stop_max_s", *std::max_element(toStop.begin(), toStop.end()));
    }

    // Quick cycles: start and stop again within a few ticks, every state up
    // to INITIALIZE met many times; resident memory must not grow with them.
    long rss10 = 0;
    std::vector<double> churnStops;
    const auto c0 = Clock::now();
    for (long i = 1; i <= churnCycles; ++i) {
        status.reset();
        plugin.start(&slot, status.record());
        std::this_thread::sleep_for(std::chrono::milliseconds(i % 4 * 10));
        const auto s0 = Clock::now();
        plugin.stop(&slot);
        churnStops.push_back(std::chrono::duration<double>(Clock::now() - s0).count());
        // The host's and the receiver's own records grow with every call;
        // only the plug-in's memory is to be measured.
        hostservices::eventsFor(&slot).clear();
        board.receiver().clearReceivedCommands();
        testsupport::clearLogs();  // this process captures the plug-in's syslog lines
        if (i == 10) rss10 = ownRssKb();
    }
    const long rssEnd = ownRssKb();
    result("memory.churn_cycles", double(churnCycles));
    result("memory.churn_seconds", std::chrono::duration<double>(Clock::now() - c0).count());
    if (!churnStops.empty()) {
        result("lifecycle.early_stop_median_s", median(churnStops));
        result("lifecycle.early_stop_max_s", *std::max_element(churnStops.begin(), churnStops.end()));
    }
    result("memory.rss_after_10_kb", double(rss10));
    stopSeries(plugin, board, slot, runCycles, random);
    result("memory.rss_after_all_kb", double(rssEnd));
    result("memory.rss_growth_percent", rss10 > 0 ? (double(rssEnd) - double(rss10)) / double(rss10) * 100.0 : 0);
    result("memory.host_peak_rss_kb", double(statusField("/proc/self/status", "VmHWM")));

    plugin.finalize(&slot);
    hostservices::forgetInstance(&slot);
    board.stop();
    rmdir((stateDir + "/ky-vantic").c_str());
    rmdir(stateDir.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: satclk-hostbench steady|cycles --option value ...\n");
        return 2;
    }
    signal(SIGPIPE, SIG_IGN);
    try {
        const auto args = parseArgs(argc, argv, 2);
        const std::string mode = argv[1];
        if (mode == "steady") return steady(args);
        if (mode == "cycles") return cycles(args);
        std::fprintf(stderr, "satclk-hostbench: unknown mode %s\n", argv[1]);
        return 2;
    } catch (const gpsboard::MountError& e) {
        std::fprintf(stderr, "satclk-hostbench: %s\n", e.what());
        return 3;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "satclk-hostbench: %s\n", e.what());
        return 1;
    }
}
