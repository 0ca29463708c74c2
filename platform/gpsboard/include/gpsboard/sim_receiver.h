// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#pragma once
// A simulated u-blox timing receiver behind a pseudo-terminal.
//
// The receiver owns a pty pair. Whoever opens serialPath() (the pty slave, or
// a symlink <linkDir>/<linkName> to it) talks to the receiver as over a UART:
// it writes UBX commands and reads UBX output. The master side is in raw mode
// and the slave stays usable whatever termios a client applies (an all-zero
// record with only CREAD|CLOCAL, speed and size bits zero, is fine: a pty has
// no baud rate).
//
// Timing. Every whole TAI second S (true time, nowTaiNs of the timeline) is a
// navigation epoch whose PPS edge the timeline places at S*1e12 - qErrPs(S) ps.
// At S + navOffset the receiver sends the navigation block of epoch S, in this
// order and each only when switched on: NAV-POSLLH, NAV-SOL, NAV-VELNED,
// NAV-TIMEGPS, TIM-SVIN. At S + timTpOffset it sends TIM-TP announcing the
// NEXT edge, S+1: towMS/week of S+1 (towSubMS 0), qErr = qErrPs(S+1). Schedules
// are absolute per second, so the output does not drift; if the worker falls
// more than a second behind it skips the missed epochs.
//
// Time scales. GPS time = TAI - 19 s, counted from gpsboard::kGpsEpochTaiSeconds.
// NAV messages carry GPS week/iTOW. TIM-TP carries GPS time (flags 0x02: bit 0
// clear, UTC parameters available) or, with timTpUtc, UTC = GPS - leapSeconds
// (flags 0x03), the week and time of week recomputed from the shifted second
// so a week boundary wraps correctly. That is a u-blox 8's base (the grid of
// its CFG-TP5, which nothing here changes); a key-value receiver's follows its
// CFG-TP-TIMEGRID_TP1, UTC from the factory, whatever timTpUtc says.
//
// Factory state (at start and after every CFG-RST): on a u-blox 8, NAV-SOL
// and NAV-VELNED at rate 1; on a key-value receiver no UBX message at all
// (it has no NAV-SOL, and sends NAV-PVT and NAV-VELNED only when asked);
// the six NMEA messages with factoryNmea (see "The line"); every other
// message off; UBX and NMEA output on port 1; CFG-RATE 1000 ms / 1 cycle / GPS time;
// SBAS mode 1; dynModel 0 (portable); time mode disabled, no survey data.
// A message at rate N is sent on every N-th navigation epoch.
//
// Commands. Every CFG (class 0x06) frame is logged (receivedCommands) and,
// except CFG-RST, answered at once with ACK-ACK (05 01, payload class,id), or
// with ACK-NAK (05 00) when the class/id is on the NAK list or the payload
// length is wrong for a known command. Known: CFG-MSG (3 bytes: class, id,
// rate; 8 bytes: the per-port form, port 1 taken), CFG-RATE (6), CFG-SBAS (8),
// CFG-NAV5 (36: dynModel when mask bit 0, pDop/pAcc when bit 4, tDop/tAcc when
// bit 5), CFG-TMODE2 (28), CFG-RST (4), CFG-PRT (20: port 1's output
// protocols; 1: a poll). A zero-length poll is acknowledged without sending
// the setting back. Other CFG ids are acknowledged and otherwise ignored;
// frames of other classes are ignored.
// CFG-RST is not acknowledged: the receiver drops its unsent output and stays
// silent for rebootTime, reading and discarding input (those commands are
// logged with answer IgnoredRebooting), then restarts in the factory state.
//
// Time modes (CFG-TMODE2 timeMode):
//  0 disabled: 3D fix (gpsFix 3) at the true antenna position, no TIM-SVIN data.
//  1 survey-in: each epoch with the antenna connected, dur and obs grow by 1;
//    the mean (ECEF cm) starts surveyStartSigmaM away from the true position
//    and approaches it as sigma(dur) = surveyStartSigmaM / (1 +
//    surveyConvergence * dur); meanV = sigma(dur)^2 in mm^2. valid becomes 1
//    once dur >= svinMinDur and sigma < svinAccLimit (mm); active is 1 until
//    then. On success, like a real timing receiver, it goes on in time-only
//    fix (gpsFix 5) at the surveyed mean; timeMode() still reports SurveyIn.
//  2 fixed: the commanded position (ECEF cm with flags bit 0 clear, or lat/lon
//    1e-7 deg and altitude cm with bit 0 set) becomes the reported position
//    and NAV-SOL says gpsFix 5 (time only).
//
// Faults (thread-safe, from any thread):
//  - silenceFor: the line is dead both ways for the period (nothing sent,
//    input read and dropped unlogged), as with a cable pulled out.
//  - setGarbageBetweenFrames(n): n pseudo-random bytes before every frame,
//    never 0xB5, so that they cannot swallow the next sync pair.
//  - corruptNextChecksums(n): the next n frames go out with a wrong second
//    checksum byte.
//  - sendHugeLengthFrame: once, at the next frame, a header declaring payload
//    length 0xFFF0 (class 0x0D id 0x01) with no payload; normal frames follow.
//  - setNak / clearNaks: answer that CFG class/id with ACK-NAK.
//  - setNakKey (key-value personalities; cleared by clearNaks too): a
//    CFG-VALSET holding that key is answered with ACK-NAK and applies
//    nothing, nor does the rest of the transaction it belongs to, as a real
//    receiver refuses a whole transaction for one key it will not take.
//  - unplugAntennaFor: timeline.setAntennaConnected(false) for the period.
//    Meanwhile the receiver keeps its output going with numSV 0, gpsFix 0 and
//    no fix-OK flag, and keeps sending TIM-TP (free-running on its own
//    oscillator, as real receivers do); a survey-in pauses.
//  - dropPpsEdges(n): timeline.dropNextEdges(n), the board misses n edges.
//  - hangUp(reopen): closes both pty sides so that a client on the slave sees
//    POLLHUP (read returns 0 at end of file, write fails with EIO). With
//    reopen a fresh pty is created at once and the symlink is atomically
//    replaced to point at it (a client must open the path again); without
//    reopen the receiver keeps running with no line and discards its output.
//  - unplugPortFor(period): the port vanishes like a USB receiver pulled out
//    (hangUp(false)) and comes back after the period as a fresh pty behind
//    the same link, as after a re-enumeration.
//  - sendNoiseFor(period): the line carries only noise both ways, as at a
//    wrong line speed: every frame goes out as as many pseudo-random bytes
//    (never 0xB5, so no frame can form) and input is dropped unlogged.
//  - setIgnoreCommands(true): CFG commands are logged (answer None) but
//    neither applied nor answered; the output goes on as before.
//  - corruptNextLength(): the next frame goes out with its length field
//    0xFFFF, payload and checksum as they were.
//  - strictLine (ReceiverConfig): the line is checked as a UART would see
//    it, and while it is not 8 data bits at uartSpeed nothing is sent and
//    input is dropped. The speed is the pty's own (it starts at uartSpeed).
//    A pty forces 8-bit characters on every tcsetattr, so the character size
//    a client asked for is taken from recordRequestedLineFlags when a test
//    executable reports it there (gpsboard_line_recorder), else from the pty.
//  - setLeapSecondsValid(false): NAV-TIMEGPS goes on carrying leapS but says
//    it is not valid (valid 0x03: time of week and week valid, leap seconds
//    not), as a receiver does after a cold start before it has decoded the
//    UTC parameters, until setLeapSecondsValid(true). TIM-TP is unaffected,
//    and a CFG-RST does not switch it back.
//
// Integrity (receiver_integrity_messages.h). NAV-STATUS (01 03), MON-HW
// (0A 09) and NAV-TIMELS (01 26) are off in the factory state and, once a
// CFG-MSG switches them on, sent as a group of their own 100 ms before the
// TIM-TP, at most 550 ms and at least 40 ms after the navigation block: a
// real receiver sends them with the block, but on a line without pacing
// that would make one burst of more than a read, unlike any real line. Their
// standing values are ReceiverConfig::integrity; indicateSpoofingFor,
// indicateJammingFor, setTimeAccuracyFor (NAV-TIMEGPS tAcc) and
// jumpPositionFor (NAV-POSLLH and NAV-SOL, whatever the time mode) change
// them for a period; NAV-TIMELS announces a scheduleLeapSecond from the
// moment it is scheduled until its event. restartSurveyUncommanded: the
// receiver drops its time mode for a survey-in of its own, from scratch, as
// one whose configuration was lost or tampered with (a fixed receiver's
// TIM-SVIN turns active; it surveys until commanded otherwise). Generation 9
// and 10 also send SEC-SIG and MON-RF from the same values (see
// receiver_security_messages.h). A firmware that lacks a message
// (ReceiverConfig::missingMessages) refuses switching it on, by CFG-MSG or
// by its CFG-MSGOUT key (the whole CFG-VALSET), and so never sends it.
//
// The line. By default bytes reach the pty the moment they are queued, as
// from a device without a line. With pacedLine the pty carries a UART:
//  - it starts at uartSpeed (the receiver's factory speed unless given:
//    9600 baud on a u-blox 8, 38400 on generation 9 and 10); the
//    speed is the pty's own from then on, whatever a client sets with
//    tcsetattr (speed 0 runs at 9600, as the Linux serial core does);
//  - every byte is handed to the pty when its last bit would arrive at that
//    speed, 8N1 (ten bits a byte), back to back while output waits, exact on
//    average, written with a granularity of 1 ms or finer and never early;
//  - input is taken the same way: a command counts as received when its
//    last byte would have arrived; once 4 kB wait (a UART driver's
//    transmit buffer) the rest stays in the pty and a client's writes block;
//  - a transmit queue of txQueueBytes holds what has not left yet; a message
//    that does not fit is dropped whole, as receivers do, and counted
//    (lineStats); a CFG-RST loses what has not begun to leave.
// lineDelay delays every byte on its way to the client by the same amount
// (a relay, a terminal server, a buffering adapter), paced or not; gaps are
// kept. Commands on the way in are not delayed.
//
// Order within a second: at navOffset the navigation block (above), then
// the NMEA messages that are on, in a u-blox 8's order: RMC, VTG, GGA, GSA,
// GSV (three sentences, twelve satellites in view), GLL; at timTpOffset plus
// a pseudo-random 0..timTpJitter the TIM-TP. With factoryNmea the six (or
// those of factoryNmeaMask) are on at rate 1 in the factory state (at start
// and after every CFG-RST) until a CFG-MSG for class 0xF0 (ids 0x00 GGA,
// 0x01 GLL, 0x02 GSA, 0x03 GSV, 0x04 RMC, 0x05 VTG) sets rate 0, or a
// CFG-PRT for port 1 clears the NMEA bit of its output protocols (bit 0,
// UBX, likewise stops the UBX output). A
// CFG-PRT's baud rate is recorded (settings().portBaudRate), not applied:
// the line's speed is the pty's (setLineSpeed changes both ends).
//
// A realistic line, as a timing receiver comes out of the box:
// config.realisticLine() (paced at its factory speed, factory NMEA on, a 4 kB
// transmit queue); realisticLine(B4800) for another speed. At 9600 it
// carries about 700 of its 960 bytes a second; at 4800 the queue overflows.
//
// Line faults (from now, for a period):
//  - setTimTpAhead(pulses, period): TIM-TP announces the pulse `pulses`
//    after the next one (with that pulse's qErr), as a receiver that sends
//    its message for the pulse after next.
//  - setTimeAhead(seconds, period): the receiver's time runs `seconds`
//    ahead (negative: behind) while flagged valid: TIM-TP, NAV-TIMEGPS and
//    every other navigation message and NMEA sentence carry the shifted
//    time; the pulses and their qErr are those of the true edges.
//  - repeatTimTp(min, max, period): each TIM-TP is sent again, unchanged,
//    min..max later (pseudo-random).
//  - delayNavTimeGps(min, max, period): NAV-TIMEGPS leaves min..max after
//    the rest of its navigation block.
//  - setLineSpeed(speed): both ends of the line change to it (the pty and,
//    for a strict line, the receiver's port).
//  - setNmeaOutput(on): the factory NMEA messages (factoryNmeaMask) at rate
//    1, or all six at 0.
//  - setLineDelay(delay), setTimTpJitter(jitter).
// timTpsSent() is the line's ground truth of every TIM-TP: the pulse it
// announced, when it was queued and when its last byte was due at the pty.
//
// Fix and time (receiver_fix_model.h). With config.fixTimes enabled
// (realisticReceiver()), each start (CFG-RST by its navBbrMask, selfReset)
// is followed by its time to first fix; until then NAV-SOL says no fix and
// no TOWSET/WKNSET, NAV-POSLLH and NAV-SOL carry no position, NAV-TIMEGPS
// says neither time of week nor week valid and carries the receiver's own
// time (after a cold start: from GPS week 1866), TIM-TP carries that time
// too, no pulse is latched and a survey-in does not advance. The leap
// seconds are valid only once the UTC parameters are in (utcParameters
// after a start that cleared them); until then NAV-TIMEGPS reports the
// firmware's count with its leap bit clear and TIM-TP has its UTC bit (bit
// 1) clear, a UTC time base then counting with the firmware's count, which
// is wrong by the leap seconds since the firmware was built.
// Without fixTimes the fix, the time and the leap seconds are there at once.
//
// Self-reset (selfReset): a watchdog or brownout reset that nobody asked
// for: unsent output lost, silent for rebootTime, then the factory state
// (the messages a client switched on are off again, factory NMEA on when
// the line has it) and the time to fix of the start type (hot by default:
// the backup supply keeps the battery-backed RAM).
//
// Personalities (ReceiverConfig::model, receiver_personality.h): which
// receiver it plays. Every personality answers an empty MON-VER poll (0A 04)
// with its versions and no acknowledgement (logged with answer Answered),
// unless answersMonVer is clear (logged with answer None).
//  - m8t (the default) is all of the above: the legacy CFG commands,
//    CFG-VALSET/VALGET/VALDEL answered ACK-NAK.
//  - f9t and f10t keep their configuration as keys in layers
//    (receiver_key_store.h) and take CFG-VALSET, VALGET and VALDEL. The keys
//    in force act as the legacy commands do (receiver_key_effects.h):
//    CFG-MSGOUT-*_UART1 the message rates on this line (other ports' keys
//    are kept and change nothing here), CFG-RATE, CFG-NAVSPG masks and
//    dynamic model, CFG-SIGNAL-SBAS_ENA, CFG-UART1OUTPROT and the CFG-TMODE
//    keys (a change of any of them starts a survey-in again; a fixed position
//    in ECEF cm plus the 0.1 mm parts, or in latitude, longitude and height).
//    Their factory state is the m8t's with NAV-PVT in place of NAV-SOL, which
//    they do not have. After CFG-RST, RAM is built again from the default,
//    flash and BBR layers. f9t NAKs CFG-TMODE2 and takes the deprecated
//    legacy commands, changing the keys they stand for; f10t NAKs every
//    legacy CFG message but CFG-RST and CFG-CFG.
// For every personality, the measurement rate times the navigation rate (in
// whole seconds, at least one) spaces the navigation epochs (TIM-TP stays
// once a pulse), and a solution whose pDOP or pAcc exceeds its mask goes
// out without its fix-OK flag, as a receiver's output filter does.
//
// Thread safety: every public member may be called from any thread. One
// worker thread owns the pty descriptors and does all I/O.

#include <sys/types.h>
#include <termios.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "gpsboard/line_transmitter.h"
#include "gpsboard/receiver_integrity_messages.h"
#include "gpsboard/receiver_fix_model.h"
#include "gpsboard/receiver_key_store.h"
#include "gpsboard/receiver_personality.h"
#include "gpsboard/sim_timeline.h"
#include "gpsboard/survey_convergence.h"
#include "gpsboard/ubx_frame.h"

namespace gpsboard {

struct Ecef {
    double x, y, z;  // metres
};
struct Geodetic {
    double latDeg, lonDeg, heightM;  // WGS84, height above the ellipsoid
};
Ecef geodeticToEcef(const Geodetic& g);
Geodetic ecefToGeodetic(const Ecef& e);

struct WeekTime {
    uint16_t week;
    uint32_t towMs;
};
// Week and time of week of TAI second S on the GPS scale, or on the UTC scale
// (GPS - leapSeconds) when utc is set, as TIM-TP and the NAV messages carry it.
WeekTime weekTimeOfTaiSecond(int64_t taiSecond, bool utc = false, int8_t leapSeconds = 0);

struct ReceiverConfig {
    // After the edge, 1..1000 ms; 1000 sends the TIM-TP at the very pulse it
    // announces, as a congested line can deliver it.
    std::chrono::milliseconds timTpOffset{300};
    std::chrono::milliseconds navOffset{100};    // after the edge, 1..999 ms
    std::chrono::milliseconds rebootTime{300};   // silence after CFG-RST
    bool timTpUtc = false;                       // TIM-TP time base UTC (u-blox 8)
    int8_t leapSeconds = 18;                     // GPS - UTC
    // True antenna position.
    double latDeg = 47.3686498;
    double lonDeg = 8.5391825;
    double heightM = 480.0;
    double geoidSeparationM = 48.0;  // hMSL = height - this
    uint8_t numSV = 9;
    uint16_t pDop = 150;        // 0.01
    uint32_t pAccCm = 250;      // NAV-SOL pAcc with a 3D fix
    double surveyStartSigmaM = 10.0;
    double surveyConvergence = 1.0;  // per second of survey
    SurveyLaw surveyLaw = SurveyLaw::Harmonic;
    FixTimes fixTimes;               // disabled: a fix at once after every start
    std::string linkDir;             // where to put the symlink; empty: none
    std::string linkName = "ttyGPS0";
    uint32_t garbageSeed = 12345;
    bool qErrInvalid = false;   // TIM-TP flags bit 4 from the start
    uint8_t timTpRefInfo = 0;   // TIM-TP refInfo from the start
    bool strictLine = false;     // see strictLine above
    // The receiver's port speed (strict or paced line); B0: its factory speed
    // (ReceiverPersonality::factoryBaud), the host's port set to the same.
    speed_t uartSpeed = B0;
    // The line (see above); off by default.
    bool pacedLine = false;
    bool factoryNmea = false;
    // Which of them (bit = CFG-MSG id, 0x01 GGA .. 0x20 VTG); all six.
    uint8_t factoryNmeaMask = 0x3F;
    // A board maker's saved configuration: these messages (class << 8 | id)
    // at rate 1 on port 1 after every start and reset, as the factory ones.
    std::vector<uint16_t> savedMessages;
    size_t txQueueBytes = 64 * 1024;
    std::chrono::microseconds lineDelay{0};
    std::chrono::microseconds timTpJitter{0};  // timTpOffset + jitter <= 1000 ms
    uint32_t lineSeed = 7;                     // jitter and the ranges of line faults
    IntegrityIndications integrity;            // NAV-STATUS, MON-HW, NAV-TIMEGPS tAcc
    // Which receiver it plays (see "Personalities").
    ReceiverModel model = ReceiverModel::M8T;
    // false: MON-VER polls go unanswered (logged with answer None), as from a
    // receiver that does not know the poll or a line that loses it.
    bool answersMonVer = true;
    // Messages (class << 8 | id) this firmware lacks: a CFG-MSG for one is
    // answered with ACK-NAK, and so is a CFG-VALSET holding one's CFG-MSGOUT
    // key on a key-value personality.
    std::set<uint16_t> missingMessages;

    // A timing receiver's port out of the box: paced at `speed` (B0: its
    // factory speed), factory NMEA on, a transmit queue of 4 kB.
    ReceiverConfig& realisticLine(speed_t speed = B0);
    // A u-blox 8 timing receiver's fix, time and survey: the datasheet's
    // times to fix and 12.5 min to the UTC parameters, all times multiplied
    // by timeScale; a survey-in converging as sqrt from 5 m at 1/60 s.
    ReceiverConfig& realisticReceiver(double timeScale = 1.0);
};

// Observed state of the line.
struct LineStats {
    uint32_t baud = 0;              // the line's speed now
    size_t queuedBytes = 0;         // in the transmit queue, not yet on the wire
    size_t pendingBytes = 0;        // not yet handed to the pty (queue, wire, delay)
    uint64_t droppedMessages = 0;   // messages that did not fit the transmit queue
    uint64_t droppedBytes = 0;
    uint64_t deliveredBytes = 0;    // handed to the pty
};

struct TimTpSent {
    int64_t announcedTaiSecond;  // the pulse the message names (TAI second)
    int64_t sentForTaiSecond;    // the next edge when it was sent (a repeat: the original's)
    uint64_t queuedNs;           // TAI ns
    uint64_t deliveredNs;        // its last byte due at the pty; 0 when dropped
    bool repeat;                 // a repetition (repeatTimTp)
};

// What a client last asked for in c_cflag on the terminal device `device`
// (st_rdev), before the driver adjusted it. Thread-safe.
void recordRequestedLineFlags(dev_t device, tcflag_t cflag);
std::optional<tcflag_t> requestedLineFlags(dev_t device);

enum class TimeMode : uint8_t { Disabled = 0, SurveyIn = 1, Fixed = 2 };

// Answered: a poll answered by the message asked for (MON-VER), no ACK.
enum class CommandAnswer : uint8_t { Ack, Nak, None, IgnoredRebooting, Answered };

struct ReceivedCommand {
    uint8_t cls;
    uint8_t id;
    std::vector<uint8_t> payload;
    uint64_t taiNs;  // nowTaiNs when it was decoded
    CommandAnswer answer;
};

struct SurveyStatus {
    uint32_t dur = 0;
    int32_t meanXCm = 0, meanYCm = 0, meanZCm = 0;
    uint32_t meanVMm2 = 0;
    uint32_t obs = 0;
    bool valid = false;
    bool active = false;
};

// Settings the receiver currently holds from CFG commands.
struct ReceiverSettings {
    uint16_t measRateMs = 1000;
    uint16_t navRate = 1;
    uint16_t timeRef = 1;
    uint8_t sbasMode = 1;
    uint8_t dynModel = 0;
    uint16_t pDopMask = 250;  // 0.1
    uint16_t pAccMaskM = 100;
    uint16_t tDopMask = 250;
    uint16_t tAccMaskM = 350;
    TimeMode timeMode = TimeMode::Disabled;
    uint16_t tmodeFlags = 0;
    int32_t fixedXCm = 0, fixedYCm = 0, fixedZCm = 0;  // as resolved to ECEF
    uint32_t fixedPosAccMm = 0;
    uint32_t svinMinDur = 0;
    uint32_t svinAccLimitMm = 0;
    uint16_t portOutProtoMask = 0x0003;  // CFG-PRT port 1: bit 0 UBX, bit 1 NMEA
    uint32_t portBaudRate = 0;           // last CFG-PRT for port 1; 0: none
    // The fixed position's parts below the cm (CFG-TMODE-ECEF_*_HP), 0.1 mm.
    int8_t fixedXHp = 0, fixedYHp = 0, fixedZHp = 0;
    // CFG-TP-TIMEGRID_TP1 of a key-value receiver; none on a u-blox 8, whose
    // TIM-TP keeps the base it was built with (timTpUtc).
    std::optional<uint8_t> timeGrid;
};

class SimReceiver {
public:
    // Throws std::invalid_argument for offsets outside 1..999 ms (TIM-TP:
    // 1..1000 ms, its jitter included) and
    // std::system_error when the pty or symlink cannot be made.
    SimReceiver(SimTimeline& timeline, ReceiverConfig config = {});
    ~SimReceiver();
    SimReceiver(const SimReceiver&) = delete;
    SimReceiver& operator=(const SimReceiver&) = delete;

    void start();
    void stop();

    // The path to hand to a client: the symlink when linkDir is set, else the
    // pty slave's own path.
    std::string serialPath() const;
    std::string ptySlavePath() const;

    // Faults.
    void silenceFor(std::chrono::milliseconds period);
    void setGarbageBetweenFrames(size_t bytesPerGap);
    void corruptNextChecksums(uint32_t frames);
    void sendHugeLengthFrame();
    void setNak(uint8_t cls, uint8_t id);
    void setNakKey(uint32_t key);
    void clearNaks();
    void unplugAntennaFor(std::chrono::milliseconds period);
    void dropPpsEdges(uint32_t count);
    // Blocks until the worker has done it (at most a few seconds). After a
    // hangUp(false), hangUp(true) brings the port back.
    void hangUp(bool reopen);
    void unplugPortFor(std::chrono::milliseconds period);
    void sendNoiseFor(std::chrono::milliseconds period);
    void setIgnoreCommands(bool ignore);
    void corruptNextLength();
    // Strict line only: whether the client's settings let frames through now.
    bool lineAccepted() const;

    void setTimTpUtc(bool utc);
    void setNumSV(uint8_t numSV);
    void setLeapSecondsValid(bool valid);
    // A reset nobody commanded (see "Self-reset").
    void selfReset(StartType type = StartType::Hot);
    // A leap second `in` from now (at the first whole second after it):
    // inserted (GPS - UTC grows by one) or deleted. Known in advance, so a
    // UTC TIM-TP announces each pulse with the offset that will hold at it;
    // NAV-TIMEGPS reports the new leapS from the epoch of the event on, or
    // for an inserted second from the epoch after it (during 23:59:60 it
    // still reports the old value). The inserted second has no label of its
    // own: two pulses carry the same UTC time of week; at a deleted one the
    // labels jump by two.
    void scheduleLeapSecond(bool insert, std::chrono::milliseconds in);
    int8_t leapSeconds() const;  // as NAV-TIMEGPS reports it now
    // TIM-TP flags bit 4: qErr not valid (the field then carries garbage).
    void setQErrInvalid(bool invalid);
    // TIM-TP refInfo byte; a GNSS time base other than GPS when bits 0-3 are
    // 1 (GLONASS), 2 (BeiDou), 3 (Galileo) or 15 (none).
    void setTimTpRefInfo(uint8_t refInfo);
    // Whether MON-VER polls are answered from now on (answersMonVer).
    void setAnswersMonVer(bool answers);

    // Integrity indications (see "Integrity" above), from now for the period.
    void indicateSpoofingFor(uint8_t spoofDetState, std::chrono::milliseconds period);
    void indicateJammingFor(uint8_t jammingState, uint8_t jamInd, std::chrono::milliseconds period);
    void setTimeAccuracyFor(uint32_t tAccNs, std::chrono::milliseconds period);
    void jumpPositionFor(double metres, std::chrono::milliseconds period);
    void restartSurveyUncommanded();

    // Line faults (see "Line faults" above).
    void setTimTpAhead(uint32_t pulses, std::chrono::milliseconds period);
    void setTimeAhead(int32_t seconds, std::chrono::milliseconds period);
    void repeatTimTp(std::chrono::milliseconds min, std::chrono::milliseconds max, std::chrono::milliseconds period);
    void delayNavTimeGps(std::chrono::milliseconds min, std::chrono::milliseconds max,
                         std::chrono::milliseconds period);
    void setLineSpeed(speed_t speed);
    void setNmeaOutput(bool on);
    void setLineDelay(std::chrono::microseconds delay);
    void setTimTpJitter(std::chrono::microseconds jitter);

    // Observation.
    std::vector<ReceivedCommand> receivedCommands() const;
    void clearReceivedCommands();
    TimeMode timeMode() const;
    SurveyStatus surveyStatus() const;
    ReceiverSettings settings() const;
    uint8_t messageRate(uint8_t cls, uint8_t id) const;
    bool rebooting() const;
    uint32_t resetCount() const;      // CFG-RST commands obeyed
    uint32_t selfResetCount() const;
    FixModel fixState() const;        // a copy of the fix model now
    uint64_t framesSent() const;
    uint64_t epochsSent() const;  // navigation epochs processed since start
    LineStats lineStats() const;
    std::vector<TimTpSent> timTpsSent() const;
    const ReceiverPersonality& personality() const { return personality_; }
    // A layer of the key-value configuration (empty on a u-blox 8).
    std::map<uint32_t, uint64_t> configLayer(ConfigLayer layer) const;

private:
    void run();
    void openPty();   // worker or constructor; caller holds no lock
    void closePty();
    void factoryReset();  // caller holds mutex_
    // Lost output, reboot silence, then navigation from scratch (mutex_).
    void restartReceiver(StartType type, bool utcCleared, uint64_t now);
    void updatePulseOutput();  // caller holds mutex_
    void handleInput(const uint8_t* data, size_t n);
    void handleCommand(const UbxFrame& f, uint64_t now);
    CommandAnswer applyCommand(const UbxFrame& f);
    CommandAnswer applyKeyValueCommand(const UbxFrame& f);  // caller holds mutex_
    void applyKeyValues(const std::vector<KeyValue>& applied);  // caller holds mutex_
    void restartSurvey();                                   // caller holds mutex_
    void emitNavEpoch(int64_t taiSecond);
    void emitTimTp(int64_t taiSecond);
    void emitIntegrityMessages(int64_t taiSecond, uint32_t iTowMs, uint8_t gpsFix, bool fixOk);  // caller holds mutex_
    // These return when the last byte is due at the pty; none when dropped.
    std::optional<uint64_t> queueFrame(uint8_t cls, uint8_t id, const std::vector<uint8_t>& payload);
    std::optional<uint64_t> queueMessage(std::vector<uint8_t> bytes, uint64_t now);  // caller holds mutex_
    bool dueThisEpoch(uint16_t messageKey) const;                                     // caller holds mutex_
    void emitNmea(int64_t labelSecond, int8_t leapSeconds, bool fix, const Geodetic& llh);
    void queueDueFrames(uint64_t now);  // delayed and repeated frames
    void syncLineSpeed(uint64_t now);
    void takeInput(uint64_t now);  // caller holds mutex_
    uint64_t randomNs(uint64_t minNs, uint64_t maxNs);  // caller holds mutex_
    int64_t labelShift(uint64_t now) const;             // caller holds mutex_
    void flushOutput();
    void updateTimedFaults(uint64_t now);
    void wake();
    Ecef reportedPositionM() const;

    SimTimeline& timeline_;
    ReceiverConfig config_;
    const ReceiverPersonality& personality_;
    Ecef trueEcef_;

    mutable std::mutex mutex_;
    std::condition_variable cv_;
    // Descriptors: written only by the worker (or before start / after stop).
    int masterFd_ = -1;
    int wakePipe_[2] = {-1, -1};
    std::string slavePath_;

    std::thread worker_;
    bool running_ = false;
    bool stopRequested_ = false;

    // Receiver state, under mutex_.
    ReceiverKeyStore keys_;
    bool answersMonVer_ = true;
    ReceiverSettings settings_;
    std::map<uint16_t, uint8_t> rates_;
    SurveyStatus survey_;
    bool surveyDone_ = false;  // survey-in finished: fixed at the mean
    uint64_t epochCount_ = 0;
    uint64_t rebootUntilNs_ = 0;
    uint32_t resetCount_ = 0;
    uint32_t selfResetCount_ = 0;
    FixModel fix_;
    bool pulseOutput_ = true;
    int8_t leapSecondsBase_;  // GPS - UTC before the scheduled event
    bool timTpUtc_;
    uint8_t numSV_;
    bool leapSecondsValid_ = true;
    int64_t leapEventTaiSecond_ = 0;  // 0: none scheduled
    bool leapInsert_ = true;
    bool qErrInvalid_ = false;
    uint8_t refInfo_ = 0;
    int8_t timTpLeapSeconds(int64_t taiSecond) const;  // caller holds mutex_
    int8_t navLeapSeconds(int64_t taiSecond) const;    // caller holds mutex_

    std::vector<ReceivedCommand> commands_;
    std::set<uint16_t> naks_;
    uint64_t silentUntilNs_ = 0;
    uint64_t antennaBackAtNs_ = 0;
    size_t garbagePerGap_ = 0;
    uint32_t corruptFrames_ = 0;
    bool hugeFramePending_ = false;
    bool lengthCorruptionPending_ = false;
    bool ignoreCommands_ = false;
    uint64_t noiseUntilNs_ = 0;
    uint64_t replugAtNs_ = 0;
    dev_t slaveDevice_ = 0;
    bool lineUsable() const;  // takes mutex_
    uint32_t garbageState_;
    enum class HangupRequest { None, Close, Reopen } hangupRequest_ = HangupRequest::None;
    uint64_t hangupsDone_ = 0;

    UbxStreamDecoder decoder_{1024};
    // The line both ways (mutex_): output to the client, input from it.
    LineTransmitter line_;
    LineTransmitter input_;
    speed_t uartSpeed_;
    uint64_t framesSent_ = 0;
    uint64_t lineRandom_;
    uint64_t timTpJitterNs_;
    struct DueFrame {
        uint64_t atNs;
        uint8_t cls, id;
        std::vector<uint8_t> payload;
        std::optional<TimTpSent> timTp;  // a TIM-TP repeat: the original's record
    };
    std::vector<DueFrame> dueFrames_;
    uint32_t timTpAheadPulses_ = 0;
    uint64_t timTpAheadUntilNs_ = 0;
    int32_t timeAheadSeconds_ = 0;
    uint64_t timeAheadUntilNs_ = 0;
    uint64_t repeatMinNs_ = 0, repeatMaxNs_ = 0, repeatUntilNs_ = 0;
    uint64_t timeGpsLateMinNs_ = 0, timeGpsLateMaxNs_ = 0, timeGpsLateUntilNs_ = 0;
    std::vector<TimTpSent> timTpsSent_;
    IntegrityFaults integrity_;
};

}  // namespace gpsboard
