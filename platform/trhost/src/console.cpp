// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#include "console.h"

#include <cstdio>

namespace trhost {
namespace {
// The terminal's alternate screen, as full-screen programs use it: the
// shell's screen comes back unchanged when the view ends.
const char kEnterScreen[] = "\033[?1049h\033[?25l";
const char kLeaveScreen[] = "\033[?25h\033[?1049l";
const char kHomeAndClear[] = "\033[H\033[2J";
}  // namespace

void Console::print(const std::string& line) {
    std::fprintf(stdout, "%s\n", line.c_str());
    std::fflush(stdout);
}

void Console::say(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!screen_) print(line);
}

void Console::detail(const std::string& line) {
    if (quiet_) return;
    say(line);
}

void Console::frame(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!screen_) return;
    if (!entered_) {
        std::fputs(kEnterScreen, stdout);
        entered_ = true;
    }
    std::fputs(kHomeAndClear, stdout);
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
}

void Console::leaveScreen() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!screen_) return;
    if (entered_) std::fputs(kLeaveScreen, stdout);
    std::fflush(stdout);
    screen_ = false;
}

}  // namespace trhost
