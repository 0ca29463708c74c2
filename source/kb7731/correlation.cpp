#include "correlation.h"

#include <syslog.h>

#include <thread>

#include "driver_protocol.h"
#include "host_time_service.h"

namespace kb7731 {

uint64_t timTpToTaiNs(const TimTpRecord& record) {
    uint64_t ns = uint64_t(record.week) * kNsPerGpsWeek;
    ns += uint64_t(record.towMS) * 1000000ull;
    ns += (uint64_t(record.towSubMS) * 1000000ull) >> 32;
    const int64_t qErrNs = record.qErr >= 0 ? (int64_t(record.qErr) + 500) / 1000
                                            : (int64_t(record.qErr) - 500) / 1000;
    ns -= uint64_t(qErrNs);
    return ns + kGpsEpochTaiNs;
}

void TimTpArrivals::note(uint16_t week, uint32_t towMS, Clock::time_point at) {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_[next_] = Entry{true, week, towMS, at};
    next_ = (next_ + 1) % entries_.size();
}

bool TimTpArrivals::lookup(uint16_t week, uint32_t towMS, Clock::time_point& at) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& entry : entries_) {
        if (entry.used && entry.week == week && entry.towMS == towMS) {
            at = entry.at;
            return true;
        }
    }
    return false;
}

void TimTpArrivals::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_ = {};
    next_ = 0;
}

namespace {

using Clock = std::chrono::steady_clock;

void sleepMicroseconds(int64_t us) {
    std::this_thread::sleep_for(std::chrono::microseconds(us));
}

}  // namespace

void DriverProtocol::correlateGpsTimestamp() {
    runTaskBody("satclk: correlateGpsTimestamp thread throws error", correlationError, [this] {
        bool antennaWasConnected = driverInterface->isAntennaConnected();
        bool utcWithoutLeapSecondsLogged = false;

        const auto countMissed = [this] {
            ++missedTimestamps;
            syslog(LOG_WARNING,
                   "satclk: Received GPS TIM-TP packet without PPS timestamp. Total missed "
                   "timestamps since the TR started %d.",
                   int(missedTimestamps));
        };

        while (!tasksStop.load()) {
            [&] {
                if (!driverInterface->isAntennaConnected()) {
                    if (antennaWasConnected) {
                        adjustHostTime(hostHandle, 0, 0);
                        reportQualityInvalid(hostHandle, "Antenna disconnected.");
                    }
                    antennaWasConnected = false;
                    return;
                }

                uint64_t base = driverInterface->getPpsTimestamp();
                const Clock::time_point baseSampledAt = Clock::now();

                bool taken = false;
                for (int i = 0; i < 4 && !taken; ++i) {
                    taken = receiverState.takeNewTimTp();
                    if (!taken) sleepMicroseconds(10000);
                }
                if (!taken) return;

                TimTpRecord timTp{};
                receiverState.getTimTp(timTp);
                if (!timTpReceived.load()) timTpReceived = true;
                if (!antennaWasConnected) {
                    reportQualityValid(hostHandle, "Antenna reconnected and protocol started successfully.");
                }
                antennaWasConnected = true;

                Clock::time_point arrivedAt;
                if (!timTpArrivals.lookup(timTp.week, timTp.towMS, arrivedAt)) arrivedAt = Clock::now();
                // The message announces the first edge after its arrival: an
                // edge between the base sample and the arrival is an earlier one.
                if (arrivedAt > baseSampledAt) base = driverInterface->getPpsTimestamp();

                uint64_t edge = base;
                Clock::time_point edgeSeenAt{};
                for (int i = 0; i < 102; ++i) {
                    edge = driverInterface->getPpsTimestamp();
                    if (edge != base) {
                        edgeSeenAt = Clock::now();
                        break;
                    }
                    sleepMicroseconds(10000);
                }
                if (edge == base || edgeSeenAt - arrivedAt > kTimTpPairingWindow) {
                    countMissed();
                    return;
                }

                uint64_t timTpTaiTimeNs = timTpToTaiNs(timTp);
                if (timTp.flags & kTimTpUtcTimeBase) {
                    NavTimegpsRecord timegps{};
                    receiverState.getNavTimegps(timegps);
                    if (!timegps.received || !(timegps.valid & kNavTimegpsLeapSecondsValid)) {
                        ++missedTimestamps;
                        if (!utcWithoutLeapSecondsLogged) {
                            syslog(LOG_WARNING,
                                   "satclk: TIM-TP time base is UTC but the leap seconds are not "
                                   "known yet; not pairing");
                            utcWithoutLeapSecondsLogged = true;
                        }
                        return;
                    }
                    // GPS = UTC + leapS.
                    timTpTaiTimeNs += uint64_t(int64_t(timegps.leapS) * 1000000000ll);
                }

                const uint64_t newPpsTimestampTaiNs = edge;
                syslog(LOG_DEBUG,
                       "satclk: Calling adjust time: timTpTaiTimeNs (in TAI) %lu, "
                       "newPpsTimestampTaiNs (in TAI) %lu",
                       static_cast<unsigned long>(timTpTaiTimeNs),
                       static_cast<unsigned long>(newPpsTimestampTaiNs));
                const int32_t count = syncCounter.load();
                syncCounter = count == 2147483647 ? 0 : count + 1;
                adjustHostTime(hostHandle, timTpTaiTimeNs, newPpsTimestampTaiNs);
                lastBoardTimestamp = newPpsTimestampTaiNs;
                lastGpsTimestamp = timTpTaiTimeNs - kTaiMinusGpsNs;
            }();
            sleepMicroseconds(980000);
        }
    });
}

}  // namespace kb7731
