// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#pragma once
// What MON-VER says about the receiver: software and hardware version, and
// from the extension strings its protocol version, module and firmware. A
// generation 9 or later receiver (protocol 27 and later, or a generation
// 9/10 module) is configured through the key-value interface; anything else,
// and a receiver that never said, through the legacy CFG messages the
// configuration sequence was written for.

#include <cstdint>
#include <string>

namespace kb7731 {

constexpr uint8_t kClassMon = 0x0A;
constexpr uint8_t kIdMonVer = 0x04;

struct ReceiverVersion {
    std::string software;         // swVersion, e.g. "EXT CORE 1.00 (61ce84)"
    std::string hardware;         // hwVersion, e.g. "00190000"
    std::string protocolVersion;  // PROTVER, e.g. "29.20"; empty when not given
    std::string module;           // MOD, e.g. "ZED-F9T"
    std::string firmware;         // FWVER, e.g. "TIM 2.20"
};

enum class ConfigurationInterface { Legacy, KeyValue };

// MON-VER payload: 30 bytes of software version, 10 of hardware version,
// then any number of 30-byte extensions, each NUL-padded. False (and `out`
// untouched) when the length is not of that form.
bool decodeMonVer(const uint8_t* payload, uint16_t length, ReceiverVersion& out);

// The major number of the protocol version ("29.20" -> 29), -1 when absent
// or not a number.
int protocolMajor(const ReceiverVersion& version);

ConfigurationInterface interfaceFor(const ReceiverVersion& version);

// The version in words for the log, e.g. "module ZED-F9T, firmware TIM 2.20,
// protocol version 29.20, software EXT CORE 1.00 (61ce84), hardware 00190000".
std::string describeReceiver(const ReceiverVersion& version);

}  // namespace kb7731
