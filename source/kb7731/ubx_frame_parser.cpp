// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
// Frame parser, dispatch table and message handlers of ReceiverState.

#include <syslog.h>

#include <cstring>

#include <boost/thread/lock_guard.hpp>

#include "receiver_state.h"
#include "nav_pvt_decoder.h"

namespace kb7731 {

namespace {

// Sync pair, class, id, length and checksum around the payload.
constexpr uint16_t kFrameOverhead = 8;

enum ParserState : uint32_t {
    kHuntSync1 = 0,
    kSync2 = 1,
    kClass = 2,
    kId = 3,
    kLengthLow = 4,
    kLengthHigh = 5,
    kPayload = 6,
    kCkA = 7,
    kCkB = 8,
};


// Fletcher sums (a, b) advanced over n bytes. Byte k of the run adds x to a
// and (n - k) * x to b, besides n times the old a; the terms are independent
// of each other, so the loop vectorises. Only the sums modulo 256 matter, so
// 16-bit lanes that wrap are exact.
void addRunToChecksum(const uint8_t* x, size_t n, uint8_t& a, uint8_t& b) {
    uint16_t sumA = 0;
    uint16_t sumB = 0;
    const uint16_t count = static_cast<uint16_t>(n);
    for (uint16_t k = 0; k < count; ++k) {
        sumA = static_cast<uint16_t>(sumA + x[k]);
        sumB = static_cast<uint16_t>(sumB + uint16_t(count - k) * x[k]);
    }
    b = static_cast<uint8_t>(b + count * a + sumB);
    a = static_cast<uint8_t>(a + sumA);
}

}  // namespace

void ReceiverState::parse(const uint8_t* data, uint16_t length) {
    chunk_ = data;
    chunkOffset_ = bytesParsed_;
    parseChunk(data, length);
    bytesParsed_ += length;
    chunk_ = nullptr;
}

bool ReceiverState::abandonCutFrame() {
    if (parserState == kHuntSync1) return false;
    parserState = kHuntSync1;
    return true;
}

void ReceiverState::dispatchFrameEndingAt(const uint8_t* frameEnd) {
    frameEnd_ = chunkOffset_ + uint64_t(frameEnd - chunk_);
    dispatch();
}

void ReceiverState::parseChunk(const uint8_t* data, uint16_t length) {
    const uint8_t* p = data;
    const uint8_t* const end = data + length;
    while (p < end) {
        switch (parserState) {
        case kHuntSync1: {
            // Nothing but a first sync byte matters here.
            const void* sync = std::memchr(p, UbxPacket::kSync1, size_t(end - p));
            if (sync == nullptr) return;
            p = static_cast<const uint8_t*>(sync) + 1;
            parserState = kSync2;
            break;
        }
        case kSync2:
            // A byte that is not the second sync byte is dropped without being
            // looked at as a first sync byte.
            if (*p++ != UbxPacket::kSync2) {
                parserState = kHuntSync1;
                break;
            }
            rxPacket.clear();
            runningCkA = 0;
            runningCkB = 0;
            parserState = kClass;
            if (end - p >= 4) {
                // The whole header is in this chunk: take it in one go rather
                // than one state per byte.
                rxPacket.setClsId(p[0]);
                rxPacket.setMsgId(p[1]);
                declaredLength = static_cast<uint16_t>(p[3] * 256 + p[2]);
                for (int k = 0; k < 4; ++k) addToChecksum(p[k]);
                p += 4;
                startPayload();
                if (parserState == kCkA && end - p >= 2) p = checkBothChecksumBytes(p);
            }
            break;
        case kClass:
            rxPacket.setClsId(*p);
            addToChecksum(*p++);
            parserState = kId;
            break;
        case kId:
            rxPacket.setMsgId(*p);
            addToChecksum(*p++);
            parserState = kLengthLow;
            break;
        case kLengthLow:
            declaredLength = *p;
            addToChecksum(*p++);
            parserState = kLengthHigh;
            break;
        case kLengthHigh:
            declaredLength = static_cast<uint16_t>(*p * 256 + declaredLength);
            addToChecksum(*p++);
            startPayload();
            break;
        case kPayload: {
            // The rest of the payload, as far as this chunk holds it, in one
            // step.
            const size_t wanted = size_t(declaredLength - payloadIndex);
            const size_t available = size_t(end - p);
            const uint16_t run = static_cast<uint16_t>(wanted < available ? wanted : available);
            rxPacket.writePayload(payloadIndex, p, run);
            addRunToChecksum(p, run, runningCkA, runningCkB);
            payloadIndex = static_cast<uint16_t>(payloadIndex + run);
            p += run;
            if (payloadIndex >= declaredLength) {
                parserState = kCkA;
                if (end - p >= 2) p = checkBothChecksumBytes(p);
            }
            break;
        }
        case kCkA:
            // The running sums are what rxPacket's checksum would give; no
            // second pass over the payload. A failing byte is not looked at
            // as a first sync byte.
            parserState = *p++ == runningCkA ? kCkB : kHuntSync1;
            break;
        case kCkB:
            parserState = kHuntSync1;
            if (*p++ == runningCkB) dispatchFrameEndingAt(p);
            break;
        default:
            parserState = kHuntSync1;
            break;
        }
    }
}

void ReceiverState::startPayload() {
    if (declaredLength > kMaxPayloadLength) {
        // No such frame exists: hunt for the next sync pair from the next
        // byte on instead of reading the declared length as payload.
        parserState = kHuntSync1;
        return;
    }
    rxPacket.setPayloadLength(declaredLength);
    payloadIndex = 0;
    parserState = declaredLength > 0 ? kPayload : kCkA;
}

// Both checksum bytes are at p: the two checksum states in one step. A
// failing first byte is consumed alone; the byte after it is hunted through.
const uint8_t* ReceiverState::checkBothChecksumBytes(const uint8_t* p) {
    parserState = kHuntSync1;
    if (p[0] != runningCkA) return p + 1;
    if (p[1] == runningCkB) dispatchFrameEndingAt(p + 2);
    return p + 2;
}

void ReceiverState::dispatch() {
    validFrames.fetch_add(1, std::memory_order_relaxed);
    switch (rxPacket.getClsAndMsgId()) {
    case kNavPosLlh: handleNavPosLlh(); break;
    case kNavSol: handleNavSol(); break;
    case kNavPvt: handleNavPvt(); break;
    case kNavVelNed: handleNavVelNed(); break;
    case kNavTimegps: handleNavTimegps(); break;
    case kAckNak: handleAckNak(); break;
    case kAckAck: handleAckAck(); break;
    case kTimTp: handleTimTp(); break;
    case kTimSvin: handleTimSvin(); break;
    case kMonVer: handleMonVer(); break;
    default: integrity_.handle(rxPacket); break;  // not decoded unless one of these
    }
}

void ReceiverState::handleNavPosLlh() {
    syslog(LOG_DEBUG, "satclk: Received Nav Posllh packet.");
    if (rxPacket.getPayloadLength() != 28) return;
    boost::lock_guard<boost::mutex> lock(navPosLlhMutex);
    NavPosLlhRecord& r = navPosLlh;
    r.received = 1;
    r.iTOW = rxPacket.getPayloadU32At(0);
    r.lon = rxPacket.getPayloadI32At(4);
    r.lat = rxPacket.getPayloadI32At(8);
    r.height = rxPacket.getPayloadI32At(12);
    r.hMSL = rxPacket.getPayloadI32At(16);
    r.hAcc = rxPacket.getPayloadU32At(20);
    r.vAcc = rxPacket.getPayloadU32At(24);
    syslog(LOG_DEBUG, "satclk: NavPosLlh: Lat %d, lon %d, height %d", int(r.lat), int(r.lon), int(r.height));
}

void ReceiverState::handleNavSol() {
    syslog(LOG_DEBUG, "satclk: Received Nav Sol packet.");
    if (rxPacket.getPayloadLength() != 52) return;
    boost::lock_guard<boost::mutex> lock(navSolMutex);
    NavSolRecord& r = navSol;
    r.received = 1;
    r.iTOW = rxPacket.getPayloadU32At(0);
    r.fTOW = rxPacket.getPayloadI32At(4);
    r.week = rxPacket.getPayloadI16At(8);
    r.gpsFix = rxPacket.getPayloadU8At(10);
    r.flags = rxPacket.getPayloadU8At(11);
    r.pAcc = rxPacket.getPayloadU32At(24);
    r.pDOP = rxPacket.getPayloadU16At(44);
    r.numSV = rxPacket.getPayloadU8At(47);
    syslog(LOG_DEBUG, "satclk: NavSol: GpsFix %d, flags %d, pDOP %d, pAcc %d, numSV %d", int(r.gpsFix),
           int(r.flags), int(r.pDOP), int(r.pAcc), int(r.numSV));
}

// A generation 9 or later receiver's solution and velocity, in the records
// NAV-SOL and NAV-VELNED fill on older ones.
void ReceiverState::handleNavPvt() {
    syslog(LOG_DEBUG, "satclk: Received Nav Pvt packet.");
    NavSolRecord r{};
    NavVelNedRecord velocity{};
    if (!decodeNavPvt(rxPacket, r) || !decodeNavPvtVelocity(rxPacket, velocity)) return;
    {
        boost::lock_guard<boost::mutex> lock(navSolMutex);
        navSol = r;
    }
    {
        boost::lock_guard<boost::mutex> lock(navVelNedMutex);
        navVelNed = velocity;
    }
    syslog(LOG_DEBUG, "satclk: NavPvt: GpsFix %d, flags %d, pDOP %d, pAcc %d, numSV %d, velN %d, velE %d, velD %d",
           int(r.gpsFix), int(r.flags), int(r.pDOP), int(r.pAcc), int(r.numSV), int(velocity.velN),
           int(velocity.velE), int(velocity.velD));
}

void ReceiverState::handleNavVelNed() {
    syslog(LOG_DEBUG, "satclk: Received Nav Vel Ned packet.");
    if (rxPacket.getPayloadLength() != 36) return;
    boost::lock_guard<boost::mutex> lock(navVelNedMutex);
    NavVelNedRecord& r = navVelNed;
    r.received = 1;
    r.iTOW = rxPacket.getPayloadU32At(0);
    r.velN = rxPacket.getPayloadI32At(4);
    r.velE = rxPacket.getPayloadI32At(8);
    r.velD = rxPacket.getPayloadI32At(12);
    r.speed = rxPacket.getPayloadU32At(16);
    r.gSpeed = rxPacket.getPayloadU32At(20);
    r.heading = rxPacket.getPayloadI32At(24);
    r.sAcc = rxPacket.getPayloadU32At(28);
    r.cAcc = rxPacket.getPayloadU32At(32);
    syslog(LOG_DEBUG, "satclk: NavVelNed: velN %d, velE %d, velD %d", int(r.velN), int(r.velE), int(r.velD));
}

void ReceiverState::handleNavTimegps() {
    syslog(LOG_DEBUG, "satclk: Received Nav Timegps packet.");
    if (rxPacket.getPayloadLength() != 16) return;
    NavTimegpsRecord stored;
    {
        boost::lock_guard<boost::mutex> lock(navTimegpsMutex);
        NavTimegpsRecord& r = navTimegps;
        r.received = 1;
        r.iTOW = rxPacket.getPayloadU32At(0);
        r.fTOW = rxPacket.getPayloadI32At(4);
        r.week = rxPacket.getPayloadI16At(8);
        r.leapS = rxPacket.getPayloadI8At(10);
        r.valid = rxPacket.getPayloadU8At(11);
        r.tAcc = rxPacket.getPayloadU32At(12);
        syslog(LOG_DEBUG, "satclk: NavTimegps: Leap seconds: %d, Valid: %d", int(r.leapS), int(r.valid));
        stored = r;
    }
    if (listener_ != nullptr) listener_->navTimegpsStored(stored, frameEnd_, uint16_t(16 + kFrameOverhead));
}

void ReceiverState::handleAckNak() { storeAnswer(false, "AckNak", nakMutex, lastNak); }

void ReceiverState::handleAckAck() { storeAnswer(true, "AckAck", ackMutex, lastAck); }

void ReceiverState::storeAnswer(bool acknowledged, const char* name, boost::mutex& mutex, LastAnswer& last) {
    syslog(LOG_DEBUG, "satclk: Received %s packet.", name);
    if (rxPacket.getPayloadLength() != 2) return;
    {
        boost::lock_guard<boost::mutex> lock(mutex);
        last.clsId = rxPacket.getPayloadU8At(0);
        last.msgId = rxPacket.getPayloadU8At(1);
        syslog(LOG_DEBUG, "satclk: %s: clsId %d, msgId %d", name, int(last.clsId), int(last.msgId));
        last.received = true;
    }
    noteCommandAnswer(acknowledged, rxPacket.getPayloadU8At(0), rxPacket.getPayloadU8At(1));
}

void ReceiverState::handleTimTp() {
    syslog(LOG_DEBUG, "satclk: Received Tim Tp packet.");
    if (rxPacket.getPayloadLength() != 16) return;
    TimTpRecord stored;
    {
        boost::lock_guard<boost::mutex> lock(timTpMutex);
        TimTpRecord& r = timTp;
        r.received = 1;
        r.towMS = rxPacket.getPayloadU32At(0);
        r.towSubMS = rxPacket.getPayloadU32At(4);
        r.qErr = rxPacket.getPayloadI32At(8);
        r.week = rxPacket.getPayloadU16At(12);
        r.flags = rxPacket.getPayloadU8At(14);
        r.refInfo = rxPacket.getPayloadU8At(15);
        syslog(LOG_DEBUG, "satclk: TimTp: Tow MS %d", int(r.towMS));
        newTimTp = true;
        stored = r;
    }
    if (listener_ != nullptr) listener_->timTpStored(stored, frameEnd_, uint16_t(16 + kFrameOverhead));
}

void ReceiverState::handleTimSvin() {
    syslog(LOG_DEBUG, "satclk: Received Tim Svin packet");
    if (rxPacket.getPayloadLength() != 28) return;
    boost::lock_guard<boost::mutex> lock(timSvinMutex);
    TimSvinRecord& r = timSvin;
    r.received = 1;
    r.dur = rxPacket.getPayloadU32At(0);
    r.meanX = rxPacket.getPayloadI32At(4);
    r.meanY = rxPacket.getPayloadI32At(8);
    r.meanZ = rxPacket.getPayloadI32At(12);
    r.meanV = rxPacket.getPayloadU32At(16);
    r.obs = rxPacket.getPayloadU32At(20);
    r.valid = rxPacket.getPayloadU8At(24);
    r.active = rxPacket.getPayloadU8At(25);
    syslog(LOG_DEBUG, "satclk: TimSvin: dur %d, obs %d, valid %d, active %d", int(r.dur), int(r.obs),
           int(r.valid), int(r.active));
}

void ReceiverState::handleMonVer() {
    syslog(LOG_DEBUG, "satclk: Received MonVer packet.");
    ReceiverVersion version;
    // An empty MON-VER is a poll (a receiver echoes none; a capture may hold
    // another client's) and a damaged one tells nothing: both are dropped.
    const uint16_t length = rxPacket.getPayloadLength();
    std::vector<uint8_t> payload(length);
    for (uint16_t i = 0; i < length; ++i) payload[i] = rxPacket.getPayloadU8At(i);
    if (!decodeMonVer(payload.data(), length, version)) return;
    boost::lock_guard<boost::mutex> lock(monVerMutex);
    receiverVersion = std::move(version);
    monVerReceived = true;
}

}  // namespace kb7731
