// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#pragma once
// A shell command run for what it writes to its standard output: the
// independent decoders and the system tools the tests ask for an opinion.

#include <cstdio>
#include <string>

namespace testsupport {

struct CommandOutput {
    bool ran = false;  // the shell could be started
    int status = -1;   // as pclose gives it: 0 when the command succeeded
    std::string text;  // all of its standard output
    bool succeeded() const { return ran && status == 0; }
};

inline CommandOutput runCommand(const std::string& command) {
    CommandOutput result;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return result;
    result.ran = true;
    char buf[8192];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) result.text.append(buf, n);
    result.status = ::pclose(pipe);
    return result;
}

}  // namespace testsupport
