// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#include "console.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>

namespace trhost {
namespace {
// The terminal's alternate screen, as full-screen programs use it: the
// shell's screen comes back unchanged when the view ends.
const char kEnterScreen[] = "\033[?1049h\033[?25l";
// Undoes the entry in reverse: the cursor is shown, then the normal screen returns.
const char kLeaveScreen[] = "\033[?25h\033[?1049l";
const char kHomeAndClear[] = "\033[H\033[2J";
}  // namespace

// Takes no lock itself: say() calls it with mutex_ held, and locking again would deadlock. The
// flush lets a reader on a pipe see each line at once.
void Console::print(const std::string& line) {
    std::fprintf(stdout, "%s\n", line.c_str());
    std::fflush(stdout);
}

void Console::say(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!screen_) print(line);
}

void Console::detail(const std::string& line) {
    // Read without the lock, since quiet_ is set only in the constructor.
    if (quiet_) return;
    say(line);
}

void Console::frame(const std::vector<std::string>& lines) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!screen_) return;
    // The switch waits for the first frame, so a run that draws none leaves the terminal alone.
    if (!entered_) {
        std::fputs(kEnterScreen, stdout);
        entered_ = true;
    }
    std::string text = kHomeAndClear;
    for (size_t i = 0; i < lines.size(); ++i) text += (i == 0 ? "" : "\r\n") + lines[i];
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
}

bool stdoutIsTerminal() { return isatty(STDOUT_FILENO) == 1; }

ScreenSize terminalSize() {
    winsize size {};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0 || size.ws_row == 0) return {};
    return {size.ws_col, size.ws_row};
}

void Console::leaveScreen() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!screen_) return;
    if (entered_) std::fputs(kLeaveScreen, stdout);
    std::fflush(stdout);
    // From here say() prints, while later frames and a second leaveScreen() do nothing.
    screen_ = false;
}

}  // namespace trhost
