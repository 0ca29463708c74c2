// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#include "integrity_messages.h"

#include <syslog.h>

namespace kb7731 {

bool IntegrityMessages::handle(const UbxPacket& packet) {
    switch (packet.getClsAndMsgId()) {
        case kNavStatus: handleNavStatus(packet); return true;
        case kMonHw: handleMonHw(packet); return true;
        case kNavTimeLs: handleNavTimeLs(packet); return true;
        default: return false;
    }
}

void IntegrityMessages::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    navStatus_ = NavStatusRecord{};
    monHw_ = MonHwRecord{};
    navTimeLs_ = NavTimeLsRecord{};
}

void IntegrityMessages::handleNavStatus(const UbxPacket& p) {
    syslog(LOG_DEBUG, "satclk: Received Nav Status packet.");
    if (p.getPayloadLength() != 16) return;
    std::lock_guard<std::mutex> lock(mutex_);
    NavStatusRecord& r = navStatus_;
    ++r.received;
    r.iTOW = p.getPayloadU32At(0);
    r.gpsFix = p.getPayloadU8At(4);
    r.flags = p.getPayloadU8At(5);
    r.fixStat = p.getPayloadU8At(6);
    r.flags2 = p.getPayloadU8At(7);
    r.ttff = p.getPayloadU32At(8);
    r.msss = p.getPayloadU32At(12);
    syslog(LOG_DEBUG, "satclk: NavStatus: GpsFix %d, flags %d, spoofDetState %d", int(r.gpsFix), int(r.flags),
           int(spoofDetStateOf(r)));
}

void IntegrityMessages::handleMonHw(const UbxPacket& p) {
    syslog(LOG_DEBUG, "satclk: Received Mon Hw packet.");
    if (p.getPayloadLength() != 60) return;
    std::lock_guard<std::mutex> lock(mutex_);
    MonHwRecord& r = monHw_;
    ++r.received;
    r.noisePerMS = p.getPayloadU16At(16);
    r.agcCnt = p.getPayloadU16At(18);
    r.aStatus = p.getPayloadU8At(20);
    r.aPower = p.getPayloadU8At(21);
    r.flags = p.getPayloadU8At(22);
    r.jamInd = p.getPayloadU8At(45);
    syslog(LOG_DEBUG, "satclk: MonHw: jammingState %d, jamInd %d, aStatus %d, aPower %d", int(jammingStateOf(r)),
           int(r.jamInd), int(r.aStatus), int(r.aPower));
}

void IntegrityMessages::handleNavTimeLs(const UbxPacket& p) {
    syslog(LOG_DEBUG, "satclk: Received Nav Timels packet.");
    // Version 0 is the one layout there is; a later version may move fields.
    if (p.getPayloadLength() != 24 || p.getPayloadU8At(4) != 0) return;
    std::lock_guard<std::mutex> lock(mutex_);
    NavTimeLsRecord& r = navTimeLs_;
    ++r.received;
    r.iTOW = p.getPayloadU32At(0);
    r.version = p.getPayloadU8At(4);
    r.srcOfCurrLs = p.getPayloadU8At(8);
    r.currLs = p.getPayloadI8At(9);
    r.srcOfLsChange = p.getPayloadU8At(10);
    r.lsChange = p.getPayloadI8At(11);
    r.timeToLsEvent = p.getPayloadI32At(12);
    r.dateOfLsGpsWn = p.getPayloadU16At(16);
    r.dateOfLsGpsDn = p.getPayloadU16At(18);
    r.valid = p.getPayloadU8At(23);
    syslog(LOG_DEBUG, "satclk: NavTimels: currLs %d, lsChange %d, timeToLsEvent %d, valid %d", int(r.currLs),
           int(r.lsChange), int(r.timeToLsEvent), int(r.valid));
}

NavStatusRecord IntegrityMessages::navStatus() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return navStatus_;
}

MonHwRecord IntegrityMessages::monHw() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return monHw_;
}

NavTimeLsRecord IntegrityMessages::navTimeLs() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return navTimeLs_;
}

}  // namespace kb7731
