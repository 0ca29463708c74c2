// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#include "receiver_test_client.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>

#include "gpsboard/sim_timeline.h"

namespace gpsboard::testing {

SerialClient::SerialClient(const std::string& path, bool keepSpeed) {
    fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY);
    if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "open " + path);
    termios current{};
    ::tcgetattr(fd_, &current);
    termios tio{};
    tio.c_cflag = CREAD | CLOCAL;
    if (keepSpeed) {
        tio.c_cflag |= CS8;
        ::cfsetospeed(&tio, ::cfgetospeed(&current));
        ::cfsetispeed(&tio, ::cfgetospeed(&current));
    }
    if (tcsetattr(fd_, TCSANOW, &tio) != 0) {
        const int err = errno;
        ::close(fd_);
        throw std::system_error(err, std::generic_category(), "tcsetattr " + path);
    }
}

SerialClient::~SerialClient() {
    if (fd_ >= 0) ::close(fd_);
}

void SerialClient::send(const std::vector<uint8_t>& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (n < 0) throw std::system_error(errno, std::generic_category(), "write");
        done += static_cast<size_t>(n);
    }
}

void SerialClient::readChunks(std::chrono::milliseconds period,
                              const std::function<bool(const uint8_t*, size_t)>& take) {
    const auto deadline = std::chrono::steady_clock::now() + period;
    uint8_t buf[1024];
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return;
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        const ssize_t n = ::read(fd_, buf, sizeof buf);
        if (n <= 0) return;  // hung up
        if (take(buf, static_cast<size_t>(n))) return;
    }
}

std::vector<uint8_t> SerialClient::readFor(std::chrono::milliseconds period) {
    std::vector<uint8_t> out;
    readChunks(period, [&](const uint8_t* bytes, size_t n) {
        out.insert(out.end(), bytes, bytes + n);
        return false;
    });
    return out;
}

std::vector<TimedFrame> SerialClient::readUntil(const std::function<bool(const TimedFrame&)>& done,
                                                std::chrono::milliseconds timeout) {
    std::vector<TimedFrame> frames;
    readChunks(timeout, [&](const uint8_t* bytes, size_t n) {
        const uint64_t at = nowTaiNs();
        for (UbxFrame& f : decoder.feed(bytes, n)) {
            frames.push_back({std::move(f), at});
            if (done(frames.back())) return true;
        }
        return false;
    });
    return frames;
}

std::vector<TimedFrame> SerialClient::readFramesFor(std::chrono::milliseconds period) {
    return readUntil([](const TimedFrame&) { return false; }, period);
}

std::vector<TimedChunk> SerialClient::readChunksFor(std::chrono::milliseconds period) {
    std::vector<TimedChunk> chunks;
    readChunks(period, [&](const uint8_t* bytes, size_t n) {
        chunks.push_back({std::vector<uint8_t>(bytes, bytes + n), nowTaiNs()});
        return false;
    });
    return chunks;
}

std::vector<uint8_t> cfgFrame(uint8_t id, const std::vector<uint8_t>& payload) {
    return encodeUbx(0x06, id, payload);
}

bool isFrame(const TimedFrame& f, uint8_t cls, uint8_t id) { return f.frame.cls == cls && f.frame.id == id; }

std::vector<TimedFrame> only(const std::vector<TimedFrame>& frames, uint8_t cls, uint8_t id) {
    std::vector<TimedFrame> out;
    for (const auto& f : frames)
        if (isFrame(f, cls, id)) out.push_back(f);
    return out;
}

}  // namespace gpsboard::testing
