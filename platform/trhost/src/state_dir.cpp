// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#include "state_dir.h"

#include <dlfcn.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace trhost {
namespace {

// Redirects the plug-in's state directory by setting an environment variable and loading a library
// that answers directory lookups from it. keepStateUnder prepares the directory, sets the
// variable, loads the first library from candidates() that opens, and accepts it only if it
// answers with that directory. stateRelocatedByEnvironment reads the same variable, so after
// keepStateUnder has set it the result is true.
constexpr const char* kSoname = "libkyrelocations.so.0";
constexpr int kBufferSize = 255;  // what the plug-in's directory table offers
using RelocationFunction = int (*)(const char*, char*, int);

// readlink adds no terminator, so one byte of the buffer is held back for it. "/opt/x/trhost"
// gives "/opt/x"; a failure gives "", which leaves candidates() with the bare name alone.
std::string executableDirectory() {
    char path[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return {};
    path[n] = '\0';
    std::string text = path;
    return text.substr(0, text.find_last_of('/'));
}

// Where the stand-in may sit relative to trhost, after the loader's own
// search: the build tree, and the places an installation puts it.
std::vector<std::string> candidates() {
    // Without a slash in the name, dlopen searches the loader's own path; the later entries are
    // opened as paths.
    std::vector<std::string> list{kSoname};
    const std::string here = executableDirectory();
    if (!here.empty()) {
        for (const char* relative : {TRHOST_RELOCATION_SEARCH}) list.push_back(here + "/" + relative + "/" + kSoname);
    }
    return list;
}

}  // namespace

// Either variable is enough. Unset, empty and exactly "0" count as off; other text counts as on.
bool stateRelocatedByEnvironment() {
    for (const char* name : {"KYRELOC_sharedstatedir", "KYRELOC_ALL"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0' && std::strcmp(value, "0") != 0) return true;
    }
    return false;
}

std::string keepStateUnder(const std::string& directory, std::string& positionFile) {
    // Creates the last path component only, so the parent must exist. EEXIST also covers a plain
    // file, which the stat below rejects.
    if (mkdir(directory.c_str(), 0755) != 0 && errno != EEXIST)
        return "cannot create " + directory + ": " + std::strerror(errno);
    char resolved[PATH_MAX];
    if (realpath(directory.c_str(), resolved) == nullptr) return "cannot use " + directory + ": " + std::strerror(errno);
    struct stat st {};
    if (stat(resolved, &st) != 0 || !S_ISDIR(st.st_mode)) return directory + " is not a directory";
    // The terminator needs a byte too, so 254 characters is the longest path accepted.
    if (std::strlen(resolved) >= static_cast<size_t>(kBufferSize))
        return std::string(resolved) + " is too long for the plug-in's directory lookup";
    setenv("KYRELOC_sharedstatedir", resolved, 1);

    void* library = nullptr;
    std::string tried;
    for (const std::string& candidate : candidates()) {
        library = dlopen(candidate.c_str(), RTLD_NOW | RTLD_GLOBAL);  // kept open: the plug-in finds it loaded
        if (library != nullptr) break;
        tried += (tried.empty() ? "" : ", ") + candidate;
    }
    if (library == nullptr) return "the relocation stand-in " + std::string(kSoname) + " was not found (tried " + tried + ")";
    const auto relocate = reinterpret_cast<RelocationFunction>(dlsym(library, "get_relocated_dir"));
    char answer[kBufferSize] = {};
    if (relocate == nullptr || relocate("sharedstatedir", answer, kBufferSize) != 1 ||
        std::strcmp(answer, resolved) != 0)
        return "the loaded " + std::string(kSoname) +
               " does not relocate the state directory from KYRELOC_sharedstatedir (not the stand-in?)";
    positionFile = std::string(resolved) + "/ky-vantic/position.json";
    return {};
}

}  // namespace trhost
