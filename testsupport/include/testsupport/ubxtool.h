// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#pragma once
// gpsd's ubxtool (Debian package gpsd-clients) as an independent reading of
// UBX configuration traffic. `ubxtool -f FILE -v 2` prints each message it
// knows, a key-value one as
//   UBX-CFG-VALSET:
//    version 1 layer 0x1 transaction 0x1 reserved 0
//     layers (ram) transaction ((Re)start Transaction)
//       item CFG-TMODE-MODE/0x20030001 val 1
// and MON-VER as "swVersion ...", "hwVersion ...", "extension ..." lines.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "testsupport/command_output.h"

namespace testsupport {

struct UbxtoolItem {
    std::string message;  // "UBX-CFG-VALSET"
    size_t messageIndex;  // which message of the file (0-based, of those ubxtool printed)
    std::string name;     // "CFG-TMODE-MODE"; a key it does not know: "CFG-<group>-<item>"
    uint32_t id;
    std::string value;    // as printed
};

struct UbxtoolView {
    std::vector<std::string> messages;  // "UBX-CFG-VALSET", in order
    std::vector<UbxtoolItem> items;
    std::vector<std::string> layerLines;  // the "layers (...)" line of each key-value message
    std::string swVersion, hwVersion;
    std::vector<std::string> extensions;
    std::string text;  // all of it
};

inline bool ubxtoolAvailable() { return std::system("command -v ubxtool >/dev/null 2>&1") == 0; }

inline std::string ubxtoolMissingLine() { return "ubxtool not found (Debian package gpsd-clients)"; }

inline std::string ubxtoolTrim(const std::string& s) {
    const size_t b = s.find_first_not_of(' ');
    const size_t e = s.find_last_not_of(' ');
    return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

// Runs ubxtool on `file`; throws std::runtime_error when it cannot run.
inline UbxtoolView ubxtoolFile(const std::string& file) {
    const std::string command = "ubxtool -f '" + file + "' -v 2 2>&1";
    const CommandOutput run = runCommand(command);
    if (!run.ran) throw std::runtime_error("cannot run " + command);
    UbxtoolView view;
    view.text = run.text;
    if (run.status != 0) throw std::runtime_error(command + " failed:\n" + view.text.substr(0, 2000));
    std::istringstream lines(view.text);
    std::string line;
    while (std::getline(lines, line)) {
        const std::string t = ubxtoolTrim(line);
        if (t.rfind("UBX-", 0) == 0 && !t.empty() && t.back() == ':') {
            view.messages.push_back(t.substr(0, t.size() - 1));
        } else if (t.rfind("item ", 0) == 0 && !view.messages.empty()) {
            // item NAME/0xID val VALUE
            const size_t slash = t.find('/');
            const size_t val = t.find(" val ");
            if (slash == std::string::npos || val == std::string::npos) continue;
            view.items.push_back({view.messages.back(), view.messages.size() - 1, t.substr(5, slash - 5),
                                  static_cast<uint32_t>(std::stoul(t.substr(slash + 1, val - slash - 1), nullptr, 16)),
                                  t.substr(val + 5)});
        } else if (t.rfind("layers (", 0) == 0) {
            view.layerLines.push_back(t);
        } else if (t.rfind("swVersion ", 0) == 0) {
            view.swVersion = t.substr(10);
        } else if (t.rfind("hwVersion ", 0) == 0) {
            view.hwVersion = t.substr(10);
        } else if (t.rfind("extension ", 0) == 0) {
            view.extensions.push_back(t.substr(10));
        }
    }
    return view;
}

}  // namespace testsupport
