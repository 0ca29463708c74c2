// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#pragma once
// What the GPS receiver last said: the frame parser's working state, the
// acknowledgement bookkeeping of the command sender and one record per
// decoded message type, each behind its own mutex.
//
// Bytes are fed by one thread at a time (parse); the getters, checkAck,
// checkNak and takeNewTimTp may be called from any thread. Only one record
// mutex is ever held at a time.

#include <atomic>
#include <cstdint>
#include <vector>

#include <boost/thread/mutex.hpp>

#include "integrity_messages.h"
#include "receiver_records.h"
#include "receiver_version.h"
#include "ubx_packet.h"

namespace kb7731 {

// Told of each TIM-TP and NAV-TIMEGPS as its handler stores it, with where
// its frame lies in the stream parsed so far: the reception learns of them
// from the handler, not by comparing records around a parse. Called on the
// feeding thread, after the record's mutex is released.
class TimeMessageListener {
public:
    virtual ~TimeMessageListener() = default;
    // frameEnd: stream offset just after the frame's last byte.
    virtual void timTpStored(const TimTpRecord& record, uint64_t frameEnd, uint16_t frameLength) = 0;
    virtual void navTimegpsStored(const NavTimegpsRecord& record, uint64_t frameEnd, uint16_t frameLength) = 0;
};

class ReceiverState {
public:
    // Dispatch keys (clsId * 256 + msgId) of the messages that are decoded.
    static constexpr uint16_t kNavPosLlh = 0x0102;
    static constexpr uint16_t kNavSol = 0x0106;
    static constexpr uint16_t kNavPvt = 0x0107;
    static constexpr uint16_t kNavVelNed = 0x0112;
    static constexpr uint16_t kNavTimegps = 0x0120;
    static constexpr uint16_t kAckNak = 0x0500;
    static constexpr uint16_t kAckAck = 0x0501;
    static constexpr uint16_t kTimTp = 0x0D01;
    static constexpr uint16_t kTimSvin = 0x0D04;
    static constexpr uint16_t kMonVer = 0x0A04;

    // The longest payload a UBX timing receiver sends, with a margin: RXM-RAWX
    // with its one-byte measurement count at 255 is 16 + 32 * 255 = 8176
    // bytes; the navigation, timing and monitoring messages are far shorter.
    // A header declaring more is broken (a corrupted length), and taking it
    // at its word would swallow minutes of the stream.
    static constexpr uint16_t kMaxPayloadLength = 8192;

    // Throws boost::thread_resource_error when a mutex cannot be created.
    ReceiverState();
    ~ReceiverState() = default;
    ReceiverState(const ReceiverState&) = delete;
    ReceiverState& operator=(const ReceiverState&) = delete;

    // Resets the parser position, the one-shot flags and every record. Takes
    // no mutex: only for moments when nobody feeds or reads the state. The
    // receive packet and the last acknowledged/refused ids are kept.
    void clearRecords();

    // Feeds `length` bytes to the frame parser; complete frames with a good
    // checksum are dispatched to their handlers. Frames may span calls.
    void parse(const uint8_t* data, uint16_t length);
    // Frames with a good checksum parsed so far, of any class and id: the
    // sign that the stream carries UBX at all.
    uint64_t validFrameCount() const { return validFrames.load(std::memory_order_relaxed); }

    // True once for an ACK-ACK (ACK-NAK) of exactly this message, consuming
    // it; one for another message stays pending.
    bool checkAck(uint8_t clsId, uint8_t msgId);
    bool checkNak(uint8_t clsId, uint8_t msgId);
    // Every ACK-ACK and ACK-NAK in the order it arrived since the last take
    // (the newest kKeptCommandAnswers): the flags keep only the latest one,
    // and the command sender matches each answer to a write.
    struct CommandAnswer {
        bool acknowledged;
        uint8_t clsId;
        uint8_t msgId;
    };
    static constexpr size_t kKeptCommandAnswers = 64;
    std::vector<CommandAnswer> takeCommandAnswers();
    // The line went quiet in the middle of a frame. A receiver sends a
    // frame's bytes back to back, so the frame was cut (a reset loses the
    // rest of what was being sent): it is dropped, so that the answers that
    // come next are not taken in as its payload. True when one was dropped.
    bool abandonCutFrame();
    // Reads and clears the new-TIM-TP flag in one step.
    bool takeNewTimTp();

    // The feeding thread's listener (nullptr: none). Set and cleared by the
    // feeder itself.
    void setTimeMessageListener(TimeMessageListener* listener) { listener_ = listener; }
    // Bytes fed to parse so far: the stream offset of the next byte.
    uint64_t bytesParsed() const { return bytesParsed_; }

    // Copies of whole records, `received` byte included.
    void getTimTp(TimTpRecord& out) const;
    void getNavPosLlh(NavPosLlhRecord& out) const;
    void getNavSol(NavSolRecord& out) const;
    void getNavTimegps(NavTimegpsRecord& out) const;
    void getTimSvin(TimSvinRecord& out) const;
    void getNavVelNed(NavVelNedRecord& out) const;
    // The last MON-VER since clearRecords; false (out untouched) when none
    // came.
    bool getReceiverVersion(ReceiverVersion& out) const;

    // NAV-STATUS, MON-HW and NAV-TIMELS, decoded beside the records above
    // (cleared with them); their copies take their own lock.
    const IntegrityMessages& integrityMessages() const { return integrity_; }

private:
    void parseChunk(const uint8_t* data, uint16_t length);
    // The frame's last byte is just before `frameEnd` in the current chunk.
    void dispatchFrameEndingAt(const uint8_t* frameEnd);
    // Payload of declaredLength bytes begins (or the checksum, when empty).
    void startPayload();
    const uint8_t* checkBothChecksumBytes(const uint8_t* p);
    void addToChecksum(uint8_t b) {
        runningCkA = static_cast<uint8_t>(runningCkA + b);
        runningCkB = static_cast<uint8_t>(runningCkB + runningCkA);
    }
    void dispatch();
    void handleNavPosLlh();
    void handleNavSol();
    void handleNavPvt();
    void handleNavVelNed();
    void handleNavTimegps();
    void handleAckNak();
    void handleAckAck();
    void handleTimTp();
    void handleTimSvin();
    void handleMonVer();

    // Frame parser working state.
    UbxPacket rxPacket;
    uint32_t parserState = 0;
    uint16_t payloadIndex = 0;
    uint16_t declaredLength = 0;
    // Fletcher sums of the frame so far (class, id, length, payload).
    uint8_t runningCkA = 0;
    uint8_t runningCkB = 0;
    std::atomic<uint64_t> validFrames{0};
    // Where the chunk being parsed starts, in memory and in the stream.
    const uint8_t* chunk_ = nullptr;
    uint64_t chunkOffset_ = 0;
    uint64_t bytesParsed_ = 0;
    uint64_t frameEnd_ = 0;
    TimeMessageListener* listener_ = nullptr;
    IntegrityMessages integrity_;

    // Acknowledgement bookkeeping: the last ACK-ACK (ackMutex) and the last
    // ACK-NAK (nakMutex), each taken once by the command it answers.
    struct LastAnswer {
        bool received = false;
        uint8_t clsId = 0;
        uint8_t msgId = 0;
        // True, and forgotten, when this answers the message cls/msg.
        bool take(uint8_t cls, uint8_t msg);
    };
    LastAnswer lastAck;
    LastAnswer lastNak;
    // An ACK-ACK or ACK-NAK frame (logged as `name`) into `last` and the
    // answers kept for the configuration.
    void storeAnswer(bool acknowledged, const char* name, boost::mutex& mutex, LastAnswer& last);
    std::vector<CommandAnswer> commandAnswers;  // under ackMutex
    void noteCommandAnswer(bool acknowledged, uint8_t clsId, uint8_t msgId);
    bool newTimTp = false;

    NavPosLlhRecord navPosLlh{};
    NavSolRecord navSol{};
    NavTimegpsRecord navTimegps{};
    TimTpRecord timTp{};
    TimSvinRecord timSvin{};
    NavVelNedRecord navVelNed{};
    // Beside the message records: the answer to the configuration's MON-VER
    // poll, read by the configuration task itself (monVerMutex).
    bool monVerReceived = false;
    ReceiverVersion receiverVersion;

    // Created in this order; members already built are destroyed when a
    // later one fails.
    mutable boost::mutex ackMutex;
    mutable boost::mutex nakMutex;
    mutable boost::mutex navPosLlhMutex;
    mutable boost::mutex navSolMutex;
    mutable boost::mutex navTimegpsMutex;
    mutable boost::mutex timTpMutex;
    mutable boost::mutex timSvinMutex;
    mutable boost::mutex navVelNedMutex;
    mutable boost::mutex monVerMutex;
};

}  // namespace kb7731
