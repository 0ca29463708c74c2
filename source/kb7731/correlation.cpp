// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#include "correlation.h"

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

uint64_t navEpochToTaiNs(uint16_t week, uint32_t iTOW, int32_t fTOW) {
    const uint64_t ns = uint64_t(week) * kNsPerGpsWeek + uint64_t(iTOW) * 1000000ull + kGpsEpochTaiNs;
    return fTOW >= 0 ? ns + uint64_t(fTOW) : ns - uint64_t(-int64_t(fTOW));
}

void TimTpArrivals::noteTimegps(uint16_t week, uint32_t iTOW, int32_t fTOW, bool valid,
                                std::optional<Clock::time_point> arrivedAfter) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++count_;
        timegps_ = Timegps{count_, week, iTOW, fTOW, valid, arrivedAfter};
    }
    noted_.notify_all();
}

TimTpArrivals::Timegps TimTpArrivals::latestTimegps() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return timegps_;
}

void TimTpArrivals::note(uint16_t week, uint32_t towMS, std::optional<Clock::time_point> arrivedAfter) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        entries_[next_] = Entry{true, week, towMS, arrivedAfter};
        next_ = (next_ + 1) % entries_.size();
        ++count_;
    }
    noted_.notify_all();
}

bool TimTpArrivals::lookup(uint16_t week, uint32_t towMS, Clock::time_point& arrivedAfter) const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Newest first: at an inserted leap second two messages carry one label.
    for (size_t i = 1; i <= entries_.size(); ++i) {
        const Entry& entry = entries_[(next_ + entries_.size() - i) % entries_.size()];
        if (entry.used && entry.week == week && entry.towMS == towMS) {
            if (!entry.arrivedAfter) return false;
            arrivedAfter = *entry.arrivedAfter;
            return true;
        }
    }
    return false;
}

uint64_t TimTpArrivals::count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return count_;
}

uint64_t TimTpArrivals::waitForMoreThan(uint64_t seen, Clock::time_point deadline) const {
    std::unique_lock<std::mutex> lock(mutex_);
    noted_.wait_until(lock, deadline, [&] { return count_ > seen || interrupted_; });
    return count_;
}

void TimTpArrivals::interrupt() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        interrupted_ = true;
    }
    noted_.notify_all();
}

void TimTpArrivals::setQuietCheck(Clock::time_point at) {
    std::lock_guard<std::mutex> lock(mutex_);
    quietCheck_ = at;
}

TimTpArrivals::Clock::time_point TimTpArrivals::quietCheck() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return quietCheck_;
}

void TimTpArrivals::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_ = {};
    next_ = 0;
    count_ = 0;
    timegps_ = {};
    interrupted_ = false;
    quietCheck_ = {};
}

}  // namespace kb7731
