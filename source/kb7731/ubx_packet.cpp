// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#include "ubx_packet.h"

#include <syslog.h>

#include <algorithm>
#include <cstring>

#include "kyerr/exception.h"

namespace kb7731 {

namespace {

// Logs the common line; the caller raises at its own site so the error
// location names the failing accessor.
void logBadOffset() { syslog(LOG_ERR, "satclk: Offset should not be greater than payloadLength."); }

// pos + width - 1 < length, computed without 16-bit wrap-around.
bool fits(uint16_t pos, uint32_t width, uint16_t length) {
    // The sum is taken in 32 bits: pos 65535 with width 2 gives 65537 and is refused, where a
    // 16-bit sum would wrap to 1 and pass. Width 0 is accepted up to pos == length.
    return uint32_t(pos) + width <= uint32_t(length);
}

}  // namespace

UbxPacket::UbxPacket() : clsId(0), msgId(0), payloadLength(0), ckA(0), ckB(0), checksumValid(false) {}

void UbxPacket::setClsAndMsgId(uint16_t value) {
    clsId = static_cast<uint8_t>(value >> 8);
    msgId = static_cast<uint8_t>(value & 0xFF);
    checksumValid = false;
}

void UbxPacket::setPayloadLength(uint16_t length) {
    // The bounds checks look at payloadLength alone, so the vector must have exactly that size
    // whenever a payload method runs.
    payload.assign(length, 0);
    payloadLength = length;
    checksumValid = false;
}

void UbxPacket::insertPayloadU8(uint16_t pos, uint8_t value) {
    if (!fits(pos, 1, payloadLength)) {
        logBadOffset();
        KYERR_RAISE_SYNC(kyhpxerr_invalidParameter, {{"func", "insertPayloadU8"}});
    }
    payload[pos] = value;
    checksumValid = false;
}

void UbxPacket::insertPayloadU16(uint16_t pos, uint16_t value) {
    if (!fits(pos, 2, payloadLength)) {
        logBadOffset();
        KYERR_RAISE_SYNC(kyhpxerr_invalidParameter, {{"func", "insertPayloadU16"}});
    }
    // Low byte first: 0x1234 at pos 4 puts 0x34 at 4 and 0x12 at 5.
    payload[pos] = static_cast<uint8_t>(value);
    payload[pos + 1] = static_cast<uint8_t>(value >> 8);
    checksumValid = false;
}

void UbxPacket::insertPayloadU32(uint16_t pos, uint32_t value) {
    if (!fits(pos, 4, payloadLength)) {
        logBadOffset();
        KYERR_RAISE_SYNC(kyhpxerr_invalidParameter, {{"func", "insertPayloadU32"}});
    }
    // Shifting instead of copying memory makes the result independent of the host's byte order:
    // 0x01020304 is stored as 04 03 02 01.
    for (int i = 0; i < 4; ++i) payload[pos + i] = static_cast<uint8_t>(value >> (8 * i));
    checksumValid = false;
}

void UbxPacket::insertPayloadI32(uint16_t pos, int32_t value) {
    // The cast keeps the two's complement bits, so -2 is stored as FE FF FF FF. A bad offset is
    // reported under the name insertPayloadU32.
    insertPayloadU32(pos, static_cast<uint32_t>(value));
}

void UbxPacket::writePayload(uint16_t pos, const uint8_t* bytes, uint16_t count) {
    if (!fits(pos, count, payloadLength)) {
        logBadOffset();
        KYERR_RAISE_SYNC(kyhpxerr_invalidParameter, {{"func", "writePayload"}});
    }
    // An empty run skips memcpy, which requires valid pointers even for a size of zero, so bytes
    // may be null when count is 0.
    if (count > 0) std::memcpy(payload.data() + pos, bytes, count);
    checksumValid = false;
}

uint8_t UbxPacket::getPayloadU8At(uint16_t pos) const {
    if (!fits(pos, 1, payloadLength)) {
        logBadOffset();
        KYERR_RAISE_SYNC(kyhpxerr_invalidParameter, {{"func", "getPayloadU8At"}});
    }
    return payload[pos];
}

uint16_t UbxPacket::getPayloadU16At(uint16_t pos) const {
    if (!fits(pos, 2, payloadLength)) {
        logBadOffset();
        KYERR_RAISE_SYNC(kyhpxerr_invalidParameter, {{"func", "getPayloadU16At"}});
    }
    return static_cast<uint16_t>(payload[pos] | (payload[pos + 1] << 8));
}

uint32_t UbxPacket::getPayloadU32At(uint16_t pos) const {
    if (!fits(pos, 4, payloadLength)) {
        logBadOffset();
        KYERR_RAISE_SYNC(kyhpxerr_invalidParameter, {{"func", "getPayloadU32At"}});
    }
    uint32_t value = 0;
    // Starts at the highest byte, undoing insertPayloadU32: 04 03 02 01 grows through 0x01, 0x0102
    // and 0x010203 to 0x01020304.
    for (int i = 3; i >= 0; --i) value = (value << 8) | payload[pos + i];
    return value;
}

int8_t UbxPacket::getPayloadI8At(uint16_t pos) const { return static_cast<int8_t>(getPayloadU8At(pos)); }

int16_t UbxPacket::getPayloadI16At(uint16_t pos) const { return static_cast<int16_t>(getPayloadU16At(pos)); }

int32_t UbxPacket::getPayloadI32At(uint16_t pos) const { return static_cast<int32_t>(getPayloadU32At(pos)); }

// Keeps two sums modulo 256, b adding up each intermediate a, so byte order matters. Class 1, id 2
// and an empty payload give a = 1, 3, 3, 3 and b = 1, 4, 7, 10, hence ckA 3 and ckB 10. The sync
// bytes are not included.
void UbxPacket::computeChecksum() {
    uint8_t a = 0;
    uint8_t b = 0;
    auto add = [&a, &b](uint8_t byte) {
        a = static_cast<uint8_t>(a + byte);
        b = static_cast<uint8_t>(b + a);
    };
    add(clsId);
    add(msgId);
    add(static_cast<uint8_t>(payloadLength & 0xFF));
    add(static_cast<uint8_t>(payloadLength >> 8));
    for (uint8_t byte : payload) add(byte);
    ckA = a;
    ckB = b;
    checksumValid = true;
}

uint8_t UbxPacket::getCkA() {
    if (!checksumValid) computeChecksum();
    return ckA;
}

uint8_t UbxPacket::getCkB() {
    if (!checksumValid) computeChecksum();
    return ckB;
}

void UbxPacket::serialize(uint8_t* out, uint16_t bufferSize) {
    // No result tells the caller that the frame was skipped, so compare getTotalLength() with the
    // buffer first. As bufferSize ends at 65535, a payload above 65527 bytes is never written.
    if (getTotalLength() > bufferSize) return;
    // Setters only clear the flag, so the sums must be refreshed before ckA and ckB are copied
    // out.
    if (!checksumValid) computeChecksum();
    out[0] = kSync1;
    out[1] = kSync2;
    out[2] = clsId;
    out[3] = msgId;
    out[4] = static_cast<uint8_t>(payloadLength & 0xFF);
    out[5] = static_cast<uint8_t>(payloadLength >> 8);
    std::copy(payload.begin(), payload.end(), out + 6);
    out[6 + payloadLength] = ckA;
    out[7 + payloadLength] = ckB;
}

}  // namespace kb7731
