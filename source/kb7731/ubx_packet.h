// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#pragma once
// One UBX message: class, id, a little-endian payload and the Fletcher
// checksum that closes the frame. Every payload access is bounds-checked
// against the payload length and raises kyhpxerr_invalidParameter.

#include <cstdint>
#include <vector>

namespace kb7731 {

class UbxPacket {
public:
    static constexpr uint8_t kSync1 = 0xB5;
    static constexpr uint8_t kSync2 = 0x62;
    // Sync bytes, class, id, two length bytes and two checksum bytes.
    static constexpr uint32_t kFrameOverhead = 8;

    UbxPacket();

    // Back to the empty packet: ids 0, no payload, checksum not valid.
    void clear() {
        clsId = 0;
        msgId = 0;
        payloadLength = 0;
        payload.clear();
        ckA = 0;
        ckB = 0;
        checksumValid = false;
    }

    void setClsId(uint8_t value) {
        clsId = value;
        checksumValid = false;
    }
    void setMsgId(uint8_t value) {
        msgId = value;
        checksumValid = false;
    }
    // Class from the high byte, id from the low byte.
    void setClsAndMsgId(uint16_t clsAndMsgId);
    // Payload becomes exactly `length` zero bytes, old content discarded.
    void setPayloadLength(uint16_t length);

    void insertPayloadU8(uint16_t pos, uint8_t value);
    void insertPayloadU16(uint16_t pos, uint16_t value);
    void insertPayloadU32(uint16_t pos, uint32_t value);
    void insertPayloadI32(uint16_t pos, int32_t value);
    // Copies `count` bytes to payload[pos...]; the whole run must lie inside
    // the payload.
    void writePayload(uint16_t pos, const uint8_t* bytes, uint16_t count);

    uint8_t getPayloadU8At(uint16_t pos) const;
    uint16_t getPayloadU16At(uint16_t pos) const;
    uint32_t getPayloadU32At(uint16_t pos) const;
    int8_t getPayloadI8At(uint16_t pos) const;
    int16_t getPayloadI16At(uint16_t pos) const;
    int32_t getPayloadI32At(uint16_t pos) const;

    uint8_t getClsId() const { return clsId; }
    uint8_t getMsgId() const { return msgId; }
    // clsId * 256 + msgId: the dispatch key of received frames.
    uint16_t getClsAndMsgId() const { return static_cast<uint16_t>((clsId << 8) | msgId); }
    uint16_t getPayloadLength() const { return payloadLength; }
    // payloadLength + 8. Wider than 16 bits so that a near-maximal payload
    // cannot wrap to a small frame size.
    uint32_t getTotalLength() const { return uint32_t(payloadLength) + kFrameOverhead; }

    // Checksum bytes, computed on demand and cached until the next change.
    uint8_t getCkA();
    uint8_t getCkB();

    // Writes the wire form into `out` when it fits into `bufferSize` bytes;
    // otherwise writes nothing.
    void serialize(uint8_t* out, uint16_t bufferSize);

private:
    void computeChecksum();

    uint8_t clsId;
    uint8_t msgId;
    uint16_t payloadLength;
    std::vector<uint8_t> payload;
    uint8_t ckA;
    uint8_t ckB;
    bool checksumValid;
};

}  // namespace kb7731
