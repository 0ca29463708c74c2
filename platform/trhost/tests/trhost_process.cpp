// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#include "trhost_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

// Spawns child processes for the tests and collects what they print, next to helpers for per-test
// paths and files. A Trhost forks in its constructor with stdout on a pipe and stderr in a file.
// readUntil and finish both pull from that pipe through readSome into one growing buffer, so text
// read by one stays visible to the other. finish also reaps the child; the destructor kills and
// reaps one that is still owned. runCommand is the blocking counterpart, with no time limit.
extern char** environ;

namespace trhost_test {

using Clock = std::chrono::steady_clock;

// Needs a running test, because current_test_info() is null outside one. Parameterized names
// contain slashes, which would act as directories: "Cases/TrhostBoardEnd" becomes
// "Cases_TrhostBoardEnd".
std::string tempPath(const std::string& name) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string unique = std::string(info->test_suite_name()) + "_" + info->name() + "_" + name;
    for (char& c : unique)
        if (c == '/') c = '_';
    return ::testing::TempDir() + "trhost_" + std::to_string(getpid()) + "_" + unique;
}

std::string writeConfig(const std::string& text) {
    const std::string path = tempPath("config.json");
    std::ofstream(path) << text;
    return path;
}

std::string readAll(const std::string& path) {
    std::ifstream file(path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// Advances by one character, so overlapping matches count: "aa" occurs twice in "aaa".
size_t countOf(const std::string& text, const std::string& fragment) {
    size_t n = 0;
    for (size_t at = text.find(fragment); at != std::string::npos; at = text.find(fragment, at + 1)) ++n;
    return n;
}

Trhost::Trhost(std::vector<std::string> args, bool cleanEnvironment) : stderrPath_(tempPath("stderr")) {
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
        dup2(fds[1], 1);
        const int err = open(stderrPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(err, 2);
        close(fds[0]);
        close(fds[1]);
        if (cleanEnvironment) {
            // Names are collected first because unsetenv changes the array that environ walks.
            std::vector<std::string> names;
            for (char** e = environ; *e != nullptr; ++e) {
                const std::string entry = *e;
                if (entry.rfind("KYRELOC_", 0) == 0 || entry.rfind("LD_LIBRARY_PATH=", 0) == 0)
                    names.push_back(entry.substr(0, entry.find('=')));
            }
            for (const auto& name : names) unsetenv(name.c_str());
        }
        std::vector<char*> argv;
        args.insert(args.begin(), TRHOST_PATH);
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(TRHOST_PATH, argv.data());
        _exit(127);
    }
    // The parent must drop its write end, or the pipe would never report EOF after the child
    // exits.
    close(fds[1]);
    out_ = fds[0];
}

Trhost::~Trhost() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
}

bool Trhost::readUntil(const std::string& fragment, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    // Searches everything read so far, so a fragment split over two reads is found and one already
    // received returns without waiting.
    while (output_.find(fragment) == std::string::npos) {
        if (!readSome(deadline)) return false;
    }
    return true;
}

int Trhost::finish(std::chrono::milliseconds timeout) {
    // One deadline covers both reading and reaping. On timeout pid_ stays set, leaving the child
    // to the destructor.
    const auto deadline = Clock::now() + timeout;
    while (readSome(deadline)) {
    }
    int status = 0;
    while (Clock::now() < deadline) {
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            // The reaped pid may be reused by the system, so the destructor must not signal it.
            pid_ = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        poll(nullptr, 0, 10);
    }
    return -1;
}

void Trhost::signal(int sig) { kill(pid_, sig); }

// False means deadline, EOF or a read error alike; callers cannot tell them apart.
bool Trhost::readSome(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd p{out_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char buffer[4096];
    const ssize_t n = read(out_, buffer, sizeof buffer);
    if (n <= 0) return false;
    output_.append(buffer, static_cast<size_t>(n));
    return true;
}

std::string runCommand(const std::vector<std::string>& args, int& status) {
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe");
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        close(fds[0]);
        close(fds[1]);
        std::vector<char*> argv;
        std::vector<std::string> copy = args;
        for (auto& a : copy) argv.push_back(a.data());
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    close(fds[1]);
    std::string out;
    char buffer[4096];
    // Drains the pipe before waiting: a child blocked on a full pipe would never exit. A failed
    // exec shows up as status 127, death by signal as -1.
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<size_t>(n));
    close(fds[0]);
    int raw = 0;
    waitpid(pid, &raw, 0);
    status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return out;
}

}  // namespace trhost_test
