// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#include "receiver_configuration.h"

#include <syslog.h>

#include "driver_protocol.h"
#include "position_store.h"

namespace kb7731 {
namespace {

void begin(UbxPacket& packet, uint8_t msgId, uint16_t payloadLength) {
    packet.clear();
    packet.setClsId(kClassCfg);
    packet.setMsgId(msgId);
    packet.setPayloadLength(payloadLength);
}

void buildCfgNav5DynamicModel(UbxPacket& packet, uint8_t dynModel) {
    begin(packet, kIdCfgNav5, 36);
    packet.insertPayloadU16(0, 0x0001);  // apply the dynamic model
    packet.insertPayloadU8(2, dynModel);
}

}  // namespace

uint16_t resetNavBbrMask(uint8_t restartsInARow) {
    return restartsInARow == 1 || restartsInARow == 2 ? kNavBbrHotStart : kNavBbrColdStart;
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

void buildCfgMsg(UbxPacket& packet, uint8_t msgClass, uint8_t msgId, uint8_t rate) {
    begin(packet, kIdCfgMsg, 3);
    packet.insertPayloadU8(0, msgClass);
    packet.insertPayloadU8(1, msgId);
    packet.insertPayloadU8(2, rate);
}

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
    packet.insertPayloadU32(24, 3000);
}

void buildCfgTmode2Fixed(UbxPacket& packet, int32_t x, int32_t y, int32_t z) {
    begin(packet, kIdCfgTmode2, 28);
    packet.insertPayloadU8(0, 2);
    packet.insertPayloadU16(2, 0);  // ECEF
    packet.insertPayloadI32(4, x);
    packet.insertPayloadI32(8, y);
    packet.insertPayloadI32(12, z);
    packet.insertPayloadU32(16, 1000);
}

void initializeGpsReceiver(DriverProtocol* protocol) {
    runTaskBody("satclk: initializeGpsReceiver thread throws error", protocol->initializationError, [protocol] {
        DriverProtocol& p = *protocol;
        UbxPacket packet;
        p.receiverInitialized = false;

        // retryCount was set by the protocol thread before it posted this task.
        const uint16_t navBbrMask = resetNavBbrMask(p.retryCount);
        buildCfgRst(packet, navBbrMask);
        syslog(LOG_INFO, "satclk: Resetting GPS receiver.");
        if (navBbrMask == kNavBbrHotStart) {
            syslog(LOG_INFO, "satclk: Hot start: the receiver keeps its battery-backed data (restart %d in a row).",
                   int(p.retryCount));
        }
        p.sendPacket(packet);

        buildCfgRate(packet);
        syslog(LOG_INFO, "satclk: Setting default measurement rate.");
        p.sendPacket(packet);

        struct MessageRate {
            uint8_t msgClass;
            uint8_t msgId;
            const char* line;
        };
        static const MessageRate kRates[] = {
            {0x01, 0x02, "satclk: Setting message rate for NavPosllh."},
            {0x01, 0x20, "satclk: Setting message rate for NavTimegps."},
            {0x0D, 0x04, "satclk: Setting message rate for TimSvin."},
            {0x0D, 0x01, "satclk: Setting message rate for TimTp."},
        };
        for (const auto& rate : kRates) {
            buildCfgMsg(packet, rate.msgClass, rate.msgId, 1);
            syslog(LOG_INFO, "%s", rate.line);
            p.sendPacketUntilAcknowledged(packet, kAcknowledgementBudgetMs);
        }

        buildCfgSbasOff(packet);
        syslog(LOG_INFO, "satclk: Disabling SBAS.");
        p.sendPacketUntilAcknowledged(packet, kAcknowledgementBudgetMs);

        buildCfgNav5PositionMasks(packet);
        syslog(LOG_INFO, "satclk: Setting pDop and pAcc masks.");
        p.sendPacketUntilAcknowledged(packet, kAcknowledgementBudgetMs);

        if (p.mobileMode) {
            buildCfgNav5Portable(packet);
            syslog(LOG_INFO, "satclk: Setting portable dynamic model.");
            p.sendPacketUntilAcknowledged(packet, kAcknowledgementBudgetMs);
            buildCfgTmode2Disabled(packet);
            syslog(LOG_INFO, "satclk: Resetting self-survey.");
            p.sendPacketUntilAcknowledged(packet, kAcknowledgementBudgetMs);
        } else {
            buildCfgNav5Stationary(packet);
            syslog(LOG_INFO, "satclk: Setting stationary dynamic model.");
            p.sendPacketUntilAcknowledged(packet, kAcknowledgementBudgetMs);
            bool fixed = false;
            if (!p.recalculatePosition) {
                // A coordinate missing from the file is sent as 0, never undefined.
                int32_t x = 0, y = 0, z = 0;
                fixed = loadPosition(p.deviceInterface, x, y, z);
                p.positionSaved = fixed;
                if (fixed) {
                    syslog(LOG_INFO, "satclk: Fixed position loaded: %d %d %d.", x, y, z);
                    buildCfgTmode2Fixed(packet, x, y, z);
                    p.sendPacketUntilAcknowledged(packet, kAcknowledgementBudgetMs);
                }
            }
            if (!fixed) {
                buildCfgTmode2Disabled(packet);
                syslog(LOG_INFO, "satclk: Resetting self-survey.");
                p.sendPacketUntilAcknowledged(packet, kAcknowledgementBudgetMs);
                buildCfgTmode2SurveyIn(packet, p.selfSurveyTime);
                syslog(LOG_INFO, "satclk: Starting self-survey with survey time %us.", p.selfSurveyTime);
                p.sendPacketUntilAcknowledged(packet, kAcknowledgementBudgetMs);
            }
        }
        p.receiverInitialized = true;
    });
}

}  // namespace kb7731
