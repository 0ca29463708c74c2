// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#include "gpsboard/receiver_key_store.h"

#include "gpsboard/ubx_frame.h"

namespace gpsboard {
namespace {

constexpr size_t kMaxPairs = 64;
constexpr uint8_t kLayerRam = 0x01;
constexpr uint8_t kLayerBbr = 0x02;
constexpr uint8_t kLayerFlash = 0x04;
constexpr uint32_t kAllKeys = 0x0FFFFFFF;
constexpr uint32_t kGroupWildcardItem = 0xFFFF;

enum Action : uint8_t { kNone = 0, kStart = 1, kOngoing = 2, kApply = 3 };

uint64_t readLe(const std::vector<uint8_t>& p, size_t at, size_t n) {
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i) v |= static_cast<uint64_t>(p[at + i]) << (8 * i);
    return v;
}

void writeLe(std::vector<uint8_t>& out, uint64_t v, size_t n) {
    for (size_t i = 0; i < n; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A one-bit key holds 0 or 1 in its byte.
bool fits(uint32_t key, uint64_t value) { return ((key >> 28) & 0x7) != 1 || value <= 1; }

}  // namespace

std::optional<ValsetMessage> parseValset(const std::vector<uint8_t>& p) {
    if (p.size() < 4) return std::nullopt;
    ValsetMessage m{p[0], p[1], static_cast<uint8_t>(p[0] == 1 ? p[2] : 0), {}};
    for (size_t at = 4; at < p.size();) {
        if (at + 4 > p.size()) return std::nullopt;
        const uint32_t key = static_cast<uint32_t>(readLe(p, at, 4));
        const size_t size = configValueSize(key);
        at += 4;
        if (size == 0 || at + size > p.size()) return std::nullopt;
        m.pairs.push_back({key, readLe(p, at, size)});
        at += size;
    }
    return m;
}

ReceiverKeyStore::ReceiverKeyStore(ReceiverModel model) : model_(model) {
    for (const ConfigKey& k : configKeysOf(model)) default_[k.id] = k.factory;
    restart();
}

void ReceiverKeyStore::setFactory(uint32_t key, uint64_t value) {
    if (default_.count(key)) default_[key] = value;
}

std::vector<KeyValue> ReceiverKeyStore::restart() {
    ram_ = default_;
    for (const auto& [k, v] : flash_) ram_[k] = v;
    for (const auto& [k, v] : bbr_) ram_[k] = v;
    inTransaction_ = false;
    pending_.clear();
    std::vector<KeyValue> all;
    for (const auto& [k, v] : ram_) all.push_back({k, v});
    return all;
}

std::optional<std::vector<KeyValue>> ReceiverKeyStore::parsePairs(const std::vector<uint8_t>& p,
                                                                  size_t at) const {
    std::vector<KeyValue> pairs;
    while (at < p.size()) {
        if (at + 4 > p.size()) return std::nullopt;
        const uint32_t key = static_cast<uint32_t>(readLe(p, at, 4));
        at += 4;
        const size_t size = configValueSize(key);
        if (size == 0 || !default_.count(key) || refused_.count(key) || at + size > p.size()) return std::nullopt;
        const uint64_t value = readLe(p, at, size);
        if (!fits(key, value)) return std::nullopt;
        pairs.push_back({key, value});
        at += size;
    }
    if (pairs.size() > kMaxPairs) return std::nullopt;
    return pairs;
}

void ReceiverKeyStore::writeLayers(uint8_t layers, const std::vector<KeyValue>& pairs,
                                   std::vector<KeyValue>& applied) {
    for (const KeyValue& kv : pairs) {
        if (layers & kLayerRam) {
            ram_[kv.key] = kv.value;
            applied.push_back(kv);
        }
        if (layers & kLayerBbr) bbr_[kv.key] = kv.value;
        if (layers & kLayerFlash) flash_[kv.key] = kv.value;
    }
}

ValsetResult ReceiverKeyStore::valset(const std::vector<uint8_t>& p) {
    ValsetResult result;
    if (p.size() < 4 || p[0] > 1) return result;
    const uint8_t layers = p[1];
    const uint8_t action = p[0] == 1 ? p[2] : static_cast<uint8_t>(kNone);
    if ((layers & (kLayerRam | kLayerBbr | kLayerFlash)) == 0 || (layers & ~7u) != 0 || action > kApply)
        return result;
    const auto pairs = parsePairs(p, 4);
    const bool continues = action == kOngoing || action == kApply;
    if (!pairs || (continues && (!inTransaction_ || layers != transactionLayers_))) {
        // A rejected message ends the transaction it belonged to.
        if (continues || action == kStart) {
            inTransaction_ = false;
            pending_.clear();
        }
        return result;
    }
    result.accepted = true;
    switch (action) {
    case kNone:
        writeLayers(layers, *pairs, result.applied);
        break;
    case kStart:
        inTransaction_ = true;
        transactionLayers_ = layers;
        pending_ = *pairs;
        break;
    case kOngoing:
        pending_.insert(pending_.end(), pairs->begin(), pairs->end());
        break;
    case kApply:
        pending_.insert(pending_.end(), pairs->begin(), pairs->end());
        writeLayers(layers, pending_, result.applied);
        inTransaction_ = false;
        pending_.clear();
        break;
    }
    return result;
}

const std::map<uint32_t, uint64_t>* ReceiverKeyStore::layerMap(ConfigLayer layer) const {
    switch (layer) {
    case ConfigLayer::Ram: return &ram_;
    case ConfigLayer::Bbr: return &bbr_;
    case ConfigLayer::Flash: return &flash_;
    case ConfigLayer::Default: return &default_;
    }
    return nullptr;
}

std::optional<std::vector<uint8_t>> ReceiverKeyStore::valget(const std::vector<uint8_t>& p) const {
    if (p.size() < 8 || p[0] != 0 || (p.size() - 4) % 4 != 0) return std::nullopt;
    const auto layer = static_cast<ConfigLayer>(p[1]);
    if (p[1] > 2 && p[1] != 7) return std::nullopt;
    const std::map<uint32_t, uint64_t>& values = *layerMap(layer);
    const size_t position = ubxU16(p, 2);
    std::vector<uint32_t> found;
    for (size_t at = 4; at < p.size(); at += 4) {
        const uint32_t key = ubxU32(p, at);
        const bool all = (key & kAllKeys) == kAllKeys;
        const bool group = (key & 0xFFFF) == kGroupWildcardItem;
        if (all || group) {
            for (const auto& kv : values)
                if (all || ((kv.first >> 16) & 0xFF) == ((key >> 16) & 0xFF)) found.push_back(kv.first);
            continue;
        }
        if (!default_.count(key)) return std::nullopt;
        if (values.count(key)) found.push_back(key);
    }
    if (position >= found.size()) return std::nullopt;
    std::vector<uint8_t> out{1, p[1], p[2], p[3]};
    for (size_t i = position; i < found.size() && i - position < kMaxPairs; ++i) {
        writeLe(out, found[i], 4);
        writeLe(out, values.at(found[i]), configValueSize(found[i]));
    }
    return out;
}

bool ReceiverKeyStore::valdel(const std::vector<uint8_t>& p) {
    if (p.size() < 8 || p[0] > 1 || (p.size() - 4) % 4 != 0) return false;
    const uint8_t layers = p[1];
    if ((layers & (kLayerBbr | kLayerFlash)) == 0 || (layers & ~(kLayerBbr | kLayerFlash)) != 0) return false;
    std::vector<uint32_t> keys;
    for (size_t at = 4; at < p.size(); at += 4) {
        const uint32_t key = ubxU32(p, at);
        if (!default_.count(key)) return false;
        keys.push_back(key);
    }
    if (keys.size() > kMaxPairs) return false;
    for (uint32_t key : keys) {
        if (layers & kLayerBbr) bbr_.erase(key);
        if (layers & kLayerFlash) flash_.erase(key);
    }
    return true;
}

void ReceiverKeyStore::setRam(uint32_t key, uint64_t value) {
    if (default_.count(key)) ram_[key] = value;
}

std::optional<uint64_t> ReceiverKeyStore::value(uint32_t key, ConfigLayer layer) const {
    const auto& values = *layerMap(layer);
    const auto it = values.find(key);
    if (it == values.end()) return std::nullopt;
    return it->second;
}

std::map<uint32_t, uint64_t> ReceiverKeyStore::layer(ConfigLayer layer) const { return *layerMap(layer); }

}  // namespace gpsboard
