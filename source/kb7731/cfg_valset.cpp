// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#include "cfg_valset.h"

#include "kyerr/exception.h"
#include "receiver_configuration.h"

namespace kb7731 {
namespace {

constexpr uint8_t kValsetVersion = 0;
constexpr uint8_t kLayerRam = 0x01;
constexpr uint16_t kValsetHeader = 4;  // version, layers, two reserved bytes

}  // namespace

uint8_t valueSize(uint32_t keyId) {
    switch ((keyId >> 28) & 0x7) {
        case 1:
        case 2: return 1;
        case 3: return 2;
        case 4: return 4;
        case 5: return 8;
        default: return 0;
    }
}

void buildCfgValset(UbxPacket& packet, const std::vector<ConfigValue>& values) {
    uint32_t length = kValsetHeader;
    for (const auto& v : values) {
        const uint8_t size = valueSize(v.key.id);
        if (size == 0) KYERR_RAISE_SYNC(kyhpxerr_invalidParameter, {{"func", "buildCfgValset"}});
        length += 4 + size;
    }
    packet.clear();
    packet.setClsId(kClassCfg);
    packet.setMsgId(kIdCfgValset);
    packet.setPayloadLength(static_cast<uint16_t>(length));
    packet.insertPayloadU8(0, kValsetVersion);
    packet.insertPayloadU8(1, kLayerRam);
    uint16_t at = kValsetHeader;
    for (const auto& v : values) {
        packet.insertPayloadU32(at, v.key.id);
        at = uint16_t(at + 4);
        const uint64_t bits = static_cast<uint64_t>(v.value);
        for (uint8_t i = 0; i < valueSize(v.key.id); ++i) {
            packet.insertPayloadU8(at++, static_cast<uint8_t>(bits >> (8 * i)));
        }
    }
}

std::string describeValues(const std::vector<ConfigValue>& values) {
    std::string text;
    for (const auto& v : values) {
        if (!text.empty()) text += ", ";
        text += v.key.name;
        text += " = ";
        text += std::to_string(v.value);
    }
    return text;
}

}  // namespace kb7731
