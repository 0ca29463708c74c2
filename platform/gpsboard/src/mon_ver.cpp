// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#include "gpsboard/mon_ver.h"

#include <algorithm>
#include <string>

namespace gpsboard {
namespace {

void putField(std::vector<uint8_t>& out, const std::string& text, size_t width) {
    const size_t n = std::min(text.size(), width - 1);  // always NUL-terminated
    out.insert(out.end(), text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n));
    out.insert(out.end(), width - n, 0);
}

}  // namespace

std::vector<uint8_t> monVerPayload(const ReceiverPersonality& personality) {
    std::vector<uint8_t> out;
    putField(out, personality.swVersion, 30);
    putField(out, personality.hwVersion, 10);
    for (const std::string& e : personality.extensions) putField(out, e, 30);
    return out;
}

}  // namespace gpsboard
