// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#pragma once
// Runs a probe program as a child process with a chosen environment and
// collects its standard output as "name=value" lines.

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

// Starts the program through posix_spawn with its standard output on a pipe, reads that pipe to
// its end, then waits for the child and cuts the text into lines and pairs. childEnvironment
// filters this array and appends the caller's entries. Reading comes before waiting because a
// child that fills the pipe would block, and a parent already waiting would never drain it. If the
// pipe or the spawn fails, the result comes back with exitCode -1 and no output.
extern char** environ;

namespace kydirz_test {

// values and lines are both cut from output; a line without '=' appears in lines only.
struct ProbeRun {
    int exitCode = -1;  // -1 when the child did not exit normally
    std::string output;
    std::map<std::string, std::string> values;  // first occurrence of each name
    std::vector<std::string> lines;
};

// The parent's environment without the loader path and the relocation
// answers, plus `extra` ("NAME=value" texts). Sanitizer options pass through.
inline std::vector<std::string> childEnvironment(const std::vector<std::string>& extra) {
    std::vector<std::string> env;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        // With position 0, rfind can match only at the very start, so this is a prefix test.
        if (text.rfind("LD_LIBRARY_PATH=", 0) == 0 || text.rfind("KYRELOC_", 0) == 0) continue;
        env.push_back(text);
    }
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

inline ProbeRun runProbe(const std::string& program, const std::vector<std::string>& arguments,
                         const std::vector<std::string>& extraEnvironment) {
    ProbeRun run;
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) return run;

    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<char*> argvPointers;
    // Pointers are taken once argv is complete, since growing the vector could move its strings.
    // The same holds for env below.
    for (std::string& a : argv) argvPointers.push_back(a.data());
    argvPointers.push_back(nullptr);
    std::vector<std::string> env = childEnvironment(extraEnvironment);
    std::vector<char*> envPointers;
    for (std::string& e : env) envPointers.push_back(e.data());
    envPointers.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The actions run in the order added, so the write end must be copied to standard output
    // before it is closed.
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
    posix_spawn_file_actions_addclose(&actions, pipeEnds[1]);
    pid_t child = -1;
    // posix_spawn returns an error number and not -1, and it does not search PATH, so program must
    // be a path.
    const int spawned =
        posix_spawn(&child, program.c_str(), &actions, nullptr, argvPointers.data(), envPointers.data());
    posix_spawn_file_actions_destroy(&actions);
    // While the parent still holds a write end, read would not report the end of the output even
    // after the child exits.
    close(pipeEnds[1]);
    if (spawned != 0) {
        close(pipeEnds[0]);
        return run;
    }

    char chunk[4096];
    ssize_t got;
    // Goes on after data or an interrupted call; 0 means the end of the output, and any other
    // error also ends the loop.
    while ((got = read(pipeEnds[0], chunk, sizeof chunk)) > 0 || (got < 0 && errno == EINTR)) {
        if (got > 0) run.output.append(chunk, static_cast<size_t>(got));
    }
    close(pipeEnds[0]);
    int waitStatus = 0;
    while (waitpid(child, &waitStatus, 0) < 0 && errno == EINTR) {
    }
    // A child ended by a signal skips this and keeps -1.
    if (WIFEXITED(waitStatus)) run.exitCode = WEXITSTATUS(waitStatus);

    size_t start = 0;
    while (start < run.output.size()) {
        size_t end = run.output.find('\n', start);
        // The last line may lack a line feed: in "a=1\nb=2" the second line runs from 4 to 7, and
        // start becomes 8, which ends the loop.
        if (end == std::string::npos) end = run.output.size();
        const std::string line = run.output.substr(start, end - start);
        run.lines.push_back(line);
        const size_t equals = line.find('=');
        // Splits at the first '=', so "x=a=b" gives x the value "a=b". emplace does not replace a
        // name that is already there.
        if (equals != std::string::npos) run.values.emplace(line.substr(0, equals), line.substr(equals + 1));
        start = end + 1;
    }
    return run;
}

}  // namespace kydirz_test
