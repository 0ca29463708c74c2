// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#pragma once
// The --events file: one JSON object per line for every service call and
// host call, written from the main thread and the plug-in's threads.

#include <fstream>
#include <mutex>
#include <string>

namespace trhost {

class EventFile {
public:
    explicit EventFile(const std::string& path);  // empty: no file
    bool failed() const { return failed_; }
    // {"type":..., "hostTaiNs":..., members}
    void write(const char* type, const std::string& members);

private:
    std::mutex mutex_;
    std::ofstream file_;
    bool failed_ = false;
};

}  // namespace trhost
