// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#pragma once
// Decoding of NAV-STATUS, MON-HW and NAV-TIMELS into their records, on the
// thread that feeds the frame parser; copies from any thread. One mutex for
// the three: they are small and read together.

#include <cstdint>
#include <mutex>

#include "integrity_records.h"
#include "ubx_packet.h"

namespace kb7731 {

class IntegrityMessages {
public:
    static constexpr uint16_t kNavStatus = 0x0103;
    static constexpr uint16_t kNavTimeLs = 0x0126;
    static constexpr uint16_t kMonHw = 0x0A09;

    // True when the frame is one of the three (stored only with its length).
    bool handle(const UbxPacket& packet);
    void clear();

    NavStatusRecord navStatus() const;
    MonHwRecord monHw() const;
    NavTimeLsRecord navTimeLs() const;

private:
    void handleNavStatus(const UbxPacket& p);
    void handleMonHw(const UbxPacket& p);
    void handleNavTimeLs(const UbxPacket& p);

    mutable std::mutex mutex_;
    NavStatusRecord navStatus_{};
    MonHwRecord monHw_{};
    NavTimeLsRecord navTimeLs_{};
};

}  // namespace kb7731
