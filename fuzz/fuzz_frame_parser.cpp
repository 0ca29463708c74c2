// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
// Feeds the input to ReceiverState::parse in chunks whose sizes the input
// chooses, and after every chunk compares what the state exposes (records,
// acknowledgement flags, the new-TIM-TP flag) with a small reference model of
// the frame parser kept here. The stream bytes are taken from the front of
// the input and the chunk sizes and operations from its back, so a raw
// receiver capture is a useful seed as it is.

#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "fuzz_support.h"
#include "receiver_state.h"
#include "testsupport/syslog_capture.h"

namespace {

using Payload = std::vector<uint8_t>;

// Assembles four little-endian bytes, so 01 02 03 04 reads as 0x04030201. Each byte is widened to
// uint32_t before its shift, because a byte of 0x80 or more promoted to int would not fit after a
// shift by 24. No bounds are checked here: callers read only stored payloads, whose length
// dispatch has already matched.
uint32_t u32(const Payload& p, size_t at) {
    return uint32_t(p[at]) | uint32_t(p[at + 1]) << 8 | uint32_t(p[at + 2]) << 16 |
           uint32_t(p[at + 3]) << 24;
}
// Reinterprets the same four bytes as two's complement, so FF FF FF FF gives -1.
int32_t i32(const Payload& p, size_t at) { return static_cast<int32_t>(u32(p, at)); }
uint16_t u16(const Payload& p, size_t at) { return static_cast<uint16_t>(p[at] | p[at + 1] << 8); }
int16_t i16(const Payload& p, size_t at) { return static_cast<int16_t>(u16(p, at)); }

// The largest RXM-RAWX (16 + 32 x 255 bytes) with a margin.
constexpr uint16_t kLongestPayload = 8192;

// The values index Model::stored, so kMessageCount has to stay last to size that array. NAV-PVT
// has no entry because its payload is not kept.
enum Message { kPosLlh, kSol, kVelNed, kTimegps, kTimTp, kTimSvin, kMessageCount };

// The frame parser and handlers as the receiver protocol defines them, kept
// apart from the implementation on purpose.
struct Model {
    // Position in the frame: 0 and 1 wait for the sync pair, 2 to 5 take class, id and the two
    // length bytes, 6 fills the payload, 7 and 8 check the two checksum bytes. It lives across
    // calls of feed, so a frame may be spread over several chunks.
    int state = 0;
    uint8_t cls = 0, id = 0, lengthLow = 0, lengthHigh = 0;
    uint16_t length = 0;
    Payload payload;
    size_t index = 0;

    // An empty entry means no message of the right length has come since the start or the last
    // clearRecords; compareRecords then expects zero in the fields it checks. A newer message
    // replaces the older one.
    std::array<std::optional<Payload>, kMessageCount> stored;
    // Raised by dispatch and lowered by the fuzz loop once a matching query has consumed them, or
    // by clearRecords.
    bool ack = false, nak = false, newTimTp = false;
    // A NAV-PVT of its length fills the solution and velocity records too
    // (a generation 9 receiver has no NAV-SOL, nor NAV-VELNED unasked): the
    // records after one are its decoder's to check (nav_pvt_decoder_test),
    // not this model's, until a NAV-SOL or NAV-VELNED of its own comes.
    bool solutionFromNavPvt = false;
    bool velocityFromNavPvt = false;
    // One slot each, so a second acknowledgement overwrites the first. The pair outlives its flag,
    // which lets the fuzz loop ask again for one already consumed and expect false.
    uint8_t ackCls = 0, ackMsg = 0, nakCls = 0, nakMsg = 0;

    // Two running 8-bit sums modulo 256 over class, id, length and payload, without the sync
    // bytes. For 05 01 02 00 06 01 the first sum ends at 0F and the second at 38, so that frame
    // closes with 0F 38. It is meaningful only once the payload is complete, in states 7 and 8.
    std::pair<uint8_t, uint8_t> checksum() const {
        uint8_t a = 0, b = 0;
        auto add = [&](uint8_t byte) {
            a = static_cast<uint8_t>(a + byte);
            b = static_cast<uint8_t>(b + a);
        };
        add(cls);
        add(id);
        add(lengthLow);
        add(lengthHigh);
        for (uint8_t byte : payload) add(byte);
        return {a, b};
    }

    void dispatch() {
        // A payload of another length is ignored and leaves the earlier record in place.
        auto store = [&](Message m, size_t expected) {
            if (payload.size() == expected) stored[m] = payload;
        };
        // Class goes in the high byte and id in the low one: class 0x0D with id 0x01 selects
        // 0x0D01.
        switch (cls << 8 | id) {
            case 0x0102: store(kPosLlh, 28); break;
            case 0x0106:
                // The flag changes only for a length that store accepts too; otherwise a malformed
                // NAV-SOL would switch the comparison back on without a new record behind it.
                if (payload.size() == 52) solutionFromNavPvt = false;
                store(kSol, 52);
                break;
            case 0x0107:
                if (payload.size() == 92) solutionFromNavPvt = velocityFromNavPvt = true;
                break;
            case 0x0112:
                if (payload.size() == 36) velocityFromNavPvt = false;
                store(kVelNed, 36);
                break;
            case 0x0120: store(kTimegps, 16); break;
            case 0x0D04: store(kTimSvin, 28); break;
            case 0x0D01:
                // The flag must rise only together with an accepted record, so both sit under one
                // length test instead of going through store.
                if (payload.size() == 16) {
                    stored[kTimTp] = payload;
                    newTimTp = true;
                }
                break;
            case 0x0500:
                if (payload.size() == 2) {
                    nak = true;
                    nakCls = payload[0];
                    nakMsg = payload[1];
                }
                break;
            case 0x0501:
                if (payload.size() == 2) {
                    ack = true;
                    ackCls = payload[0];
                    ackMsg = payload[1];
                }
                break;
            default: break;
        }
    }

    void feed(uint8_t b) {
        switch (state) {
            case 0: state = b == 0xB5 ? 1 : 0; break;
            case 1:
                // A byte that fails here is not tried again as the first sync byte, so B5 B5 62
                // opens no frame.
                if (b == 0x62) {
                    cls = id = 0;
                    payload.clear();
                    state = 2;
                } else {
                    state = 0;
                }
                break;
            case 2: cls = b; state = 3; break;
            case 3: id = b; state = 4; break;
            case 4: lengthLow = b; state = 5; break;
            case 5:
                lengthHigh = b;
                // Low byte first on the wire: 5C 00 gives 92.
                length = static_cast<uint16_t>(lengthHigh << 8 | lengthLow);
                // Longer than any message a timing receiver sends: not a
                // frame, the hunt for the next sync pair goes on.
                if (length > kLongestPayload) {
                    // 8192 still passes and 8193 does not. The bytes that follow are searched for
                    // a sync pair like any others.
                    state = 0;
                    break;
                }
                payload.assign(length, 0);
                index = 0;
                // An empty payload has to skip state 6, which would write payload[0] before
                // testing the length.
                state = length > 0 ? 6 : 7;
                break;
            case 6:
                // index stays below length on entry: state 5 resets it, and the state is left as
                // soon as the last byte is in.
                payload[index++] = b;
                if (index >= length) state = 7;
                break;
            case 7: state = b == checksum().first ? 8 : 0; break;
            case 8:
                // Reset before the comparison, so the next byte starts a new hunt whether or not
                // the frame is accepted.
                state = 0;
                if (b == checksum().second) dispatch();
                break;
        }
    }

    // Also abandons a half-received frame: its remaining bytes are then hunted for a sync pair.
    // The acknowledged and refused pairs keep their values, which count for nothing while the
    // flags are down.
    void clearRecords() {
        state = 0;
        index = 0;
        length = 0;
        ack = nak = newTimTp = false;
        for (auto& s : stored) s.reset();
    }
};

void compareRecords(const kb7731::ReceiverState& state, const Model& model) {
    {
        kb7731::NavPosLlhRecord r;
        // The fill exposes a field the getter fails to write: a 32-bit one would read 0xA5A5A5A5
        // instead of the expected value, notably the zero expected before the first message. The
        // other blocks rely on the same fill.
        std::memset(&r, 0xA5, sizeof r);
        state.getNavPosLlh(r);
        const auto& p = model.stored[kPosLlh];
        SATCLK_FUZZ_CHECK(r.received == (p ? 1 : 0));
        SATCLK_FUZZ_CHECK(r.iTOW == (p ? u32(*p, 0) : 0u));
        SATCLK_FUZZ_CHECK(r.lon == (p ? i32(*p, 4) : 0));
        SATCLK_FUZZ_CHECK(r.lat == (p ? i32(*p, 8) : 0));
        SATCLK_FUZZ_CHECK(r.height == (p ? i32(*p, 12) : 0));
        SATCLK_FUZZ_CHECK(r.hMSL == (p ? i32(*p, 16) : 0));
        SATCLK_FUZZ_CHECK(r.hAcc == (p ? u32(*p, 20) : 0u));
        SATCLK_FUZZ_CHECK(r.vAcc == (p ? u32(*p, 24) : 0u));
    }
    {
        kb7731::NavSolRecord r;
        std::memset(&r, 0xA5, sizeof r);
        state.getNavSol(r);
        const auto& p = model.stored[kSol];
        // The getter has already run above, so only the comparison is skipped while a NAV-PVT may
        // have supplied the values.
        if (!model.solutionFromNavPvt) {
            SATCLK_FUZZ_CHECK(r.received == (p ? 1 : 0));
            SATCLK_FUZZ_CHECK(r.iTOW == (p ? u32(*p, 0) : 0u));
            SATCLK_FUZZ_CHECK(r.fTOW == (p ? i32(*p, 4) : 0));
            SATCLK_FUZZ_CHECK(r.week == (p ? i16(*p, 8) : 0));
            SATCLK_FUZZ_CHECK(r.gpsFix == (p ? (*p)[10] : 0));
            SATCLK_FUZZ_CHECK(r.flags == (p ? (*p)[11] : 0));
            SATCLK_FUZZ_CHECK(r.pAcc == (p ? u32(*p, 24) : 0u));
            SATCLK_FUZZ_CHECK(r.pDOP == (p ? u16(*p, 44) : 0));
            SATCLK_FUZZ_CHECK(r.numSV == (p ? (*p)[47] : 0));
        }
    }
    {
        kb7731::NavVelNedRecord r;
        std::memset(&r, 0xA5, sizeof r);
        state.getNavVelNed(r);
        const auto& p = model.stored[kVelNed];
        if (!model.velocityFromNavPvt) {
            SATCLK_FUZZ_CHECK(r.received == (p ? 1 : 0));
            SATCLK_FUZZ_CHECK(r.iTOW == (p ? u32(*p, 0) : 0u));
            SATCLK_FUZZ_CHECK(r.velN == (p ? i32(*p, 4) : 0));
            SATCLK_FUZZ_CHECK(r.velE == (p ? i32(*p, 8) : 0));
            SATCLK_FUZZ_CHECK(r.velD == (p ? i32(*p, 12) : 0));
            SATCLK_FUZZ_CHECK(r.speed == (p ? u32(*p, 16) : 0u));
            SATCLK_FUZZ_CHECK(r.gSpeed == (p ? u32(*p, 20) : 0u));
            SATCLK_FUZZ_CHECK(r.heading == (p ? i32(*p, 24) : 0));
            SATCLK_FUZZ_CHECK(r.sAcc == (p ? u32(*p, 28) : 0u));
            SATCLK_FUZZ_CHECK(r.cAcc == (p ? u32(*p, 32) : 0u));
        }
    }
    {
        kb7731::NavTimegpsRecord r;
        std::memset(&r, 0xA5, sizeof r);
        state.getNavTimegps(r);
        const auto& p = model.stored[kTimegps];
        SATCLK_FUZZ_CHECK(r.received == (p ? 1 : 0));
        SATCLK_FUZZ_CHECK(r.iTOW == (p ? u32(*p, 0) : 0u));
        SATCLK_FUZZ_CHECK(r.fTOW == (p ? i32(*p, 4) : 0));
        SATCLK_FUZZ_CHECK(r.week == (p ? i16(*p, 8) : 0));
        // Payload bytes are unsigned, so the cast is needed for negative values: FF must compare
        // as -1, not 255.
        SATCLK_FUZZ_CHECK(r.leapS == (p ? static_cast<int8_t>((*p)[10]) : 0));
        SATCLK_FUZZ_CHECK(r.valid == (p ? (*p)[11] : 0));
        SATCLK_FUZZ_CHECK(r.tAcc == (p ? u32(*p, 12) : 0u));
    }
    {
        kb7731::TimTpRecord r;
        std::memset(&r, 0xA5, sizeof r);
        state.getTimTp(r);
        const auto& p = model.stored[kTimTp];
        SATCLK_FUZZ_CHECK(r.received == (p ? 1 : 0));
        SATCLK_FUZZ_CHECK(r.towMS == (p ? u32(*p, 0) : 0u));
        SATCLK_FUZZ_CHECK(r.towSubMS == (p ? u32(*p, 4) : 0u));
        SATCLK_FUZZ_CHECK(r.qErr == (p ? i32(*p, 8) : 0));
        // Unsigned here, unlike the week of NAV-SOL and NAV-TIMEGPS: FF FF is 65535 in this record
        // and -1 in those.
        SATCLK_FUZZ_CHECK(r.week == (p ? u16(*p, 12) : 0));
        SATCLK_FUZZ_CHECK(r.flags == (p ? (*p)[14] : 0));
    }
    {
        kb7731::TimSvinRecord r;
        std::memset(&r, 0xA5, sizeof r);
        state.getTimSvin(r);
        const auto& p = model.stored[kTimSvin];
        SATCLK_FUZZ_CHECK(r.received == (p ? 1 : 0));
        SATCLK_FUZZ_CHECK(r.dur == (p ? u32(*p, 0) : 0u));
        SATCLK_FUZZ_CHECK(r.meanX == (p ? i32(*p, 4) : 0));
        SATCLK_FUZZ_CHECK(r.meanY == (p ? i32(*p, 8) : 0));
        SATCLK_FUZZ_CHECK(r.meanZ == (p ? i32(*p, 12) : 0));
        SATCLK_FUZZ_CHECK(r.meanV == (p ? u32(*p, 16) : 0u));
        SATCLK_FUZZ_CHECK(r.obs == (p ? u32(*p, 20) : 0u));
        SATCLK_FUZZ_CHECK(r.valid == (p ? (*p)[24] : 0));
        SATCLK_FUZZ_CHECK(r.active == (p ? (*p)[25] : 0));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    kb7731::ReceiverState state;
    Model model;

    // Ends for any input, because drawing the chunk size uses up at least one byte while some
    // remain.
    while (input.remaining_bytes() > 0) {
        // Up to a little more than one serial read, 0 included.
        const size_t chunk = input.ConsumeIntegralInRange<size_t>(0, 300);
        // May return fewer bytes than asked for near the end of the input, so the calls below use
        // bytes.size(). At most 300, it fits the uint16_t parameter.
        const std::vector<uint8_t> bytes = input.ConsumeBytes<uint8_t>(chunk);
        state.parse(bytes.data(), static_cast<uint16_t>(bytes.size()));
        // The model takes single bytes and so cannot depend on chunk borders; a parser result that
        // does will differ from it.
        for (uint8_t b : bytes) model.feed(b);

        // Ask for the message last acknowledged or refused, or for another.
        const uint8_t op = input.ConsumeIntegral<uint8_t>();
        // Bit 0 asks about another pair, bit 1 takes the TIM-TP flag, and a high nibble of F
        // clears the records. So F2 queries the remembered pairs, takes the flag and then clears.
        // Once the input is used up the byte reads as 0.
        const bool askOther = op & 1;
        const uint8_t otherCls = askOther ? input.ConsumeIntegral<uint8_t>() : 0;
        const uint8_t otherMsg = askOther ? input.ConsumeIntegral<uint8_t>() : 0;

        const uint8_t ackCls = askOther ? otherCls : model.ackCls;
        const uint8_t ackMsg = askOther ? otherMsg : model.ackMsg;
        const bool ackExpected = model.ack && model.ackCls == ackCls && model.ackMsg == ackMsg;
        SATCLK_FUZZ_CHECK(state.checkAck(ackCls, ackMsg) == ackExpected);
        // Only a matching query consumes the acknowledgement; after a mismatch it stays pending
        // for later rounds.
        if (ackExpected) model.ack = false;

        const uint8_t nakCls = askOther ? otherCls : model.nakCls;
        const uint8_t nakMsg = askOther ? otherMsg : model.nakMsg;
        const bool nakExpected = model.nak && model.nakCls == nakCls && model.nakMsg == nakMsg;
        SATCLK_FUZZ_CHECK(state.checkNak(nakCls, nakMsg) == nakExpected);
        if (nakExpected) model.nak = false;

        // Taking the flag only in some rounds lets it stay raised across chunks and further TIM-TP
        // messages.
        if (op & 2) {
            SATCLK_FUZZ_CHECK(state.takeNewTimTp() == model.newTimTp);
            model.newTimTp = false;
        }
        compareRecords(state, model);

        // Now and then the protocol resets the records between runs.
        if ((op & 0xF0) == 0xF0) {
            state.clearRecords();
            model.clearRecords();
            // Compared again at once, since both sides must now show empty records, before another
            // chunk can refill them.
            compareRecords(state, model);
        }
        testsupport::clearLogs();
    }
    // Covers a flag still raised because no later round took it. The second call must then return
    // false, since taking the flag lowers it; with empty input both calls expect false.
    SATCLK_FUZZ_CHECK(state.takeNewTimTp() == model.newTimTp);
    SATCLK_FUZZ_CHECK(!state.takeNewTimTp());
    testsupport::clearLogs();
    return 0;
}
