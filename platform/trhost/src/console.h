// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#pragma once
// trhost's standard output, shared by the main thread and the plug-in's
// threads. Lifecycle lines always appear; per-event lines (pulses, quality
// reports, states, status) are left out with --quiet, and while the
// full-screen view owns the terminal every line is held back.

#include <mutex>
#include <string>

namespace trhost {

class Console {
public:
    Console(bool quiet, bool screen) : quiet_(quiet), screen_(screen) {}
    void say(const std::string& line);
    void detail(const std::string& line);
    // Writes a whole frame of the full-screen view.
    void frame(const std::string& text);
    // Ends the full-screen view; later lines print normally.
    void leaveScreen();

private:
    void print(const std::string& line);

    std::mutex mutex_;
    bool quiet_;
    bool screen_;
    bool entered_ = false;
};

}  // namespace trhost
