// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#include "capture_stream.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace satclk_bench {

namespace fs = std::filesystem;

namespace {

// Turns a directory of captures into one in-memory byte stream. A path filter picks the candidate
// files, a scanner appends the valid frames of each to a shared pass buffer, and whole copies of
// that buffer then fill the stream. Files are scanned one at a time, so a frame split across two
// files is not joined. A separate helper reads the wanted size from the environment.
bool isCaptureFile(const fs::path& path) {
    const std::string ext = path.extension().string();
    if (ext == ".txt" || ext == ".csv" || ext == ".chk" || ext == ".md") return false;
    for (const auto& part : path) {
        if (part == "decoded") return false;
    }
    return true;
}

size_t appendFrames(const std::vector<uint8_t>& in, std::vector<uint8_t>& out) {
    size_t frames = 0;
    size_t i = 0;
    while (i + 8 <= in.size()) {
        if (in[i] == 0xB5 && in[i + 1] == 0x62) {
            // The payload length is little-endian: bytes 0x10 0x00 give 16, so the checksum covers
            // 20 bytes from i + 2 and the whole frame takes 24.
            const size_t length = size_t(in[i + 4]) | (size_t(in[i + 5]) << 8);
            if (i + 8 + length <= in.size()) {
                uint8_t a, b;
                ubxChecksum(&in[i + 2], 4 + length, a, b);
                if (a == in[i + 6 + length] && b == in[i + 7 + length]) {
                    out.insert(out.end(), in.begin() + long(i), in.begin() + long(i + 8 + length));
                    i += 8 + length;
                    ++frames;
                    continue;
                }
            }
        }
        // Moves on by one byte only, so a real frame that starts inside a false or damaged one is
        // still found.
        ++i;
    }
    return frames;
}

}  // namespace

CaptureStream buildCaptureStream(const std::string& capturesDir, size_t minBytes) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(capturesDir)) {
        if (entry.is_regular_file() && isCaptureFile(entry.path())) files.push_back(entry.path());
    }
    // Directory order is not stable; the stream should be.
    std::sort(files.begin(), files.end());

    CaptureStream stream;
    std::vector<uint8_t> pass;
    for (const auto& file : files) {
        std::ifstream in(file, std::ios::binary);
        const std::vector<uint8_t> content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const size_t found = appendFrames(content, pass);
        if (found > 0) ++stream.files;
        stream.framesPerPass += found;
    }
    // An empty pass would never let the fill loop below reach minBytes.
    if (pass.empty()) throw std::runtime_error("no UBX frame in " + capturesDir);
    stream.bytesPerPass = pass.size();
    stream.bytes.reserve(minBytes + pass.size());
    // Only whole passes are added: with 300-byte passes and minBytes 1000, four passes give 1200
    // bytes. A minBytes of 0 still gives one pass.
    while (stream.bytes.size() < minBytes || stream.passes == 0) {
        stream.bytes.insert(stream.bytes.end(), pass.begin(), pass.end());
        ++stream.passes;
    }
    return stream;
}

size_t streamBytesFromEnvironment(size_t defaultMb) {
    size_t mb = defaultMb;
    if (const char* text = std::getenv("SATCLK_BENCH_STREAM_MB")) {
        const long value = std::strtol(text, nullptr, 10);
        // Text without a leading number parses as 0 and so keeps the default.
        if (value > 0) mb = size_t(value);
    }
    return mb * 1000 * 1000;
}

}  // namespace satclk_bench
