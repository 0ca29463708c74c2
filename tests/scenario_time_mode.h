// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#pragma once
// The time-mode commands a stand-in receiver got, whichever interface
// carried them.

#include <cstdint>
#include <cstring>
#include <vector>

#include "gpsboard/sim_receiver.h"

namespace scenario {
namespace timemode {

inline int32_t i32At(const std::vector<uint8_t>& p, size_t offset) {
    int32_t v;
    std::memcpy(&v, p.data() + offset, 4);
    return v;
}
inline uint32_t u32At(const std::vector<uint8_t>& p, size_t offset) {
    uint32_t v;
    std::memcpy(&v, p.data() + offset, 4);
    return v;
}

constexpr uint8_t kCfg = 0x06;
constexpr uint8_t kTmode2 = 0x3D;
constexpr uint8_t kValset = 0x8A;

// A time-mode command as the receiver got it: CFG-TMODE2 on a u-blox 8, the
// CFG-TMODE keys of a CFG-VALSET on generation 9 and 10 (their accuracies in
// 0.1 mm, given here in mm as CFG-TMODE2 has them).
struct TimeModeCommand {
    uint8_t mode = 0;
    uint16_t positionType = 0;
    int32_t x = 0, y = 0, z = 0;
    uint32_t fixedAccuracyMm = 0, surveyTime = 0, surveyLimitMm = 0;
};

inline std::vector<TimeModeCommand> timeModeCommands(gpsboard::SimReceiver& receiver) {
    std::vector<TimeModeCommand> found;
    for (const auto& command : receiver.receivedCommands()) {
        const auto& p = command.payload;
        if (command.cls == kCfg && command.id == kTmode2 && p.size() == 28) {
            TimeModeCommand c;
            c.mode = p[0];
            c.positionType = uint16_t(p[2] | (p[3] << 8));
            c.x = i32At(p, 4);
            c.y = i32At(p, 8);
            c.z = i32At(p, 12);
            c.fixedAccuracyMm = u32At(p, 16);
            c.surveyTime = u32At(p, 20);
            c.surveyLimitMm = u32At(p, 24);
            found.push_back(c);
        }
        if (command.cls != kCfg || command.id != kValset || p.size() < 4) continue;
        TimeModeCommand c;
        bool timeMode = false;
        for (size_t at = 4; at + 4 <= p.size();) {
            const uint32_t key = u32At(p, at);
            const size_t sizes[] = {0, 1, 1, 2, 4, 8, 0, 0};
            const size_t n = sizes[(key >> 28) & 7];
            if (n == 0 || at + 4 + n > p.size()) break;
            int64_t v = 0;
            for (size_t i = 0; i < n; ++i) v |= int64_t(p[at + 4 + i]) << (8 * i);
            if (n == 4) v = int32_t(uint32_t(v));
            at += 4 + n;
            if ((key & 0x0FFF0000) != 0x00030000) continue;  // not a CFG-TMODE key
            timeMode = true;
            switch (key & 0xFFFF) {
            case 0x0001: c.mode = uint8_t(v); break;
            case 0x0002: c.positionType = uint16_t(v); break;
            case 0x0003: c.x = int32_t(v); break;
            case 0x0004: c.y = int32_t(v); break;
            case 0x0005: c.z = int32_t(v); break;
            case 0x000F: c.fixedAccuracyMm = uint32_t(v) / 10; break;
            case 0x0010: c.surveyTime = uint32_t(v); break;
            case 0x0011: c.surveyLimitMm = uint32_t(v) / 10; break;
            default: break;
            }
        }
        if (timeMode) found.push_back(c);
    }
    return found;
}

}  // namespace timemode
using timemode::TimeModeCommand;
using timemode::timeModeCommands;
}  // namespace scenario
