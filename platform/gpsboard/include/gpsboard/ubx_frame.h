// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#pragma once
// The simulator's own UBX framing: encoding, the Fletcher checksum, a
// garbage-tolerant stream decoder and little-endian field access. Written
// independently of the plug-in's packet code so that a framing fault there is
// not mirrored here.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace gpsboard {

constexpr uint8_t kUbxSync1 = 0xB5;
constexpr uint8_t kUbxSync2 = 0x62;
constexpr size_t kUbxFrameOverhead = 8;  // sync x2, class, id, length x2, checksum x2

struct UbxFrame {
    uint8_t cls = 0;
    uint8_t id = 0;
    std::vector<uint8_t> payload;

    uint16_t key() const { return static_cast<uint16_t>(cls << 8 | id); }
};

struct UbxChecksum {
    uint8_t a;
    uint8_t b;
};

// 8-bit Fletcher sum over class, id, both length bytes and the payload.
UbxChecksum ubxChecksum(uint8_t cls, uint8_t id, const uint8_t* payload, size_t length);
// Whole wire form, checksum included. The payload must fit a 16-bit length.
std::vector<uint8_t> encodeUbx(uint8_t cls, uint8_t id, const std::vector<uint8_t>& payload);
inline std::vector<uint8_t> encodeUbx(const UbxFrame& f) { return encodeUbx(f.cls, f.id, f.payload); }

// Reassembles frames from an arbitrary byte stream. Bytes outside frames are
// skipped; a frame whose checksum fails is dropped and the search for the next
// sync pair restarts one byte after the false sync, so a frame that begins
// inside a corrupted one is still found. Lengths above maxPayload are treated
// as a false sync rather than waited for.
class UbxStreamDecoder {
public:
    explicit UbxStreamDecoder(size_t maxPayload = 4096) : maxPayload_(maxPayload) {}

    // Appends bytes and returns every frame completed by them, in order.
    std::vector<UbxFrame> feed(const uint8_t* data, size_t length);
    void reset() { buffer_.clear(); }

    uint64_t badChecksums() const { return badChecksums_; }
    uint64_t skippedBytes() const { return skippedBytes_; }

private:
    size_t maxPayload_;
    std::vector<uint8_t> buffer_;
    uint64_t badChecksums_ = 0;
    uint64_t skippedBytes_ = 0;
};

// Little-endian payload writer: fields are appended or placed at an offset of
// a zero-filled payload.
class UbxPayloadWriter {
public:
    explicit UbxPayloadWriter(size_t length) : bytes_(length, 0) {}
    UbxPayloadWriter& u8(size_t at, uint8_t v);
    UbxPayloadWriter& u16(size_t at, uint16_t v);
    UbxPayloadWriter& u32(size_t at, uint32_t v);
    UbxPayloadWriter& i8(size_t at, int8_t v) { return u8(at, static_cast<uint8_t>(v)); }
    UbxPayloadWriter& i16(size_t at, int16_t v) { return u16(at, static_cast<uint16_t>(v)); }
    UbxPayloadWriter& i32(size_t at, int32_t v) { return u32(at, static_cast<uint32_t>(v)); }
    const std::vector<uint8_t>& bytes() const { return bytes_; }
    std::vector<uint8_t> take() { return std::move(bytes_); }

private:
    std::vector<uint8_t> bytes_;
};

// Little-endian readers; the caller checks the payload length first.
uint8_t ubxU8(const std::vector<uint8_t>& p, size_t at);
uint16_t ubxU16(const std::vector<uint8_t>& p, size_t at);
uint32_t ubxU32(const std::vector<uint8_t>& p, size_t at);
inline int8_t ubxI8(const std::vector<uint8_t>& p, size_t at) { return static_cast<int8_t>(ubxU8(p, at)); }
inline int16_t ubxI16(const std::vector<uint8_t>& p, size_t at) { return static_cast<int16_t>(ubxU16(p, at)); }
inline int32_t ubxI32(const std::vector<uint8_t>& p, size_t at) { return static_cast<int32_t>(ubxU32(p, at)); }

// "B5 62 06 01 ..." for test messages.
std::string ubxHex(const std::vector<uint8_t>& bytes);

}  // namespace gpsboard
