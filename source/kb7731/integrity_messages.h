// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#pragma once
// Decoding of NAV-STATUS, MON-HW and NAV-TIMELS (and on generation 9 and
// later SEC-SIG and MON-RF) into their records, on the thread that feeds the
// frame parser; copies from any thread. One mutex for them all: they are
// small and read together.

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
    static constexpr uint16_t kMonRf = 0x0A38;
    static constexpr uint16_t kSecSig = 0x2709;

    // True when the frame is one of them (stored only with its length).
    bool handle(const UbxPacket& packet);
    void clear();

    NavStatusRecord navStatus() const;
    MonHwRecord monHw() const;
    NavTimeLsRecord navTimeLs() const;
    SecSigRecord secSig() const;
    MonRfRecord monRf() const;

private:
    void handleNavStatus(const UbxPacket& p);
    void handleMonHw(const UbxPacket& p);
    void handleNavTimeLs(const UbxPacket& p);
    void handleSecSig(const UbxPacket& p);
    void handleMonRf(const UbxPacket& p);

    mutable std::mutex mutex_;
    NavStatusRecord navStatus_{};
    MonHwRecord monHw_{};
    NavTimeLsRecord navTimeLs_{};
    SecSigRecord secSig_{};
    MonRfRecord monRf_{};
};

}  // namespace kb7731
