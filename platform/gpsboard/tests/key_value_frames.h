// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#pragma once
// CFG-VALSET / VALGET / VALDEL payloads and frames for tests, written from
// the interface description's layout, and a reader of a VALGET answer.

#include <cstdint>
#include <map>
#include <vector>

#include "gpsboard/config_keys.h"
#include "gpsboard/ubx_frame.h"

namespace gpsboard::testing {

struct Pair {
    uint32_t key;
    uint64_t value;
};

constexpr uint8_t kRam = 0x01, kBbr = 0x02, kFlash = 0x04;
enum Transaction : uint8_t { kNoTransaction = 0, kBegin = 1, kContinue = 2, kApply = 3 };

inline void putLe(std::vector<uint8_t>& out, uint64_t v, size_t n) {
    for (size_t i = 0; i < n; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Version 0 without a transaction, version 1 with one.
inline std::vector<uint8_t> valsetPayload(uint8_t layers, const std::vector<Pair>& pairs,
                                          Transaction t = kNoTransaction) {
    std::vector<uint8_t> p{static_cast<uint8_t>(t == kNoTransaction ? 0 : 1), layers, t, 0};
    for (const Pair& kv : pairs) {
        putLe(p, kv.key, 4);
        putLe(p, kv.value, configValueSize(kv.key));
    }
    return p;
}

inline std::vector<uint8_t> valgetPayload(uint8_t layer, const std::vector<uint32_t>& keys, uint16_t position = 0) {
    std::vector<uint8_t> p{0, layer};
    putLe(p, position, 2);
    for (uint32_t k : keys) putLe(p, k, 4);
    return p;
}

inline std::vector<uint8_t> valdelPayload(uint8_t layers, const std::vector<uint32_t>& keys) {
    std::vector<uint8_t> p{0, layers, 0, 0};
    for (uint32_t k : keys) putLe(p, k, 4);
    return p;
}

inline std::vector<uint8_t> cfgKeyFrame(uint8_t id, const std::vector<uint8_t>& payload) {
    return encodeUbx(0x06, id, payload);
}
inline std::vector<uint8_t> valset(uint8_t layers, const std::vector<Pair>& pairs, Transaction t = kNoTransaction) {
    return cfgKeyFrame(0x8A, valsetPayload(layers, pairs, t));
}
inline std::vector<uint8_t> valget(uint8_t layer, const std::vector<uint32_t>& keys, uint16_t position = 0) {
    return cfgKeyFrame(0x8B, valgetPayload(layer, keys, position));
}
inline std::vector<uint8_t> valdel(uint8_t layers, const std::vector<uint32_t>& keys) {
    return cfgKeyFrame(0x8C, valdelPayload(layers, keys));
}

// The key-value pairs of a VALGET answer (version 1); empty when malformed.
inline std::map<uint32_t, uint64_t> valgetValues(const std::vector<uint8_t>& p) {
    std::map<uint32_t, uint64_t> values;
    if (p.size() < 4 || p[0] != 1) return {};
    size_t at = 4;
    while (at + 4 <= p.size()) {
        const uint32_t key = ubxU32(p, at);
        const size_t n = configValueSize(key);
        at += 4;
        if (n == 0 || at + n > p.size()) return {};
        uint64_t v = 0;
        for (size_t i = 0; i < n; ++i) v |= static_cast<uint64_t>(p[at + i]) << (8 * i);
        values[key] = v;
        at += n;
    }
    return values;
}

}  // namespace gpsboard::testing
