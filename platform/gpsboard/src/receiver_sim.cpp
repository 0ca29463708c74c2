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

#include "gpsboard/mon_ver.h"
#include "gpsboard/nav_pvt.h"
#include "gpsboard/nmea_sentences.h"
#include "gpsboard/receiver_key_effects.h"
#include "gpsboard/receiver_security_messages.h"
#include "gpsboard/uart_timing.h"

namespace gpsboard {
namespace {

constexpr uint8_t kClsNav = 0x01;
constexpr uint8_t kClsAck = 0x05;
constexpr uint8_t kClsCfg = 0x06;
constexpr uint8_t kClsTim = 0x0D;

constexpr uint8_t kCfgPrt = 0x00;
constexpr uint8_t kCfgMsg = 0x01;
constexpr uint8_t kCfgRst = 0x04;
constexpr uint8_t kCfgRate = 0x08;
constexpr uint8_t kCfgSbas = 0x16;
constexpr uint8_t kCfgNav5 = 0x24;
constexpr uint8_t kCfgTmode2 = 0x3D;
constexpr uint8_t kCfgValset = 0x8A;
constexpr uint8_t kCfgValget = 0x8B;
constexpr uint8_t kCfgValdel = 0x8C;

constexpr uint16_t key(uint8_t cls, uint8_t id) { return static_cast<uint16_t>(cls << 8 | id); }
constexpr uint16_t kNavPosLlh = key(kClsNav, 0x02);
constexpr uint16_t kNavSol = key(kClsNav, 0x06);
constexpr uint16_t kNavVelNed = key(kClsNav, 0x12);
constexpr uint16_t kNavPvt = key(kClsNav, 0x07);
constexpr uint16_t kNavTimeGps = key(kClsNav, 0x20);
constexpr uint16_t kTimTp = key(kClsTim, 0x01);
constexpr uint16_t kTimSvin = key(kClsTim, 0x04);
constexpr uint16_t kNavStatus = key(kClsNav, 0x03);
constexpr uint16_t kNavTimeLs = key(kClsNav, 0x26);
constexpr uint16_t kMonHw = key(kClsMon, 0x09);
constexpr uint16_t kMonRf = key(kClsMon, 0x38);
constexpr uint8_t kClsSec = 0x27;
constexpr uint16_t kSecSig = key(kClsSec, 0x09);
// NAV-STATUS, MON-HW and NAV-TIMELS leave at least this long after the
// navigation block, this long before the TIM-TP, and no later than this
// after the edge.
constexpr uint64_t kIntegrityAtNs = 550'000'000;
constexpr uint64_t kIntegrityLagNs = 40'000'000;
constexpr uint64_t kIntegrityBeforeTimTpNs = 100'000'000;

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
constexpr uint64_t kMs = 1000000;
// A realistic u-blox 8 UART transmit queue.
constexpr size_t kRealisticTxQueueBytes = 4096;
// The Linux serial core runs a line set to speed 0 (hung up) at this rate.
constexpr uint32_t kBaudOfSpeedZero = 9600;
// The UART port of the receiver in CFG-PRT.
constexpr uint8_t kUartPort = 1;
constexpr size_t kMaxTimTpRecords = 100000;
// What the client's UART driver holds of its writes before they block (a
// page, as the Linux serial core's transmit buffer), on a paced line.
constexpr size_t kHostTransmitBufferBytes = 4096;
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

uint32_t lineBaud(speed_t speed) {
    const uint32_t baud = baudOf(speed);
    return baud == 0 ? kBaudOfSpeedZero : baud;
}

uint64_t toNs(std::chrono::microseconds d) { return static_cast<uint64_t>(std::max<int64_t>(0, d.count())) * 1000; }
uint64_t toNs(std::chrono::milliseconds d) { return static_cast<uint64_t>(std::max<int64_t>(0, d.count())) * kMs; }

// A port speed left open is the receiver's factory speed, the host's port set
// to the same (the plug-in keeps the speed it finds).
ReceiverConfig withFactorySpeed(ReceiverConfig c) {
    if (c.uartSpeed == B0) c.uartSpeed = speedOfBaud(personalityOf(c.model).factoryBaud);
    return c;
}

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

ReceiverConfig& ReceiverConfig::realisticLine(speed_t speed) {
    pacedLine = true;
    factoryNmea = true;
    uartSpeed = speed;
    txQueueBytes = kRealisticTxQueueBytes;
    return *this;
}

ReceiverConfig& ReceiverConfig::realisticReceiver(double timeScale) {
    fixTimes = FixTimes::datasheet().scaled(timeScale);
    surveyLaw = SurveyLaw::SquareRoot;
    surveyStartSigmaM = 5.0;
    surveyConvergence = 1.0 / 60.0;
    return *this;
}

WeekTime weekTimeOfTaiSecond(int64_t taiSecond, bool utc, int8_t leapSeconds) {
    int64_t seconds = taiSecond - kGpsEpochTaiSeconds - (utc ? leapSeconds : 0);
    if (seconds < 0) seconds = 0;
    return {static_cast<uint16_t>(seconds / kSecondsPerWeek),
            static_cast<uint32_t>(seconds % kSecondsPerWeek * 1000)};
}

namespace {

// A message the firmware lacks cannot be switched on by its key either.
void refuseKeysOfMissingMessages(ReceiverKeyStore& keys, const ReceiverConfig& config) {
    for (const uint16_t message : config.missingMessages)
        if (const auto k = uart1OutputKey(config.model, uint8_t(message >> 8), uint8_t(message & 0xFF)))
            keys.refuseKey(*k);
}

}  // namespace

SimReceiver::SimReceiver(SimTimeline& timeline, ReceiverConfig config)
    : timeline_(timeline),
      config_(withFactorySpeed(std::move(config))),
      personality_(personalityOf(config_.model)),
      trueEcef_(geodeticToEcef({config_.latDeg, config_.lonDeg, config_.heightM})),
      keys_(config_.model),
      answersMonVer_(config_.answersMonVer),
      fix_(config_.fixTimes),
      leapSecondsBase_(config_.leapSeconds),
      timTpUtc_(config_.timTpUtc),
      numSV_(config_.numSV),
      qErrInvalid_(config_.qErrInvalid),
      refInfo_(config_.timTpRefInfo),
      garbageState_(config_.garbageSeed ? config_.garbageSeed : 1),
      line_({config_.pacedLine, config_.txQueueBytes, toNs(config_.lineDelay)}, lineBaud(config_.uartSpeed)),
      input_({config_.pacedLine, LineTransmitter::kMaxPendingBytes, 0}, lineBaud(config_.uartSpeed)),
      uartSpeed_(config_.uartSpeed),
      lineRandom_(config_.lineSeed),
      timTpJitterNs_(toNs(config_.timTpJitter)),
      integrity_(config_.integrity) {
    auto validOffset = [](std::chrono::milliseconds o, int max) { return o.count() >= 1 && o.count() <= max; };
    if (!validOffset(config_.timTpOffset, 1000) || !validOffset(config_.navOffset, 999))
        throw std::invalid_argument(
            "receiver offsets must lie within 1..1000 ms (TIM-TP) and 1..999 ms (navigation) after the edge");
    if (toNs(config_.timTpOffset) + timTpJitterNs_ > kNs || config_.timTpJitter.count() < 0)
        throw std::invalid_argument("the TIM-TP offset and its jitter must end within 1000 ms after the edge");
    if (pipe2(wakePipe_, O_CLOEXEC | O_NONBLOCK) != 0) throwErrno("pipe2");
    // The stand-in's own factory state, as keys.
    keys_.setFactory(cfgkey::kUart1Baud, lineBaud(config_.uartSpeed));
    if (config_.factoryNmea)
        for (const NmeaId id : kFactoryNmea)
            if (config_.factoryNmeaMask & (1u << static_cast<uint8_t>(id)))
                if (const auto k = uart1OutputKey(config_.model, kClsNmea, static_cast<uint8_t>(id)))
                    keys_.setFactory(*k, 1);
    for (const uint16_t message : config_.savedMessages)
        if (const auto k = uart1OutputKey(config_.model, uint8_t(message >> 8), uint8_t(message & 0xFF)))
            keys_.setFactory(*k, 1);
    refuseKeysOfMissingMessages(keys_, config_);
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
    if (config_.strictLine || config_.pacedLine) {
        std::lock_guard<std::mutex> lock(mutex_);
        cfsetospeed(&tio, uartSpeed_);
        cfsetispeed(&tio, uartSpeed_);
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
    return (cflag & CSIZE) == CS8 && (cflag & CREAD) && cfgetospeed(&tio) == uartSpeed_;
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
    survey_ = SurveyStatus{};
    surveyDone_ = false;
    if (personality_.keyValueInterface) {
        // Everything from the keys in force after the restart.
        applyKeyValues(keys_.restart());
        return;
    }
    rates_[kNavSol] = 1;
    rates_[kNavVelNed] = 1;
    for (const uint16_t message : config_.savedMessages) rates_[message] = 1;
    if (config_.factoryNmea)
        for (const NmeaId id : kFactoryNmea)
            if (config_.factoryNmeaMask & (1u << static_cast<uint8_t>(id)))
                rates_[key(kClsNmea, static_cast<uint8_t>(id))] = 1;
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
    // TIM-TP leaves at nextTp plus this second's jitter.
    uint64_t tpJitter = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        tpJitter = randomNs(0, timTpJitterNs_);
    }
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
            line_.clear();
            input_.clear();
            decoder_.reset();
            hangupRequest_ = HangupRequest::None;
            ++hangupsDone_;
            cv_.notify_all();
        }

        now = nowTaiNs();
        syncLineSpeed(now);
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
            if (now >= nextTp + tpJitter) {
                // The second whose edge precedes the send: with an offset of
                // 1000 ms that is the second before the one sent at.
                if (now - nextTp - tpJitter < kNs / 2) emitTimTp(static_cast<int64_t>((nextTp - tpOffsetNs) / kNs));
                nextTp += kNs;
                if (nextTp <= now) nextTp = firstAfter(now, tpOffsetNs);
                tpJitter = randomNs(0, timTpJitterNs_);
            }
            queueDueFrames(now);
            takeInput(now);
        }

        const int fd = masterFd_;
        if (fd >= 0 && (peerClosed ? now >= nextHangupCheck : true)) {
            pollfd probe{fd, POLLOUT, 0};
            peerClosed = ::poll(&probe, 1, 0) > 0 && (probe.revents & POLLHUP);
            if (peerClosed) {
                std::lock_guard<std::mutex> lock(mutex_);
                line_.clear();
                nextHangupCheck = now + kHangupRecheckNs;
            }
        }
        if (fd >= 0 && !peerClosed) {
            if (lineUsable()) {
                flushOutput();
            } else {
                // Characters a UART at other settings cannot frame are lost.
                std::lock_guard<std::mutex> lock(mutex_);
                line_.clear();
            }
        }

        uint64_t wakeAt = std::min(nextNav, nextTp + tpJitter);
        bool outputPending;
        size_t inputRoom = inbuf.size();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            outputPending = line_.blocked();
            if (config_.pacedLine)
                inputRoom = std::min(inputRoom, kHostTransmitBufferBytes - std::min(kHostTransmitBufferBytes,
                                                                                    input_.pendingBytes()));
            wakeAt = std::min({wakeAt, line_.nextDeliveryNs(), input_.nextDeliveryNs()});
            for (const DueFrame& f : dueFrames_) wakeAt = std::min(wakeAt, f.atNs);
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
            // A full line leaves the client's writes in the pty: they block.
            fds[1].events = (inputRoom > 0 ? POLLIN : 0) | (outputPending ? POLLOUT : 0);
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
            const ssize_t n = ::read(fd, inbuf.data(), inputRoom);
            if (n > 0 && lineUsable()) {
                std::lock_guard<std::mutex> lock(mutex_);
                input_.send(inbuf.data(), static_cast<size_t>(n), nowTaiNs());
                takeInput(nowTaiNs());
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
    // EAGAIN: the client is slow; the rest waits for POLLOUT.
    line_.deliver(nowTaiNs(), [this](const uint8_t* data, size_t size) -> size_t {
        const ssize_t n = ::write(masterFd_, data, size);
        return n > 0 ? static_cast<size_t>(n) : 0;
    });
}

void SimReceiver::takeInput(uint64_t now) {
    // Input counts when its last bit has arrived.
    input_.deliver(now, [this](const uint8_t* data, size_t size) {
        handleInput(data, size);
        return size;
    });
}

void SimReceiver::syncLineSpeed(uint64_t now) {
    if (!config_.pacedLine) return;
    std::lock_guard<std::mutex> lock(mutex_);
    termios tio{};
    if (masterFd_ < 0 || tcgetattr(masterFd_, &tio) != 0) return;
    // On the master side the pty reports the slave's settings.
    const uint32_t baud = lineBaud(cfgetospeed(&tio));
    line_.setBaud(baud, now);
    input_.setBaud(baud, now);
}

std::optional<uint64_t> SimReceiver::queueMessage(std::vector<uint8_t> bytes, uint64_t now) {
    if (now < noiseUntilNs_) {
        for (uint8_t& b : bytes) {
            garbageState_ = garbageState_ * 1103515245u + 12345u;
            b = static_cast<uint8_t>(garbageState_ >> 16);
            if (b == kUbxSync1) b = 0x00;
        }
    }
    return line_.send(bytes, now);
}

std::optional<uint64_t> SimReceiver::queueFrame(uint8_t cls, uint8_t id, const std::vector<uint8_t>& payload) {
    if (!(settings_.portOutProtoMask & 0x0001)) return std::nullopt;  // UBX output off on the port
    std::vector<uint8_t> message;
    for (size_t i = 0; i < garbagePerGap_; ++i) {
        garbageState_ = garbageState_ * 1103515245u + 12345u;
        uint8_t b = static_cast<uint8_t>(garbageState_ >> 16);
        if (b == kUbxSync1) b = 0x00;
        message.push_back(b);
    }
    if (hugeFramePending_) {
        hugeFramePending_ = false;
        const uint8_t header[] = {kUbxSync1, kUbxSync2, kClsTim, 0x01, 0xF0, 0xFF};
        message.insert(message.end(), std::begin(header), std::end(header));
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
    message.insert(message.end(), frame.begin(), frame.end());
    const auto due = queueMessage(std::move(message), nowTaiNs());
    if (due) ++framesSent_;
    return due;
}

void SimReceiver::queueDueFrames(uint64_t now) {
    for (size_t i = 0; i < dueFrames_.size();) {
        if (dueFrames_[i].atNs > now) {
            ++i;
            continue;
        }
        const DueFrame f = std::move(dueFrames_[i]);
        dueFrames_.erase(dueFrames_.begin() + static_cast<std::ptrdiff_t>(i));
        if (now < rebootUntilNs_ || now < silentUntilNs_) continue;
        const auto due = queueFrame(f.cls, f.id, f.payload);
        if (f.timTp && timTpsSent_.size() < kMaxTimTpRecords) {
            TimTpSent record = *f.timTp;
            record.queuedNs = now;
            record.deliveredNs = due.value_or(0);
            record.repeat = true;
            timTpsSent_.push_back(record);
        }
    }
}

bool SimReceiver::dueThisEpoch(uint16_t messageKey) const {
    const auto it = rates_.find(messageKey);
    return it != rates_.end() && it->second != 0 && (epochCount_ - 1) % it->second == 0;
}

void SimReceiver::emitNmea(int64_t labelSecond, int8_t leapSeconds, bool fix, const Geodetic& llh) {
    if (!(settings_.portOutProtoMask & 0x0002)) return;  // NMEA output off on the port
    NmeaEpoch e;
    e.utcSeconds = labelSecond - 19 - leapSeconds;
    e.fix = fix;
    e.latDeg = llh.latDeg;
    e.lonDeg = llh.lonDeg;
    e.altitudeMslM = llh.heightM - config_.geoidSeparationM;
    e.geoidSeparationM = config_.geoidSeparationM;
    e.numSV = numSV_;
    // PDOP split as HDOP 0.6 and VDOP 0.8 of it (0.36 + 0.64 = 1).
    e.pdop = config_.pDop / 100.0;
    e.hdop = e.pdop * 0.6;
    e.vdop = e.pdop * 0.8;
    e.inView = simulatedSky();
    const uint64_t now = nowTaiNs();
    for (const NmeaId id : kFactoryNmea) {
        if (!dueThisEpoch(key(kClsNmea, static_cast<uint8_t>(id)))) continue;
        for (const std::string& sentence : nmeaMessage(id, e))
            queueMessage(std::vector<uint8_t>(sentence.begin(), sentence.end()), now);
    }
}

uint64_t SimReceiver::randomNs(uint64_t minNs, uint64_t maxNs) {
    if (maxNs <= minNs) return minNs;
    lineRandom_ = lineRandom_ * 6364136223846793005ull + 1442695040888963407ull;
    return minNs + (lineRandom_ >> 11) % (maxNs - minNs + 1);
}

int64_t SimReceiver::labelShift(uint64_t now) const { return now < timeAheadUntilNs_ ? timeAheadSeconds_ : 0; }

// ---------------------------------------------------------------- input

void SimReceiver::handleInput(const uint8_t* data, size_t n) {
    const uint64_t now = nowTaiNs();
    if (now < silentUntilNs_) return;  // the line is dead both ways
    if (now < noiseUntilNs_) return;   // nothing the receiver can decode
    for (const UbxFrame& f : decoder_.feed(data, n)) handleCommand(f, nowTaiNs());
}

void SimReceiver::handleCommand(const UbxFrame& f, uint64_t now) {
    const bool monVerPoll = f.cls == kClsMon && f.id == kMonVer && f.payload.empty();
    if (f.cls != kClsCfg && !monVerPoll) return;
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
    if (monVerPoll) {
        if (answersMonVer_) queueFrame(kClsMon, kMonVer, monVerPayload(personality_));
        cmd.answer = answersMonVer_ ? CommandAnswer::Answered : CommandAnswer::None;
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
        const uint16_t navBbrMask = ubxU16(p, 0);
        restartReceiver(startTypeOfBbrMask(navBbrMask), navBbrMask & kBbrUtcParameters, nowTaiNs());
        return CommandAnswer::None;
    }
    if (naks_.count(key(f.cls, f.id))) return CommandAnswer::Nak;
    if (f.id == kCfgValset || f.id == kCfgValget || f.id == kCfgValdel) return applyKeyValueCommand(f);
    if (!personality_.takesLegacyCfg(f.id)) return CommandAnswer::Nak;
    if (f.id == kCfgMsg && len >= 2 && config_.missingMessages.count(key(p[0], p[1]))) return CommandAnswer::Nak;
    if (personality_.keyValueInterface) {
        // Deprecated legacy commands change the keys they stand for.
        if (const auto keys = legacyCommandKeys(personality_.model, f.id, p)) {
            for (const KeyValue& kv : *keys) keys_.setRam(kv.key, kv.value);
            applyKeyValues(*keys);
            return CommandAnswer::Ack;
        }
    }
    if (len == 0) return CommandAnswer::Ack;  // a poll; the current setting is not sent back
    switch (f.id) {
    case kCfgPrt:
        if (len == 1) return CommandAnswer::Ack;  // a poll of one port
        if (len != 20) return CommandAnswer::Nak;
        if (p[0] == kUartPort) {
            settings_.portOutProtoMask = ubxU16(p, 14);
            settings_.portBaudRate = ubxU32(p, 8);
        }
        return CommandAnswer::Ack;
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
        settings_.fixedXHp = settings_.fixedYHp = settings_.fixedZHp = 0;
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
            restartSurvey();
        }
        return CommandAnswer::Ack;
    }
    default:
        return CommandAnswer::Ack;
    }
}

void SimReceiver::restartSurvey() {
    survey_ = SurveyStatus{};
    surveyDone_ = false;
    if (settings_.timeMode != TimeMode::SurveyIn) return;
    const double s = config_.surveyStartSigmaM;
    survey_.active = true;
    survey_.meanXCm = toCm(trueEcef_.x + kSurveyDir[0] * s);
    survey_.meanYCm = toCm(trueEcef_.y + kSurveyDir[1] * s);
    survey_.meanZCm = toCm(trueEcef_.z + kSurveyDir[2] * s);
}

CommandAnswer SimReceiver::applyKeyValueCommand(const UbxFrame& f) {
    if (!personality_.keyValueInterface) return CommandAnswer::Nak;
    switch (f.id) {
    case kCfgValset: {
        const ValsetResult r = keys_.valset(f.payload);
        if (!r.accepted) return CommandAnswer::Nak;
        applyKeyValues(r.applied);
        return CommandAnswer::Ack;
    }
    case kCfgValget: {
        const auto answer = keys_.valget(f.payload);
        if (!answer) return CommandAnswer::Nak;
        queueFrame(kClsCfg, kCfgValget, *answer);
        return CommandAnswer::Ack;
    }
    default:
        return keys_.valdel(f.payload) ? CommandAnswer::Ack : CommandAnswer::Nak;
    }
}

void SimReceiver::applyKeyValues(const std::vector<KeyValue>& applied) {
    if (applyKeys(applied, keys_, settings_, rates_).timeModeChanged) restartSurvey();
}

// ---------------------------------------------------------------- output

Ecef SimReceiver::reportedPositionM() const {
    Ecef pos = trueEcef_;
    if (settings_.timeMode == TimeMode::Fixed)
        pos = {settings_.fixedXCm / 100.0 + settings_.fixedXHp / 10000.0,
               settings_.fixedYCm / 100.0 + settings_.fixedYHp / 10000.0,
               settings_.fixedZCm / 100.0 + settings_.fixedZHp / 10000.0};
    else if (settings_.timeMode == TimeMode::SurveyIn && surveyDone_)
        pos = {survey_.meanXCm / 100.0, survey_.meanYCm / 100.0, survey_.meanZCm / 100.0};
    // A position jump moves it straight up.
    const double shift = integrity_.positionShiftM(nowTaiNs());
    if (shift != 0.0) {
        Geodetic llh = ecefToGeodetic(pos);
        llh.heightM += shift;
        pos = geodeticToEcef(llh);
    }
    return pos;
}

void SimReceiver::emitIntegrityMessages(int64_t taiSecond, uint32_t iTowMs, uint8_t gpsFix, bool fixOk) {
    const uint64_t now = nowTaiNs();
    const IntegrityIndications indications = integrity_.at(now);
    // A group of their own after the navigation block: on a line that
    // delivers at once (no pacing) a block of more than one read would hide
    // where the navigation block ended. Before the TIM-TP where it comes
    // late enough (a receiver's messages all go before its TIM-TP), never
    // later than the middle of the second.
    const uint64_t tpNs = toNs(config_.timTpOffset);
    const uint64_t beforeTp = tpNs > kIntegrityBeforeTimTpNs ? tpNs - kIntegrityBeforeTimTpNs : 0;
    const uint64_t at = std::max(now + kIntegrityLagNs,
                                 static_cast<uint64_t>(taiSecond) * kNs + std::min(beforeTp, kIntegrityAtNs));
    const auto later = [&](uint8_t cls, uint8_t id, std::vector<uint8_t> payload) {
        dueFrames_.push_back({at, cls, id, std::move(payload), {}});
    };
    if (dueThisEpoch(kNavStatus)) {
        const uint32_t msss = static_cast<uint32_t>(epochCount_ * 1000);
        later(kClsNav, 0x03, navStatusPayload(iTowMs, gpsFix, fixOk, indications.spoofDetState, msss));
    }
    if (dueThisEpoch(kMonHw)) later(kClsMon, 0x09, monHwPayload(indications));
    if (personality_.secSigVersion != 0 && dueThisEpoch(kSecSig))
        later(kClsSec, 0x09, secSigPayload(personality_.secSigVersion, indications, personality_.l2));
    if (personality_.generation >= 9 && dueThisEpoch(kMonRf)) later(kClsMon, 0x38, monRfPayload(indications));
    if (dueThisEpoch(kNavTimeLs)) {
        LeapAnnouncement leap;
        // Announced until NAV-TIMEGPS counts it (for an inserted second, from
        // the epoch after the event).
        if (leapEventTaiSecond_ != 0)
            leap = {leapEventTaiSecond_ + (leapInsert_ ? 1 : 0), static_cast<int8_t>(leapInsert_ ? 1 : -1)};
        later(kClsNav, 0x26, navTimeLsPayload(iTowMs, navLeapSeconds(taiSecond), leap, taiSecond));
    }
}

void SimReceiver::indicateSpoofingFor(uint8_t spoofDetState, std::chrono::milliseconds period) {
    std::lock_guard<std::mutex> lock(mutex_);
    integrity_.indicateSpoofing(spoofDetState, nowTaiNs(), period);
}

void SimReceiver::indicateJammingFor(uint8_t jammingState, uint8_t jamInd, std::chrono::milliseconds period) {
    std::lock_guard<std::mutex> lock(mutex_);
    integrity_.indicateJamming(jammingState, jamInd, nowTaiNs(), period);
}

void SimReceiver::setTimeAccuracyFor(uint32_t tAccNs, std::chrono::milliseconds period) {
    std::lock_guard<std::mutex> lock(mutex_);
    integrity_.setTimeAccuracy(tAccNs, nowTaiNs(), period);
}

void SimReceiver::jumpPositionFor(double metres, std::chrono::milliseconds period) {
    std::lock_guard<std::mutex> lock(mutex_);
    integrity_.jumpPosition(metres, nowTaiNs(), period);
}

void SimReceiver::restartSurveyUncommanded() {
    std::lock_guard<std::mutex> lock(mutex_);
    settings_.timeMode = TimeMode::SurveyIn;
    restartSurvey();
}

void SimReceiver::emitNavEpoch(int64_t taiSecond) {
    const uint64_t now = nowTaiNs();
    if (now < rebootUntilNs_) return;
    // The receiver navigates whether or not its line is alive.
    fix_.epoch(now, timeline_.antennaConnected());
    updatePulseOutput();
    if (now < silentUntilNs_) return;
    // A navigation solution every measRate * navRate, in whole seconds here.
    const int64_t navPeriodS =
        std::max<int64_t>(1, std::lround(settings_.measRateMs * std::max<uint16_t>(1, settings_.navRate) / 1000.0));
    if (taiSecond % navPeriodS != 0) return;
    ++epochCount_;
    const bool antenna = fix_.positionFix();  // signals enough for a fix
    const bool timeValid = fix_.timeValid();
    const int64_t label = taiSecond + labelShift(now) + fix_.clockErrorSeconds();
    const WeekTime t = weekTimeOfTaiSecond(label);

    if (settings_.timeMode == TimeMode::SurveyIn && !surveyDone_ && antenna) {
        ++survey_.dur;
        ++survey_.obs;
        const double sigmaM =
            surveySigmaM(config_.surveyLaw, config_.surveyStartSigmaM, config_.surveyConvergence, survey_.dur);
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
    const uint32_t pAccCm =
        timeOnly ? std::max<uint32_t>(1, settings_.fixedPosAccMm / 10) : config_.pAccCm;
    // The output filter: a solution beyond the pDOP or pAcc mask is not flagged OK.
    const bool withinMasks =
        timeOnly || (config_.pDop <= settings_.pDopMask * 10u && pAccCm <= settings_.pAccMaskM * 100u);
    const bool fixOk = antenna && withinMasks;
    const uint8_t solFlags = (fixOk ? kSolFixOk : 0) | (timeValid ? kSolWeekSet | kSolTowSet : 0);
    // Before its first fix the receiver has no position to report.
    const Ecef pos = timeValid ? reportedPositionM() : Ecef{0, 0, 0};
    const Geodetic llh = timeValid ? ecefToGeodetic(pos) : Geodetic{0, 0, 0};
    auto due = [&](uint16_t k) { return dueThisEpoch(k); };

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
    if (due(kNavPvt)) {
        NavPvtFields pvt;
        pvt.towMs = t.towMs;
        pvt.utcSeconds = label - 19 - navLeapSeconds(taiSecond);
        pvt.fixType = gpsFix;
        pvt.fixOk = fixOk;
        pvt.numSV = antenna ? numSV_ : 0;
        pvt.llh = llh;
        pvt.geoidSeparationM = config_.geoidSeparationM;
        pvt.hAccMm = antenna ? pAccCm * 6 : 500000;
        pvt.vAccMm = antenna ? pAccCm * 10 : 800000;
        pvt.pDop = antenna ? config_.pDop : 9999;
        pvt.tAccNs = antenna ? 20 : 500;
        pvt.timeValid = timeValid;
        queueFrame(kClsNav, 0x07, navPvtPayload(pvt));
    }
    if (personality_.navSol && due(kNavSol)) {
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
            .u8(11, (timeValid ? 0x03 : 0x00) | (leapSecondsValid_ && fix_.leapSecondsKnown(now) ? 0x04 : 0x00))
            .u32(12, integrity_.tAccNs(now, antenna));
        if (now < timeGpsLateUntilNs_)
            dueFrames_.push_back({now + randomNs(timeGpsLateMinNs_, timeGpsLateMaxNs_), kClsNav, 0x20, w.bytes(), {}});
        else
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
    emitIntegrityMessages(taiSecond, t.towMs, gpsFix, fixOk);
    emitNmea(label, navLeapSeconds(taiSecond), antenna, llh);
}

void SimReceiver::emitTimTp(int64_t taiSecond) {
    const uint64_t now = nowTaiNs();
    if (now < rebootUntilNs_ || now < silentUntilNs_) return;
    const auto it = rates_.find(kTimTp);
    if (it == rates_.end() || it->second == 0 || epochCount_ % it->second != 0) return;
    const int64_t next = taiSecond + 1;
    // The pulse the message is about, and the time the receiver gives it.
    const int64_t pulse = next + (now < timTpAheadUntilNs_ ? timTpAheadPulses_ : 0);
    const int64_t label = pulse + labelShift(now) + fix_.clockErrorSeconds();
    const TimTpBase base =
        settings_.timeGrid ? timTpBaseOfGrid(*settings_.timeGrid, refInfo_) : TimTpBase{timTpUtc_, refInfo_};
    const uint8_t flags = (fix_.leapSecondsKnown(now) ? kTpUtcAvailable : 0) | (base.utc ? kTpUtcBase : 0) |
                          (qErrInvalid_ ? kTpQErrInvalid : 0);
    const WeekTime t = weekTimeOfTaiSecond(label, base.utc, timTpLeapSeconds(label));
    const int32_t qErr = qErrInvalid_ ? 123456789 : timeline_.qErrPs(pulse);
    UbxPayloadWriter w(16);
    w.u32(0, t.towMs).u32(4, 0).i32(8, qErr).u16(12, t.week).u8(14, flags).u8(15, base.refInfo);
    const auto due = queueFrame(kClsTim, 0x01, w.bytes());
    const TimTpSent record{label, next, now, due.value_or(0), false};
    if (timTpsSent_.size() < kMaxTimTpRecords) timTpsSent_.push_back(record);
    if (now < repeatUntilNs_)
        dueFrames_.push_back({now + randomNs(repeatMinNs_, repeatMaxNs_), kClsTim, 0x01, w.bytes(), record});
}

// ---------------------------------------------------------------- faults

int8_t SimReceiver::timTpLeapSeconds(int64_t taiSecond) const {
    if (!fix_.leapSecondsKnown(nowTaiNs())) return fix_.firmwareLeapSeconds();
    if (leapEventTaiSecond_ == 0 || taiSecond < leapEventTaiSecond_) return leapSecondsBase_;
    return static_cast<int8_t>(leapSecondsBase_ + (leapInsert_ ? 1 : -1));
}

int8_t SimReceiver::navLeapSeconds(int64_t taiSecond) const {
    if (!fix_.leapSecondsKnown(nowTaiNs())) return fix_.firmwareLeapSeconds();
    const int64_t from = leapEventTaiSecond_ + (leapInsert_ ? 1 : 0);
    if (leapEventTaiSecond_ == 0 || taiSecond < from) return leapSecondsBase_;
    return static_cast<int8_t>(leapSecondsBase_ + (leapInsert_ ? 1 : -1));
}

void SimReceiver::scheduleLeapSecond(bool insert, std::chrono::milliseconds in) {
    std::lock_guard<std::mutex> lock(mutex_);
    // An event already passed is history: the next one counts from it.
    if (leapEventTaiSecond_ != 0 && static_cast<int64_t>(nowTaiNs() / kNs) >= leapEventTaiSecond_)
        leapSecondsBase_ = static_cast<int8_t>(leapSecondsBase_ + (leapInsert_ ? 1 : -1));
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

void SimReceiver::setAnswersMonVer(bool answers) {
    std::lock_guard<std::mutex> lock(mutex_);
    answersMonVer_ = answers;
}

void SimReceiver::setTimTpRefInfo(uint8_t refInfo) {
    std::lock_guard<std::mutex> lock(mutex_);
    refInfo_ = refInfo;
}

void SimReceiver::silenceFor(std::chrono::milliseconds period) {
    std::lock_guard<std::mutex> lock(mutex_);
    silentUntilNs_ = nowTaiNs() + static_cast<uint64_t>(period.count()) * 1'000'000;
    line_.clear();
}

void SimReceiver::setTimTpAhead(uint32_t pulses, std::chrono::milliseconds period) {
    std::lock_guard<std::mutex> lock(mutex_);
    timTpAheadPulses_ = pulses;
    timTpAheadUntilNs_ = nowTaiNs() + toNs(period);
}

void SimReceiver::setTimeAhead(int32_t seconds, std::chrono::milliseconds period) {
    std::lock_guard<std::mutex> lock(mutex_);
    timeAheadSeconds_ = seconds;
    timeAheadUntilNs_ = nowTaiNs() + toNs(period);
}

void SimReceiver::repeatTimTp(std::chrono::milliseconds min, std::chrono::milliseconds max,
                              std::chrono::milliseconds period) {
    std::lock_guard<std::mutex> lock(mutex_);
    repeatMinNs_ = toNs(min);
    repeatMaxNs_ = std::max(repeatMinNs_, toNs(max));
    repeatUntilNs_ = nowTaiNs() + toNs(period);
}

void SimReceiver::delayNavTimeGps(std::chrono::milliseconds min, std::chrono::milliseconds max,
                                  std::chrono::milliseconds period) {
    std::lock_guard<std::mutex> lock(mutex_);
    timeGpsLateMinNs_ = toNs(min);
    timeGpsLateMaxNs_ = std::max(timeGpsLateMinNs_, toNs(max));
    timeGpsLateUntilNs_ = nowTaiNs() + toNs(period);
}

void SimReceiver::setLineSpeed(speed_t speed) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        uartSpeed_ = speed;
        termios tio{};
        // Set from the master side, the slave's settings change: the client
        // sees the new speed as if it had set it.
        if (masterFd_ >= 0 && tcgetattr(masterFd_, &tio) == 0) {
            cfsetospeed(&tio, speed);
            cfsetispeed(&tio, speed);
            tcsetattr(masterFd_, TCSANOW, &tio);
        }
    }
    wake();
}

void SimReceiver::setNmeaOutput(bool on) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const NmeaId id : kFactoryNmea)
        rates_[key(kClsNmea, static_cast<uint8_t>(id))] =
            on && (config_.factoryNmeaMask & (1u << static_cast<uint8_t>(id))) ? 1 : 0;
}

void SimReceiver::setLineDelay(std::chrono::microseconds delay) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        line_.setDelayNs(toNs(delay));
    }
    wake();
}

void SimReceiver::setTimTpJitter(std::chrono::microseconds jitter) {
    std::lock_guard<std::mutex> lock(mutex_);
    timTpJitterNs_ = std::min(toNs(jitter), kNs - toNs(config_.timTpOffset));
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

void SimReceiver::setNakKey(uint32_t key) {
    std::lock_guard<std::mutex> lock(mutex_);
    keys_.refuseKey(key);
}

void SimReceiver::clearNaks() {
    std::lock_guard<std::mutex> lock(mutex_);
    naks_.clear();
    keys_.clearRefusedKeys();
    refuseKeysOfMissingMessages(keys_, config_);  // still lacking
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

void SimReceiver::restartReceiver(StartType type, bool utcCleared, uint64_t now) {
    factoryReset();
    line_.dropUnsent(now);
    dueFrames_.clear();
    rebootUntilNs_ = now + toNs(config_.rebootTime);
    fix_.restart(type, utcCleared, rebootUntilNs_, static_cast<int64_t>(now / kNs) - kGpsEpochTaiSeconds);
    updatePulseOutput();
}

void SimReceiver::updatePulseOutput() {
    if (!fix_.enabled() || fix_.timeValid() == pulseOutput_) return;
    pulseOutput_ = fix_.timeValid();
    timeline_.setPulseOutput(pulseOutput_);
}

void SimReceiver::selfReset(StartType type) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++selfResetCount_;
        restartReceiver(type, type == StartType::Cold, nowTaiNs());
    }
    wake();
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

uint32_t SimReceiver::selfResetCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return selfResetCount_;
}

FixModel SimReceiver::fixState() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return fix_;
}

uint64_t SimReceiver::framesSent() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return framesSent_;
}

uint64_t SimReceiver::epochsSent() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return epochCount_;
}

LineStats SimReceiver::lineStats() const {
    std::lock_guard<std::mutex> lock(mutex_);
    LineStats stats;
    stats.baud = line_.baud();
    stats.queuedBytes = line_.queuedBytes(nowTaiNs());
    stats.pendingBytes = line_.pendingBytes();
    stats.droppedMessages = line_.droppedMessages();
    stats.droppedBytes = line_.droppedBytes();
    stats.deliveredBytes = line_.deliveredBytes();
    return stats;
}

std::map<uint32_t, uint64_t> SimReceiver::configLayer(ConfigLayer layer) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return keys_.layer(layer);
}

std::vector<TimTpSent> SimReceiver::timTpsSent() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return timTpsSent_;
}

}  // namespace gpsboard
