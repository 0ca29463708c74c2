// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#pragma once
// UBX frames for the wire tests, built here independently of UbxPacket so
// that a fault in the packet's framing is not mirrored by the tests.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kb7731 {

using Bytes = std::vector<uint8_t>;

// GCC 12 at -O3 follows vector::insert's reallocation path with the
// six-byte initialiser's size and warns of reads, copies and sizes past it
// that cannot happen (the copy goes into the new, larger array).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
#pragma GCC diagnostic ignored "-Wstringop-overread"
#pragma GCC diagnostic ignored "-Wstringop-overflow"
#endif
inline Bytes frame(uint8_t cls, uint8_t id, const Bytes& payload) {
    Bytes f = {0xB5, 0x62, cls, id, uint8_t(payload.size() & 0xFF), uint8_t(payload.size() >> 8)};
    f.insert(f.end(), payload.begin(), payload.end());
    uint8_t a = 0, b = 0;
    for (size_t i = 2; i < f.size(); ++i) {
        a = uint8_t(a + f[i]);
        b = uint8_t(b + a);
    }
    f.push_back(a);
    f.push_back(b);
    return f;
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// A MON-VER payload: each text NUL-padded to its field's width (a text as
// wide as its field has no NUL).
inline Bytes monVerPayload(const std::string& software, const std::string& hardware,
                           const std::vector<std::string>& extensions) {
    Bytes p;
    const auto field = [&p](const std::string& text, size_t width) {
        for (size_t i = 0; i < width; ++i) p.push_back(i < text.size() ? uint8_t(text[i]) : 0);
    };
    field(software, 30);
    field(hardware, 10);
    for (const auto& e : extensions) field(e, 30);
    return p;
}

}  // namespace kb7731
