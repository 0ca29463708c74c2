// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#include "event_file.h"

#include "hostservices/host_services.h"

namespace trhost {

// Writes events as one JSON object per line to a file emptied at the start; with an empty path
// write() does nothing. The members are inserted unescaped, so they must already be JSON.
EventFile::EventFile(const std::string& path) {
    if (path.empty()) return;
    file_.open(path, std::ios::out | std::ios::trunc);
    failed_ = !file_;
}

void EventFile::write(const char* type, const std::string& members) {
    if (!file_.is_open()) return;
    std::string line = std::string("{\"type\":\"") + type +
                       "\",\"hostTaiNs\":" + std::to_string(hostservices::hostTimeNs());
    if (!members.empty()) line += "," + members;
    line += "}\n";
    // Keeps lines from several threads whole.
    std::lock_guard<std::mutex> lock(mutex_);
    file_ << line << std::flush;
}

}  // namespace trhost
