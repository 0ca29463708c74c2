// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#include "integrity_messages.h"

#include <syslog.h>

#include "security_message_decoders.h"

namespace kb7731 {

bool IntegrityMessages::handle(const UbxPacket& packet) {
    switch (packet.getClsAndMsgId()) {
        case kNavStatus: handleNavStatus(packet); return true;
        case kMonHw: handleMonHw(packet); return true;
        case kNavTimeLs: handleNavTimeLs(packet); return true;
        case kSecSig: handleSecSig(packet); return true;
        case kMonRf: handleMonRf(packet); return true;
        default: return false;
    }
}

void IntegrityMessages::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    navStatus_ = NavStatusRecord{};
    monHw_ = MonHwRecord{};
    navTimeLs_ = NavTimeLsRecord{};
    secSig_ = SecSigRecord{};
    monRf_ = MonRfRecord{};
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

void IntegrityMessages::handleSecSig(const UbxPacket& p) {
    syslog(LOG_DEBUG, "satclk: Received Sec Sig packet.");
    std::lock_guard<std::mutex> lock(mutex_);
    if (!decodeSecSig(p, secSig_)) return;
    syslog(LOG_DEBUG, "satclk: SecSig: version %d, jammingState %d, spoofingState %d", int(secSig_.version),
           int(secSigJammingStateOf(secSig_)), int(secSigSpoofingStateOf(secSig_)));
}

void IntegrityMessages::handleMonRf(const UbxPacket& p) {
    syslog(LOG_DEBUG, "satclk: Received Mon Rf packet.");
    std::lock_guard<std::mutex> lock(mutex_);
    if (!decodeMonRf(p, monRf_)) return;
    syslog(LOG_DEBUG, "satclk: MonRf: %d blocks, worst %d: jammingState %d, jamInd %d, antStatus %d, antPower %d",
           int(monRf_.nBlocks), int(monRf_.blockId), int(monRf_.jammingState), int(monRf_.jamInd),
           int(monRf_.antStatus), int(monRf_.antPower));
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

SecSigRecord IntegrityMessages::secSig() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return secSig_;
}

MonRfRecord IntegrityMessages::monRf() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return monRf_;
}

}  // namespace kb7731
