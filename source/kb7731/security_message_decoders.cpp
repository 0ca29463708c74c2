// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#include "security_message_decoders.h"

namespace kb7731 {

namespace {

constexpr uint16_t kSecSigV1Length = 12;
constexpr uint16_t kHeaderLength = 4;
constexpr uint16_t kCentreFrequencyLength = 4;
constexpr uint16_t kRfBlockLength = 24;

}  // namespace

bool decodeSecSig(const UbxPacket& p, SecSigRecord& r) {
    const uint16_t length = p.getPayloadLength();
    if (length < kHeaderLength) return false;
    const uint8_t version = p.getPayloadU8At(0);
    SecSigRecord read = r;
    if (version == 1) {
        if (length != kSecSigV1Length) return false;
        const uint8_t jamFlags = p.getPayloadU8At(4);
        const uint8_t spfFlags = p.getPayloadU8At(8);
        read.jamDetEnabled = jamFlags & 0x01;
        read.jammingState = (jamFlags >> 1) & 0x03;
        read.spfDetEnabled = spfFlags & 0x01;
        read.spoofingState = (spfFlags >> 1) & 0x07;
    } else if (version == 2) {
        if (length != kHeaderLength + kCentreFrequencyLength * p.getPayloadU8At(3)) return false;
        const uint8_t flags = p.getPayloadU8At(1);
        read.jamDetEnabled = flags & 0x01;
        read.jammingState = (flags >> 1) & 0x03;
        read.spfDetEnabled = flags & 0x08;
        read.spoofingState = (flags >> 4) & 0x07;
    } else {
        return false;
    }
    read.version = version;
    ++read.received;
    r = read;
    return true;
}

bool decodeMonRf(const UbxPacket& p, MonRfRecord& r) {
    const uint16_t length = p.getPayloadLength();
    if (length < kHeaderLength || p.getPayloadU8At(0) != 0) return false;
    const uint8_t blocks = p.getPayloadU8At(1);
    if (blocks == 0 || length != kHeaderLength + kRfBlockLength * blocks) return false;
    MonRfRecord read = r;
    read.nBlocks = blocks;
    bool first = true;
    for (uint8_t b = 0; b < blocks; ++b) {
        const uint16_t at = uint16_t(kHeaderLength + kRfBlockLength * b);
        const uint8_t state = p.getPayloadU8At(at + 1) & 0x03;
        const uint8_t jamInd = p.getPayloadU8At(at + 16);
        if (!first && (state < read.jammingState || (state == read.jammingState && jamInd <= read.jamInd))) continue;
        first = false;
        read.blockId = p.getPayloadU8At(at);
        read.jammingState = state;
        read.antStatus = p.getPayloadU8At(at + 2);
        read.antPower = p.getPayloadU8At(at + 3);
        read.jamInd = jamInd;
    }
    ++read.received;
    r = read;
    return true;
}

}  // namespace kb7731
