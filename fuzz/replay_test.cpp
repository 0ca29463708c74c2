// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
// Replays the seed corpus and every kept regression input of one fuzz target
// through its entry point, one test case per file, so that builds without
// libFuzzer still run them. The frame parser also gets the whole receiver
// captures.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "testsupport/captures.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

namespace fs = std::filesystem;

std::vector<fs::path> inputFiles() {
    std::vector<fs::path> files;
    for (const char* kind : {"corpus", "regressions"}) {
        const fs::path dir = fs::path(SATCLK_FUZZ_DIR) / kind / SATCLK_FUZZ_TARGET;
        if (!fs::is_directory(dir)) continue;
        for (const auto& entry : fs::directory_iterator(dir))
            if (entry.is_regular_file()) files.push_back(entry.path());
    }
#ifdef SATCLK_FUZZ_REPLAY_CAPTURES
    const std::string captures = testsupport::capturesDir();
    if (!captures.empty()) {
        for (const auto& entry : fs::recursive_directory_iterator(captures)) {
            const std::string extension = entry.path().extension().string();
            if (entry.is_regular_file() && (extension == ".log" || extension == ".ubx"))
                files.push_back(entry.path());
        }
    }
#endif
    std::sort(files.begin(), files.end());
    return files;
}

std::string caseName(const testing::TestParamInfo<fs::path>& info) {
    // Folder kind, target or capture folder, file: unique and readable.
    const fs::path& path = info.param;
    std::string name = path.parent_path().parent_path().filename().string() + "_" +
                       path.parent_path().filename().string() + "_" + path.filename().string();
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
}

class FuzzReplay : public testing::TestWithParam<fs::path> {};

TEST_P(FuzzReplay, RunsCleanly) {
    std::ifstream in(GetParam(), std::ios::binary);
    ASSERT_TRUE(in) << GetParam();
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The entry point aborts on a broken invariant; reaching here is the pass.
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    SUCCEED();
}

INSTANTIATE_TEST_SUITE_P(Inputs, FuzzReplay, testing::ValuesIn(inputFiles()), caseName);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(FuzzReplay);

#ifdef SATCLK_FUZZ_REPLAY_CAPTURES
// Without captures the cases above hold only the corpus: say so, rather than
// pass quietly with fewer inputs.
TEST(FuzzReplayCaptures, CapturesAreReplayed) {
    SATCLK_REQUIRE_CAPTURES();
    size_t captureFiles = 0;
    for (const fs::path& file : inputFiles())
        captureFiles += file.string().rfind(testsupport::capturesDir(), 0) == 0;
    EXPECT_GT(captureFiles, 0u) << "no .log or .ubx file under " << testsupport::capturesDir();
}
#endif

}  // namespace
