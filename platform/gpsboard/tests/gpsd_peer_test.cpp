// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
// Peer check: gpsd, an independent UBX decoder, reads the simulator's stream
// (read-only, -b) and must agree on the antenna position and the time.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <optional>
#include <string>

#include "gpsboard/sim_receiver.h"
#include "receiver_test_client.h"
#include "testsupport/wait_until.h"

namespace gpsboard {
namespace {

using namespace std::chrono_literals;

// Binds to port 0, which lets the kernel pick an unused port, and reads the number back with
// getsockname. The socket is closed before returning because gpsd has to bind that number itself.
// Returns -1 on failure.
int freeTcpPort() {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        ::close(s);
        return -1;
    }
    ::close(s);
    return ntohs(a.sin_port);
}

// Owns one gpsd child: the constructor forks and execs it, the destructor stops and reaps it.
class GpsdProcess {
public:
    // -N keeps gpsd in the foreground, so pid_ remains the pid of the daemon itself; -n makes it
    // read the device without waiting for a client. If exec fails the child leaves with 127, and
    // the test sees that only as a port that never opens.
    GpsdProcess(const std::string& device, int port) {
        pid_ = ::fork();
        if (pid_ == 0) {
            const std::string p = std::to_string(port);
            // Plain descriptor calls: after fork only async-signal-safe ones.
            const int devnull = ::open("/dev/null", O_WRONLY);
            if (devnull >= 0) {
                ::dup2(devnull, STDOUT_FILENO);
                ::dup2(devnull, STDERR_FILENO);
            }
            ::execlp("gpsd", "gpsd", "-N", "-n", "-b", "-S", p.c_str(), device.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
    }
    ~GpsdProcess() {
        // After a failed fork pid_ is -1, and kill(-1, ...) would signal every process this user
        // may signal.
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        int status = 0;
        // With WNOHANG waitpid returns 0 while the child still runs and its pid once it is reaped.
        // After 3 s without an exit SIGKILL follows, and the blocking wait then leaves no zombie.
        const bool ended = ::testsupport::waitUntil([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, 3s);
        if (!ended) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
        }
    }
    bool alive() const { return pid_ > 0 && ::kill(pid_, 0) == 0; }

private:
    pid_t pid_ = -1;
};

// Minimal extraction of a member of one gpsd JSON line.
std::optional<std::string> member(const std::string& line, const std::string& name) {
    // In {"mode":3,"lat":1} the key "mode": is found at 1 and is 7 long, so the value begins at 8,
    // ends at the comma at 9, and "3" is returned.
    const std::string key = "\"" + name + "\":";
    const size_t at = line.find(key);
    if (at == std::string::npos) return std::nullopt;
    size_t begin = at + key.size();
    size_t end;
    // A quoted value is returned without its quotes and ends at the next quote; escapes are not
    // interpreted.
    if (line[begin] == '"') {
        ++begin;
        end = line.find('"', begin);
    } else {
        end = line.find_first_of(",}", begin);
    }
    return line.substr(begin, end - begin);
}

// "2024-05-01T12:00:01.000Z" -> seconds since 1970 UTC.
double isoToEpoch(const std::string& iso) {
    std::tm tm{};
    const char* rest = ::strptime(iso.c_str(), "%Y-%m-%dT%H:%M:%S", &tm);
    // NAN compares false with everything, so an unparsable time fails the caller's EXPECT_NEAR.
    if (!rest) return NAN;
    double frac = 0.0;
    // atof stops at the Z: ".250Z" gives 0.25.
    if (*rest == '.') frac = std::atof(rest);
    // timegm reads the fields as UTC; mktime would apply the machine's time zone.
    return static_cast<double>(::timegm(&tm)) + frac;
}

TEST(GpsdPeer, GpsdDecodesPositionAndTimeOfTheSimulatedReceiver) {
    if (std::system("command -v gpsd >/dev/null 2>&1") != 0) GTEST_SKIP() << "gpsd is not installed";
    SimTimeline timeline;
    ReceiverConfig config;
    config.latDeg = -33.8567844;
    config.lonDeg = 151.2152967;
    config.heightM = 58.0;
    // Puts the ellipsoidal and sea level heights 22 m apart, so confusing them cannot pass the
    // 0.01 m check on altHAE.
    config.geoidSeparationM = 22.0;
    SimReceiver receiver(timeline, config);
    receiver.start();
    {
        // gpsd runs read-only, so the messages it needs are switched on first.
        testing::SerialClient client(receiver.serialPath());
        for (uint8_t id : {0x02, 0x20}) {
            client.send(encodeUbx(0x06, 0x01, {0x01, id, 1}));
            const auto f = client.readUntil([](const testing::TimedFrame& t) { return t.frame.cls == 0x05; }, 2s);
            ASSERT_FALSE(f.empty());
            // In the acknowledge class 0x05, id 0x01 means accepted and 0x00 refused.
            ASSERT_EQ(f.back().frame.id, 0x01);
        }
    }
    // gpsd may drop root privileges before it opens the device.
    ::chmod(receiver.ptySlavePath().c_str(), 0666);

    const int port = freeTcpPort();
    ASSERT_GT(port, 0);
    GpsdProcess gpsd(receiver.serialPath(), port);
    int sock = -1;
    ASSERT_TRUE(::testsupport::waitUntil(
        [&] {
            // Each try takes a new socket, since POSIX leaves a socket's state unspecified after a
            // failed connect.
            sock = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(static_cast<uint16_t>(port));
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (::connect(sock, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return true;
            ::close(sock);
            sock = -1;
            return false;
        },
        10s, 50ms))
        << "gpsd did not open port " << port;
    // gpsd streams reports only to clients that ask for them with WATCH.
    const std::string watch = "?WATCH={\"enable\":true,\"json\":true};\n";
    ASSERT_EQ(::write(sock, watch.data(), watch.size()), static_cast<ssize_t>(watch.size()));

    std::string buffer;
    std::string tpv;
    double utcAtRead = 0.0;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (tpv.empty() && std::chrono::steady_clock::now() < deadline) {
        pollfd p{sock, POLLIN, 0};
        // The 500 ms timeout brings the loop back to its deadline check even when gpsd stays
        // silent.
        if (::poll(&p, 1, 500) <= 0) continue;
        char chunk[4096];
        const ssize_t n = ::read(sock, chunk, sizeof chunk);
        if (n <= 0) break;
        buffer.append(chunk, static_cast<size_t>(n));
        size_t nl;
        // A read may end mid-line or hold several lines: whole ones are taken off the front, the
        // rest waits for the next chunk.
        while ((nl = buffer.find('\n')) != std::string::npos) {
            const std::string line = buffer.substr(0, nl);
            buffer.erase(0, nl + 1);
            if (line.find("\"class\":\"TPV\"") == std::string::npos) continue;
            const auto mode = member(line, "mode");
            // Mode 3 is a 3D fix. Reports before the fix are passed over, as are those lacking
            // time, lat or altHAE, which are dereferenced below.
            if (mode && std::atoi(mode->c_str()) >= 3 && member(line, "time") && member(line, "lat") &&
                member(line, "altHAE")) {
                tpv = line;
                // GPS time is TAI - 19 s, and UTC is GPS time less the leap seconds: with
                // leapSeconds at 18, UTC is TAI - 37 s.
                utcAtRead = static_cast<double>(nowTaiNs()) / 1e9 - 19 - config.leapSeconds;
                break;
            }
        }
    }
    ::close(sock);
    ASSERT_FALSE(tpv.empty()) << "no 3D TPV from gpsd within 20 s; last data: " << buffer;
    std::printf("gpsd TPV: %s\n", tpv.c_str());

    // UBX carries latitude and longitude in units of 1e-7 degrees, so this allows two units, about
    // 2 cm of latitude.
    EXPECT_NEAR(std::atof(member(tpv, "lat")->c_str()), config.latDeg, 2e-7) << tpv;
    EXPECT_NEAR(std::atof(member(tpv, "lon")->c_str()), config.lonDeg, 2e-7) << tpv;
    EXPECT_NEAR(std::atof(member(tpv, "altHAE")->c_str()), config.heightM, 0.01) << tpv;
    const double tpvTime = isoToEpoch(*member(tpv, "time"));
    // The report arrives somewhat after the epoch it describes, hence the whole second of
    // tolerance.
    EXPECT_NEAR(tpvTime, utcAtRead, 1.0) << tpv;
    EXPECT_TRUE(gpsd.alive());
}

}  // namespace
}  // namespace gpsboard
