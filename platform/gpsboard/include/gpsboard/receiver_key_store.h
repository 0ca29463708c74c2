// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#pragma once
// The configuration of a generation 9 or 10 receiver: key values in layers.
//
// Layers: Default (what the firmware comes with), Flash, BBR (battery-backed
// RAM) and RAM, the one in force. At a restart RAM is built again from
// Default, overlaid by Flash, then by BBR; a CFG-RST keeps the BBR and flash
// layers (its navBbrMask clears navigation data, not the configuration).
//
// CFG-VALSET (06 8A): version 0 (transactionless) or 1 (byte 2: 0 none,
// 1 (re)start, 2 ongoing, 3 apply and end), layers bit 0 RAM, 1 BBR, 2 flash,
// then at most 64 key-value pairs. One key the receiver does not know, a
// truncated value or a value that does not fit the key rejects the whole
// message (ACK-NAK) and applies none of it; within a transaction it also drops
// what the transaction collected. A transaction's keys take effect only with
// its last message. Answers ACK-ACK or ACK-NAK.
// CFG-VALGET (06 8B): version 0, layer (0 RAM, 1 BBR, 2 flash, 7 default),
// position, keys; a key with item 0xFFFF asks for its whole group, 0x0FFFFFFF
// for everything. Answered by a CFG-VALGET of version 1 with the values the
// layer holds (at most 64, from `position` on), then ACK-ACK; ACK-NAK when a
// key is unknown or nothing was found.
// CFG-VALDEL (06 8C): version 0 or 1, layers bit 1 BBR, bit 2 flash (RAM
// cannot be deleted from), keys; deletes them there, effective at the next
// restart.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "gpsboard/config_keys.h"

namespace gpsboard {

enum class ConfigLayer : uint8_t { Ram = 0, Bbr = 1, Flash = 2, Default = 7 };

struct KeyValue {
    uint32_t key;
    uint64_t value;  // raw, as many bytes as the key's size
    bool operator==(const KeyValue& o) const { return key == o.key && value == o.value; }
};

// What a command did to the RAM layer.
struct ValsetResult {
    bool accepted = false;
    std::vector<KeyValue> applied;  // now in force (RAM), in message order
};

// A CFG-VALSET payload read back (for checks of what a client sent): the
// pairs by their keys' sizes, whether or not a receiver knows the keys; none
// when it is truncated.
struct ValsetMessage {
    uint8_t version = 0;
    uint8_t layers = 0;
    uint8_t transaction = 0;  // version 1 only
    std::vector<KeyValue> pairs;
};
std::optional<ValsetMessage> parseValset(const std::vector<uint8_t>& payload);

class ReceiverKeyStore {
public:
    explicit ReceiverKeyStore(ReceiverModel model);

    // Changes the firmware default of a key the model knows (the stand-in's
    // own factory state: its line speed, its factory NMEA); RAM follows at
    // the next restart().
    void setFactory(uint32_t key, uint64_t value);
    // RAM from Default, Flash and BBR; returns every RAM value.
    std::vector<KeyValue> restart();

    ValsetResult valset(const std::vector<uint8_t>& payload);
    // The answer's payload, or none for ACK-NAK.
    std::optional<std::vector<uint8_t>> valget(const std::vector<uint8_t>& payload) const;
    bool valdel(const std::vector<uint8_t>& payload);
    // A value written by a legacy command the receiver maps onto its keys.
    void setRam(uint32_t key, uint64_t value);
    // From now on a CFG-VALSET holding the key is refused as one holding an
    // unknown key is (the whole message, and the transaction it belongs to),
    // as by a firmware that lacks the key or will not take it.
    void refuseKey(uint32_t key) { refused_.insert(key); }
    void clearRefusedKeys() { refused_.clear(); }

    std::optional<uint64_t> value(uint32_t key, ConfigLayer layer = ConfigLayer::Ram) const;
    std::map<uint32_t, uint64_t> layer(ConfigLayer layer) const;
    ReceiverModel model() const { return model_; }

private:
    const std::map<uint32_t, uint64_t>* layerMap(ConfigLayer layer) const;
    // Parses cfgData; none when a key is unknown or a value truncated.
    std::optional<std::vector<KeyValue>> parsePairs(const std::vector<uint8_t>& payload, size_t from) const;
    void writeLayers(uint8_t layers, const std::vector<KeyValue>& pairs, std::vector<KeyValue>& applied);

    ReceiverModel model_;
    std::map<uint32_t, uint64_t> default_, flash_, bbr_, ram_;
    std::set<uint32_t> refused_;
    bool inTransaction_ = false;
    uint8_t transactionLayers_ = 0;
    std::vector<KeyValue> pending_;
};

}  // namespace gpsboard
