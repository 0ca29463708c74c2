// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#include "receiver_configuration.h"

#include <syslog.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "driver_protocol.h"
#include "integrity_configuration.h"
#include "keyvalue_configuration.h"
#include "kyerr/exception.h"
#include "position_store.h"
#include "receiver_version_poll.h"

namespace kb7731 {
namespace {

// Builds the CFG commands for the receiver and runs the sequence that brings it into service. Each
// builder goes through begin, which must come before the field inserts because it clears the
// packet and setting the length zero-fills the payload. initializeGpsReceiver reuses one packet
// for the whole sequence, so a command has to be sent before the next one is built. It resets the
// receiver, sets rates, messages and masks, then branches on mobile or stationary use, and marks
// the receiver initialized at the very end.
void begin(UbxPacket& packet, uint8_t msgId, uint16_t payloadLength) {
    packet.clear();
    packet.setClsId(kClassCfg);
    packet.setMsgId(msgId);
    packet.setPayloadLength(payloadLength);
}

// The mask at offset 0 limits the command to the dynamic model, so the zeros left in the rest of
// the 36 bytes do not overwrite the receiver's other navigation settings. Model 0 is portable and
// 2 is stationary.
void buildCfgNav5DynamicModel(UbxPacket& packet, uint8_t dynModel) {
    begin(packet, kIdCfgNav5, 36);
    packet.insertPayloadU16(0, 0x0001);  // apply the dynamic model
    packet.insertPayloadU8(2, dynModel);
}

}  // namespace

uint16_t resetNavBbrMask(uint8_t restartsInARow, uint8_t restartResetsSent) {
    return restartsInARow > 0 && restartResetsSent < 2 ? kNavBbrHotStart : kNavBbrColdStart;
}

void buildCfgRst(UbxPacket& packet, uint16_t navBbrMask) {
    begin(packet, kIdCfgRst, 4);
    packet.insertPayloadU16(0, navBbrMask);
    packet.insertPayloadU8(2, 1);
    packet.insertPayloadU8(3, 0);
}

void buildCfgRate(UbxPacket& packet) {
    begin(packet, kIdCfgRate, 6);
    packet.insertPayloadU16(0, 1000);
    packet.insertPayloadU16(2, 1);
    packet.insertPayloadU16(4, 1);
}

// This three-byte form sets the rate on the port the command arrives on. The rate counts
// navigation solutions per message: 1 sends it with each solution, 0 turns it off.
void buildCfgMsg(UbxPacket& packet, uint8_t msgClass, uint8_t msgId, uint8_t rate) {
    begin(packet, kIdCfgMsg, 3);
    packet.insertPayloadU8(0, msgClass);
    packet.insertPayloadU8(1, msgId);
    packet.insertPayloadU8(2, rate);
}

// A mode byte of 0 has the enable bit clear, which is what turns SBAS off.
void buildCfgSbasOff(UbxPacket& packet) {
    begin(packet, kIdCfgSbas, 8);
    packet.insertPayloadU8(0, 0);
    packet.insertPayloadU8(1, 0);
    packet.insertPayloadU8(2, 0);
    packet.insertPayloadU8(3, 0);
    packet.insertPayloadU32(4, 0);
}

void buildCfgNav5PositionMasks(UbxPacket& packet) {
    begin(packet, kIdCfgNav5, 36);
    packet.insertPayloadU16(0, 0x0010);  // apply the position masks
    // The field counts tenths, so 120 is a pDop of 12.0.
    packet.insertPayloadU16(14, 120);
    packet.insertPayloadU16(18, 50);
}

void buildCfgNav5Portable(UbxPacket& packet) {
    buildCfgNav5DynamicModel(packet, 0);
}

void buildCfgNav5Stationary(UbxPacket& packet) {
    buildCfgNav5DynamicModel(packet, 2);
}

void buildCfgTmode2Disabled(UbxPacket& packet) {
    begin(packet, kIdCfgTmode2, 28);
    packet.insertPayloadU8(0, 0);
}

void buildCfgTmode2SurveyIn(UbxPacket& packet, uint32_t surveyTime) {
    begin(packet, kIdCfgTmode2, 28);
    packet.insertPayloadU8(0, 1);
    packet.insertPayloadU16(2, 3);  // lat/lon/alt, altitude not given
    packet.insertPayloadU32(20, surveyTime);
    // The limit is in millimetres: 3000 is 3 m. The survey ends only when both the minimum time
    // and this accuracy are reached.
    packet.insertPayloadU32(24, 3000);
}

void buildCfgTmode2Fixed(UbxPacket& packet, int32_t x, int32_t y, int32_t z) {
    begin(packet, kIdCfgTmode2, 28);
    packet.insertPayloadU8(0, 2);
    packet.insertPayloadU16(2, 0);  // ECEF
    packet.insertPayloadI32(4, x);
    packet.insertPayloadI32(8, y);
    packet.insertPayloadI32(12, z);
    // Accuracy is in millimetres while the coordinates above are in centimetres: 1000 here is 1 m,
    // but x = 1000 would be 10 m.
    packet.insertPayloadU32(16, 1000);
}

namespace {

// Thrown at the first step after a stop: the sequence ends there, and no
// line tells of a step that was not sent.
struct SequenceStopped {};

// Each step of the sequence: its line, then its command in the interface
// the receiver takes. A step without keys (the reset) goes as its legacy
// command whatever the receiver.
class ConfigurationSteps {
public:
    ConfigurationSteps(DriverProtocol& protocol, ConfigurationInterface interface)
        : p_(protocol), keyValue_(interface == ConfigurationInterface::KeyValue) {}

    template <typename BuildLegacy>
    void step(const std::string& line, BuildLegacy&& buildLegacy, const std::vector<ConfigValue>& keys,
              bool legacyAcknowledged = true) {
        if (p_.tasksStop.load()) throw SequenceStopped{};
        syslog(LOG_INFO, "%s", line.c_str());
        if (keyValue_ && !keys.empty()) {
            buildCfgValset(packet_, keys);
            p_.sendPacketUntilAcknowledged(packet_, kAcknowledgementBudgetMs,
                                           [&] { refusedKeys(line, keys); });
            return;
        }
        buildLegacy(packet_);
        if (!legacyAcknowledged) {
            p_.sendPacket(packet_);
            return;
        }
        p_.sendPacketUntilAcknowledged(packet_, kAcknowledgementBudgetMs,
                                       [this] { p_.receiverIdentity.refusedCommand(); });
    }

private:
    // A refused transaction names its keys and its step. Refusing what the
    // time depends on is a fault of the receiver's configuration, which a
    // restart does not mend: it stops the reference with that line. The
    // rest is refused like any command (a communication fault).
    void refusedKeys(const std::string& line, const std::vector<ConfigValue>& keys) {
        p_.receiverIdentity.refusedCommand();
        const std::string step = line.compare(0, 8, "satclk: ") == 0 ? line.substr(8) : line;
        syslog(LOG_ERR, "satclk: The receiver refused CFG-VALSET at \"%s\": %s.", step.c_str(),
               describeValues(keys).c_str());
        const auto needed = neededForTime(keys);
        if (needed.empty()) return;
        std::string names;
        for (const auto& v : needed) names += (names.empty() ? "" : ", ") + std::string(v.key.name);
        syslog(LOG_ERR, "satclk: The receiver refuses %s, which the time depends on: configuration fault, not retried.",
               names.c_str());
        KYERR_RAISE_SYNC(kyhpxerr_invalidParameter, {{"func", "initializeGpsReceiver"}, {"refused", names}});
    }

    DriverProtocol& p_;
    const bool keyValue_;
    UbxPacket packet_;
};

std::string format(const char* pattern, long long a, long long b = 0, long long c = 0) {
    char text[160];
    std::snprintf(text, sizeof text, pattern, a, b, c);
    return text;
}

void configureReceiver(DriverProtocol& p) {
    const ConfigurationInterface interface = p.receiverIdentity.interface();
    syslog(LOG_INFO, "%s",
           interface == ConfigurationInterface::KeyValue
               ? "satclk: Configuring the GPS receiver through CFG-VALSET (key-value interface, RAM layer only)."
               : "satclk: Configuring the GPS receiver through the legacy CFG messages.");
    ConfigurationSteps steps(p, interface);

    // retryCount was set by the protocol thread before it posted this task.
    const uint16_t navBbrMask = resetNavBbrMask(p.retryCount, p.restartResetsSent.load());
    steps.step("satclk: Resetting GPS receiver.", [navBbrMask](UbxPacket& packet) { buildCfgRst(packet, navBbrMask); },
               {}, false);
    // Written to the port: this reset reached the receiver.
    if (p.retryCount > 0 && p.restartResetsSent.load() < UINT8_MAX) ++p.restartResetsSent;
    if (navBbrMask == kNavBbrHotStart) {
        syslog(LOG_INFO, "satclk: Hot start: the receiver keeps its battery-backed data (restart %d in a row).",
               int(p.retryCount));
    }
    steps.step("satclk: Setting default measurement rate.", buildCfgRate, keyValueMeasurementRate(), false);

    struct MessageRate {
        uint8_t msgClass;
        uint8_t msgId;
        const ConfigKey& output;
        const char* line;
    };
    static const MessageRate kRates[] = {
        {0x01, 0x02, cfgkey::kMsgoutNavPosllh, "satclk: Setting message rate for NavPosllh."},
        {0x01, 0x20, cfgkey::kMsgoutNavTimegps, "satclk: Setting message rate for NavTimegps."},
        {0x0D, 0x04, cfgkey::kMsgoutTimSvin, "satclk: Setting message rate for TimSvin."},
        {0x0D, 0x01, cfgkey::kMsgoutTimTp, "satclk: Setting message rate for TimTp."},
    };
    for (const auto& rate : kRates) {
        steps.step(
            rate.line, [&](UbxPacket& packet) { buildCfgMsg(packet, rate.msgClass, rate.msgId, 1); },
            keyValueMessageRate(rate.output));
    }
    // Generation 9 and later have no NAV-SOL, which older receivers send
    // unasked; their NAV-PVT carries the fix, satellites and accuracy the
    // status is made of, and is switched on like the others. The legacy
    // sequence stays as it is.
    if (interface == ConfigurationInterface::KeyValue) {
        steps.step(
            "satclk: Setting message rate for NavPvt.",
            [](UbxPacket& packet) { buildCfgMsg(packet, 0x01, 0x07, 1); }, keyValueMessageRate(cfgkey::kMsgoutNavPvt));
    }

    steps.step("satclk: Disabling SBAS.", buildCfgSbasOff, keyValueSbasOff());
    steps.step("satclk: Setting pDop and pAcc masks.", buildCfgNav5PositionMasks, keyValuePositionMasks());

    const auto surveyFromScratch = [&] {
        steps.step("satclk: Resetting self-survey.", buildCfgTmode2Disabled, keyValueTimeModeOff());
        const uint32_t t = p.selfSurveyTime;
        steps.step(format("satclk: Starting self-survey with survey time %llus.", t),
                   [t](UbxPacket& packet) { buildCfgTmode2SurveyIn(packet, t); }, keyValueSurveyIn(t));
    };
    if (p.mobileMode) {
        steps.step("satclk: Setting portable dynamic model.", buildCfgNav5Portable, keyValueDynamicModel(0));
        steps.step("satclk: Resetting self-survey.", buildCfgTmode2Disabled, keyValueTimeModeOff());
        return;
    }
    steps.step("satclk: Setting stationary dynamic model.", buildCfgNav5Stationary, keyValueDynamicModel(2));
    if (p.recalculatePosition) {
        surveyFromScratch();
        return;
    }
    // A coordinate missing from the file is sent as 0, never undefined.
    int32_t x = 0, y = 0, z = 0;
    const bool fixed = loadPosition(p.deviceInterface, x, y, z);
    p.positionSaved = fixed;
    if (!fixed) {
        surveyFromScratch();
        return;
    }
    p.integrity.setFixedPosition(FixedPositionCm{x, y, z});
    steps.step(format("satclk: Fixed position loaded: %lld %lld %lld.", x, y, z),
               [&](UbxPacket& packet) { buildCfgTmode2Fixed(packet, x, y, z); }, keyValueFixedPosition(x, y, z));
}

}  // namespace

void initializeGpsReceiver(DriverProtocol* protocol) {
    runTaskBody("satclk: initializeGpsReceiver thread throws error", protocol->initializationError, [protocol] {
        DriverProtocol& p = *protocol;
        p.receiverInitialized = false;
        try {
            identifyReceiver(p);
            configureReceiver(p);
        } catch (const SequenceStopped&) {
            return;
        }
        if (p.tasksStop.load()) return;
        // After the sequence, which stays as it is: what the receiver says
        // about spoofing, jamming and leap seconds, in its own messages.
        requestIntegrityMessages(p);
        p.receiverInitialized = true;
    });
}

}  // namespace kb7731
