// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <limits>
#include <stdexcept>
#include <system_error>

#include "gpsboard/sim_receiver.h"

namespace gpsboard {
namespace {

constexpr uint8_t kClsNav = 0x01;
constexpr uint8_t kClsAck = 0x05;
constexpr uint8_t kClsCfg = 0x06;
constexpr uint8_t kClsTim = 0x0D;

constexpr uint8_t kCfgMsg = 0x01;
constexpr uint8_t kCfgRst = 0x04;
constexpr uint8_t kCfgRate = 0x08;
constexpr uint8_t kCfgSbas = 0x16;
constexpr uint8_t kCfgNav5 = 0x24;
constexpr uint8_t kCfgTmode2 = 0x3D;

constexpr uint16_t key(uint8_t cls, uint8_t id) { return static_cast<uint16_t>(cls << 8 | id); }
constexpr uint16_t kNavPosLlh = key(kClsNav, 0x02);
constexpr uint16_t kNavSol = key(kClsNav, 0x06);
constexpr uint16_t kNavVelNed = key(kClsNav, 0x12);
constexpr uint16_t kNavTimeGps = key(kClsNav, 0x20);
constexpr uint16_t kTimTp = key(kClsTim, 0x01);
constexpr uint16_t kTimSvin = key(kClsTim, 0x04);

// NAV-SOL flags: gpsFixOk, WKNSET, TOWSET.
constexpr uint8_t kSolFixOk = 0x01;
constexpr uint8_t kSolWeekSet = 0x04;
constexpr uint8_t kSolTowSet = 0x08;
// TIM-TP flags: bit 0 time base UTC, bit 1 UTC parameters available.
constexpr uint8_t kTpUtcBase = 0x01;
constexpr uint8_t kTpUtcAvailable = 0x02;
constexpr uint8_t kTpQErrInvalid = 0x10;

constexpr int64_t kSecondsPerWeek = 604800;
constexpr uint64_t kNs = static_cast<uint64_t>(kNsPerSecond);
constexpr size_t kMaxQueuedOutput = 64 * 1024;
// While no client has the slave open the master reports POLLHUP at once, so it
// is left out of the wait and looked at again this often.
constexpr uint64_t kHangupRecheckNs = 20'000'000;

// Offset of the survey's starting mean from the true position (unit vector).
constexpr double kSurveyDir[3] = {0.6, -0.48, 0.64};

int32_t toCm(double metres) { return static_cast<int32_t>(std::lround(metres * 100.0)); }

uint64_t firstAfter(uint64_t now, uint64_t offsetNs) {
    uint64_t t = now / kNs * kNs + offsetNs;
    if (t <= now) t += kNs;
    return t;
}

void throwErrno(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

std::mutex gLineFlagsMutex;
std::map<dev_t, tcflag_t> gLineFlags;

}  // namespace

void recordRequestedLineFlags(dev_t device, tcflag_t cflag) {
    std::lock_guard<std::mutex> lock(gLineFlagsMutex);
    gLineFlags[device] = cflag;
}

std::optional<tcflag_t> requestedLineFlags(dev_t device) {
    std::lock_guard<std::mutex> lock(gLineFlagsMutex);
    const auto it = gLineFlags.find(device);
    if (it == gLineFlags.end()) return std::nullopt;
    return it->second;
}

WeekTime weekTimeOfTaiSecond(int64_t taiSecond, bool utc, int8_t leapSeconds) {
    int64_t seconds = taiSecond - kGpsEpochTaiSeconds - (utc ? leapSeconds : 0);
    if (seconds < 0) seconds = 0;
    return {static_cast<uint16_t>(seconds / kSecondsPerWeek),
            static_cast<uint32_t>(seconds % kSecondsPerWeek * 1000)};
}

SimReceiver::SimReceiver(SimTimeline& timeline, ReceiverConfig config)
    : timeline_(timeline),
      config_(std::move(config)),
      trueEcef_(geodeticToEcef({config_.latDeg, config_.lonDeg, config_.heightM})),
      timTpUtc_(config_.timTpUtc),
      numSV_(config_.numSV),
      qErrInvalid_(config_.qErrInvalid),
      refInfo_(config_.timTpRefInfo),
      garbageState_(config_.garbageSeed ? config_.garbageSeed : 1) {
    auto validOffset = [](std::chrono::milliseconds o, int max) { return o.count() >= 1 && o.count() <= max; };
    if (!validOffset(config_.timTpOffset, 1000) || !validOffset(config_.navOffset, 999))
        throw std::invalid_argument(
            "receiver offsets must lie within 1..1000 ms (TIM-TP) and 1..999 ms (navigation) after the edge");
    if (pipe2(wakePipe_, O_CLOEXEC | O_NONBLOCK) != 0) throwErrno("pipe2");
    factoryReset();
    openPty();
}

SimReceiver::~SimReceiver() {
    stop();
    closePty();
    if (!config_.linkDir.empty()) ::unlink((config_.linkDir + "/" + config_.linkName).c_str());
    for (int fd : wakePipe_)
        if (fd >= 0) ::close(fd);
}

void SimReceiver::openPty() {
    int master = -1;
    int slave = -1;
    char name[128] = {};
    if (openpty(&master, &slave, name, nullptr, nullptr) != 0) throwErrno("openpty");
    termios tio{};
    tcgetattr(slave, &tio);
    cfmakeraw(&tio);
    if (config_.strictLine) {
        cfsetospeed(&tio, config_.uartSpeed);
        cfsetispeed(&tio, config_.uartSpeed);
    }
    tcsetattr(slave, TCSANOW, &tio);
    struct stat slaveStat {};
    fstat(slave, &slaveStat);
    // No slave stays open here: the master then reports POLLHUP while no
    // client listens, and output is dropped as on an unconnected UART instead
    // of piling up stale messages in the pty.
    ::close(slave);
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    fcntl(master, F_SETFD, FD_CLOEXEC);
    if (!config_.linkDir.empty()) {
        const std::string link = config_.linkDir + "/" + config_.linkName;
        const std::string tmp = link + ".new";
        ::unlink(tmp.c_str());
        if (::symlink(name, tmp.c_str()) != 0 || ::rename(tmp.c_str(), link.c_str()) != 0) {
            const int err = errno;
            ::close(master);
            throw std::system_error(err, std::generic_category(), "symlink " + link);
        }
    }
    std::lock_guard<std::mutex> lock(mutex_);
    masterFd_ = master;
    slavePath_ = name;
    slaveDevice_ = slaveStat.st_rdev;
}

bool SimReceiver::lineUsable() const {
    if (!config_.strictLine) return true;
    std::lock_guard<std::mutex> lock(mutex_);
    if (masterFd_ < 0) return false;
    // On the master side the pty reports the slave's settings.
    termios tio{};
    if (tcgetattr(masterFd_, &tio) != 0) return false;
    tcflag_t cflag = tio.c_cflag;
    if (const auto requested = requestedLineFlags(slaveDevice_)) cflag = *requested;
    return (cflag & CSIZE) == CS8 && (cflag & CREAD) && cfgetospeed(&tio) == config_.uartSpeed;
}

bool SimReceiver::lineAccepted() const { return lineUsable(); }

void SimReceiver::closePty() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (masterFd_ >= 0) ::close(masterFd_);
    masterFd_ = -1;
}

void SimReceiver::start() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (running_) return;
    stopRequested_ = false;
    running_ = true;
    worker_ = std::thread(&SimReceiver::run, this);
}

void SimReceiver::stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!running_) return;
        stopRequested_ = true;
    }
    wake();
    worker_.join();
    std::lock_guard<std::mutex> lock(mutex_);
    running_ = false;
    hangupRequest_ = HangupRequest::None;
    cv_.notify_all();
}

std::string SimReceiver::serialPath() const {
    if (!config_.linkDir.empty()) return config_.linkDir + "/" + config_.linkName;
    return ptySlavePath();
}

std::string SimReceiver::ptySlavePath() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return slavePath_;
}

void SimReceiver::wake() {
    const char c = 1;
    [[maybe_unused]] ssize_t r = ::write(wakePipe_[1], &c, 1);
}

void SimReceiver::factoryReset() {
    settings_ = ReceiverSettings{};
    rates_.clear();
    rates_[kNavSol] = 1;
    rates_[kNavVelNed] = 1;
    survey_ = SurveyStatus{};
    surveyDone_ = false;
}

// ---------------------------------------------------------------- worker

void SimReceiver::run() {
    const uint64_t navOffsetNs = static_cast<uint64_t>(config_.navOffset.count()) * 1'000'000;
    const uint64_t tpOffsetNs = static_cast<uint64_t>(config_.timTpOffset.count()) * 1'000'000;
    uint64_t now = nowTaiNs();
    uint64_t nextNav = firstAfter(now, navOffsetNs);
    uint64_t nextTp = firstAfter(now, tpOffsetNs);
    bool peerClosed = false;
    uint64_t nextHangupCheck = 0;
    std::vector<uint8_t> inbuf(4096);

    while (true) {
        HangupRequest hangup;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stopRequested_) break;
            hangup = hangupRequest_;
        }
        if (hangup != HangupRequest::None) {
            closePty();
            if (hangup == HangupRequest::Reopen) {
                try {
                    openPty();
                } catch (const std::system_error& e) {
                    std::fprintf(stderr, "gpsboard receiver: cannot reopen the pty: %s\n", e.what());
                }
            } else if (!config_.linkDir.empty()) {
                ::unlink((config_.linkDir + "/" + config_.linkName).c_str());
            }
            std::lock_guard<std::mutex> lock(mutex_);
            output_.clear();
            decoder_.reset();
            hangupRequest_ = HangupRequest::None;
            ++hangupsDone_;
            cv_.notify_all();
        }

        now = nowTaiNs();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            updateTimedFaults(now);
            // Emit an epoch only when on time; after a stall of more than half a
            // second the missed ones are skipped rather than sent late.
            if (now >= nextNav) {
                if (now - nextNav < kNs / 2) emitNavEpoch(static_cast<int64_t>(nextNav / kNs));
                nextNav += kNs;
                if (nextNav <= now) nextNav = firstAfter(now, navOffsetNs);
            }
            if (now >= nextTp) {
                // The second whose edge precedes the send: with an offset of
                // 1000 ms that is the second before the one sent at.
                if (now - nextTp < kNs / 2) emitTimTp(static_cast<int64_t>((nextTp - tpOffsetNs) / kNs));
                nextTp += kNs;
                if (nextTp <= now) nextTp = firstAfter(now, tpOffsetNs);
            }
        }

        const int fd = masterFd_;
        if (fd >= 0 && (peerClosed ? now >= nextHangupCheck : true)) {
            pollfd probe{fd, POLLOUT, 0};
            peerClosed = ::poll(&probe, 1, 0) > 0 && (probe.revents & POLLHUP);
            if (peerClosed) {
                std::lock_guard<std::mutex> lock(mutex_);
                output_.clear();
                nextHangupCheck = now + kHangupRecheckNs;
            }
        }
        if (fd >= 0 && !peerClosed) {
            if (lineUsable()) {
                flushOutput();
            } else {
                // Characters a UART at other settings cannot frame are lost.
                std::lock_guard<std::mutex> lock(mutex_);
                output_.clear();
            }
        }

        uint64_t wakeAt = std::min(nextNav, nextTp);
        bool outputPending;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            outputPending = !output_.empty();
            if (hangupRequest_ != HangupRequest::None) wakeAt = now;
            for (uint64_t t : {silentUntilNs_, rebootUntilNs_, antennaBackAtNs_, replugAtNs_, noiseUntilNs_})
                if (t > now) wakeAt = std::min(wakeAt, t);
        }
        if (fd >= 0 && peerClosed) wakeAt = std::min(wakeAt, nextHangupCheck);
        now = nowTaiNs();
        const uint64_t waitNs = wakeAt > now ? wakeAt - now : 0;
        const timespec timeout{static_cast<time_t>(waitNs / kNs), static_cast<long>(waitNs % kNs)};

        pollfd fds[2] = {{wakePipe_[0], POLLIN, 0}, {fd, 0, 0}};
        nfds_t nfds = 1;
        if (fd >= 0 && !peerClosed) {
            fds[1].events = POLLIN | (outputPending ? POLLOUT : 0);
            nfds = 2;
        }
        const int ready = ::ppoll(fds, nfds, &timeout, nullptr);
        if (ready <= 0) continue;
        if (fds[0].revents & POLLIN) {
            char drain[64];
            while (::read(wakePipe_[0], drain, sizeof drain) > 0) {
            }
        }
        if (nfds == 2 && (fds[1].revents & POLLIN)) {
            const ssize_t n = ::read(fd, inbuf.data(), inbuf.size());
            if (n > 0 && lineUsable()) {
                std::lock_guard<std::mutex> lock(mutex_);
                handleInput(inbuf.data(), static_cast<size_t>(n));
            }
        }
        if (nfds == 2 && (fds[1].revents & POLLHUP)) {
            peerClosed = true;
            nextHangupCheck = now + kHangupRecheckNs;
        }
    }
}

void SimReceiver::updateTimedFaults(uint64_t now) {
    if (antennaBackAtNs_ != 0 && now >= antennaBackAtNs_) {
        antennaBackAtNs_ = 0;
        timeline_.setAntennaConnected(true);
    }
    if (replugAtNs_ != 0 && now >= replugAtNs_) {
        replugAtNs_ = 0;
        hangupRequest_ = HangupRequest::Reopen;  // done at the top of the next round
    }
}

void SimReceiver::flushOutput() {
    std::lock_guard<std::mutex> lock(mutex_);
    while (!output_.empty()) {
        const ssize_t n = ::write(masterFd_, output_.data(), output_.size());
        if (n <= 0) return;  // EAGAIN: the client is slow; the rest waits for POLLOUT
        output_.erase(output_.begin(), output_.begin() + n);
    }
}

void SimReceiver::queueFrame(uint8_t cls, uint8_t id, const std::vector<uint8_t>& payload) {
    if (output_.size() > kMaxQueuedOutput) return;  // nobody reads: drop whole frames
    for (size_t i = 0; i < garbagePerGap_; ++i) {
        garbageState_ = garbageState_ * 1103515245u + 12345u;
        uint8_t b = static_cast<uint8_t>(garbageState_ >> 16);
        if (b == kUbxSync1) b = 0x00;
        output_.push_back(b);
    }
    if (hugeFramePending_) {
        hugeFramePending_ = false;
        const uint8_t header[] = {kUbxSync1, kUbxSync2, kClsTim, 0x01, 0xF0, 0xFF};
        output_.insert(output_.end(), std::begin(header), std::end(header));
    }
    std::vector<uint8_t> frame = encodeUbx(cls, id, payload);
    if (lengthCorruptionPending_) {
        lengthCorruptionPending_ = false;
        frame[4] = 0xFF;
        frame[5] = 0xFF;
    }
    if (corruptFrames_ > 0) {
        --corruptFrames_;
        frame.back() ^= 0x5A;
    }
    if (nowTaiNs() < noiseUntilNs_) {
        for (uint8_t& b : frame) {
            garbageState_ = garbageState_ * 1103515245u + 12345u;
            b = static_cast<uint8_t>(garbageState_ >> 16);
            if (b == kUbxSync1) b = 0x00;
        }
    }
    output_.insert(output_.end(), frame.begin(), frame.end());
    ++framesSent_;
}

// ---------------------------------------------------------------- input

void SimReceiver::handleInput(const uint8_t* data, size_t n) {
    const uint64_t now = nowTaiNs();
    if (now < silentUntilNs_) return;  // the line is dead both ways
    if (now < noiseUntilNs_) return;   // nothing the receiver can decode
    for (const UbxFrame& f : decoder_.feed(data, n)) handleCommand(f, nowTaiNs());
}

void SimReceiver::handleCommand(const UbxFrame& f, uint64_t now) {
    if (f.cls != kClsCfg) return;
    ReceivedCommand cmd{f.cls, f.id, f.payload, now, CommandAnswer::None};
    if (ignoreCommands_) {
        commands_.push_back(std::move(cmd));
        return;
    }
    if (now < rebootUntilNs_) {
        cmd.answer = CommandAnswer::IgnoredRebooting;
        commands_.push_back(std::move(cmd));
        return;
    }
    cmd.answer = applyCommand(f);
    commands_.push_back(cmd);
    if (cmd.answer == CommandAnswer::Ack || cmd.answer == CommandAnswer::Nak)
        queueFrame(kClsAck, cmd.answer == CommandAnswer::Ack ? 0x01 : 0x00, {f.cls, f.id});
}

CommandAnswer SimReceiver::applyCommand(const UbxFrame& f) {
    const std::vector<uint8_t>& p = f.payload;
    const size_t len = p.size();
    if (f.id == kCfgRst) {
        if (len != 4) return CommandAnswer::None;
        ++resetCount_;
        factoryReset();
        output_.clear();
        rebootUntilNs_ = nowTaiNs() + static_cast<uint64_t>(config_.rebootTime.count()) * 1'000'000;
        return CommandAnswer::None;
    }
    if (naks_.count(key(f.cls, f.id))) return CommandAnswer::Nak;
    if (len == 0) return CommandAnswer::Ack;  // a poll; the current setting is not sent back
    switch (f.id) {
    case kCfgMsg:
        if (len == 3) {
            rates_[key(p[0], p[1])] = p[2];
        } else if (len == 8) {
            rates_[key(p[0], p[1])] = p[3];  // per-port form: UART1
        } else {
            return len == 2 ? CommandAnswer::Ack : CommandAnswer::Nak;
        }
        return CommandAnswer::Ack;
    case kCfgRate:
        if (len != 6) return CommandAnswer::Nak;
        settings_.measRateMs = ubxU16(p, 0);
        settings_.navRate = ubxU16(p, 2);
        settings_.timeRef = ubxU16(p, 4);
        return CommandAnswer::Ack;
    case kCfgSbas:
        if (len != 8) return CommandAnswer::Nak;
        settings_.sbasMode = p[0];
        return CommandAnswer::Ack;
    case kCfgNav5: {
        if (len != 36) return CommandAnswer::Nak;
        const uint16_t mask = ubxU16(p, 0);
        if (mask & 0x0001) settings_.dynModel = p[2];
        if (mask & 0x0010) {
            settings_.pDopMask = ubxU16(p, 14);
            settings_.pAccMaskM = ubxU16(p, 18);
        }
        if (mask & 0x0020) {
            settings_.tDopMask = ubxU16(p, 16);
            settings_.tAccMaskM = ubxU16(p, 20);
        }
        return CommandAnswer::Ack;
    }
    case kCfgTmode2: {
        if (len != 28) return CommandAnswer::Nak;
        const uint8_t mode = p[0];
        if (mode > 2) return CommandAnswer::Nak;
        settings_.timeMode = static_cast<TimeMode>(mode);
        settings_.tmodeFlags = ubxU16(p, 2);
        settings_.fixedPosAccMm = ubxU32(p, 16);
        settings_.svinMinDur = ubxU32(p, 20);
        settings_.svinAccLimitMm = ubxU32(p, 24);
        survey_ = SurveyStatus{};
        surveyDone_ = false;
        if (mode == 2) {
            if (settings_.tmodeFlags & 0x0001) {
                const Ecef e = geodeticToEcef(
                    {ubxI32(p, 4) * 1e-7, ubxI32(p, 8) * 1e-7, ubxI32(p, 12) / 100.0});
                settings_.fixedXCm = toCm(e.x);
                settings_.fixedYCm = toCm(e.y);
                settings_.fixedZCm = toCm(e.z);
            } else {
                settings_.fixedXCm = ubxI32(p, 4);
                settings_.fixedYCm = ubxI32(p, 8);
                settings_.fixedZCm = ubxI32(p, 12);
            }
        } else if (mode == 1) {
            const double s = config_.surveyStartSigmaM;
            survey_.active = true;
            survey_.meanXCm = toCm(trueEcef_.x + kSurveyDir[0] * s);
            survey_.meanYCm = toCm(trueEcef_.y + kSurveyDir[1] * s);
            survey_.meanZCm = toCm(trueEcef_.z + kSurveyDir[2] * s);
        }
        return CommandAnswer::Ack;
    }
    default:
        return CommandAnswer::Ack;
    }
}

// ---------------------------------------------------------------- output

Ecef SimReceiver::reportedPositionM() const {
    if (settings_.timeMode == TimeMode::Fixed)
        return {settings_.fixedXCm / 100.0, settings_.fixedYCm / 100.0, settings_.fixedZCm / 100.0};
    if (settings_.timeMode == TimeMode::SurveyIn && surveyDone_)
        return {survey_.meanXCm / 100.0, survey_.meanYCm / 100.0, survey_.meanZCm / 100.0};
    return trueEcef_;
}

void SimReceiver::emitNavEpoch(int64_t taiSecond) {
    const uint64_t now = nowTaiNs();
    if (now < rebootUntilNs_ || now < silentUntilNs_) return;
    ++epochCount_;
    const bool antenna = timeline_.antennaConnected();
    const WeekTime t = weekTimeOfTaiSecond(taiSecond);

    if (settings_.timeMode == TimeMode::SurveyIn && !surveyDone_ && antenna) {
        ++survey_.dur;
        ++survey_.obs;
        const double sigmaM =
            config_.surveyStartSigmaM / (1.0 + config_.surveyConvergence * survey_.dur);
        survey_.meanXCm = toCm(trueEcef_.x + kSurveyDir[0] * sigmaM);
        survey_.meanYCm = toCm(trueEcef_.y + kSurveyDir[1] * sigmaM);
        survey_.meanZCm = toCm(trueEcef_.z + kSurveyDir[2] * sigmaM);
        const double sigmaMm = sigmaM * 1000.0;
        survey_.meanVMm2 = static_cast<uint32_t>(
            std::min(sigmaMm * sigmaMm, static_cast<double>(std::numeric_limits<uint32_t>::max())));
        if (survey_.dur >= settings_.svinMinDur && sigmaMm < settings_.svinAccLimitMm) {
            survey_.valid = true;
            survey_.active = false;
            surveyDone_ = true;
        }
    }

    const bool timeOnly = settings_.timeMode == TimeMode::Fixed || surveyDone_;
    const uint8_t gpsFix = antenna ? (timeOnly ? 5 : 3) : 0;
    const uint8_t solFlags = (antenna ? kSolFixOk : 0) | kSolWeekSet | kSolTowSet;
    const uint32_t pAccCm =
        timeOnly ? std::max<uint32_t>(1, settings_.fixedPosAccMm / 10) : config_.pAccCm;
    const Ecef pos = reportedPositionM();
    const Geodetic llh = ecefToGeodetic(pos);
    auto due = [&](uint16_t k) {
        auto it = rates_.find(k);
        return it != rates_.end() && it->second != 0 && (epochCount_ - 1) % it->second == 0;
    };

    if (due(kNavPosLlh)) {
        UbxPayloadWriter w(28);
        w.u32(0, t.towMs)
            .i32(4, static_cast<int32_t>(std::lround(llh.lonDeg * 1e7)))
            .i32(8, static_cast<int32_t>(std::lround(llh.latDeg * 1e7)))
            .i32(12, static_cast<int32_t>(std::lround(llh.heightM * 1000.0)))
            .i32(16, static_cast<int32_t>(std::lround((llh.heightM - config_.geoidSeparationM) * 1000.0)))
            .u32(20, antenna ? pAccCm * 6 : 500000)
            .u32(24, antenna ? pAccCm * 10 : 800000);
        queueFrame(kClsNav, 0x02, w.bytes());
    }
    if (due(kNavSol)) {
        UbxPayloadWriter w(52);
        w.u32(0, t.towMs)
            .i32(4, 0)
            .i16(8, static_cast<int16_t>(t.week))
            .u8(10, gpsFix)
            .u8(11, solFlags)
            .i32(12, toCm(pos.x))
            .i32(16, toCm(pos.y))
            .i32(20, toCm(pos.z))
            .u32(24, antenna ? pAccCm : 50000)
            .u32(40, 20)  // sAcc cm/s
            .u16(44, antenna ? config_.pDop : 9999)
            .u8(47, antenna ? numSV_ : 0);
        queueFrame(kClsNav, 0x06, w.bytes());
    }
    if (due(kNavVelNed)) {
        UbxPayloadWriter w(36);
        w.u32(0, t.towMs).u32(28, 20).u32(32, 18000000);  // at rest; sAcc, cAcc
        queueFrame(kClsNav, 0x12, w.bytes());
    }
    if (due(kNavTimeGps)) {
        UbxPayloadWriter w(16);
        w.u32(0, t.towMs).i32(4, 0).i16(8, static_cast<int16_t>(t.week)).i8(10, navLeapSeconds(taiSecond))
            .u8(11, leapSecondsValid_ ? 0x07 : 0x03).u32(12, antenna ? 20 : 500);
        queueFrame(kClsNav, 0x20, w.bytes());
    }
    if (due(kTimSvin)) {
        UbxPayloadWriter w(28);
        w.u32(0, survey_.dur)
            .i32(4, survey_.meanXCm)
            .i32(8, survey_.meanYCm)
            .i32(12, survey_.meanZCm)
            .u32(16, survey_.meanVMm2)
            .u32(20, survey_.obs)
            .u8(24, survey_.valid ? 1 : 0)
            .u8(25, survey_.active ? 1 : 0);
        queueFrame(kClsTim, 0x04, w.bytes());
    }
}

void SimReceiver::emitTimTp(int64_t taiSecond) {
    const uint64_t now = nowTaiNs();
    if (now < rebootUntilNs_ || now < silentUntilNs_) return;
    const auto it = rates_.find(kTimTp);
    if (it == rates_.end() || it->second == 0 || epochCount_ % it->second != 0) return;
    const int64_t next = taiSecond + 1;
    const uint8_t flags =
        kTpUtcAvailable | (timTpUtc_ ? kTpUtcBase : 0) | (qErrInvalid_ ? kTpQErrInvalid : 0);
    const WeekTime t = weekTimeOfTaiSecond(next, timTpUtc_, timTpLeapSeconds(next));
    const int32_t qErr = qErrInvalid_ ? 123456789 : timeline_.qErrPs(next);
    UbxPayloadWriter w(16);
    w.u32(0, t.towMs).u32(4, 0).i32(8, qErr).u16(12, t.week).u8(14, flags).u8(15, refInfo_);
    queueFrame(kClsTim, 0x01, w.bytes());
}

// ---------------------------------------------------------------- faults

int8_t SimReceiver::timTpLeapSeconds(int64_t taiSecond) const {
    if (leapEventTaiSecond_ == 0 || taiSecond < leapEventTaiSecond_) return config_.leapSeconds;
    return static_cast<int8_t>(config_.leapSeconds + (leapInsert_ ? 1 : -1));
}

int8_t SimReceiver::navLeapSeconds(int64_t taiSecond) const {
    const int64_t from = leapEventTaiSecond_ + (leapInsert_ ? 1 : 0);
    if (leapEventTaiSecond_ == 0 || taiSecond < from) return config_.leapSeconds;
    return static_cast<int8_t>(config_.leapSeconds + (leapInsert_ ? 1 : -1));
}

void SimReceiver::scheduleLeapSecond(bool insert, std::chrono::milliseconds in) {
    std::lock_guard<std::mutex> lock(mutex_);
    const uint64_t at = nowTaiNs() + static_cast<uint64_t>(in.count()) * 1'000'000;
    leapEventTaiSecond_ = static_cast<int64_t>(at / kNs) + 1;
    leapInsert_ = insert;
}

int8_t SimReceiver::leapSeconds() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return navLeapSeconds(static_cast<int64_t>(nowTaiNs() / kNs));
}

void SimReceiver::setQErrInvalid(bool invalid) {
    std::lock_guard<std::mutex> lock(mutex_);
    qErrInvalid_ = invalid;
}

void SimReceiver::setTimTpRefInfo(uint8_t refInfo) {
    std::lock_guard<std::mutex> lock(mutex_);
    refInfo_ = refInfo;
}

void SimReceiver::silenceFor(std::chrono::milliseconds period) {
    std::lock_guard<std::mutex> lock(mutex_);
    silentUntilNs_ = nowTaiNs() + static_cast<uint64_t>(period.count()) * 1'000'000;
    output_.clear();
}

void SimReceiver::setGarbageBetweenFrames(size_t bytesPerGap) {
    std::lock_guard<std::mutex> lock(mutex_);
    garbagePerGap_ = bytesPerGap;
}

void SimReceiver::corruptNextChecksums(uint32_t frames) {
    std::lock_guard<std::mutex> lock(mutex_);
    corruptFrames_ = frames;
}

void SimReceiver::sendHugeLengthFrame() {
    std::lock_guard<std::mutex> lock(mutex_);
    hugeFramePending_ = true;
}

void SimReceiver::setNak(uint8_t cls, uint8_t id) {
    std::lock_guard<std::mutex> lock(mutex_);
    naks_.insert(key(cls, id));
}

void SimReceiver::clearNaks() {
    std::lock_guard<std::mutex> lock(mutex_);
    naks_.clear();
}

void SimReceiver::unplugAntennaFor(std::chrono::milliseconds period) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        antennaBackAtNs_ = nowTaiNs() + static_cast<uint64_t>(std::max<int64_t>(1, period.count())) * 1'000'000;
        timeline_.setAntennaConnected(false);
    }
    wake();
}

void SimReceiver::dropPpsEdges(uint32_t count) { timeline_.dropNextEdges(count); }

void SimReceiver::hangUp(bool reopen) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!running_) {
        lock.unlock();
        closePty();
        if (reopen) openPty();
        return;
    }
    const uint64_t target = hangupsDone_ + 1;
    hangupRequest_ = reopen ? HangupRequest::Reopen : HangupRequest::Close;
    lock.unlock();
    wake();
    lock.lock();
    cv_.wait_for(lock, std::chrono::seconds(5), [&] { return hangupsDone_ >= target || !running_; });
}

void SimReceiver::unplugPortFor(std::chrono::milliseconds period) {
    hangUp(false);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        replugAtNs_ = nowTaiNs() + static_cast<uint64_t>(std::max<int64_t>(1, period.count())) * 1'000'000;
    }
    wake();
}

void SimReceiver::sendNoiseFor(std::chrono::milliseconds period) {
    std::lock_guard<std::mutex> lock(mutex_);
    noiseUntilNs_ = nowTaiNs() + static_cast<uint64_t>(period.count()) * 1'000'000;
}

void SimReceiver::setIgnoreCommands(bool ignore) {
    std::lock_guard<std::mutex> lock(mutex_);
    ignoreCommands_ = ignore;
}

void SimReceiver::corruptNextLength() {
    std::lock_guard<std::mutex> lock(mutex_);
    lengthCorruptionPending_ = true;
}

void SimReceiver::setTimTpUtc(bool utc) {
    std::lock_guard<std::mutex> lock(mutex_);
    timTpUtc_ = utc;
}

void SimReceiver::setNumSV(uint8_t numSV) {
    std::lock_guard<std::mutex> lock(mutex_);
    numSV_ = numSV;
}

void SimReceiver::setLeapSecondsValid(bool valid) {
    std::lock_guard<std::mutex> lock(mutex_);
    leapSecondsValid_ = valid;
}

// ---------------------------------------------------------------- observation

std::vector<ReceivedCommand> SimReceiver::receivedCommands() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return commands_;
}

void SimReceiver::clearReceivedCommands() {
    std::lock_guard<std::mutex> lock(mutex_);
    commands_.clear();
}

TimeMode SimReceiver::timeMode() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return settings_.timeMode;
}

SurveyStatus SimReceiver::surveyStatus() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return survey_;
}

ReceiverSettings SimReceiver::settings() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return settings_;
}

uint8_t SimReceiver::messageRate(uint8_t cls, uint8_t id) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = rates_.find(key(cls, id));
    return it == rates_.end() ? 0 : it->second;
}

bool SimReceiver::rebooting() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return nowTaiNs() < rebootUntilNs_;
}

uint32_t SimReceiver::resetCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return resetCount_;
}

uint64_t SimReceiver::framesSent() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return framesSent_;
}

uint64_t SimReceiver::epochsSent() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return epochCount_;
}

}  // namespace gpsboard
