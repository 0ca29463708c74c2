// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
// libsatclk.so's dynamic symbol table: exactly the eight entry points are
// defined for the host, and the four host services are left for it to bind.

#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <sstream>
#include <string>

namespace {

std::set<std::string> dynamicSymbols(const std::string& nmOptions) {
    std::set<std::string> names;
    const std::string command = "nm -D " + nmOptions + " --format=posix '" SATCLK_PLUGIN_PATH "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return names;
    char line[1024];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        std::istringstream fields(line);
        std::string name;
        fields >> name;
        // Versioned libc/libstdc++ references carry @; the plug-in's own do not.
        if (!name.empty()) names.insert(name);
    }
    ::pclose(pipe);
    return names;
}

TEST(ExportsSymbolsTest, DefinesExactlyTheEightEntryPoints) {
    std::set<std::string> defined = dynamicSymbols("--defined-only");
    ASSERT_FALSE(defined.empty()) << "nm could not read the plug-in";
    const std::set<std::string> expected = {
        "kykelmtr_getAPIVersion", "kykelmtr_getName", "kykelmtr_getParameterValidationData",
        "kykelmtr_initialize",    "kykelmtr_start",   "kykelmtr_stop",
        "kykelmtr_finalize",      "kytrtest_protocolIsRunning"};
    EXPECT_EQ(defined, expected);
}

TEST(ExportsSymbolsTest, LeavesTheHostServicesUndefined) {
    const std::set<std::string> undefined = dynamicSymbols("--undefined-only");
    for (const char* service : {"kykelm_getTime", "kykelm_adjustTime", "kykelm_setTRQuality", "kykelm_updateMetaData"}) {
        EXPECT_EQ(undefined.count(service), 1u) << service;
    }
}

}  // namespace
