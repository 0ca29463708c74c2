// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#pragma once
// What the integrity monitoring shares between the tasks of one instance:
// the fixed position the configuration set (for the consistency check),
// the pace it asked for the integrity messages at, the refusals of
// integrity messages already noted, and the monitor's
// verdict for the metadata and for the valid quality reports. Any thread.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace kb7731 {

struct FixedPositionCm {
    int32_t x, y, z;  // ECEF
};

// The monitor's word, as the document shows it.
struct IntegrityVerdictText {
    std::string verdict = "trusted";
    std::string reason;
    double withheldSeconds = 0.0;
    bool operator==(const IntegrityVerdictText& o) const {
        return verdict == o.verdict && reason == o.reason && withheldSeconds == o.withheldSeconds;
    }
};

class IntegrityState {
public:
    // At every protocol reset: a new run starts trusted with no fixed
    // position. The refusals noted stay noted for the instance's life.
    void resetRun();

    void setFixedPosition(std::optional<FixedPositionCm> position);
    std::optional<FixedPositionCm> fixedPosition() const;

    // True the first time this message is refused.
    bool noteRefusal(uint8_t cls, uint8_t id);

    // Navigation cycles between two of each every-cycle integrity message,
    // as the configuration asked for them (1 until it has).
    void setMessageCycles(uint8_t cycles) { messageCycles_ = cycles; }
    uint8_t messageCycles() const { return messageCycles_.load(); }

    void publish(const IntegrityVerdictText& verdict, double validAccuracySeconds);
    IntegrityVerdictText verdict() const;
    // Accuracy for the next valid quality report, seconds.
    double validAccuracy() const { return validAccuracy_.load(); }

private:
    mutable std::mutex mutex_;
    std::optional<FixedPositionCm> fixed_;
    IntegrityVerdictText verdict_;
    std::set<uint16_t> refused_;  // class << 8 | id
    std::atomic<double> validAccuracy_{1e-7};
    std::atomic<uint8_t> messageCycles_{1};
};

}  // namespace kb7731
