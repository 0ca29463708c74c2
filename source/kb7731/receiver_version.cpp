// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#include "receiver_version.h"

#include <cstring>

namespace kb7731 {
namespace {

constexpr uint16_t kSoftwareField = 30;
constexpr uint16_t kHardwareField = 10;
constexpr uint16_t kExtensionField = 30;
constexpr int kFirstKeyValueProtocol = 27;

// A NUL-padded field; a field without a NUL ends at its width.
std::string fieldText(const uint8_t* field, uint16_t width) {
    const void* nul = std::memchr(field, 0, width);
    const size_t length = nul != nullptr ? size_t(static_cast<const uint8_t*>(nul) - field) : width;
    return std::string(reinterpret_cast<const char*>(field), length);
}

// "NAME=value"; receivers before protocol 15 wrote "PROTVER 14.00".
bool takeExtension(const std::string& text, const char* name, std::string& value) {
    const size_t n = std::strlen(name);
    if (text.size() <= n || text.compare(0, n, name) != 0) return false;
    if (text[n] != '=' && text[n] != ' ') return false;
    value = text.substr(n + 1);
    return true;
}

}  // namespace

bool decodeMonVer(const uint8_t* payload, uint16_t length, ReceiverVersion& out) {
    if (length < kSoftwareField + kHardwareField) return false;
    if ((length - kSoftwareField - kHardwareField) % kExtensionField != 0) return false;
    ReceiverVersion v;
    v.software = fieldText(payload, kSoftwareField);
    v.hardware = fieldText(payload + kSoftwareField, kHardwareField);
    for (uint16_t at = kSoftwareField + kHardwareField; at < length; at = uint16_t(at + kExtensionField)) {
        const std::string text = fieldText(payload + at, kExtensionField);
        if (takeExtension(text, "PROTVER", v.protocolVersion)) continue;
        if (takeExtension(text, "MOD", v.module)) continue;
        takeExtension(text, "FWVER", v.firmware);
    }
    out = std::move(v);
    return true;
}

int protocolMajor(const ReceiverVersion& version) {
    const std::string& p = version.protocolVersion;
    int major = 0;
    size_t i = 0;
    for (; i < p.size() && i < 4 && p[i] >= '0' && p[i] <= '9'; ++i) major = major * 10 + (p[i] - '0');
    return i == 0 ? -1 : major;
}

ConfigurationInterface interfaceFor(const ReceiverVersion& version) {
    if (protocolMajor(version) >= kFirstKeyValueProtocol) return ConfigurationInterface::KeyValue;
    // Module names of generation 9 and 10: ZED-F9T, LEA-F9T, NEO-M9N,
    // NEO-F10T, MAX-M10S.
    for (const char* generation : {"-F9", "-M9", "-F10", "-M10"}) {
        if (version.module.find(generation) != std::string::npos) return ConfigurationInterface::KeyValue;
    }
    return ConfigurationInterface::Legacy;
}

std::string describeReceiver(const ReceiverVersion& v) {
    const auto orUnknown = [](const std::string& s) { return s.empty() ? std::string("not given") : s; };
    return "module " + orUnknown(v.module) + ", firmware " + orUnknown(v.firmware) + ", protocol version " +
           orUnknown(v.protocolVersion) + ", software " + orUnknown(v.software) + ", hardware " +
           orUnknown(v.hardware);
}

}  // namespace kb7731
