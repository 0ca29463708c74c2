// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#pragma once
// A directory of its own for the receiver's link, so that the path the
// plug-in opens again cannot become another test's pseudo-terminal; removed
// with everything in it when the test ends, however it ends.

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

namespace scenario {

class LinkDir {
public:
    // Made below the test's temporary directory, its name starting with
    // `prefix`; path() is empty when it could not be made.
    explicit LinkDir(const std::string& prefix = "satclk-link") : LinkDir(prefix, true) {}
    // Made only when `wanted`: a case of a table that runs without a link
    // passes false, and path() stays empty.
    LinkDir(const std::string& prefix, bool wanted) {
        std::string pattern = ::testing::TempDir() + prefix + "-XXXXXX";
        if (wanted && ::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
    ~LinkDir() {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    LinkDir(const LinkDir&) = delete;
    LinkDir& operator=(const LinkDir&) = delete;

    const std::string& path() const { return path_; }

private:
    std::string path_;
};

}  // namespace scenario
