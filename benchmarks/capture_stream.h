// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#pragma once
// A long stream of real receiver frames for throughput measurements: every
// UBX frame with a good checksum found in the capture files, concatenated in
// file order, the whole set repeated until the stream is long enough.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace satclk_bench {

struct CaptureStream {
    std::vector<uint8_t> bytes;
    size_t framesPerPass = 0;  // frames found in one pass over the captures
    size_t bytesPerPass = 0;
    size_t passes = 0;
    size_t files = 0;
};

// Walks `capturesDir` recursively (decoded dumps, expected outputs and notes
// are skipped). Throws std::runtime_error when no frame is found.
CaptureStream buildCaptureStream(const std::string& capturesDir, size_t minBytes);

// Fletcher checksum of class, id, length and payload as UBX defines it.
inline void ubxChecksum(const uint8_t* body, size_t n, uint8_t& a, uint8_t& b) {
    uint8_t x = 0, y = 0;
    for (size_t i = 0; i < n; ++i) {
        x = static_cast<uint8_t>(x + body[i]);
        y = static_cast<uint8_t>(y + x);
    }
    a = x;
    b = y;
}

// Minimum stream size in bytes: SATCLK_BENCH_STREAM_MB from the environment
// (a smoke run passes 1), else `defaultMb`.
size_t streamBytesFromEnvironment(size_t defaultMb);

}  // namespace satclk_bench
