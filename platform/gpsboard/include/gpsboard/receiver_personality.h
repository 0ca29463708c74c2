// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#pragma once
// Which receiver the stand-in plays: its generation, what MON-VER says, and
// which configuration interface it takes.
//
//  m8t   a u-blox 8 timing receiver (NEO-M8T, firmware TIM 1.10, protocol
//        20.30): the legacy CFG messages, CFG-TMODE2 for the time mode, no
//        key-value interface (CFG-VALSET/VALGET/VALDEL are answered ACK-NAK).
//  f9t   a generation 9 timing receiver (ZED-F9T, TIM 2.20, protocol 29.20):
//        the key-value interface in its RAM, BBR and flash layers; CFG-TMODE2
//        does not exist there and is answered ACK-NAK; the other legacy CFG
//        messages this stand-in knows are deprecated but still taken, as on
//        protocol 27 to 29 firmware. No NAV-SOL (NAV-PVT instead).
//  f10t  a generation 10 timing receiver (NEO-F10T, TIM 1.01, protocol
//        40.00): L1/L5 instead of L1/L2, and the legacy configuration
//        messages are gone: every CFG message but CFG-RST, CFG-CFG and the
//        key-value ones is answered ACK-NAK. No NAV-SOL.
// Generation 9 and later send SEC-SIG and MON-RF when switched on: the f9t
// SEC-SIG version 1, the f10t version 2 (the later firmware's layout).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace gpsboard {

enum class ReceiverModel : uint8_t { M8T, F9T, F10T };

struct ReceiverPersonality {
    ReceiverModel model;
    const char* name;        // as on gpsboard-sim's command line: "m8t"
    uint8_t generation;      // 8, 9 or 10
    // MON-VER: swVersion (30 bytes), hwVersion (10), extensions (30 each).
    std::string swVersion;
    std::string hwVersion;
    std::vector<std::string> extensions;
    bool keyValueInterface;  // CFG-VALSET/VALGET/VALDEL
    bool navSol;             // NAV-SOL exists (u-blox 8 and older)
    bool l2;                 // second band L2 (generation 9); else L5 where dual-band
    // SEC-SIG's version (0: no SEC-SIG); generation 9 and later also have
    // MON-RF.
    uint8_t secSigVersion;
    // UART1 at the factory: 9600 on a u-blox 8, 38400 on generation 9 and 10.
    uint32_t factoryBaud;

    // Whether the receiver knows legacy CFG message `id` (class 0x06, not
    // the key-value ones): unknown ones are answered ACK-NAK.
    bool takesLegacyCfg(uint8_t id) const;
};

const ReceiverPersonality& personalityOf(ReceiverModel model);
// "m8t", "f9t", "f10t"; none for anything else.
std::optional<ReceiverModel> parseReceiverModel(const std::string& name);
const char* receiverModelNames();  // "m8t|f9t|f10t"

}  // namespace gpsboard
