// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
// Frame parsing throughput: the plug-in's parser fed the way its reception
// task feeds it, beside gpsd's own decoder run as a process on the same
// bytes, and beside a bare framing-and-checksum loop as the practical limit.

#include <spawn.h>
#include <sys/wait.h>
#include <syslog.h>
#include <fcntl.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "capture_stream.h"
#include "receiver_state.h"
#include "testsupport/captures_dir.h"

extern char** environ;

namespace {

using satclk_bench::CaptureStream;

// The reception task reads at most this much per cycle.
constexpr size_t kChunk = 256;

const CaptureStream& stream() {
    static const CaptureStream s =
        satclk_bench::buildCaptureStream(testsupport::capturesDir(), satclk_bench::streamBytesFromEnvironment(64));
    return s;
}

void setStreamCounters(benchmark::State& state) {
    const CaptureStream& s = stream();
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(s.bytes.size()));
    state.counters["frames"] = benchmark::Counter(double(s.framesPerPass * s.passes) * double(state.iterations()),
                                                  benchmark::Counter::kIsRate);
    state.counters["stream_MB"] = double(s.bytes.size()) / 1e6;
}

void BM_ReceiverStateParse(benchmark::State& state) {
    const CaptureStream& s = stream();
    // The production mask: received-message lines are LOG_DEBUG and must cost
    // nothing when masked.
    const int oldMask = setlogmask(LOG_UPTO(LOG_INFO));
    kb7731::ReceiverState receiver;
    for (auto _ : state) {
        const uint8_t* p = s.bytes.data();
        size_t left = s.bytes.size();
        while (left > 0) {
            const size_t n = left < kChunk ? left : kChunk;
            receiver.parse(p, static_cast<uint16_t>(n));
            p += n;
            left -= n;
        }
    }
    kb7731::TimTpRecord timTp{};
    receiver.getTimTp(timTp);
    benchmark::DoNotOptimize(timTp);
    setlogmask(oldMask);
    setStreamCounters(state);
}
BENCHMARK(BM_ReceiverStateParse)->Unit(benchmark::kMillisecond);

// Minimal framing: sync hunt, header, payload skipped in place, checksum
// accumulated on the fly. What any parser of this stream must at least do.
size_t plainFraming(const uint8_t* data, size_t n) {
    size_t good = 0;
    int st = 0;
    uint8_t a = 0, b = 0;
    uint32_t length = 0, seen = 0;
    for (size_t i = 0; i < n; ++i) {
        const uint8_t c = data[i];
        switch (st) {
        case 0: st = c == 0xB5 ? 1 : 0; break;
        case 1: st = c == 0x62 ? 2 : 0; a = b = 0; break;
        case 2: case 3: case 4:
            a = uint8_t(a + c); b = uint8_t(b + a);
            if (st == 4) length = c;
            ++st;
            break;
        case 5:
            a = uint8_t(a + c); b = uint8_t(b + a);
            length |= uint32_t(c) << 8;
            seen = 0;
            st = length ? 6 : 7;
            break;
        case 6: {
            // Whole payload run at once, as far as this chunk holds it.
            size_t take = length - seen;
            if (take > n - i) take = n - i;
            for (size_t k = 0; k < take; ++k) { a = uint8_t(a + data[i + k]); b = uint8_t(b + a); }
            seen += uint32_t(take);
            i += take - 1;
            if (seen == length) st = 7;
            break;
        }
        case 7: st = c == a ? 8 : 0; break;
        case 8: st = 0; if (c == b) ++good; break;
        }
    }
    return good;
}

void BM_PlainFramingLoop(benchmark::State& state) {
    const CaptureStream& s = stream();
    size_t good = 0;
    for (auto _ : state) {
        good = plainFraming(s.bytes.data(), s.bytes.size());
        benchmark::DoNotOptimize(good);
    }
    if (good != s.framesPerPass * s.passes) {
        state.SkipWithError("framing loop lost frames");
        return;
    }
    setStreamCounters(state);
}
BENCHMARK(BM_PlainFramingLoop)->Unit(benchmark::kMillisecond);

// gpsd's decoder as a whole process: gpsdecode < stream > /dev/null.
class StreamFile {
public:
    StreamFile() {
        path_ = (std::filesystem::temp_directory_path() / "satclk-bench-stream-XXXXXX").string();
        const int fd = mkstemp(path_.data());
        if (fd < 0) { path_.clear(); return; }
        const auto& bytes = stream().bytes;
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t w = write(fd, bytes.data() + done, bytes.size() - done);
            if (w <= 0) break;
            done += size_t(w);
        }
        close(fd);
        if (done != bytes.size()) { unlink(path_.c_str()); path_.clear(); }
    }
    ~StreamFile() { if (!path_.empty()) unlink(path_.c_str()); }
    const std::string& path() const { return path_; }
private:
    std::string path_;
};

std::string findInPath(const char* name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= dirs.size()) {
        const size_t end = dirs.find(':', start);
        const std::string dir = dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
        const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return {};
}

// Runs gpsdecode with stdin from `input` and stdout to `output`; returns its
// exit status, or -1 when it could not be started.
int runGpsdecode(const std::string& exe, const std::string& input, const std::string& output) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    char* argv[] = {const_cast<char*>("gpsdecode"), nullptr};
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// What gpsdecode makes of the stream: its JSON reports counted by class.
std::string describeOutput(const std::string& file, size_t& lines) {
    std::map<std::string, size_t> classes;
    lines = 0;
    std::FILE* f = std::fopen(file.c_str(), "r");
    if (!f) return "no output";
    char* line = nullptr;
    size_t cap = 0;
    while (getline(&line, &cap, f) > 0) {
        ++lines;
        const std::string text(line);
        const std::string key = "\"class\":\"";
        const size_t at = text.find(key);
        if (at == std::string::npos) { ++classes["other"]; continue; }
        const size_t end = text.find('"', at + key.size());
        ++classes[text.substr(at + key.size(), end - at - key.size())];
    }
    free(line);
    std::fclose(f);
    std::string out;
    for (const auto& [name, count] : classes) out += (out.empty() ? "" : " ") + name + "=" + std::to_string(count);
    return out;
}

void BM_GpsdecodeWholeProcess(benchmark::State& state) {
    const std::string exe = findInPath("gpsdecode");
    if (exe.empty()) {
        state.SkipWithError("gpsdecode not found (Debian package gpsd-clients)");
        return;
    }
    static const StreamFile file;
    if (file.path().empty()) {
        state.SkipWithError("cannot write the stream file");
        return;
    }
    // One checked run first, its output kept, to see that it decodes UBX.
    const std::string outFile = file.path() + ".out";
    if (runGpsdecode(exe, file.path(), outFile) != 0) {
        unlink(outFile.c_str());
        state.SkipWithError("gpsdecode failed on the stream");
        return;
    }
    size_t lines = 0;
    const std::string classes = describeOutput(outFile, lines);
    unlink(outFile.c_str());
    if (lines == 0) {
        state.SkipWithError("gpsdecode decoded nothing");
        return;
    }
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        const int rc = runGpsdecode(exe, file.path(), "/dev/null");
        const auto t1 = std::chrono::steady_clock::now();
        if (rc != 0) {
            state.SkipWithError("gpsdecode failed");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
    setStreamCounters(state);
    state.counters["json_reports"] = double(lines);
    state.SetLabel(classes);
}
BENCHMARK(BM_GpsdecodeWholeProcess)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

}  // namespace

// The stream is made of real receiver captures: without them there is nothing
// to measure. Exit code 77 is the smoke test's skip code; under CI=true the
// captures must be there.
constexpr int kSkipped = 77;

int main(int argc, char** argv) {
    if (testsupport::capturesDir().empty()) {
        std::fprintf(stderr, "satclk_parse_bench: %s\n", testsupport::capturesMissingLine().c_str());
        return testsupport::ciRequiresCaptures() ? 1 : kSkipped;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
