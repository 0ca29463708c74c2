// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#include "kypaths/program_paths.h"

#include <syslog.h>

#include <boost/filesystem.hpp>
#include <string>

#include "kydirz/stdpath.h"

namespace kypaths {
namespace {

namespace fs = boost::filesystem;

// A failing getter must not keep the product from finding its files: the
// fixed default is used and the failure only logged.
fs::path directory(std::string (*getter)(), const char* fallback, const char* warning) {
    try {
        return fs::path(getter());
    } catch (...) {
        syslog(LOG_WARNING, "%s", warning);
        return fs::path(fallback);
    }
}

fs::path multiarchLibDir() {
    return directory(kydirz::get_multiarchlibdir, "/usr/lib/x86_64-linux-gnu",
                     "kydirz::get_multiarchlibdir() failed");
}
fs::path binDir() { return directory(kydirz::get_bindir, "/usr/bin", "kydirz::get_bindir() failed"); }
fs::path runStateDir() {
    return directory(kydirz::get_runstatedir, "/var/run", "kydirz::get_runstatedir() failed");
}
fs::path sysconfDir() { return directory(kydirz::get_sysconfdir, "/etc", "kydirz::get_sysconfdir() failed"); }
fs::path sharedStateDir() {
    return directory(kydirz::get_sharedstatedir, "/var/lib", "kydirz::get_sharedstatedir() failed");
}
fs::path localStateDir() {
    return directory(kydirz::get_localstatedir, "/var", "kydirz::get_localstatedir() failed");
}
fs::path sharedDir() {
    return directory(kydirz::getKYSharedDir, "/usr/local/corvane/shared", "kydirz::getKYSharedDir() failed");
}

// Absent (no entry, or a non-directory in the way) is false; any other
// failure of the status query throws.
bool pathExists(const fs::path& path) { return fs::exists(path); }

}  // namespace

ProgramPaths::ProgramPaths(bool assumeFhsLayout) : fhsLayout(true) {
    fs::path lib = multiarchLibDir() / "ky-vantic";
    if (!assumeFhsLayout && !pathExists(lib)) {
        fhsLayout = false;
        lib = sharedDir() / "Vantic";
    }
    libDir = lib.string();
    libParentDir = fhsLayout ? lib.parent_path().string() : libDir;
    configGenDir = (fhsLayout ? lib / "configgen" : lib / "Config" / "configGen").string();

    fs::path cli = binDir() / "kyvanticcli";
    if (!fhsLayout && !pathExists(cli)) cli = sharedDir() / "Vantic" / "kyvanticcli";
    cliPath = cli.string();

    timeReferencesDir = (lib / (fhsLayout ? "timereferences" : "TimeReferences")).string();
    timeKeepersDir = (lib / (fhsLayout ? "timekeepers" : "TimeKeepers")).string();
    servosDir = (lib / (fhsLayout ? "servos" : "Servos")).string();

    const fs::path run = fhsLayout ? runStateDir() / "ky-vantic" : runStateDir() / "corvane" / "Vantic";
    runDir = run.string();
    runtimeConfigFile = (run / "runtime_kelm.json").string();
    configDir = (fhsLayout ? sysconfDir() : sysconfDir() / "corvane" / "share" / "Vantic").string();

    const fs::path state = fhsLayout ? sharedStateDir() / "ky-vantic" : lib;
    stateDir = state.string();
    configFile = (state / "kelm.json").string();
    syncConfigFile = (sharedStateDir() / "ky-sync" / "syncConfig.txt").string();
    pidFile = (runStateDir() / "kykelmd.pid").string();

    fs::path daemon = binDir() / "kykelmd";
    if (!assumeFhsLayout && !pathExists(daemon)) daemon = sharedDir() / "Vantic" / "kykelmd";
    daemonPath = daemon.string();

    logFile = (localStateDir() / "log" / "kykelmd.log").string();
    positionFile = (sharedStateDir() / "ky-vantic" / "position.json").string();
}

}  // namespace kypaths
