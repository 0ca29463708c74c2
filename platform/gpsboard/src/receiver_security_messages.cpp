// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#include "gpsboard/receiver_security_messages.h"

#include "gpsboard/ubx_frame.h"

namespace gpsboard {

namespace {

constexpr uint8_t kDetectorEnabled = 0x01;
constexpr uint32_t kL1Khz = 1575420;
constexpr uint32_t kL2Khz = 1227600;
constexpr uint32_t kL5Khz = 1176450;
constexpr uint32_t kJammedBit = 1u << 24;
constexpr uint8_t kJammingWarning = 2;
constexpr size_t kRfBlockBytes = 24;
// The second band's block: no jamming, the antenna as the first one's.
constexpr uint8_t kQuietJammingState = 1;
constexpr uint8_t kQuietJamInd = 9;

}  // namespace

std::vector<uint8_t> secSigPayload(uint8_t version, const IntegrityIndications& i, bool l2) {
    const uint8_t jam = i.jammingState & 0x03;
    const uint8_t spoof = i.spoofDetState & 0x07;
    if (version == 1) {
        UbxPayloadWriter w(12);
        w.u8(0, 1)
            .u8(4, static_cast<uint8_t>(kDetectorEnabled | jam << 1))
            .u8(8, static_cast<uint8_t>(kDetectorEnabled | spoof << 1));
        return w.take();
    }
    UbxPayloadWriter w(4 + 2 * 4);
    w.u8(0, 2)
        .u8(1, static_cast<uint8_t>(kDetectorEnabled | jam << 1 | kDetectorEnabled << 3 | spoof << 4))
        .u8(3, 2)
        .u32(4, kL1Khz | (jam >= kJammingWarning ? kJammedBit : 0))
        .u32(8, l2 ? kL2Khz : kL5Khz);
    return w.take();
}

std::vector<uint8_t> monRfPayload(const IntegrityIndications& i) {
    UbxPayloadWriter w(4 + 2 * kRfBlockBytes);
    w.u8(0, 0).u8(1, 2);
    const auto block = [&](size_t n, uint8_t jammingState, uint8_t jamInd, uint16_t noise, uint16_t agc) {
        const size_t at = 4 + n * kRfBlockBytes;
        w.u8(at, static_cast<uint8_t>(n))
            .u8(at + 1, jammingState & 0x03)
            .u8(at + 2, i.aStatus)
            .u8(at + 3, i.aPower)
            .u16(at + 12, noise)
            .u16(at + 14, agc)
            .u8(at + 16, jamInd);
    };
    block(0, i.jammingState, i.jamInd, 65, 4900);
    block(1, kQuietJammingState, kQuietJamInd, 47, 4200);
    return w.take();
}

}  // namespace gpsboard
