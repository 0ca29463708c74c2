// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#include "gpsboard/ubx_frame.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace gpsboard {

UbxChecksum ubxChecksum(uint8_t cls, uint8_t id, const uint8_t* payload, size_t length) {
    uint8_t a = 0;
    uint8_t b = 0;
    auto add = [&](uint8_t byte) {
        a = static_cast<uint8_t>(a + byte);
        b = static_cast<uint8_t>(b + a);
    };
    add(cls);
    add(id);
    add(static_cast<uint8_t>(length & 0xFF));
    add(static_cast<uint8_t>(length >> 8 & 0xFF));
    for (size_t i = 0; i < length; ++i) add(payload[i]);
    return {a, b};
}

std::vector<uint8_t> encodeUbx(uint8_t cls, uint8_t id, const std::vector<uint8_t>& payload) {
    if (payload.size() > 0xFFFF) throw std::length_error("UBX payload longer than 65535 bytes");
    std::vector<uint8_t> out;
    out.reserve(payload.size() + kUbxFrameOverhead);
    out.push_back(kUbxSync1);
    out.push_back(kUbxSync2);
    out.push_back(cls);
    out.push_back(id);
    out.push_back(static_cast<uint8_t>(payload.size() & 0xFF));
    out.push_back(static_cast<uint8_t>(payload.size() >> 8));
    out.insert(out.end(), payload.begin(), payload.end());
    const UbxChecksum ck = ubxChecksum(cls, id, payload.data(), payload.size());
    out.push_back(ck.a);
    out.push_back(ck.b);
    return out;
}

std::vector<UbxFrame> UbxStreamDecoder::feed(const uint8_t* data, size_t length) {
    buffer_.insert(buffer_.end(), data, data + length);
    std::vector<UbxFrame> frames;
    size_t pos = 0;
    while (true) {
        // Find the next sync pair; a lone trailing B5 stays for the next feed.
        size_t start = pos;
        while (start + 1 < buffer_.size() &&
               !(buffer_[start] == kUbxSync1 && buffer_[start + 1] == kUbxSync2)) {
            ++start;
        }
        if (start + 1 >= buffer_.size()) {
            const bool keepLast = start < buffer_.size() && buffer_[start] == kUbxSync1;
            const size_t end = keepLast ? start : buffer_.size();
            skippedBytes_ += end - pos;
            pos = end;
            break;
        }
        skippedBytes_ += start - pos;
        pos = start;
        if (buffer_.size() - pos < 6) break;
        const size_t len = buffer_[pos + 4] | static_cast<size_t>(buffer_[pos + 5]) << 8;
        if (len > maxPayload_) {
            ++skippedBytes_;
            ++pos;
            continue;
        }
        if (buffer_.size() - pos < len + kUbxFrameOverhead) break;
        const uint8_t* body = buffer_.data() + pos;
        const UbxChecksum ck = ubxChecksum(body[2], body[3], body + 6, len);
        if (ck.a != body[6 + len] || ck.b != body[7 + len]) {
            ++badChecksums_;
            ++skippedBytes_;
            ++pos;
            continue;
        }
        UbxFrame f;
        f.cls = body[2];
        f.id = body[3];
        f.payload.assign(body + 6, body + 6 + len);
        frames.push_back(std::move(f));
        pos += len + kUbxFrameOverhead;
    }
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(pos));
    return frames;
}

UbxPayloadWriter& UbxPayloadWriter::u8(size_t at, uint8_t v) {
    bytes_.at(at) = v;
    return *this;
}

UbxPayloadWriter& UbxPayloadWriter::u16(size_t at, uint16_t v) {
    if (at + 2 > bytes_.size()) throw std::out_of_range("UBX field beyond payload");
    bytes_[at] = static_cast<uint8_t>(v);
    bytes_[at + 1] = static_cast<uint8_t>(v >> 8);
    return *this;
}

UbxPayloadWriter& UbxPayloadWriter::u32(size_t at, uint32_t v) {
    if (at + 4 > bytes_.size()) throw std::out_of_range("UBX field beyond payload");
    for (int i = 0; i < 4; ++i) bytes_[at + i] = static_cast<uint8_t>(v >> (8 * i));
    return *this;
}

uint8_t ubxU8(const std::vector<uint8_t>& p, size_t at) { return p.at(at); }

uint16_t ubxU16(const std::vector<uint8_t>& p, size_t at) {
    if (at + 2 > p.size()) throw std::out_of_range("UBX field beyond payload");
    return static_cast<uint16_t>(p[at] | p[at + 1] << 8);
}

uint32_t ubxU32(const std::vector<uint8_t>& p, size_t at) {
    if (at + 4 > p.size()) throw std::out_of_range("UBX field beyond payload");
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | p[at + i];
    return v;
}

std::string ubxHex(const std::vector<uint8_t>& bytes) {
    std::string out;
    char tmp[4];
    for (size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(tmp, sizeof tmp, i ? " %02X" : "%02X", bytes[i]);
        out += tmp;
    }
    return out;
}

}  // namespace gpsboard
