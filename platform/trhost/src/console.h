// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#pragma once
// trhost's standard output, shared by the main thread and the plug-in's
// threads. Lifecycle lines always appear; per-event lines (pulses, quality
// reports, states, status) are left out with --quiet, and while the
// full-screen view owns the terminal every line is held back.

#include <mutex>
#include <string>
#include <vector>

#include "watch_screen.h"

namespace trhost {

class Console {
public:
    Console(bool quiet, bool screen) : quiet_(quiet), screen_(screen) {}
    void say(const std::string& line);
    void detail(const std::string& line);
    // Writes a whole frame of the full-screen view, its lines from the top
    // of the screen; the last one is not followed by a line break, so that
    // a frame as high as the terminal does not scroll it.
    void frame(const std::vector<std::string>& lines);
    // Ends the full-screen view; later lines print normally.
    void leaveScreen();

private:
    void print(const std::string& line);

    std::mutex mutex_;
    bool quiet_;
    bool screen_;
    bool entered_ = false;
};

// Whether standard output is a terminal, and its size (80x24 when it does
// not say).
bool stdoutIsTerminal();
ScreenSize terminalSize();

}  // namespace trhost
