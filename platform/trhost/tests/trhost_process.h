// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#pragma once
// trhost spawned as a user runs it, its stdout read through a pipe and its
// stderr kept in a file; and small file helpers for its tests.

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace trhost_test {

constexpr auto kWait = std::chrono::seconds(60);

// A path in the test temporary directory, unique to the running test.
std::string tempPath(const std::string& name);
std::string writeConfig(const std::string& text);
std::string readAll(const std::string& path);
size_t countOf(const std::string& text, const std::string& fragment);

class Trhost {
public:
    // With cleanEnvironment the child runs without LD_LIBRARY_PATH and
    // KYRELOC_ variables, as on a host where nobody set them.
    explicit Trhost(std::vector<std::string> args, bool cleanEnvironment = false);
    ~Trhost();
    Trhost(const Trhost&) = delete;
    Trhost& operator=(const Trhost&) = delete;

    // Reads until the output contains the fragment; false at EOF or timeout.
    bool readUntil(const std::string& fragment, std::chrono::milliseconds timeout = kWait);
    // Reads to EOF and reaps the process: its exit status, or -1 when it did
    // not end in time or was killed by a signal.
    int finish(std::chrono::milliseconds timeout = kWait);

    void signal(int sig);
    const std::string& output() const { return output_; }
    std::string errors() const { return readAll(stderrPath_); }

private:
    bool readSome(std::chrono::steady_clock::time_point deadline);

    pid_t pid_ = -1;
    int out_ = -1;
    std::string output_;
    std::string stderrPath_;
};

// Runs a command to its end; its stdout, and its exit status in `status`.
std::string runCommand(const std::vector<std::string>& args, int& status);

}  // namespace trhost_test
